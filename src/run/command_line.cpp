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
    if (args.empty() || args[0] == "--help") return command;
    if (args[0] == "--version") {
        command.kind = CommandKind::VERSION;
        return command;
    }
    command.kind = CommandKind::RUN;
    command.config_path = args[0];
    if (args.size() >= 2 && ascii_upper(args[1]) == "/ADJUST") command.mode = RunMode::ADJUST;
    return command;
}

std::string_view usage_text() {
    return "You need to pass at least 1 command line switch for LOCAL mode:\r\n\r\n"
           "    TALLYMAN.EXE ConfigName\r\n\r\n"
           "To Adjust security levels pass 2 command line switchs:\r\n\r\n"
           "    TALLYMAN.EXE ConfigName /ADJUST\r\n\r\n"
           "Be sure your CONFIG file is setup properly.  Run in LOCAL mode to make sure!\r\n\r\n";
}

std::string version_text() {
    return std::string("tallyman ") + TALLY_VERSION + "\n";
}

}  // namespace tally
