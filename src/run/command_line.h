#pragma once

// The command line: the ratio configuration and, optionally, /ADJUST.

#include <string>
#include <string_view>
#include <vector>

#include "config/run_config.h"

namespace tally {

enum class CommandKind { USAGE, HELP, VERSION, RUN, BAD };

struct CommandLine {
    CommandKind kind = CommandKind::USAGE;
    std::string config_path;  // exactly as typed
    RunMode mode = RunMode::LOCAL;
    std::vector<std::string> drive_mappings;  // each "X=DIR", as given to --drive
    std::string error;  // BAD: what is wrong, for one line on standard error
};

// args are the arguments after the program name. Options come first:
// `--drive X=DIR` (or `--drive=X=DIR`), as often as needed. Then the
// configuration's name; arguments after the second are ignored; a second
// argument other than /ADJUST (in any letter case) means LOCAL mode and is
// not an error.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The usage text, CR LF line ends as the board's tools write them.
std::string_view usage_text();

// --help: how to call the program, its options, examples, exit statuses.
std::string_view help_text();

// "tallyman VERSION" and a line end.
std::string version_text();

}  // namespace tally
