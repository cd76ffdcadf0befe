#pragma once

// A whole run in this process: the run_tally that the executable runs,
// over files on disk, with a console whose screen (or log) and messages go
// into strings, no keyboard, and a clock that stands still, so that a
// terminal is drawn only when the run must draw (before a wait, at the
// end). For the tests that need many runs: a run here costs no process.

#include <string>
#include <vector>

#include "console/console.h"
#include "support/process.h"

namespace tally::test {

// Runs `tallyman args...` (a command line that asks for a run) as the
// executable would in folder: the current folder is folder meanwhile.
// choice says how the console shows the run; the default is the plain log
// of a redirected run in the C locale. status is run_tally's, out the log
// or the terminal's bytes, err the messages.
RunResult run_in_process(const std::vector<std::string>& args, const std::string& folder,
                         const ConsoleChoice& choice = {});

// The same, with the run's total for lock waits set to lock_wait_budget_ms
// (the executable's is 30 s).
RunResult run_in_process_with_lock_budget(const std::vector<std::string>& args, const std::string& folder,
                                          int lock_wait_budget_ms);

}  // namespace tally::test
