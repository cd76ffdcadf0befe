#pragma once

// The files of one run, found, checked and opened in the one order that
// destroys nothing before the run is sure to go:
//
//   1. the board configuration, the users file and the journal's names
//      beside it are found (never a guessed board: path_lookup.h);
//   2. ADJUST and UNDO take the board's lock (board_lock.h): a second
//      writing run is refused here, before it opens anything for writing;
//   3. the users file is opened (for reading alone in LOCAL) and no file
//      of the run may be one of the journal's names;
//   4. the report is opened and checked, and changed in nothing;
//   5. ADJUST: the new journal is written under its own name, then takes
//      the journal's name, the last one kept (journal.h);
//   6. only then is the last report cut and the new header written.
//
// Steps 1 to 3 are open_board_files (all an undo needs); 4 to 6 are
// open_run_output. A refusal names the file as the sysop wrote it and
// says why, and leaves every file as it was.

#include <string>
#include <vector>

#include "config/path_lookup.h"
#include "config/run_config.h"
#include "report/report_file.h"
#include "users/board_lock.h"
#include "users/journal.h"
#include "users/users_file.h"

namespace tally {

// Why a file of the run cannot be used: the name the error window shows
// (as the configuration wrote it) and the reason.
struct Refusal {
    std::string name;
    std::string why;
};

struct RunFiles {
    std::string config_path;  // the ratio configuration, as typed
    RunMode mode = RunMode::LOCAL;
    int lock_wait_budget_ms = kLockWaitBudgetMs;  // the users file's, for all its lock waits
    std::string board_path;   // the board configuration in use
    std::string users_real;   // the users file, links resolved
    JournalPaths journal_paths;
    BoardLock board_lock;     // ADJUST and UNDO
    UsersFile users;
    // The files the run reads, which nothing it writes may be.
    std::vector<ProtectedFile> protected_files;
    bool report_on = false;
    Report report;
    Journal journal;          // ADJUST: installed, its header written
    std::vector<std::string> notes;  // for after the run (names that differ only in case)
};

// Steps 1 to 3. False with the refusal; files is then closed.
bool open_board_files(RunFiles& files, RunConfig& config, DriveRoots& roots, Refusal& refusal);

// Step 4 without opening (a check): the report's name found and told
// apart from the journal's as the run finds it, and a folder or device
// already there refused; path is where the run would write it. False with
// the refusal.
bool check_report_name(RunFiles& files, const RunConfig& config, const DriveRoots& roots, std::string& path,
                       Refusal& refusal);

// Steps 4 to 6, after open_board_files. False with the refusal; the
// report and both journals are as they were, and files is closed.
bool open_run_output(RunFiles& files, const RunConfig& config, const DriveRoots& roots, Refusal& refusal);

}  // namespace tally
