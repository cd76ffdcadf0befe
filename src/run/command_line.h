#pragma once

// The command line: the ratio configuration and, optionally, /ADJUST.

#include <string>
#include <string_view>
#include <vector>

#include "config/run_config.h"

namespace tally {

enum class CommandKind { USAGE, VERSION, RUN };

struct CommandLine {
    CommandKind kind = CommandKind::USAGE;
    std::string config_path;  // exactly as typed
    RunMode mode = RunMode::LOCAL;
};

// args are the arguments after the program name. Arguments after the
// second are ignored; a second argument other than /ADJUST (in any letter
// case) means LOCAL mode and is not an error.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The usage text, CR LF line ends as the board's tools write them.
std::string_view usage_text();

// "tallyman VERSION" and a line end.
std::string version_text();

}  // namespace tally
