// tallyman: judges every caller of a PCBoard users file against the
// sysop's ratio rules. main only reads the arguments, builds the console,
// turns the run's result into the exit status, and keeps a window of the
// process's own open for its reader.

#include <cstdio>
#include <string>
#include <vector>

#include "console/console.h"
#include "os/file.h"
#include "os/process.h"
#include "os/signals.h"
#include "run/command_line.h"
#include "run/run.h"

namespace {

int run_command(int argc, char** argv) {
    using namespace tally;
    // Before anything is opened: a standard descriptor the caller left
    // closed would be the next file opened, the users file for one, and
    // the log would be written into it.
    if (!os::open_standard_descriptors()) {
        const std::string note = std::string(os::null_device_name()) + ": " + os::last_error_text() + "\n";
        std::fwrite(note.data(), 1, note.size(), stderr);
        return kExitFailure;
    }
    const std::vector<std::string> args = os::command_line_arguments(argc, argv);
    const CommandLine command = parse_command_line(args);
    switch (command.kind) {
    case CommandKind::USAGE: {
        const std::string text = usage_text();
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
    }
    case CommandKind::HELP: {
        std::string_view text = help_text();
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
    }
    case CommandKind::BAD:
        std::fprintf(stderr, "tallyman: %s; see tallyman --help\n", command.error.c_str());
        return kExitUsage;
    case CommandKind::VERSION: {
        std::string text = version_text();
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
    }
    case CommandKind::RUN:
    case CommandKind::CHECK:
        break;
    }
    for (const std::string& note : command.ignored) std::fprintf(stderr, "tallyman: %s\n", note.c_str());
    os::install_stop_signals();
    Console console = make_process_console();
    return run_tally(run_request(command), console);
}

}  // namespace

int main(int argc, char** argv) {
    const int status = run_command(argc, argv);
    // A window of its own (a double-click) closes with the process: what
    // the run ended with stays until a key, or a minute has passed.
    tally::hold_window_at_close();
    return status;
}
