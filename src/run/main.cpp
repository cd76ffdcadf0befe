// tallyman: judges every caller of a PCBoard users file against the
// sysop's ratio rules. main only reads the arguments, builds the console,
// turns the run's result into the exit status, and keeps a window of the
// process's own open for its reader.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "os/file.h"
#include "os/process.h"
#include "os/signals.h"
#include "run/command_line.h"
#include "run/run.h"

namespace {

// Lines of text for a person, with this system's line ends, as the
// console writes its own; false when they could not all be written.
bool write_lines(std::FILE* stream, std::string_view text) {
    std::string room;
    const std::string_view lines = tally::os::with_line_ends(text, room);
    return std::fwrite(lines.data(), 1, lines.size(), stream) == lines.size() && std::fflush(stream) == 0;
}

int run_command(int argc, char** argv) {
    using namespace tally;
    // Before anything is opened: a standard descriptor the caller left
    // closed would be the next file opened, the users file for one, and
    // the log would be written into it.
    if (!os::open_standard_descriptors()) {
        write_lines(stderr, std::string(os::null_device_name()) + ": " + os::last_error_text() + "\n");
        return kExitFailure;
    }
    const std::vector<std::string> args = os::command_line_arguments(argc, argv);
    const CommandLine command = parse_command_line(args);
    switch (command.kind) {
    case CommandKind::USAGE:
        return write_lines(stdout, usage_text()) ? kExitOk : kExitFailure;
    case CommandKind::HELP:
        return write_lines(stdout, help_text()) ? kExitOk : kExitFailure;
    case CommandKind::BAD:
        write_lines(stderr, "tallyman: " + command.error + "; see tallyman --help\n");
        return kExitUsage;
    case CommandKind::VERSION:
        return write_lines(stdout, version_text()) ? kExitOk : kExitFailure;
    case CommandKind::RUN:
    case CommandKind::CHECK:
        break;
    }
    for (const std::string& note : command.ignored) write_lines(stderr, "tallyman: " + note + "\n");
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
