#pragma once

// The command line: options, the ratio configuration and, optionally,
// /ADJUST, /UNDO or /CHECK.

#include <string>
#include <string_view>
#include <vector>

#include "config/run_config.h"
#include "run/run.h"

namespace tally {

// CHECK: read the configurations and walk the users file reading only, to
// show what a run would do (check.h).
enum class CommandKind { USAGE, HELP, VERSION, RUN, CHECK, BAD };

struct CommandLine {
    CommandKind kind = CommandKind::USAGE;
    std::string config_path;  // exactly as typed
    RunMode mode = RunMode::LOCAL;
    bool undo = false;  // /UNDO: put back the moves of the last ADJUST run (mode is ADJUST then)
    std::vector<std::string> drive_mappings;  // each "X=DIR", as given to --drive
    std::string error;  // BAD: what is wrong, for one line on standard error
    std::vector<std::string> ignored;  // RUN, CHECK: a note each for standard error, on what was not used
};

// args are the arguments after the program name. Options stand anywhere
// before `--`, as GNU tools take them: -h/--help, -V/--version, --check,
// `--drive X=DIR` (or `--drive=X=DIR`) as often as needed, and --adjust or
// --undo. `--` ends them, so that a name may begin with '-'. The plain
// arguments are the configuration's name and, optionally, a switch:
// /ADJUST, /UNDO or /CHECK in any letter case (or --adjust, --undo,
// --check). The third and later plain arguments are ignored, each with a
// note in ignored. An unknown option, another second argument, two
// different modes, or (Windows) a --drive argument with a '"' in it
// (drive_quote_refusal) are BAD, so that no file is opened on a command
// line the program does not understand.
CommandLine parse_command_line(const std::vector<std::string>& args);

// Why a --drive argument that holds a '"' is no folder: cmd passes
// --drive "C=D:\BBS\DOSBOX-C\" on as it stands, and the program's reading
// of its command line (every Windows program's) takes the \" for a '"' in
// the argument, and the rest of the line as more of it. The refusal says
// so and gives the argument to write instead; "" for an argument without
// a '"'. parse_command_line refuses with it where no name holds a '"'
// (os::kQuotesInNames: Windows); on POSIX a '"' may be in a folder's name,
// and no POSIX shell reads \" so.
std::string drive_quote_refusal(std::string_view mapping);

// The run a RUN command line asks for.
RunRequest run_request(const CommandLine& command);

// The usage text, in the board's own words. The texts here end their lines
// in "\n"; main writes them with this system's line ends
// (os::with_line_ends).
std::string usage_text();

// --help: how to call the program, its options, examples, exit statuses.
std::string_view help_text();

// "tallyman VERSION" and a line end.
std::string version_text();

}  // namespace tally
