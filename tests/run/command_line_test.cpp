/*
 * Feeds argument lists to parse_command_line and compares the CommandLine it returns with what the
 * caller should get: the kind, the mode, the configuration's name or the error, the undo flag, the
 * drive mappings and the notes on ignored arguments. A parameterized table holds the plain
 * one-list, one-outcome cases, and separate tests cover results that need more columns or a second
 * step, such as run_request and drive_quote_refusal. Messages are compared whole, so a change of
 * wording in the parser has to be made here too. The expected result of a quote in a drive mapping
 * depends on os::kQuotesInNames; the rest is the same on every platform.
 */
#include "run/command_line.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/file.h"

namespace tally {
namespace {

// One row of the table, filled by position, so the order of the fields must match the rows. The
// last field serves two purposes to keep rows short, and the kind decides which result it is
// compared with.
struct ArgumentsCase {
    std::vector<std::string> args;
    CommandKind kind;
    RunMode mode;
    std::string config_path;  // RUN; for BAD: the error
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ArgumentsCase. The quotes around each argument make blanks visible when a row fails: {"cfg",
// "/ADJUST "} prints as { "cfg" "/ADJUST " }.
void PrintTo(const ArgumentsCase& c, std::ostream* out) {
    *out << "{";
    for (const std::string& arg : c.args) *out << " \"" << arg << "\"";
    *out << " }";
}

class Arguments : public ::testing::TestWithParam<ArgumentsCase> {};

// The mode is compared for refused lines as well. Every BAD row expects LOCAL, so a mode read
// before the error must not show in the result: "cfg /ADJUST --verbose" is BAD with LOCAL, not
// ADJUST.
TEST_P(Arguments, SettleTheKindModeAndConfigurationOrTheError) {
    const ArgumentsCase& c = GetParam();
    const CommandLine command = parse_command_line(c.args);
    EXPECT_EQ(command.kind, c.kind);
    EXPECT_EQ(command.mode, c.mode);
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

constexpr CommandKind CHECK = CommandKind::CHECK;
constexpr CommandKind HELP = CommandKind::HELP;

// The common tail of the "unknown argument" errors. It is a std::string because the rows join it
// to a literal with +, which two literals would not allow.
const std::string kSwitches = " after the configuration; expected /ADJUST, /UNDO or /CHECK";
// Takes the argument with its quotes already around it, as the message shows it:
// unknown_option("\"-x\"") begins with: unknown option "-x"; the options are.
std::string unknown_option(const std::string& quoted) {
    return "unknown option " + quoted +
           "; the options are --drive X=DIR, --check, --help or --version, and -- before a name that begins with '-'";
}

// Position and spelling both count in these rows. The first plain argument names the configuration
// and the second is the switch; /ADJUST matches in any case, while --Adjust is refused. After "--"
// an argument is no longer read as an option, yet the second place still accepts a switch: {"--",
// "--help", "--adjust"} runs the configuration "--help" in ADJUST mode. An escape byte in a
// refused argument is expected in the message as a question mark.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Arguments,
    ::testing::Values(
        ArgumentsCase{{}, CommandKind::USAGE, LOCAL, ""},
        ArgumentsCase{{"--help"}, HELP, LOCAL, ""},
        ArgumentsCase{{"-h"}, HELP, LOCAL, ""},
        ArgumentsCase{{"--version"}, CommandKind::VERSION, LOCAL, ""},
        ArgumentsCase{{"-V"}, CommandKind::VERSION, LOCAL, ""},
        ArgumentsCase{{"--drive", "C=/x", "--help"}, HELP, LOCAL, ""},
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
        // Options wherever they stand before "--", as GNU tools take them.
        ArgumentsCase{{"cfg", "/ADJUST", "--drive", "C=/x"}, RUN, ADJUST, "cfg"},
        ArgumentsCase{{"cfg", "--drive=C=/x", "/ADJUST"}, RUN, ADJUST, "cfg"},
        ArgumentsCase{{"--adjust", "cfg"}, RUN, ADJUST, "cfg"},
        ArgumentsCase{{"cfg", "--adjust", "/ADJUST"}, RUN, ADJUST, "cfg"},  // asked twice, one mode
        ArgumentsCase{{"cfg", "--help"}, HELP, LOCAL, ""},
        ArgumentsCase{{"cfg", "/ADJUST", "-V"}, CommandKind::VERSION, LOCAL, ""},
        ArgumentsCase{{"cfg", "--", "--help"}, BAD, LOCAL, "unknown argument \"--help\"" + kSwitches},
        ArgumentsCase{{"cfg", "--", "/ADJUST", "--drive"}, RUN, ADJUST, "cfg"},  // the third is ignored
        // The check, in either spelling, in second place or as an option.
        ArgumentsCase{{"cfg", "/CHECK"}, CHECK, LOCAL, "cfg"},
        ArgumentsCase{{"cfg", "/check"}, CHECK, LOCAL, "cfg"},
        ArgumentsCase{{"--check", "cfg"}, CHECK, LOCAL, "cfg"},
        ArgumentsCase{{"cfg", "--check"}, CHECK, LOCAL, "cfg"},
        ArgumentsCase{{"cfg", "/CHECK", "--drive", "C=/x"}, CHECK, LOCAL, "cfg"},
        ArgumentsCase{{"/CHECK"}, RUN, LOCAL, "/CHECK"},
        ArgumentsCase{{"--check"}, BAD, LOCAL, "the ratio configuration's name is missing"},
        ArgumentsCase{{"cfg", "/CHECKS"}, BAD, LOCAL, "unknown argument \"/CHECKS\"" + kSwitches},
        ArgumentsCase{{"--check", "cfg", "/ADJUST"}, BAD, LOCAL,
                      "\"--check\" and \"/ADJUST\" ask for different modes; give one"},
        ArgumentsCase{{"cfg", "/ADJUST", "--check"}, BAD, LOCAL,
                      "\"--check\" and \"/ADJUST\" ask for different modes; give one"},
        // A typo never means LOCAL mode in silence.
        ArgumentsCase{{"cfg", "/ADJ"}, BAD, LOCAL, "unknown argument \"/ADJ\"" + kSwitches},
        ArgumentsCase{{"cfg", "/ADJUSTED"}, BAD, LOCAL, "unknown argument \"/ADJUSTED\"" + kSwitches},
        ArgumentsCase{{"cfg", "-ADJUST"}, BAD, LOCAL, unknown_option("\"-ADJUST\"")},
        ArgumentsCase{{"cfg", "ADJUST"}, BAD, LOCAL, "unknown argument \"ADJUST\"" + kSwitches},
        ArgumentsCase{{"cfg", "/ADJUST "}, BAD, LOCAL, "unknown argument \"/ADJUST \"" + kSwitches},
        ArgumentsCase{{"cfg", "--adjsut"}, BAD, LOCAL, unknown_option("\"--adjsut\"")},
        ArgumentsCase{{"cfg", "--Adjust"}, BAD, LOCAL, unknown_option("\"--Adjust\"")},
        ArgumentsCase{{"cfg", ""}, BAD, LOCAL, "unknown argument \"\"" + kSwitches},
        // A wrong second argument is refused even with a third after it.
        ArgumentsCase{{"cfg", "extra", "/ADJUST"}, BAD, LOCAL, "unknown argument \"extra\"" + kSwitches},
        ArgumentsCase{{"-x", "cfg"}, BAD, LOCAL, unknown_option("\"-x\"")},
        ArgumentsCase{{"cfg", "/ADJUST", "--verbose"}, BAD, LOCAL, unknown_option("\"--verbose\"")},
        ArgumentsCase{{"--verbose"}, BAD, LOCAL, unknown_option("\"--verbose\"")},
        ArgumentsCase{{"cfg", "\x1b[2J"}, BAD, LOCAL, "unknown argument \"?[2J\"" + kSwitches},
        ArgumentsCase{{"--drive"}, BAD, LOCAL, "--drive needs a drive and a folder, as in --drive C=/home/sysop/dos/c"},
        ArgumentsCase{{"cfg", "--drive"}, BAD, LOCAL,
                      "--drive needs a drive and a folder, as in --drive C=/home/sysop/dos/c"},
        ArgumentsCase{{"--drive", "C=/x"}, BAD, LOCAL, "the ratio configuration's name is missing"},
        ArgumentsCase{{"--"}, BAD, LOCAL, "the ratio configuration's name is missing"}));

// The third and later plain arguments mean nothing: the run goes as
// without them, and each is named in a note.
TEST(CommandLine, ThirdAndLaterArgumentsAreIgnoredWithANote) {
    // Adds to the table's columns the undo flag and the notes, which are expected in the order of
    // the arguments they name.
    struct Case {
        std::vector<std::string> args;
        CommandKind kind;
        RunMode mode;
        bool undo;
        std::vector<std::string> ignored;
    };
    // An option's value is not counted as a plain argument: in the second row C=/x belongs to
    // --drive, so only NOW and later get a note. A /ADJUST in third place is likewise ignored
    // after /UNDO, although the option --adjust there would be a conflict. After "--", -x is an
    // extra argument and not an unknown option.
    const std::vector<Case> cases = {
        {{"cfg", "/ADJUST", "extra"}, RUN, ADJUST, false, {"ignoring extra argument \"extra\""}},
        {{"cfg", "/ADJUST", "NOW", "--drive", "C=/x", "later"},
         RUN,
         ADJUST,
         false,
         {"ignoring extra argument \"NOW\"", "ignoring extra argument \"later\""}},
        {{"cfg", "/UNDO", "/ADJUST"}, RUN, ADJUST, true, {"ignoring extra argument \"/ADJUST\""}},
        {{"cfg", "/CHECK", "\x1b[2J"}, CHECK, LOCAL, false, {"ignoring extra argument \"?[2J\""}},
        {{"--", "cfg", "/ADJUST", "-x"}, RUN, ADJUST, false, {"ignoring extra argument \"-x\""}},
        {{"cfg", "/ADJUST"}, RUN, ADJUST, false, {}},
    };
    for (const Case& c : cases) {
        // Labels a failure with the last argument. back() needs a list that is not empty, so a new
        // case must have at least one argument.
        SCOPED_TRACE(c.args.back());
        const CommandLine command = parse_command_line(c.args);
        // Prints the parser's own reason should a line be refused that ought to be accepted.
        EXPECT_EQ(command.kind, c.kind) << command.error;
        EXPECT_EQ(command.mode, c.mode);
        EXPECT_EQ(command.undo, c.undo);
        // The name has no column of its own, so every case here must call its configuration cfg.
        EXPECT_EQ(command.config_path, "cfg");
        EXPECT_EQ(command.ignored, c.ignored);
    }
}

// Follows the switch one step further, through run_request into the request a run is given. Only
// the request's fields are examined; no run is started.
TEST(CommandLine, CheckAsksForALocalRunThatWritesNothing) {
    const RunRequest request = run_request(parse_command_line({"--drive", "C=/x", "cfg", "/CHECK"}));
    EXPECT_TRUE(request.check);
    EXPECT_FALSE(request.undo);
    EXPECT_EQ(request.mode, LOCAL);
    EXPECT_EQ(request.drive_mappings, (std::vector<std::string>{"C=/x"}));
    // The counterpart, so that a check flag set for every request would fail the test.
    EXPECT_FALSE(run_request(parse_command_line({"cfg", "/ADJUST"})).check);
}

// An undo is not a kind of its own: it comes back as RUN with the undo flag set, so code that
// looks at the kind or the mode alone can't tell it from an adjustment.
TEST(CommandLine, UndoIsTheSecondArgumentInEitherSpelling) {
    for (const char* spelling : {"/UNDO", "/undo", "/Undo", "--undo"}) {
        const CommandLine command = parse_command_line({"cfg", spelling});
        EXPECT_EQ(command.kind, RUN) << spelling;
        EXPECT_TRUE(command.undo) << spelling;
        EXPECT_EQ(command.mode, ADJUST) << spelling;  // it writes the users file
    }
    EXPECT_FALSE(parse_command_line({"cfg", "/ADJUST"}).undo);
    // A longer word is not matched by its beginning, a single dash does not make the option, and
    // /UNDO with --adjust is refused even though each alone gives the mode ADJUST.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"cfg", "/UNDONE"}, {"cfg", "-undo"}, {"cfg", "/UNDO", "--adjust"}})
        EXPECT_EQ(parse_command_line(args).kind, BAD) << args.back();
}

// Both forms of the option go into one list in command-line order. Only the first = of
// --drive=D=/dos/d ends the option's name; the second stays in the mapping, D=/dos/d.
TEST(CommandLine, DriveMappingsAreKeptInOrder) {
    const CommandLine command = parse_command_line({"--drive", "C=/dos/c", "--drive=D=/dos/d", "cfg"});
    // The outer parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(command.drive_mappings, (std::vector<std::string>{"C=/dos/c", "D=/dos/d"}));
}

struct QuoteCase {
    std::string mapping;  // as the program receives it
    std::string refusal;
};

// cmd gives the program --drive "C=D:\BBS\DOSBOX-C\" as it stands; the
// program's reading of it takes \" for a quote inside the argument.
TEST(DriveQuote, AQuoteInTheArgumentSaysWhatTheCommandLineDidAndWhatToWrite) {
    // The clause common to the refusals; each row puts the mapping before it and the advice after
    // it.
    const std::string kKept = "the \\ before the closing quote kept the quote in the argument";
    // What follows the quote picks the wording. Nothing or only a blank gives "ends in a quote";
    // further text gives "holds a quote" and the remark about the joined line. The advice is built
    // from the part before the quote: C=D:\BBS\DOSBOX-C" TALLY.CFG would suggest --drive
    // C=D:\BBS\DOSBOX-C. With no folder before the quote, as in C=", the advice ends without an
    // example.
    const QuoteCase cases[] = {
        {"C=D:\\BBS\\DOSBOX-C\" C:\\BBS\\TALLY.CFG /ADJUST",
         "--drive \"C=D:\\BBS\\DOSBOX-C\" C:\\BBS\\TALLY.CFG /ADJUST\" holds a quote: " + kKept +
             " and joined the rest of the line to it; write the folder without its last \\ (--drive C=D:\\BBS\\DOSBOX-C)"},
        {"C=D:\\BBS\\DOSBOX-C\"",
         "--drive \"C=D:\\BBS\\DOSBOX-C\"\" ends in a quote: " + kKept +
             "; write the folder without its last \\ (--drive C=D:\\BBS\\DOSBOX-C)"},
        {"C=D:\\BBS\\DOSBOX-C\" ", "--drive \"C=D:\\BBS\\DOSBOX-C\" \" ends in a quote: " + kKept +
                                      "; write the folder without its last \\ (--drive C=D:\\BBS\\DOSBOX-C)"},
        // A folder with a blank needs its quotes, without the \ before the last.
        {"c=D:\\My BBS\\DOSBOX-C\" TALLY.CFG",
         "--drive \"c=D:\\My BBS\\DOSBOX-C\" TALLY.CFG\" holds a quote: " + kKept +
             " and joined the rest of the line to it; write the folder without its last \\ (--drive \"c=D:\\My BBS\\DOSBOX-C\")"},
        // A drive's root keeps its \, and then needs no quotes.
        {"C=D:\" TALLY.CFG", "--drive \"C=D:\" TALLY.CFG\" holds a quote: " + kKept +
                                 " and joined the rest of the line to it; write the drive's root without quotes (--drive C=D:\\)"},
        {"C=\"", "--drive \"C=\"\" ends in a quote: " + kKept + "; write the folder without its last \\"},
        {"\"", "--drive \"\"\" ends in a quote: " + kKept + "; write the folder without its last \\"},
        {"C=D:\\B\x1b[2JBS\" X", "--drive \"C=D:\\B?[2JBS\" X\" holds a quote: " + kKept +
                                     " and joined the rest of the line to it; write the folder without its last \\ (--drive C=D:\\B?[2JBS)"},
        {"C=D:\\BBS\\DOSBOX-C", ""},
        {"C=/home/sysop/dos/c", ""},
    };
    for (const QuoteCase& c : cases) {
        SCOPED_TRACE(c.mapping);
        EXPECT_EQ(drive_quote_refusal(c.mapping), c.refusal);
    }
}

// Refused where no folder's name can hold a quote (Windows), in either
// form of the option and before the configuration is looked for; kept as
// a folder's name where one may (POSIX).
TEST(DriveQuote, IsRefusedWhereNoNameHoldsAQuote) {
    // A single argument that has taken in the configuration and the switch. No plain argument is
    // left, so where quotes are allowed in names the parser reports the configuration's name as
    // missing.
    const std::string swallowed = "C=D:\\BBS\\DOSBOX-C\" C:\\BBS\\TALLY.CFG /ADJUST";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--drive", swallowed}, std::vector<std::string>{"--drive=" + swallowed},
          std::vector<std::string>{"TALLY.CFG", "--drive", "C=D:\\BBS\\DOSBOX-C\""}}) {
        SCOPED_TRACE(args.back());
        const CommandLine command = parse_command_line(args);
        // In the one-argument form the last element still begins with --drive=, so the bare
        // mapping has to come from swallowed; in the other forms the mapping is the last element.
        const std::string mapping = args.size() == 1 ? swallowed : args.back();
        // An ordinary if and not a preprocessor condition, so both branches are compiled on every
        // platform.
        if (os::kQuotesInNames) {
            // Only the list of three names a configuration apart from the mapping, TALLY.CFG, so
            // only the other two meet this error.
            EXPECT_EQ(command.error, args.size() == 3 ? "" : "the ratio configuration's name is missing");
        } else {
            EXPECT_EQ(command.kind, BAD);
            EXPECT_EQ(command.error, drive_quote_refusal(mapping));
        }
    }
    // Here the quotes surround the folder's last part and the configuration is present, so the
    // quotes alone decide between RUN and BAD.
    const CommandLine kept = parse_command_line({"--drive", "C=/dos/\"c\"", "TALLY.CFG"});
    EXPECT_EQ(kept.kind, os::kQuotesInNames ? RUN : BAD);
    if (os::kQuotesInNames) {
        // The mapping has to come through with both of its quotes, neither stripped nor escaped.
        EXPECT_EQ(kept.drive_mappings, (std::vector<std::string>{"C=/dos/\"c\""}));
    }
}

}  // namespace
}  // namespace tally
