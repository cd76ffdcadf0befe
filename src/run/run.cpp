#include "run/run.h"

#include <algorithm>
#include <optional>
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

std::string found_or_stored(const std::optional<std::string>& found, const std::string& stored) {
    return found ? *found : stored;
}

// Names are stored padded with blanks; a message needs only the name.
std::string without_trailing_blanks(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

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

// Ctrl-Z: the run stops between two callers with nothing of the board
// locked, and goes on where it was once continued.
void suspend_run(UsersFile& users, Console& console) {
    release_users_lock(users);
    console_suspend(console);
}

// Everything after the configuration has been read; returns the exit status.
int run_with_config(const CommandLine& command, RunConfig& config, Console& console) {
    const std::string board_path =
        found_or_stored(find_existing_file(config.board_config_path, folder_of(command.config_path)),
                        config.board_config_path);
    if (!find_users_path(config, board_path, console)) return kExitFailure;

    const std::string board_folder = folder_of(board_path);
    UsersFile users;
    const std::string users_path = found_or_stored(find_existing_file(config.users_path, board_folder), config.users_path);
    if (!open_users_file(users, users_path, config.users_path, command.mode, console)) return kExitFailure;
    // Written in place, the users file must not be one of the configuration
    // files, as a line 29 naming one of them by mistake would make it.
    const os::FileId board_id = os::inspect_path(board_path).id;
    const os::FileId config_id = os::inspect_path(command.config_path).id;
    if (users.file.id() == board_id || users.file.id() == config_id) {
        close_users_file(users);
        show_open_error(console, config.users_path);
        return kExitFailure;
    }

    Report report;
    const bool report_on = report_enabled(config);
    if (report_on) {
        const std::vector<os::FileId> protected_files = {users.file.id(), board_id, config_id};
        // A report whose folder is not there, or that names no file, cannot
        // be created. The stored text must not be tried as it stands: a DOS
        // path (C:\PCB\TALLY.RPT) is one odd file name in the current folder.
        const std::optional<std::string> report_path = find_report_file(config.report_path, board_folder);
        if (!report_path) show_open_error(console, config.report_path);
        if (!report_path || !open_report(report, config, *report_path, protected_files, console)) {
            close_users_file(users);
            return kExitFailure;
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
        if (os::take_suspend()) suspend_run(users, console);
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
    // The walk went on without its log (a full disk): the log is lost.
    if (!console.out_error.empty()) {
        console_note(console, "standard output: " + console.out_error);
        status = kExitFailure;
    }
    for (const std::string& name : users.left_alone)
        console_note(console, "left alone, changed during the run: " + without_trailing_blanks(name));
    if (status == kExitOk && os::stop_signal() != 0) status = 128 + os::stop_signal();
    return status;
}

}  // namespace

int run_tally(const CommandLine& command, Console& console) {
    RunConfig config;
    ConfigNotes notes;
    if (!load_config(command.config_path, config, notes)) {
        show_open_error(console, command.config_path);
        return kExitFailure;
    }
    // However the run ends from here on, its configuration's notes come
    // last: after the screen is gone and after the run's own notes.
    const int status = run_with_config(command, config, console);
    for (const ConfigNote& note : notes) console_note(console, format_config_note(command.config_path, note));
    return status;
}

}  // namespace tally
