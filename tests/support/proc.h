#pragma once

// What a running process is doing, as /proc shows it: the states a test
// waits for when nothing else shows them (a program asleep in its key
// wait, a run pausing in its wait for a node's record, a signal taken).

#include <sys/types.h>

#include <functional>

namespace tally::test {

// Looks at condition again and again, without pauses, until it holds or
// timeout_ms is over; false then. For states that a process reaches
// moments after what the test has seen (the screen it drew before a wait).
bool soon(const std::function<bool()>& condition, int timeout_ms = 10000);

// The process sleeps in a read of its standard input, which is a terminal:
// it waits for a key.
bool waits_for_a_key(pid_t pid);

// The process sleeps in a pause (nanosleep): tallyman pauses only while it
// polls for a lock another program holds.
bool pauses(pid_t pid);

// Whether sig is still pending for the process: sent, not yet taken.
bool signal_pending(pid_t pid, int sig);

}  // namespace tally::test
