#include "run/command_line.h"

#include <utility>

#include "os/process.h"

namespace tally {

namespace {

std::string ascii_upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// An argument as an error line quotes it: control bytes would act on the
// terminal that shows the line.
std::string quoted(std::string_view arg) {
    std::string text = "\"";
    for (char c : arg) {
        const auto byte = static_cast<unsigned char>(c);
        text += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    return text + "\"";
}

CommandLine bad(std::string error) {
    CommandLine command;
    command.kind = CommandKind::BAD;
    command.error = std::move(error);
    return command;
}

CommandLine unknown(std::string_view arg) {
    return bad("unknown argument " + quoted(arg));
}

bool is_adjust_switch(const std::string& arg) {
    return ascii_upper(arg) == "/ADJUST" || arg == "--adjust";
}

bool is_undo_switch(const std::string& arg) {
    return ascii_upper(arg) == "/UNDO" || arg == "--undo";
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine command;
    if (args.empty()) return command;
    constexpr std::string_view kDrive = "--drive";
    constexpr std::string_view kDriveIs = "--drive=";
    std::size_t next = 0;
    // Options come first; "--" ends them, so a configuration whose name
    // begins with '-' can still be named.
    while (next < args.size()) {
        const std::string& arg = args[next];
        if (arg == "--") {
            ++next;
            break;
        }
        if (arg == "-h" || arg == "--help") {
            command.kind = CommandKind::HELP;
            return command;
        }
        if (arg == "-V" || arg == "--version") {
            command.kind = CommandKind::VERSION;
            return command;
        }
        if (arg == kDrive) {
            if (next + 1 == args.size()) return bad("--drive needs a drive and a folder, as in --drive C=/home/sysop/dos/c");
            command.drive_mappings.push_back(args[next + 1]);
            next += 2;
            continue;
        }
        if (arg.compare(0, kDriveIs.size(), kDriveIs) == 0) {
            command.drive_mappings.push_back(arg.substr(kDriveIs.size()));
            next += 1;
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') return unknown(arg);
        break;
    }
    if (next == args.size()) return bad("the ratio configuration's name is missing after the options");
    command.kind = CommandKind::RUN;
    command.config_path = args[next++];
    // A nightly job with a typo in its switch must fail, not run in LOCAL
    // mode and adjust nobody.
    if (next < args.size()) {
        if (is_undo_switch(args[next])) {
            command.undo = true;
        } else if (!is_adjust_switch(args[next])) {
            return unknown(args[next]);
        }
        command.mode = RunMode::ADJUST;
        ++next;
    }
    if (next < args.size()) return unknown(args[next]);
    return command;
}

std::string usage_text() {
    // The board's own words; the lines end as this system's text files do.
    const std::string_view end = os::text_line_end();
    std::string text;
    for (std::string_view line : {"You need to pass at least 1 command line switch for LOCAL mode:",
                                  "    TALLYMAN.EXE ConfigName",
                                  "To Adjust security levels pass 2 command line switchs:",
                                  "    TALLYMAN.EXE ConfigName /ADJUST",
                                  "Be sure your CONFIG file is setup properly.  Run in LOCAL mode to make sure!"}) {
        text += line;
        text += end;
        text += end;
    }
    return text;
}

std::string_view help_text() {
    return "Usage: tallyman [OPTION]... CONFIG [/ADJUST | /UNDO]\n"
           "\n"
           "Judges every caller of a PCBoard users file against the ratio rules in the\n"
           "ratio configuration CONFIG.\n"
           "  tallyman CONFIG            LOCAL mode: show and report the moves; the users\n"
           "                             file is not changed\n"
           "  tallyman CONFIG /ADJUST    ADJUST mode: also write the changed levels back\n"
           "                             (--adjust does the same), and keep each move in\n"
           "                             the journal beside the users file (USERS.TLJ)\n"
           "  tallyman CONFIG /UNDO      put back the levels of the last ADJUST run, from\n"
           "                             its journal, where nobody has changed them since\n"
           "                             (--undo does the same)\n"
           "\n"
           "Options, before CONFIG:\n"
           "  --drive X=FOLDER  DOS drive X: is the host folder FOLDER; paths on X: are\n"
           "                    looked up below FOLDER only. Without it, the drive of the\n"
           "                    board configuration (line 1 of CONFIG) is found from\n"
           "                    CONFIG's real folder upward; other drives need --drive.\n"
           "  -h, --help        this text\n"
           "  -V, --version     the version and the licence\n"
           "  --                the next argument is CONFIG, even if it begins with '-'\n"
           "\n"
           "Examples:\n"
           "  DOSBox, with \"mount c ~/dosbox/c\" in its configuration:\n"
           "    tallyman --drive C=$HOME/dosbox/c $HOME/dosbox/c/PCB/TALLY.CFG /ADJUST\n"
           "  DOSEMU, whose drive C: is ~/.dosemu/drive_c:\n"
           "    tallyman --drive C=$HOME/.dosemu/drive_c $HOME/.dosemu/drive_c/PCB/TALLY.CFG\n"
           "\n"
           "Exit status: 0 done; 1 a file could not be opened, read or written;\n"
           "2 a wrong command line; 128+N stopped by signal N.\n"
           "The manual: man tallyman.\n";
}

// The name and version alone on the first line, which scripts read; then
// the notice that LICENSE carries, in the usual GNU form.
std::string version_text() {
    return std::string("tallyman ") + TALLY_VERSION +
           "\n"
           "Copyright (c) 2026 Tally developers\n"
           "License: MIT <https://opensource.org/licenses/MIT>\n"
           "This is free software: you may change and share it. There is NO WARRANTY.\n";
}

RunRequest run_request(const CommandLine& command) {
    RunRequest request;
    request.config_path = command.config_path;
    request.mode = command.mode;
    request.undo = command.undo;
    request.drive_mappings = command.drive_mappings;
    return request;
}

}  // namespace tally
