#include "run/run.h"

#include <algorithm>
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
#include "users/users_file.h"

namespace tally {

namespace {

// The caller's name as "%25.25s" shows it: at most the 25 bytes of the
// field, ending at a NUL, right-aligned in 25 columns. Made here rather
// than by window_print, whose format engine costs more than the rest of
// the caller's line.
void print_name(Console& console, const UserRecord& user) {
    const std::string_view name = user.name();
    char field[kNameSize];
    const std::size_t pad = kNameSize - name.size();
    std::fill_n(field, pad, ' ');
    std::copy(name.begin(), name.end(), field + pad);
    window_write(console, std::string_view(field, kNameSize));
}

// The walk stops after the current caller when a stop signal has arrived or
// a file has failed; never inside a caller's turn.
bool walk_may_go_on(const UsersFile& users, const Report& report) {
    return os::stop_signal() == 0 && !users.failed && !report.failed;
}

// A file the run cannot use: the error window names it as stored, and the
// line after it says why.
int cannot_open(Console& console, std::string_view name, std::string_view why) {
    show_open_error(console, name, why);
    return kExitFailure;
}

std::string empty_line(int line, const std::string& file) {
    return "line " + std::to_string(line) + " of " + file + " is empty";
}

// Everything after the configuration has been read; returns the exit status.
int run_with_config(const CommandLine& command, RunConfig& config, DriveRoots& roots, Console& console) {
    if (config.board_config_path.empty())
        return cannot_open(console, config.board_config_path, empty_line(1, command.config_path));
    const Found board = find_board_config(config.board_config_path, folder_of(command.config_path), roots);
    if (!board.found) return cannot_open(console, config.board_config_path, board.why);
    std::string why;
    if (!find_users_path(config, board.path, why)) return cannot_open(console, config.board_config_path, why);

    if (config.users_path.empty())
        return cannot_open(console, config.users_path, empty_line(kUsersPathLine, board.path));
    const Found users_found = find_existing_file(config.users_path, roots);
    if (!users_found.found) return cannot_open(console, config.users_path, users_found.why);
    UsersFile users;
    if (!open_users_file(users, users_found.path, command.mode, why))
        return cannot_open(console, config.users_path, why);
    // A wait for a record lock may take seconds: the screen shows how far
    // the walk got.
    users.before_wait = [&console] { flush_screen(console); };
    // Written in place, the users file must not be one of the configuration
    // files, as a line 29 naming one of them by mistake would make it.
    const std::vector<ProtectedFile> protected_files = {
        {users.file.id(), "the users file"},
        {os::inspect_path(board.path).id, "the board configuration"},
        {os::inspect_path(command.config_path).id, "the ratio configuration"},
    };
    for (std::size_t i = 1; i < protected_files.size(); ++i) {
        if (protected_files[i].id != users.file.id()) continue;
        close_users_file(users);
        return cannot_open(console, config.users_path, "it is " + protected_files[i].what);
    }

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
        if (report_found.found && open_report(report, config, report_found.path, protected_files, why)) {
            // open
        } else {
            close_users_file(users);
            return cannot_open(console, config.report_path, report_found.found ? why : report_found.why);
        }
    }

    set_up_screen(console, make_screen_texts(command.mode == RunMode::ADJUST, users.path, report_on, report.path));

    UserRecord user;
    Walk walk{config, command.mode, user, users, report, console};
    // Output may wait for its reader (a pager, a paused terminal): no
    // record of the board stays locked meanwhile.
    console.before_output = [&users] { release_users_lock(users); };
    while (walk_may_go_on(users, report) && read_next_user(users, user)) {
        print_name(console, user);
        apply_rules_to_user(walk);
    }

    if (report_on) close_report(report);
    close_users_file(users);
    console.before_output = nullptr;
    tear_down_screen(console);

    int status = kExitOk;
    for (const std::string* failure : {&users.failure, &report.failure}) {
        if (failure->empty()) continue;
        console_note(console, *failure);
        status = kExitFailure;
    }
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
    if (!load_config(command.config_path, config, notes)) {
        why = command.config_path + ": " + os::last_error_text();
        return cannot_open(console, command.config_path, why);
    }
    // However the run ends from here on, its configuration's notes come
    // last: after the screen is gone and after the run's own notes.
    const int status = run_with_config(command, config, roots, console);
    for (const ConfigNote& note : notes) console_note(console, format_config_note(command.config_path, note));
    return status;
}

}  // namespace tally
