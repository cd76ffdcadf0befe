#pragma once

// The command line: options, the ratio configuration and, optionally,
// /ADJUST or /UNDO.

#include <string>
#include <string_view>
#include <vector>

#include "config/run_config.h"
#include "run/run.h"

namespace tally {

enum class CommandKind { USAGE, HELP, VERSION, RUN, BAD };

struct CommandLine {
    CommandKind kind = CommandKind::USAGE;
    std::string config_path;  // exactly as typed
    RunMode mode = RunMode::LOCAL;
    bool undo = false;  // /UNDO: put back the moves of the last ADJUST run (mode is ADJUST then)
    std::vector<std::string> drive_mappings;  // each "X=DIR", as given to --drive
    std::string error;  // BAD: what is wrong, for one line on standard error
};

// args are the arguments after the program name. Options come first:
// -h/--help, -V/--version, `--drive X=DIR` (or `--drive=X=DIR`) as often as
// needed, and `--` to end them. Then the configuration's name and,
// optionally, /ADJUST (in any letter case) or --adjust, or /UNDO or
// --undo. Anything else (an
// unknown option, another second argument, a third one) is BAD, so that
// no file is opened on a command line the program does not understand.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The run a RUN command line asks for.
RunRequest run_request(const CommandLine& command);

// The usage text, in the board's own words, with this system's line ends.
std::string usage_text();

// --help: how to call the program, its options, examples, exit statuses.
std::string_view help_text();

// "tallyman VERSION" and a line end.
std::string version_text();

}  // namespace tally
