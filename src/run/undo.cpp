#include "run/undo.h"

#include <algorithm>
#include <string_view>

#include "console/console.h"
#include "os/file.h"
#include "os/signals.h"
#include "run/run.h"
#include "users/journal.h"
#include "users/user_record.h"
#include "users/users_file.h"

namespace tally {

namespace {

constexpr std::string_view kUndoNotice = "UNDO mode: the last ADJUST run's levels are put back";

// The journal's name in its 25 columns, padded with the blanks the board
// stores after it and the journal leaves out.
std::string name_field(const std::string& name) {
    std::string field = name.substr(0, kNameSize);
    field.append(kNameSize - field.size(), ' ');
    return field;
}

// Why a move was not put back: its line in the list, and its note.
struct NotUndone {
    std::string_view message;
    std::string note;
};

NotUndone not_undone(const Undo& undo, const JournalMove& move) {
    switch (undo.outcome) {
    case WriteBack::CHANGED:
        if (undo.other_caller)
            return {"Left Alone (Another Caller There)\r\n", "not undone, the record holds another caller now: "};
        if (undo.level_on_disk == move.old_level)
            return {"Left Alone (Level Already Back)\r\n",
                    "not undone, level already back at " + std::to_string(move.old_level) + ": "};
        return {"Left Alone (Changed Since The Run)\r\n", "not undone, level changed since the run: "};
    case WriteBack::LOCKED:
        return {"Left Alone (Record Locked)\r\n", "not undone, record locked by another program for 5 s: "};
    case WriteBack::GONE:
        return {"Left Alone (Record Gone)\r\n", "not undone, record no longer in the file: "};
    case WriteBack::STOPPED:
        return {"Left Alone (Run Stopped)\r\n", "not undone, the run was stopped during the wait: "};
    case WriteBack::FAILED:
    case WriteBack::WRITTEN:
        break;
    }
    return {"Left Alone (Write Failed)\r\n", ""};  // the failure itself is named after the run
}

UndoOutcome refused(Console& console, const std::string& journal_path, const std::string& why) {
    show_open_error(console, journal_path, why);
    UndoOutcome outcome;
    outcome.status = kExitFailure;
    return outcome;
}

}  // namespace

std::string undo_summary_line(const UndoOutcome& outcome) {
    return (outcome.stopped ? "Stopped after " : "Undone: ") + std::to_string(outcome.restored) + " moves, " +
           std::to_string(outcome.left_alone) + " left alone";
}

UndoOutcome undo_last_adjust(UsersFile& users, const std::string& users_real_path,
                             const std::vector<ProtectedFile>& protected_files, Console& console) {
    const std::string journal_path = journal_path_for(users_real_path);
    // One open for all of it: the file checked is the file put back and
    // the file marked.
    JournalFile journal;
    std::string why;
    if (!open_journal_to_undo(journal, journal_path, why)) return refused(console, journal_path, why);
    const os::FileId journal_id = journal.file.id();
    for (const ProtectedFile& file : protected_files) {
        if (file.id == os::FileId{} || file.id != journal_id) continue;
        return refused(console, journal_path, "it is " + file.what);
    }
    // Every line is checked before the first level is written.
    if (!check_journal(journal, why)) return refused(console, journal_path, why);
    if (journal.header.users_path != users_real_path)
        return refused(console, journal_path,
                       "it is the journal of " + journal.header.users_path + ", not of " + users_real_path);
    if (!journal.undone.empty())
        return refused(console, journal_path, "that run was undone already (" + journal.undone + ")");
    // Callers who signed up since are appended: the records the journal
    // names are where they were. A shorter file was packed or replaced.
    std::uint64_t size = 0;
    if (!users.file.size(size)) return refused(console, journal_path, users.path + ": " + os::last_error_text());
    if (size < journal.header.users_size)
        return refused(console, journal_path,
                       "the users file was " + std::to_string(journal.header.users_size) + " bytes then and is " +
                           std::to_string(size) + " now (packed or replaced since); nothing was undone");

    ScreenTexts texts;
    texts.notice = kUndoNotice;
    texts.users_line = "Users file: " + users.path;
    texts.report_line = "Journal: " + journal_path;
    set_up_screen(console, texts);

    UndoOutcome outcome;
    outcome.walked = true;
    std::string shown_name;  // whose record lock the run waits for
    users.before_wait = [&console, &shown_name] {
        flush_screen(console);
        show_waiting(console, shown_name);
    };
    users.during_wait = [&console] { flush_screen(console); };
    users.after_wait = [&console] { clear_waiting(console); };
    set_before_output(console, [&users] { release_users_lock(users); });

    bool complete = true;
    const bool read = visit_moves_last_first(
        journal,
        [&](const JournalMove& move) {
            if (os::stop_signal() != 0 || users.failed) {
                complete = false;
                return false;
            }
            shown_name = move.name;
            const Undo undo = undo_user_level(users, move.record, move.old_level, move.new_level, move.name);
            window_write_glyphs(console, name_field(move.name));
            if (undo.outcome == WriteBack::WRITTEN) {
                ++outcome.restored;
                window_write(console, "Level Restored (" + std::to_string(move.old_level) + ")\r\n");
            } else {
                ++outcome.left_alone;
                const NotUndone why_not = not_undone(undo, move);
                window_write(console, why_not.message);
                if (!why_not.note.empty()) outcome.notes.push_back(why_not.note + move.name);
            }
            // A stop cut the wait for this caller's record short: the undo
            // ends with it, as a run's walk does.
            if (undo.outcome == WriteBack::STOPPED) {
                complete = false;
                return false;
            }
            if (os::take_suspend()) {
                console_suspend(console);
            }
            return true;
        },
        why);
    set_before_output(console, nullptr);
    tear_down_screen(console);
    outcome.stopped = !complete || !read || users.failed;
    if (!read) {
        console_note(console, journal_path + ": " + why);
        outcome.status = kExitFailure;
    }
    if (users.failed) {
        console_note(console, users.failure);
        outcome.status = kExitFailure;
    }
    // Only an undo that went through all of the journal marks it: a
    // stopped one may be run again, and finds what it put back already
    // back. The mark says what was written.
    if (!outcome.stopped && !append_undone(journal, outcome.restored, outcome.left_alone, why)) {
        console_note(console, journal_path + ": " + why);
        outcome.status = kExitFailure;
    }
    for (const std::string& note : outcome.notes) console_note(console, note);
    if (outcome.status == kExitOk && os::stop_signal() != 0) outcome.status = 128 + os::stop_signal();
    return outcome;
}

}  // namespace tally
