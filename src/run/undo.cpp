#include "run/undo.h"

#include <algorithm>
#include <string_view>

#include "console/console.h"
#include "console/cp437.h"
#include "os/file.h"
#include "os/signals.h"
#include "run/exit_status.h"
#include "run/left_alone.h"
#include "run/lock_waits.h"
#include "users/journal.h"
#include "users/user_record.h"
#include "users/users_file.h"

namespace tally {

namespace {

constexpr std::string_view kUndoNotice = "UNDO mode: the last ADJUST run's levels are put back";

UndoOutcome refused(Console& console, const std::string& journal_path, const std::string& why) {
    show_open_error(console, journal_path, why);
    UndoOutcome outcome;
    outcome.status = kExitFailure;
    return outcome;
}

}  // namespace

std::string undo_summary_line(const UndoOutcome& outcome) {
    // Both count callers: a caller's moves of one run are one journal line,
    // put back (or left) as one.
    return (outcome.stopped ? "Stopped after " : "Undone: ") + std::to_string(outcome.restored) +
           " callers put back, " + std::to_string(outcome.left_alone) + " left alone";
}

namespace {

// The journal beside the users file, opened once and checked whole: the
// file checked is the file put back and the file marked. False with the
// reason for the refusal.
bool take_journal(const UsersFile& users, const std::string& users_real_path,
                  const std::vector<ProtectedFile>& protected_files, JournalFile& journal,
                  const std::string& journal_path, std::string& why) {
    if (!open_journal_to_undo(journal, journal_path, why)) return false;
    const os::FileId journal_id = journal.id();
    for (const ProtectedFile& file : protected_files) {
        if (file.id == os::FileId{} || file.id != journal_id) continue;
        why = "it is " + file.what;
        return false;
    }
    // Every line is checked before the first level is written.
    if (!check_journal(journal, why)) return false;
    if (journal.header().users_path != users_real_path) {
        why = "it is the journal of " + journal.header().users_path + ", not of " + users_real_path;
        return false;
    }
    if (!journal.undone().empty()) {
        why = "that run was undone already (" + journal.undone() + ")";
        return false;
    }
    // Callers who signed up since are appended: the records the journal
    // names are where they were. A shorter file was packed or replaced.
    std::uint64_t size = 0;
    if (!users.size(size)) {
        why = users.path() + ": " + os::last_error_text();
        return false;
    }
    if (size < journal.header().users_size) {
        why = "the users file was " + std::to_string(journal.header().users_size) + " bytes then and is " +
              std::to_string(size) + " now (packed or replaced since); nothing was undone";
        return false;
    }
    return true;
}

// One move put back, or left as the board has it; its line and its note.
// False when the undo ends with it (a stop during the wait for its record).
bool put_back(UsersFile& users, const JournalMove& move, Console& console, UndoOutcome& outcome) {
    const LevelUndo undo = users.undo_level(move.record, move.old_level, move.new_level, move.name);
    window_write_glyphs(console, padded_name(move.name));
    if (undo.outcome == WriteBack::WRITTEN) {
        ++outcome.restored;
        window_write(console, "Level Restored (" + std::to_string(move.old_level) + ")\r\n");
    } else {
        ++outcome.left_alone;
        const LeftAlone why_not = left_alone_in_undo(undo, move);
        window_write(console, why_not.message);
        if (!why_not.note.empty()) outcome.notes.push_back(why_not.note + std::string(move.name));
    }
    // A stop cut the wait for this caller's record short: the undo ends
    // with it, as a run's walk does.
    if (undo.outcome == WriteBack::STOPPED) return false;
    if (os::take_suspend()) console_suspend(console);
    return true;
}

// Every move of the journal, last first, until a stop or a failure; true
// when the journal was read to its first move.
bool put_back_all(UsersFile& users, JournalFile& journal, Console& console, UndoOutcome& outcome, bool& complete,
                  std::string& why) {
    std::string shown_name;  // whose record lock the run waits for
    follow_lock_waits(users, console, [&shown_name](const LockWait&) { return shown_name; });
    complete = true;
    const bool read = visit_moves_last_first(
        journal,
        [&](const JournalMove& move) {
            if (os::stop_signal() != 0 || users.failed()) {
                complete = false;
                return false;
            }
            shown_name = move.name;
            complete = put_back(users, move, console, outcome);
            return complete;
        },
        why);
    stop_following_lock_waits(console);
    return read;
}

}  // namespace

UndoOutcome undo_last_adjust(UsersFile& users, const std::string& users_real_path,
                             const std::vector<ProtectedFile>& protected_files, Console& console) {
    const std::string journal_path = journal_path_for(users_real_path);
    JournalFile journal;
    std::string why;
    if (!take_journal(users, users_real_path, protected_files, journal, journal_path, why))
        return refused(console, journal_path, why);

    ScreenTexts texts;
    texts.notice = kUndoNotice;
    texts.users_line = "Users file: " + users_real_path;
    texts.report_line = "Journal: " + journal_path;
    set_up_screen(console, texts);
    UndoOutcome outcome;
    outcome.walked = true;
    bool complete = true;
    const bool read = put_back_all(users, journal, console, outcome, complete, why);
    tear_down_screen(console);

    outcome.stopped = !complete || !read || users.failed();
    auto failed = [&](const std::string& note) {
        console_note(console, note);
        outcome.status = kExitFailure;
    };
    if (!read) failed(journal_path + ": " + why);
    if (users.failed()) failed(users.failure());
    // Only an undo that went through all of the journal marks it: a
    // stopped one may be run again, and finds what it put back already
    // back. The mark says what was written.
    if (!outcome.stopped && !append_undone(journal, outcome.restored, outcome.left_alone, why))
        failed(journal_path + ": " + why);
    for (const std::string& note : outcome.notes) console_note(console, board_text(note));  // they name callers
    outcome.status = with_stop_signal(outcome.status);
    return outcome;
}

}  // namespace tally
