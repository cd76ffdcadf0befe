#pragma once

// One complete run: its files found, checked and opened, the walk over
// every caller (or the undo of the last run's moves), and what it came to,
// in that fixed order.

#include <string>
#include <vector>

#include "config/run_config.h"
#include "run/exit_status.h"
#include "users/users_file.h"

namespace tally {

struct Console;

// What a run is asked to do, whoever asks (the command line, a test).
struct RunRequest {
    std::string config_path;  // exactly as typed
    RunMode mode = RunMode::LOCAL;
    bool undo = false;  // put back the moves of the last ADJUST run (mode is ADJUST then)
    bool check = false;  // show what a LOCAL run would do, as a table, and write nothing (mode is LOCAL)
    std::vector<std::string> drive_mappings;  // each "X=DIR"
    // For all of the run's waits on locked records together; a test's own
    // is shorter, so that a run may spend it in no time.
    int lock_wait_budget_ms = kLockWaitBudgetMs;
};

// Carries out request on the given console and returns the exit status:
// 0, 1, 2 for a wrong --drive, 3 for a run (or a check) whose
// configuration had notes (exit_status.h), or 128 plus the number of a
// stop signal that ended the walk.
int run_tally(const RunRequest& request, Console& console);

}  // namespace tally
