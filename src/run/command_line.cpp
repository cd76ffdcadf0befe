#include "run/command_line.h"

namespace tally {

namespace {

std::string ascii_upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine command;
    if (args.empty()) return command;
    if (args[0] == "--help") {
        command.kind = CommandKind::HELP;
        return command;
    }
    if (args[0] == "--version") {
        command.kind = CommandKind::VERSION;
        return command;
    }
    std::size_t next = 0;
    constexpr std::string_view kDrive = "--drive";
    constexpr std::string_view kDriveIs = "--drive=";
    while (next < args.size()) {
        const std::string& arg = args[next];
        if (arg == kDrive) {
            if (next + 1 == args.size()) {
                command.kind = CommandKind::BAD;
                command.error = "--drive needs a drive and a folder, as in --drive C=/home/sysop/dos/c";
                return command;
            }
            command.drive_mappings.push_back(args[next + 1]);
            next += 2;
        } else if (arg.compare(0, kDriveIs.size(), kDriveIs) == 0) {
            command.drive_mappings.push_back(arg.substr(kDriveIs.size()));
            next += 1;
        } else {
            break;
        }
    }
    if (next == args.size()) {
        command.kind = CommandKind::BAD;
        command.error = "the ratio configuration's name is missing after the options";
        return command;
    }
    command.kind = CommandKind::RUN;
    command.config_path = args[next];
    if (args.size() >= next + 2 && ascii_upper(args[next + 1]) == "/ADJUST") command.mode = RunMode::ADJUST;
    return command;
}

std::string_view usage_text() {
    return "You need to pass at least 1 command line switch for LOCAL mode:\r\n\r\n"
           "    TALLYMAN.EXE ConfigName\r\n\r\n"
           "To Adjust security levels pass 2 command line switchs:\r\n\r\n"
           "    TALLYMAN.EXE ConfigName /ADJUST\r\n\r\n"
           "Be sure your CONFIG file is setup properly.  Run in LOCAL mode to make sure!\r\n\r\n";
}

std::string_view help_text() {
    return "Usage: tallyman [--drive X=FOLDER]... CONFIG [/ADJUST]\n"
           "\n"
           "Judges every caller of a PCBoard users file against the ratio rules in the\n"
           "ratio configuration CONFIG.\n"
           "  tallyman CONFIG            LOCAL mode: show and report the moves; the users\n"
           "                             file is not changed\n"
           "  tallyman CONFIG /ADJUST    ADJUST mode: also write the changed levels back\n"
           "\n"
           "Options:\n"
           "  --drive X=FOLDER  DOS drive X: is the host folder FOLDER; paths on X: are\n"
           "                    looked up below FOLDER only. Without it, the drive of the\n"
           "                    board configuration (line 1 of CONFIG) is found from\n"
           "                    CONFIG's folder upward; other drives need --drive.\n"
           "  --help            this text\n"
           "  --version         the version\n"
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

}  // namespace tally
