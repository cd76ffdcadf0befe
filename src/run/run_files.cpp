#include "run/run_files.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "config/board_config.h"
#include "config/ratio_config.h"
#include "console/cp437.h"
#include "os/file.h"

namespace tally {

namespace {

bool refuse(Refusal& refusal, std::string name, std::string why) {
    refusal = {std::move(name), std::move(why)};
    return false;
}

// A file named as a configuration stores it: its name is board text.
bool refuse_stored(Refusal& refusal, std::string_view stored, std::string why) {
    return refuse(refusal, board_text(stored), std::move(why));
}

// A line that names no file: empty, or blanks alone (DOS names no file
// with blanks only; the stored text as it stands would be an odd name).
bool names_nothing(std::string_view stored) {
    return stored.find_first_not_of(" \t") == std::string_view::npos;
}

std::string empty_line(int line, const std::string& file, std::string_view stored) {
    return "line " + std::to_string(line) + " of " + file + (stored.empty() ? " is empty" : " holds only blanks");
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
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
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
    notes.push_back(board_text(stored) + ": " + names + " differ only in case; this run used " + found.path +
                    ", and /ADJUST refuses to choose");
    return true;
}

// Step 1: the board configuration, its users-file line and the users file.
bool find_users_file(RunFiles& files, RunConfig& config, DriveRoots& roots, Found& users_found, Refusal& refusal) {
    if (names_nothing(config.board_config_path))
        return refuse_stored(refusal, config.board_config_path,
                             empty_line(1, files.config_path, config.board_config_path));
    std::string why;
    if (names_a_folder(config.board_config_path, why)) return refuse_stored(refusal, config.board_config_path, why);
    const Found board = find_board_config(config.board_config_path, files.config_path, roots);
    if (!board.found) return refuse_stored(refusal, config.board_config_path, board.why);
    if (!settle_case_twins(board, config.board_config_path, files.mode, files.notes, why) ||
        !find_users_path(config, board.path, why))
        return refuse_stored(refusal, config.board_config_path, why);
    files.board_path = board.path;

    if (names_nothing(config.users_path))
        return refuse_stored(refusal, config.users_path, empty_line(kUsersPathLine, board.path, config.users_path));
    // As the report's: a line 29 that can name a folder only is refused as
    // one, whatever is there.
    if (names_a_folder(config.users_path, why)) return refuse_stored(refusal, config.users_path, why);
    users_found = find_existing_file(config.users_path, roots);
    if (!users_found.found) return refuse_stored(refusal, config.users_path, users_found.why);
    // Named for what it is, as the report is: no 400-byte records there.
    const os::PathKind kind = os::inspect_path(users_found.path).kind;
    if (kind == os::PathKind::DIRECTORY) return refuse_stored(refusal, config.users_path, users_found.path + " is a folder");
    if (kind == os::PathKind::OTHER)
        return refuse_stored(refusal, config.users_path, users_found.path + " is not a regular file");
    // Written in place: a link must not lead it out of the board's drive.
    if (!settle_case_twins(users_found, config.users_path, files.mode, files.notes, why) ||
        !stays_below_root(users_found, why))
        return refuse_stored(refusal, config.users_path, why);
    if (!os::resolve_path(users_found.path, files.users_real))
        return refuse_stored(refusal, config.users_path, users_found.path + ": " + os::last_error_text());
    files.journal_paths = journal_paths_for(files.users_real);
    return true;
}

// Step 2: one writing run at a time, refused here before it has opened
// anything for writing. A users file this run may not write is the first
// reason to give, before the lock beside it is even tried.
bool take_board_lock(RunFiles& files, const RunConfig& config, const std::vector<RunFile>& read_files,
                     Refusal& refusal) {
    if (files.mode != RunMode::ADJUST) return true;
    if (!os::may_write(files.users_real)) return refuse_stored(refusal, config.users_path, os::last_error_text());
    std::vector<os::FileId> ids(read_files.size());
    std::transform(read_files.begin(), read_files.end(), ids.begin(), [](const RunFile& file) { return file.id; });
    std::string why;
    if (!files.board_lock.take(files.journal_paths.lock, ids, why))
        return refuse(refusal, files.journal_paths.journal, why);
    return true;
}

// Step 3: the users file opened, and told apart from the configurations
// (a line 29 naming one of them by mistake) and from the journal's names.
bool open_users(RunFiles& files, const RunConfig& config, const std::string& users_path,
                std::vector<RunFile>& read_files, Refusal& refusal) {
    std::string why;
    UsersOptions options;
    options.for_writing = files.mode == RunMode::ADJUST;
    options.lock_wait_budget_ms = files.lock_wait_budget_ms;
    if (!files.users.open(users_path, options, why)) return refuse_stored(refusal, config.users_path, why);
    read_files[0].id = files.users.id();  // the file opened is the one that counts
    files.protected_files.reserve(read_files.size());
    for (const RunFile& file : read_files) files.protected_files.push_back({file.id, file.what});
    for (std::size_t i = 1; i < read_files.size(); ++i) {
        if (read_files[i].id == read_files[0].id)
            return refuse_stored(refusal, config.users_path, "it is " + read_files[i].what);
    }
    for (const RunFile& file : read_files) {
        if (!apart_from_journal(files.journal_paths, file, why)) return refuse(refusal, file.path, why);
    }
    return true;
}

// Step 4: the report found, told apart from the journal's names before it
// is opened (a report made at the journal's name would be renamed away
// with it) and again as opened, and opened without a change.
bool find_report_name(RunFiles& files, const RunConfig& config, const DriveRoots& roots, std::string& path,
                      Refusal& refusal) {
    // A report whose folder is not there, or that names no file, cannot be
    // created. The stored text must not be tried as it stands: a DOS path
    // (C:\PCB\TALLY.RPT) is one odd file name in the current folder.
    if (names_nothing(config.report_path))
        return refuse_stored(refusal, config.report_path, empty_line(3, files.config_path, config.report_path));
    const Found found = find_report_file(config.report_path, roots);
    std::string why = found.why;
    if (!found.found || !stays_below_root(found, why) ||
        !settle_case_twins(found, config.report_path, files.mode, files.notes, why) ||
        !apart_from_journal(files.journal_paths, run_file(found.path, "the report"), why))
        return refuse_stored(refusal, config.report_path, why);
    path = found.path;
    return true;
}

bool open_report_file(RunFiles& files, const RunConfig& config, const DriveRoots& roots, Refusal& refusal) {
    std::string path;
    if (!find_report_name(files, config, roots, path, refusal)) return false;
    std::string why;
    Report& report = files.report;
    if (!report.open(config, path, files.protected_files, why) ||
        !apart_from_journal(files.journal_paths, {report.path(), report.id(), "the report"}, why)) {
        report.abandon();
        return refuse_stored(refusal, config.report_path, why);
    }
    return true;
}

// The journal's header, for a run on the users file.
bool journal_header(const RunFiles& files, JournalHeader& header, std::string& why) {
    header.users_path = files.users_real;
    if (!files.users.size(header.users_size)) {
        why = files.users.path() + ": " + os::last_error_text();
        return false;
    }
    header.started = os::utc_time_text();
    if (!os::resolve_path(files.config_path, header.config_path)) header.config_path = files.config_path;
    return true;
}

// Step 5: the new journal made under its own name and put in the
// journal's place. A link at a journal's name is moved or replaced
// itself; anything else but a file there is nobody's journal, and is not
// moved.
bool open_journal(RunFiles& files, Refusal& refusal) {
    const JournalPaths& paths = files.journal_paths;
    for (const std::string* path : {&paths.journal, &paths.previous}) {
        if (os::is_symbolic_link(*path)) continue;
        const os::PathKind kind = os::inspect_path(*path).kind;
        if (kind != os::PathKind::DIRECTORY && kind != os::PathKind::OTHER) continue;
        return refuse(refusal, paths.journal,
                      *path + (kind == os::PathKind::DIRECTORY ? " is a folder" : " is not a regular file"));
    }
    JournalHeader header;
    std::string why;
    if (!journal_header(files, header, why) || !create_journal(files.journal, paths, header, why) ||
        !install_journal(files.journal, paths, why)) {
        abandon_journal(files.journal);
        return refuse(refusal, paths.journal, why);
    }
    return true;
}

}  // namespace

bool open_board_files(RunFiles& files, RunConfig& config, DriveRoots& roots, Refusal& refusal) {
    Found users_found;
    if (!find_users_file(files, config, roots, users_found, refusal)) return false;
    std::vector<RunFile> read_files = {
        run_file(files.users_real, "the users file"),
        run_file(files.board_path, "the board configuration"),
        run_file(files.config_path, "the ratio configuration"),
    };
    if (take_board_lock(files, config, read_files, refusal) &&
        open_users(files, config, users_found.path, read_files, refusal))
        return true;
    files.users.close();
    files.board_lock.release();
    return false;
}

bool check_report_name(RunFiles& files, const RunConfig& config, const DriveRoots& roots, std::string& path,
                       Refusal& refusal) {
    std::string found;
    if (!find_report_name(files, config, roots, found, refusal)) return false;
    // Named as the run's contact line names it; a folder on the way that
    // is not there, the run could not create the report in.
    if (!os::resolve_path(found, path)) return refuse_stored(refusal, config.report_path, found + ": " + os::last_error_text());
    // What is there already is what the run would open: a report is a file.
    const os::PathKind kind = os::inspect_path(path).kind;
    if (kind == os::PathKind::DIRECTORY) return refuse_stored(refusal, config.report_path, path + " is a folder");
    if (kind == os::PathKind::OTHER)
        return refuse_stored(refusal, config.report_path, path + " is not a regular file");
    return true;
}

bool open_run_output(RunFiles& files, const RunConfig& config, const DriveRoots& roots, Refusal& refusal) {
    files.report_on = report_enabled(config);
    const bool opened = (!files.report_on || open_report_file(files, config, roots, refusal)) &&
                        (files.mode != RunMode::ADJUST || open_journal(files, refusal));
    if (!opened) {
        files.report.abandon();
        files.users.close();
        return false;
    }
    // The run is sure to go: the last report gives way to this one's.
    std::string why;
    if (files.report_on && !files.report.start(why)) {
        if (files.mode == RunMode::ADJUST) close_journal(files.journal, 0, 0);
        files.users.close();
        return refuse_stored(refusal, config.report_path, why);
    }
    return true;
}

}  // namespace tally
