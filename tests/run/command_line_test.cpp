#include "run/command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tally {
namespace {

struct ModeCase {
    std::vector<std::string> args;
    CommandKind kind;
    RunMode mode;
    const char* config_path;
};

// The command line as typed.
void PrintTo(const ModeCase& c, std::ostream* out) {
    *out << "tallyman";
    for (const std::string& arg : c.args) *out << ' ' << (arg.empty() ? "''" : arg);
}

// The arguments in letters and digits: "cfg /ADJUST" is CfgSlashADJUST.
std::string case_name(const ::testing::TestParamInfo<ModeCase>& info) {
    if (info.param.args.empty()) return "NoArguments";
    std::string name;
    for (const std::string& arg : info.param.args) {
        if (arg.empty()) name += "Empty";
        for (std::size_t i = 0; i < arg.size(); ++i) {
            const char c = arg[i];
            if (c == '/') name += "Slash";
            else if (c == '-') name += "Dash";
            else if (c == '.') name += "Dot";
            else if (i == 0 && c >= 'a' && c <= 'z') name += static_cast<char>(c - 'a' + 'A');
            else name += c;
        }
    }
    return name;
}

class CommandLineMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(CommandLineMode, SettlesTheKindModeAndConfigurationPath) {
    const ModeCase& c = GetParam();
    CommandLine command = parse_command_line(c.args);
    EXPECT_EQ(command.kind, c.kind);
    EXPECT_EQ(command.mode, c.mode);
    EXPECT_EQ(command.config_path, c.config_path);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineMode,
    ::testing::Values(ModeCase{{}, CommandKind::USAGE, RunMode::LOCAL, ""},
                      ModeCase{{"--help"}, CommandKind::HELP, RunMode::LOCAL, ""},
                      ModeCase{{"--version"}, CommandKind::VERSION, RunMode::LOCAL, ""},
                      ModeCase{{"Tally.Cfg"}, CommandKind::RUN, RunMode::LOCAL, "Tally.Cfg"},
                      ModeCase{{"cfg", "/ADJUST"}, CommandKind::RUN, RunMode::ADJUST, "cfg"},
                      ModeCase{{"cfg", "/adjust"}, CommandKind::RUN, RunMode::ADJUST, "cfg"},
                      ModeCase{{"cfg", "/Adjust"}, CommandKind::RUN, RunMode::ADJUST, "cfg"},
                      ModeCase{{"cfg", "/ADJ"}, CommandKind::RUN, RunMode::LOCAL, "cfg"},
                      ModeCase{{"cfg", "/ADJUSTED"}, CommandKind::RUN, RunMode::LOCAL, "cfg"},
                      ModeCase{{"cfg", "-ADJUST"}, CommandKind::RUN, RunMode::LOCAL, "cfg"},
                      ModeCase{{"cfg", ""}, CommandKind::RUN, RunMode::LOCAL, "cfg"},
                      ModeCase{{"cfg", "/ADJUST", "extra"}, CommandKind::RUN, RunMode::ADJUST, "cfg"},
                      // The switch alone is taken as the configuration's name.
                      ModeCase{{"/ADJUST"}, CommandKind::RUN, RunMode::LOCAL, "/ADJUST"},
                      // Only the first argument can ask for help or the version.
                      ModeCase{{"cfg", "--help"}, CommandKind::RUN, RunMode::LOCAL, "cfg"}),
    case_name);

}  // namespace
}  // namespace tally
