#include "run/run.h"

#include <algorithm>
#include <array>
#include <memory>
#include <cstdint>
#include <string_view>
#include <string>
#include <vector>

#include "config/board_config.h"
#include "config/config_file.h"
#include "config/path_lookup.h"
#include "console/console.h"
#include "os/file.h"
#include "os/signals.h"
#include "policy/adjust.h"
#include "report/report_file.h"
#include "users/user_record.h"
#include "run/undo.h"
#include "users/board_lock.h"
#include "users/journal.h"
#include "users/users_file.h"

namespace tally {

namespace {

// The caller's name as "%25.25s" shows it: at most the 25 bytes of the
// field, ending at a NUL, right-aligned in 25 columns. Made here rather
// than by a printf, whose format engine costs more than the rest of
// the caller's line. The name is data: the console shows its control
// bytes as glyphs, so a CR LF in it cannot forge a line of the screen or
// the log. A name that fills its field, as the board stores names (padded
// with blanks), is its own field: the record's bytes are shown as they are.
std::string_view name_field(UserView user, char (&field)[kNameSize]) {
    const std::string_view name = user.name();
    if (name.size() == kNameSize) return name;
    const std::size_t pad = kNameSize - name.size();
    std::fill_n(field, pad, ' ');
    std::copy(name.begin(), name.end(), field + pad);
    return {field, kNameSize};
}


// What a walk did, for the summary at its end.
struct WalkTotals {
    std::string summary;   // a run of its own kind (an undo) says what it did
    bool walked = false;   // the walk began
    bool stopped = false;  // it ended before the last caller (a signal, a failure)
    std::uint64_t callers = 0;
    std::uint64_t moves_down = 0;  // written (LOCAL: that would be written)
    std::uint64_t moves_up = 0;
    std::uint64_t left_alone = 0;
};

// "Done: 12 callers, 4 moves down, 3 moves up, 0 left alone".
std::string summary_line(const WalkTotals& totals) {
    return (totals.stopped ? "Stopped after " : "Done: ") + std::to_string(totals.callers) + " callers, " +
           std::to_string(totals.moves_down) + " moves down, " + std::to_string(totals.moves_up) + " moves up, " +
           std::to_string(totals.left_alone) + " left alone";
}

// The texts of the callers' lines, looked at once for the whole walk.
struct LineTexts {
    // message_text's, for every value a RuleMessage can hold.
    std::array<LineText, 256> messages;
    LineText bare;  // no rule concerned the caller: the name's line ends bare

