/*
 * Pins down how a list of arguments, without the program's name, becomes a CommandLine. A table of
 * cases feeds one parameterised test, which parses each row and compares the kind, the mode and
 * either the configuration's path or the error text. Undo and drive mappings have no column in
 * that table, so two separate tests cover them. Nothing here opens a file: the paths are plain
 * strings and need not exist.
 */
#include "run/command_line.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tally {
namespace {

struct ArgumentsCase {
    std::vector<std::string> args;
    CommandKind kind;
    // LOCAL in the BAD rows too, even where a valid switch came first: "cfg /ADJUST extra" must
    // not come back as ADJUST.
    RunMode mode;
    std::string config_path;  // RUN; for BAD: the error
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of ArgumentsCase.
void PrintTo(const ArgumentsCase& c, std::ostream* out) {
    *out << "{";
    // The quotes make an empty argument or a trailing blank visible: the row with "/ADJUST "
    // prints as { "cfg" "/ADJUST " }.
    for (const std::string& arg : c.args) *out << " \"" << arg << "\"";
    *out << " }";
}

class Arguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(Arguments, SettleTheKindModeAndConfigurationOrTheError) {
    const ArgumentsCase& c = GetParam();
    const CommandLine command = parse_command_line(c.args);
    EXPECT_EQ(command.kind, c.kind);
    EXPECT_EQ(command.mode, c.mode);
    // Branches on the expected kind, not the parsed one, so a wrong kind still gets its text
    // compared. The field not chosen goes unchecked; for USAGE, HELP and VERSION the path must be
    // empty.
    if (c.kind == CommandKind::BAD) {
        EXPECT_EQ(command.error, c.config_path);
    } else {
        EXPECT_EQ(command.config_path, c.config_path);
    }
}

constexpr CommandKind RUN = CommandKind::RUN;
constexpr CommandKind BAD = CommandKind::BAD;
constexpr RunMode LOCAL = RunMode::LOCAL;
constexpr RunMode ADJUST = RunMode::ADJUST;

// Position decides the meaning: "--help" gives HELP before the configuration's name, is the name
// itself after "--", and is BAD after the name. Letter case is free in "/Adjust" but not in
// "--Adjust". An escape byte in a bad argument comes back as "?" in the error.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Arguments,
    ::testing::Values(
        ArgumentsCase{{}, CommandKind::USAGE, LOCAL, ""},
        ArgumentsCase{{"--help"}, CommandKind::HELP, LOCAL, ""},
        ArgumentsCase{{"-h"}, CommandKind::HELP, LOCAL, ""},
        ArgumentsCase{{"--version"}, CommandKind::VERSION, LOCAL, ""},
        ArgumentsCase{{"-V"}, CommandKind::VERSION, LOCAL, ""},
        ArgumentsCase{{"--drive", "C=/x", "--help"}, CommandKind::HELP, LOCAL, ""},
        ArgumentsCase{{"Tally.Cfg"}, RUN, LOCAL, "Tally.Cfg"},
        ArgumentsCase{{"cfg", "/ADJUST"}, RUN, ADJUST, "cfg"},
        ArgumentsCase{{"cfg", "/adjust"}, RUN, ADJUST, "cfg"},
        ArgumentsCase{{"cfg", "/Adjust"}, RUN, ADJUST, "cfg"},
        ArgumentsCase{{"cfg", "--adjust"}, RUN, ADJUST, "cfg"},
        ArgumentsCase{{"--drive", "C=/x", "cfg", "/ADJUST"}, RUN, ADJUST, "cfg"},
        ArgumentsCase{{"--", "-odd.cfg"}, RUN, LOCAL, "-odd.cfg"},
        ArgumentsCase{{"--", "--help", "--adjust"}, RUN, ADJUST, "--help"},
        ArgumentsCase{{"-"}, RUN, LOCAL, "-"},
        // The switch alone is taken as the configuration's name.
        ArgumentsCase{{"/ADJUST"}, RUN, LOCAL, "/ADJUST"},
        // A typo never means LOCAL mode in silence.
        ArgumentsCase{{"cfg", "/ADJ"}, BAD, LOCAL, "unknown argument \"/ADJ\""},
        ArgumentsCase{{"cfg", "/ADJUSTED"}, BAD, LOCAL, "unknown argument \"/ADJUSTED\""},
        ArgumentsCase{{"cfg", "-ADJUST"}, BAD, LOCAL, "unknown argument \"-ADJUST\""},
        ArgumentsCase{{"cfg", "ADJUST"}, BAD, LOCAL, "unknown argument \"ADJUST\""},
        ArgumentsCase{{"cfg", "/ADJUST "}, BAD, LOCAL, "unknown argument \"/ADJUST \""},
        ArgumentsCase{{"cfg", "--adjsut"}, BAD, LOCAL, "unknown argument \"--adjsut\""},
        ArgumentsCase{{"cfg", "--Adjust"}, BAD, LOCAL, "unknown argument \"--Adjust\""},
        ArgumentsCase{{"cfg", ""}, BAD, LOCAL, "unknown argument \"\""},
        ArgumentsCase{{"cfg", "/ADJUST", "extra"}, BAD, LOCAL, "unknown argument \"extra\""},
        ArgumentsCase{{"cfg", "--help"}, BAD, LOCAL, "unknown argument \"--help\""},
        ArgumentsCase{{"cfg", "--drive", "C=/x"}, BAD, LOCAL, "unknown argument \"--drive\""},
        ArgumentsCase{{"-x", "cfg"}, BAD, LOCAL, "unknown argument \"-x\""},
        ArgumentsCase{{"--verbose"}, BAD, LOCAL, "unknown argument \"--verbose\""},
        ArgumentsCase{{"cfg", "\x1b[2J"}, BAD, LOCAL, "unknown argument \"?[2J\""},
        ArgumentsCase{{"--drive"}, BAD, LOCAL, "--drive needs a drive and a folder, as in --drive C=/home/sysop/dos/c"},
        ArgumentsCase{{"--drive", "C=/x"}, BAD, LOCAL, "the ratio configuration's name is missing after the options"},
        ArgumentsCase{{"--"}, BAD, LOCAL, "the ratio configuration's name is missing after the options"}));

TEST(CommandLine, UndoIsTheSecondArgumentInEitherSpelling) {
    for (const char* spelling : {"/UNDO", "/undo", "/Undo", "--undo"}) {
        const CommandLine command = parse_command_line({"cfg", spelling});
        EXPECT_EQ(command.kind, RUN) << spelling;
        EXPECT_TRUE(command.undo) << spelling;
        EXPECT_EQ(command.mode, ADJUST) << spelling;  // it writes the users file
    }
    // Undo also sets ADJUST mode, so this flag is what tells the two switches apart.
    EXPECT_FALSE(parse_command_line({"cfg", "/ADJUST"}).undo);
    // Either order of the two switches is refused, as are a longer word that starts with the
    // switch and a single dash.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"cfg", "/UNDO", "/ADJUST"}, {"cfg", "/ADJUST", "/UNDO"}, {"cfg", "/UNDONE"}, {"cfg", "-undo"}})
        EXPECT_EQ(parse_command_line(args).kind, BAD) << args.back();
}

TEST(CommandLine, DriveMappingsAreKeptInOrder) {
    // Covers both forms, the value as the next argument and after "=". In the second, just the
    // first "=" separates: "--drive=D=/dos/d" yields "D=/dos/d".
    const CommandLine command = parse_command_line({"--drive", "C=/dos/c", "--drive=D=/dos/d", "cfg"});
    // The parentheses around the vector keep the macro from splitting its arguments at the comma
    // inside the braces.
    EXPECT_EQ(command.drive_mappings, (std::vector<std::string>{"C=/dos/c", "D=/dos/d"}));
}

}  // namespace
}  // namespace tally
