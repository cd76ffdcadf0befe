#pragma once

// What a running process is doing, as /proc shows it: the states a test
// waits for when nothing else shows them (a program asleep in its key
// wait, a run pausing in its wait for a node's record, a signal taken,
// a write that waits for its reader), and the locks it holds on a file.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace tally::test {

// Looks at condition again and again, without pauses, until it holds or
// timeout_ms is over; false then. For states that a process reaches
// moments after what the test has seen (the screen it drew before a wait).
bool soon(const std::function<bool()>& condition, int timeout_ms = 10000);

// The process sleeps in a read of its standard input, which is a terminal
// in the key wait's modes (no line editing), or in a poll (a wait with a
// time-out): it waits for a key.
bool waits_for_a_key(pid_t pid);

// The process sleeps in a pause (nanosleep): tallyman pauses only while it
// polls for a lock another program holds.
bool pauses(pid_t pid);

// Whether sig is still pending for the process: sent, not yet taken.
bool signal_pending(pid_t pid, int sig);

// The process sleeps in a write to its descriptor fd: its reader (a
// paused terminal, a pipe nobody reads) keeps it waiting.
bool blocked_writing(pid_t pid, int fd);

// One lock of the system's lock table (/proc/locks), or of a process's
// descriptor (/proc/PID/fdinfo), on a file.
struct FileLock {
    std::string kind;  // POSIX, OFDLCK, FLOCK
    bool write = false;
    long pid = 0;  // -1 for an open-file-description lock: nobody's in particular
    unsigned long long start = 0;
    unsigned long long end = 0;  // the last byte; ~0 for "to the end of the file"
};

// Every lock the system's lock table lists on the file at path, whoever
// holds it.
std::vector<FileLock> locks_on(const std::string& path);

// The locks that process pid holds on the file at path through the
// descriptors it has open on it, of both kinds (classic and
// open-file-description).
std::vector<FileLock> locks_held_by(pid_t pid, const std::string& path);

// "OFDLCK WRITE 400-799, POSIX WRITE 0-EOF": for failure messages.
std::string describe(const std::vector<FileLock>& locks);

}  // namespace tally::test