    const LineText& of(RuleMessage message) const { return messages[static_cast<std::size_t>(message)]; }
};
static_assert(sizeof(RuleMessage) == 1, "LineTexts::messages holds every value");

LineTexts make_line_texts() {
    LineTexts lines;
    for (std::size_t i = 0; i < lines.messages.size(); ++i)
        lines.messages[i] = line_text(message_text(static_cast<RuleMessage>(i)));
    lines.bare = line_text("\r\n");
    return lines;
}

// Everything one caller's turn works on, owned by the run.
struct Walk {
    const RunConfig& config;
    RunMode mode;
    UserView& user;
    UsersFile& users;
    Report& report;
    Console& console;
    WalkTotals& totals;
    Journal* journal = nullptr;       // ADJUST: every move is listed here before it is written
    std::uint64_t record = 0;         // the number of the caller whose turn it is
    std::uint64_t levels_written = 0; // moves written into the users file, for the journal's end
    std::vector<std::string> notes;   // for after the run, in the order they arose
    LineTexts lines = make_line_texts();
    bool plain_log = false;           // is_plain_log(console), which a run does not change
    char field[kNameSize] = {};       // name_field's, for a name that does not fill its field
};

// The walk stops after the current caller when a stop signal has arrived or
// a file has failed; never inside a caller's turn.
bool walk_may_go_on(const Walk& walk) {
    return os::stop_signal() == 0 && !walk.users.failed && !walk.report.failed &&
           (walk.journal == nullptr || !walk.journal->failed);
}

// ADJUST: the callers of the block the walk is in, read and decided, whose
// moves' journal lines go out in one write before any of their levels.
struct QueuedCaller {
    UserRecord record;
    Decision decision;
    std::uint64_t number = 0;
    WriteBack unread = WriteBack::WRITTEN;  // a record that could not be read (users_file.h)
};
struct BlockQueue {
    std::array<QueuedCaller, kBlockLockRecords> callers;
    std::size_t count = 0;
};

// Why a caller's decision was not written, as its list line and its note
// after the run say it.
struct LeftAlone {
    std::string_view message;
    std::string_view note;
};

LeftAlone left_alone_texts(WriteBack outcome) {
    switch (outcome) {
    case WriteBack::CHANGED:
        return {"Left Alone (Changed During Run)\r\n", "left alone, level changed during the run: "};
    case WriteBack::LOCKED:
        return {"Left Alone (Record Locked)\r\n", "left alone, record locked by another program for 5 s: "};
    case WriteBack::GONE:
        return {"Left Alone (Record Gone)\r\n", "left alone, record no longer in the file: "};
    case WriteBack::STOPPED:
        // Not the node's doing: the sysop stopped the run during the wait.
        return {"Left Alone (Run Stopped)\r\n", "left alone, the run was stopped during the wait: "};
    case WriteBack::FAILED:
    case WriteBack::WRITTEN:
        break;
    }
    // The failure itself is named after the run.
    return {"Left Alone (Write Failed)\r\n", ""};
}

// The moves the users file now holds (or, in LOCAL mode, would hold): a
// report line each.
void record_adjusted_user(Walk& walk, std::size_t moves) {
    if (moves != 0 && report_enabled(walk.config)) write_report_lines(walk.report, walk.config, walk.user, moves);
}

// The record's name field, its bytes as they lie.
std::string_view stored_name_field(UserView user) {
    return {reinterpret_cast<const char*>(user.data() + kNameOffset), kNameSize};
}

// A caller's line whose name is not printable ASCII: its name field made
// by name_field. noinline: out of the walk's loop, name_field's buffer does
// not crowd its registers (about 1% of LOCAL, 2.5% on a terminal, at
// 1,000,000 callers).
[[gnu::noinline]] void write_line_with_name_field(Walk& walk, const LineText& text) {
    window_write_line(walk.console, name_field(walk.user, walk.field), text);
}

// The caller's line: its name field (unless it is on the screen already)
// and text. A name of printable ASCII, as the board stores names, fills
// its field and is its own name field: the console looks at it as it
// writes the line.
inline void write_caller_line(Walk& walk, bool with_name, const LineText& text) {
    if (!with_name) {
        window_write_line(walk.console, {}, text);
    } else if (!window_write_printable_line(walk.console, stored_name_field(walk.user), text)) {
        write_line_with_name_field(walk, text);
    }
}

// What a decision that holds (in LOCAL mode, every one) comes to: the
// caller's lines, its report lines and the totals. A caller no rule
// concerned has its bare line from act_on_decision.
inline void show_decision(Walk& walk, const Decision& decision, bool name_shown) {
    record_adjusted_user(walk, decision.moves);
    for (std::size_t i = 0; i < decision.step_count; ++i) {
        const RuleStep& step = decision.steps[i];
        if (step.moved) {
            // Counted without a branch: which way a caller moves is the
            // data's, and hard to foretell.
            const bool up = step.message == RuleMessage::GOOD_RATIO_ADJUSTED;
            walk.totals.moves_up += up;
            walk.totals.moves_down += !up;
        }
        // A log line stands alone: a later message's line says whose it is,
        // so that looking for a caller's name finds all of them.
        const bool with_name = i == 0 ? !name_shown : walk.plain_log;
        write_caller_line(walk, with_name, walk.lines.of(step.message));
    }
}

// ADJUST, a caller whose level moves: the level is written first, once, as
// one compare-and-set of the final level; only what then holds is reported
// and shown as done.
void act_on_move(Walk& walk, const Decision& decision) {
    // The write may wait for a node's lock: the screen shows whose turn it
    // is meanwhile.
    window_write_line(walk.console, name_field(walk.user, walk.field), std::string_view());
    const WriteBack outcome =
        write_back_queued_user(walk.users, walk.record, decision.level_read, decision.final_level);
    if (outcome == WriteBack::WRITTEN) {
        ++walk.levels_written;
        show_decision(walk, decision, true);
        return;
    }
    journal_left_alone(*walk.journal, walk.record);
    ++walk.totals.left_alone;
    const LeftAlone texts = left_alone_texts(outcome);
    window_write_line(walk.console, {}, texts.message);
    if (!texts.note.empty()) {
        walk.notes.push_back(std::string(texts.note) + std::string(unpadded_name(walk.user)) + " (record " +
                             std::to_string(record_number(walk.users)) + ")");
    }
}

// The caller's line is its name and its first message, written as one.
void act_on_decision(Walk& walk, const Decision& decision) {
    // Most callers move nothing and get one line (a rule's message, or the
    // bare line end): that line is all their turn comes to, written here
    // without the steps' loop.
    if (decision.moves == 0 && decision.step_count <= 1) {
        const LineText& text = decision.step_count == 0 ? walk.lines.bare : walk.lines.of(decision.steps[0].message);
        write_caller_line(walk, true, text);
        return;
    }
    if (walk.mode == RunMode::ADJUST && decision.final_level != decision.level_read) {
        act_on_move(walk, decision);
        return;
    }
    show_decision(walk, decision, false);
}

// Ctrl-Z: the run stops between two callers with nothing of the board
// locked, and goes on where it was once continued.
void suspend_run(UsersFile& users, Console& console) {
    release_users_lock(users);
    console_suspend(console);
}

// One caller's turn: its name, then what its decision came to.
void take_turn(Walk& walk, const Decision& decision) {
    ++walk.totals.callers;
    act_on_decision(walk, decision);
    if (os::take_suspend()) suspend_run(walk.users, walk.console);
}

// "(record 17)": a caller whose record could not be read has no name to show.
std::string unread_record_text(std::uint64_t number) {
    return "(record " + std::to_string(number) + ")";
}

// The turn of a caller whose record stayed locked where locks keep others
// from reading (users_file.h): nothing was judged, the caller is left
// alone, and the list line and the note name the record by its number.
void take_unread_turn(Walk& walk, std::uint64_t number, WriteBack why) {
    ++walk.totals.callers;
    ++walk.totals.left_alone;
    std::string field = unread_record_text(number);
    if (field.size() < kNameSize) field.insert(0, kNameSize - field.size(), ' ');
    window_write_glyphs(walk.console, field);
    const LeftAlone texts = left_alone_texts(why);
    window_write(walk.console, texts.message);
    if (!texts.note.empty()) walk.notes.push_back(std::string(texts.note) + unread_record_text(number) + ", not read");
    if (os::take_suspend()) suspend_run(walk.users, walk.console);
}

// The block's moves reach the journal, in one write, before the first of
// their levels is written; then each queued caller takes its turn. False
// when the walk ended before the last of them: their moves are not
// written, and the journal says so.
bool act_on_block(Walk& walk, BlockQueue& queue) {
    std::size_t i = 0;
    if (write_journal(*walk.journal)) {
        for (; i < queue.count && walk_may_go_on(walk); ++i) {
            const QueuedCaller& caller = queue.callers[i];
            walk.user = caller.record;
            walk.record = caller.number;
            if (caller.unread != WriteBack::WRITTEN) {
                take_unread_turn(walk, caller.number, caller.unread);
                continue;
            }
            take_turn(walk, caller.decision);
        }
    }
    const bool all = i == queue.count;
    for (; i < queue.count; ++i) {
        const Decision& decision = queue.callers[i].decision;
        if (decision.final_level != decision.level_read) journal_left_alone(*walk.journal, queue.callers[i].number);
    }
    queue.count = 0;
    return all;
}

// A report that failed says so, and what it lacks: the walk stopped there,
// and the moves whose lines were lost are in the users file all the same.
std::string report_failure_note(const Walk& walk) {
    const WalkTotals& totals = walk.totals;
    std::string note = walk.report.failure + "; the walk stopped after " + std::to_string(totals.callers) +
                       (totals.callers == 1 ? " caller" : " callers");
    // Every move of the walk has its line, whether the report still took it or not.
    const std::uint64_t moves = totals.moves_down + totals.moves_up;
    const std::uint64_t missing = moves > walk.report.lines_on_disk ? moves - walk.report.lines_on_disk : 0;
    if (walk.mode == RunMode::ADJUST && missing > 0) {
        note += ", and " + std::to_string(missing) + (missing == 1 ? " move" : " moves") +
                " written to the users file " + (missing == 1 ? "is" : "are") + " missing from the report";
    } else if (missing > 0) {
        note += ", and the report lacks its last " + std::to_string(missing) + (missing == 1 ? " line" : " lines");
    }
    return note;
}

// A file the run cannot use: the error window names it as stored, and the
// line after it says why.
int cannot_open(Console& console, std::string_view name, std::string_view why) {
    // A reason that begins with the name (the system's "PATH: text") gives
    // it once.
    if (!name.empty() && why.size() > name.size() + 2 && why.substr(0, name.size()) == name &&
        why.substr(name.size(), 2) == ": ")
        why.remove_prefix(name.size() + 2);
    show_open_error(console, name, why);
    return kExitFailure;
}

// A file the run reads (or, for the report, writes), by its real path and
// its identity.
struct RunFile {
    std::string path;  // links resolved
    os::FileId id;     // {} while the file does not exist
    std::string what;  // "the users file", ...
};

RunFile run_file(const std::string& path_in_use, std::string what) {
    RunFile file;
    if (!os::resolve_path(path_in_use, file.path)) file.path = path_in_use;
    file.id = os::inspect_path(file.path).id;
    file.what = std::move(what);
    return file;
}

// Names compared as a DOS program sees them: USERS.TLJ and users.tlj are
// one file to the board.
bool same_name(std::string_view a, std::string_view b) {
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

// The journal's files are the run's own, and no other file the run uses
// may be one of them: a report there would be renamed away or be read as
// a journal, and a configuration or users file there would be renamed
// with the journal. Told by name (the file need not exist yet) and by
// identity (a hard link). False with the reason when file is one
// ("the report is where this program keeps ...").
bool apart_from_journal(const JournalPaths& paths, const RunFile& file, std::string& why) {
    const std::pair<const std::string*, std::string_view> names[] = {
        {&paths.journal, "the journal of this board's runs"},
        {&paths.previous, "the journal of the run before"},
        {&paths.fresh, "a new journal"},
        {&paths.lock, "the lock of this board's runs"},
    };
    for (const auto& [path, kept] : names) {
        if (same_name(*path, file.path)) {
            why = file.what + " is where this program keeps " + std::string(kept);
            return false;
        }
        // A link there is renamed or replaced itself, never what it leads to.
        const os::FileId id = os::is_symbolic_link(*path) ? os::FileId{} : os::inspect_path(*path).id;
        if (file.id != os::FileId{} && id == file.id) {
            why = file.what + " is the same file as " + *path + ", where this program keeps " + std::string(kept);
            return false;
        }
    }
    return true;
}

// The journal's header, for a run on users.
bool journal_header(const UsersFile& users, const std::string& users_real, const std::string& config_path,
                    JournalHeader& header, std::string& why) {
    header.users_path = users_real;
    if (!users.file.size(header.users_size)) {
        why = users.path + ": " + os::last_error_text();
        return false;
    }
    header.started = os::utc_time_text();
    if (!os::resolve_path(config_path, header.config_path)) header.config_path = config_path;
    return true;
}

// /UNDO, once the users file is open: the journal's moves put back. The
// journal may be none of the run's own files, the report (where there is
// one) among them.
int undo_run(UsersFile& users, const RunConfig& config, const DriveRoots& roots,
             std::vector<ProtectedFile> protected_files, Console& console, WalkTotals& totals) {
    if (!config.report_path.empty()) {
        const Found report = find_report_file(config.report_path, roots);
        if (report.found) protected_files.push_back({os::inspect_path(report.path).id, "the report"});
    }
    std::string users_real;
    if (!os::resolve_path(users.path, users_real)) {
        const std::string why = users.path + ": " + os::last_error_text();
        close_users_file(users);
        return cannot_open(console, users.path, why);
    }
    const UndoOutcome undone = undo_last_adjust(users, users_real, protected_files, console);
    close_users_file(users);
    totals.walked = undone.walked;
    totals.summary = undo_summary_line(undone);
    int status = undone.status;
    if (!users.failure.empty()) {
        console_note(console, users.failure);
        if (status == kExitOk) status = kExitFailure;
    }
    return status;
}

// Names that differ only in letter case fit one stored path (USERS and
// users): which of them the board's emulator opens cannot be told here. A
// run that writes levels refuses rather than guess; LOCAL reads the one the
// lookup chose, and says so after the run.
bool settle_case_twins(const Found& found, std::string_view stored, RunMode mode, std::vector<std::string>& notes,
                       std::string& why) {
    if (found.case_twins.empty()) return true;
    const std::string names = case_twins_text(found);
    if (mode == RunMode::ADJUST) {
        why = names + " differ only in case, and either may be the board's: rename or remove the one it does not use";
        return false;
    }
    notes.push_back(std::string(stored) + ": " + names + " differ only in case; this run used " + found.path +
                    ", and /ADJUST refuses to choose");
    return true;
}

std::string empty_line(int line, const std::string& file) {
    return "line " + std::to_string(line) + " of " + file + " is empty";
}

// Everything after the configuration has been read; returns the exit status.
//
// Nothing is destroyed before the run is sure to go: every file is found,
// opened and checked first, and only then, in this order, the new journal
// is made and takes its name (the last one kept) and the last report is
// cut. A run refused before that leaves the report and both journals as
// they were.
int run_with_config(const CommandLine& command, RunConfig& config, DriveRoots& roots, Console& console,
                    WalkTotals& totals) {
    if (config.board_config_path.empty())
        return cannot_open(console, config.board_config_path, empty_line(1, command.config_path));
    const Found board = find_board_config(config.board_config_path, command.config_path, roots);
    if (!board.found) return cannot_open(console, config.board_config_path, board.why);
    std::string why;
    std::vector<std::string> lookup_notes;
    if (!settle_case_twins(board, config.board_config_path, command.mode, lookup_notes, why))
        return cannot_open(console, config.board_config_path, why);
    if (!find_users_path(config, board.path, why)) return cannot_open(console, config.board_config_path, why);

    if (config.users_path.empty())
        return cannot_open(console, config.users_path, empty_line(kUsersPathLine, board.path));
    const Found users_found = find_existing_file(config.users_path, roots);
    if (!users_found.found) return cannot_open(console, config.users_path, users_found.why);
    if (!settle_case_twins(users_found, config.users_path, command.mode, lookup_notes, why))
        return cannot_open(console, config.users_path, why);
    // Written in place: a link must not lead it out of the board's drive.
    if (!stays_below_root(users_found, why)) return cannot_open(console, config.users_path, why);
    std::string users_real;
    if (!os::resolve_path(users_found.path, users_real))
        return cannot_open(console, config.users_path, users_found.path + ": " + os::last_error_text());
    const JournalPaths journal_paths = journal_paths_for(users_real);
    std::vector<RunFile> read_files = {
        run_file(users_real, "the users file"),
        run_file(board.path, "the board configuration"),
        run_file(command.config_path, "the ratio configuration"),
    };

    // One writing run at a time: a second is refused here, before it has
    // opened anything for writing.
    const bool writes_board = command.mode == RunMode::ADJUST;
    BoardLock board_lock;
    // A users file this run may not write is the first reason to give,
    // before the lock beside it is even tried.
    if (writes_board && !os::may_write(users_real))
        return cannot_open(console, config.users_path, os::last_error_text());
    if (writes_board) {
        std::vector<os::FileId> ids;
        for (const RunFile& file : read_files) ids.push_back(file.id);
        if (!board_lock.take(journal_paths.lock, ids, why)) return cannot_open(console, journal_paths.journal, why);
    }

    UsersFile users;
    if (!open_users_file(users, users_found.path, command.mode, why))
        return cannot_open(console, config.users_path, why);
    read_files[0].id = users.file.id();  // the file opened is the one that counts
    // Written in place, the users file must not be one of the configuration
    // files, as a line 29 naming one of them by mistake would make it.
    const std::vector<ProtectedFile> protected_files = {
        {read_files[0].id, read_files[0].what},
        {read_files[1].id, read_files[1].what},
        {read_files[2].id, read_files[2].what},
    };
    for (std::size_t i = 1; i < protected_files.size(); ++i) {
        if (protected_files[i].id != users.file.id()) continue;
        close_users_file(users);
        return cannot_open(console, config.users_path, "it is " + protected_files[i].what);
    }
    for (const RunFile& file : read_files) {
        if (apart_from_journal(journal_paths, file, why)) continue;
        close_users_file(users);
        return cannot_open(console, file.path, why);
    }

    if (command.undo) return undo_run(users, config, roots, protected_files, console, totals);

    Report report;
    const bool report_on = report_enabled(config);
    if (report_on) {
        // A report whose folder is not there, or that names no file, cannot
        // be created. The stored text must not be tried as it stands: a DOS
        // path (C:\PCB\TALLY.RPT) is one odd file name in the current folder.
        Found report_found;
        if (config.report_path.empty()) {
            report_found.why = empty_line(3, command.config_path);
        } else {
            report_found = find_report_file(config.report_path, roots);
        }
        if (report_found.found && !stays_below_root(report_found, report_found.why)) report_found.found = false;
        if (report_found.found &&
            !settle_case_twins(report_found, config.report_path, command.mode, lookup_notes, report_found.why))
            report_found.found = false;
        // Told apart from the journal's files before it is opened: a report
        // made at the journal's name would be renamed away with it.
        if (report_found.found && !apart_from_journal(journal_paths, run_file(report_found.path, "the report"),
                                                      report_found.why))
            report_found.found = false;
        if (!report_found.found || !open_report(report, config, report_found.path, protected_files, why) ||
            !apart_from_journal(journal_paths, {report.path, report.file.id(), "the report"}, why)) {
            abandon_report(report);
            close_users_file(users);
            return cannot_open(console, config.report_path, report_found.found ? why : report_found.why);
        }
    }

    // ADJUST: the journal beside the users file, before any level.
    Journal journal;
    std::unique_ptr<BlockQueue> queue;
    if (command.mode == RunMode::ADJUST) {
        // A link at a journal's name is moved or replaced itself; anything
        // else but a file there is nobody's journal, and is not moved.
        for (const std::string* path : {&journal_paths.journal, &journal_paths.previous}) {
            if (os::is_symbolic_link(*path)) continue;
            const os::PathKind kind = os::inspect_path(*path).kind;
            if (kind != os::PathKind::DIRECTORY && kind != os::PathKind::OTHER) continue;
            abandon_report(report);
            close_users_file(users);
            return cannot_open(console, journal_paths.journal,
                               *path + (kind == os::PathKind::DIRECTORY ? " is a folder" : " is not a regular file"));
        }
        JournalHeader header;
        if (!journal_header(users, users_real, command.config_path, header, why) ||
            !create_journal(journal, journal_paths, header, why) || !install_journal(journal, journal_paths, why)) {
            abandon_journal(journal);
            abandon_report(report);
            close_users_file(users);
            return cannot_open(console, journal_paths.journal, why);
        }
        queue = std::make_unique<BlockQueue>();
    }
    // The run is sure to go: the last report gives way to this one's.
    if (report_on && !start_report(report, why)) {
        if (queue) close_journal(journal, 0, 0);
        close_users_file(users);
        return cannot_open(console, config.report_path, why);
    }

    set_up_screen(console, make_screen_texts(command.mode == RunMode::ADJUST, users.path, report_on, report.path));

    UserView user;
    Walk walk{config, command.mode, user, users, report, console, totals, nullptr, 0, 0, std::move(lookup_notes)};
    if (queue) walk.journal = &journal;
    walk.plain_log = is_plain_log(console);
    totals.walked = true;
    // A wait for a record lock may take seconds: the screen shows how far
    // the walk got and whom it waits for, and follows a resize meanwhile.
    users.before_wait = [&console, &user, &users] {
        flush_screen(console);
        // A record read again once its lock is gone has no name yet.
        show_waiting(console, users.reading_locked_record ? unread_record_text(record_number(users)) : user.name());
    };
    users.during_wait = [&console] { flush_screen(console); };
    users.after_wait = [&console] { clear_waiting(console); };
    // Output may wait for its reader (a pager, a paused terminal): no
    // record of the board stays locked meanwhile. (The console asks only
    // before a write that may wait: a log written to a file waits for
    // nobody, and keeps the block lock.)
    set_before_output(console, [&users] { release_users_lock(users); });
    const RuleIndex rule_index = make_rule_index(config);
    bool complete = false;
    while (walk_may_go_on(walk)) {
        // A block's callers are acted on before the walk reads on into the next.
        if (queue && queue->count > 0 && next_user_leaves_block(users)) {
            act_on_block(walk, *queue);
            continue;
        }
        if (!read_next_user(users, user)) {
            complete = !users.failed;
            break;
        }
        if (users.unread != WriteBack::WRITTEN) {
            if (!queue) {
                take_unread_turn(walk, record_number(users), users.unread);
                continue;
            }
            QueuedCaller& queued = queue->callers[queue->count++];
            queued.decision = Decision{};
            queued.number = record_number(users);
            queued.unread = users.unread;
            continue;
        }
        const Decision decision = apply_rules_to_user(config, rule_index, user);
        if (!queue) {
            take_turn(walk, decision);
            continue;
        }
        QueuedCaller& queued = queue->callers[queue->count++];
        std::copy_n(user.data(), kRecordSize, queued.record.bytes.begin());
        queued.decision = decision;
        queued.number = record_number(users);
        queued.unread = WriteBack::WRITTEN;
        if (decision.final_level != decision.level_read)
            journal_move(journal, {queued.number, decision.level_read, decision.final_level,
                                   unpadded_name(user)});
    }
    if (queue && queue->count > 0 && !act_on_block(walk, *queue)) complete = false;

    totals.stopped = !complete;
    if (report_on) close_report(report);
    // The end line counts what the journal lists: a move queued and not
    // acted on when the walk stopped is left alone as much as one a node
    // kept locked.
    if (queue) close_journal(journal, walk.levels_written, journal.left_alone);
    close_users_file(users);
    set_before_output(console, nullptr);
    tear_down_screen(console);

    int status = kExitOk;
    if (!users.failure.empty()) {
        console_note(console, users.failure);
        status = kExitFailure;
    }
    if (!report.failure.empty()) {
        console_note(console, report_failure_note(walk));
        status = kExitFailure;
    }
    if (!journal.failure.empty()) {
        console_note(console, journal.failure + "; nothing more was written");
        status = kExitFailure;
    }
    // The walk went on without its log (a full disk): the log is lost.
    if (!output_error(console).empty()) {
        console_note(console, "standard output: " + output_error(console));
        status = kExitFailure;
    }
    for (const std::string& note : walk.notes) console_note(console, note);
    if (status == kExitOk && os::stop_signal() != 0) status = 128 + os::stop_signal();
    return status;
}

}  // namespace

int run_tally(const CommandLine& command, Console& console) {
    DriveRoots roots;
    std::string why;
    for (const std::string& mapping : command.drive_mappings) {
        if (add_drive_root(roots, mapping, why)) continue;
        console_note(console, "tallyman: " + why);
        return kExitUsage;
    }
    RunConfig config;
    ConfigNotes notes;
    if (!load_config(command.config_path, config, notes, why))
        return cannot_open(console, command.config_path, why);
    // However the run ends from here on, its configuration's notes come
    // last: after the screen is gone and after the run's own notes.
    WalkTotals totals;
    const int status = run_with_config(command, config, roots, console, totals);
    for (const ConfigNote& note : notes) console_note(console, format_config_note(command.config_path, note));
    if (totals.walked) console_summary(console, totals.summary.empty() ? summary_line(totals) : totals.summary);
    return status;
}

}  // namespace tally
