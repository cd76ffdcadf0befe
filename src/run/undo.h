#pragma once

// /UNDO: the moves of the last ADJUST run put back from its journal, last
// first, each only where the board and the sysop left the caller as the
// run did (users_file.h, UsersFile::undo_level).

#include <cstdint>
#include <string>
#include <vector>

#include "report/report_file.h"

namespace tally {

struct Console;
struct UsersFile;

struct UndoOutcome {
    int status = 0;
    bool walked = false;   // the journal was taken and its moves visited
    bool stopped = false;  // ended before the last move (a signal, a failure)
    std::uint64_t restored = 0;
    std::uint64_t left_alone = 0;
    std::vector<std::string> notes;  // for after the run, in the order they arose
};

// "Undone: 12 callers put back, 1 left alone" (or "Stopped after ..."):
// callers both, as the journal has one line for each caller a run moved.
std::string undo_summary_line(const UndoOutcome& outcome);

// Puts back the moves of the journal beside users (open for writing),
// whose path resolved is users_real_path. The journal is opened once, and
// read, checked and marked through that open. A journal that is a link, a
// folder, not a regular file or one of protected_files, one with a line
// that is not what a run writes, one that is not this users file's, or
// one undone already is refused on the console with the reason (status
// 1) before any level is written. Stopped by a signal, the status is
// 128 + its number and the journal is not marked.
UndoOutcome undo_last_adjust(UsersFile& users, const std::string& users_real_path,
                             const std::vector<ProtectedFile>& protected_files, Console& console);

}  // namespace tally
