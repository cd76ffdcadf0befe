// The command line as a user meets it: the real executable, its bytes.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace tally::test {
namespace {

// The board's own words, each line followed by an empty one, LF line ends.
const char* const kUsage =
    "You need to pass at least 1 command line switch for LOCAL mode:\n\n"
    "    TALLYMAN.EXE ConfigName\n\n"
    "To Adjust security levels pass 2 command line switchs:\n\n"
    "    TALLYMAN.EXE ConfigName /ADJUST\n\n"
    "Be sure your CONFIG file is setup properly.  Run in LOCAL mode to make sure!\n\n";

// The whole of standard output is compared, so one more or one fewer empty line fails as surely as
// a changed word. A bare call counts as asking for help: status 0, with the text on standard
// output and nothing on standard error.
TEST(CommandLine, NoArgumentPrintsExactlyTheUsageText) {
    RunResult r = run_tallyman({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
}

TEST(CommandLine, HelpShowsTheOptionsWithEmulatorExamples) {
    RunResult r = run_tallyman({"--help"});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match only at the very start of the output, so the usage line has
    // to come first; text before it gives npos, not 0.
    EXPECT_EQ(r.out.rfind("Usage: tallyman [OPTION]... CONFIG [/ADJUST | /UNDO | /CHECK]\n", 0), 0u) << r.out;
    // Each piece is looked for anywhere in the text, in no order. The spaces around "  --  "
    // matter: without them "--help" would satisfy the search for the bare -- entry.
    for (const char* option : {"  -h, --help", "  -V, --version", "  --  ", "--adjust", "--undo", "  --check", "/CHECK", "USERS.TLJ",
                               "Exit status:", "3 done, but a note on CONFIG changed a value", "man tallyman"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    // The short form has to give the same bytes as the long one, so the searches here hold for
    // both.
    EXPECT_EQ(run_tallyman({"-h"}).out, r.out);
    EXPECT_NE(r.out.find("  --drive X=FOLDER"), std::string::npos);
    EXPECT_NE(r.out.find("DOSBox"), std::string::npos);
    EXPECT_NE(r.out.find("tallyman --drive C=$HOME/dosbox/c"), std::string::npos);
    EXPECT_NE(r.out.find("DOSEMU"), std::string::npos);
    EXPECT_NE(r.out.find("tallyman --drive C=$HOME/.dosemu/drive_c"), std::string::npos);
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    EXPECT_EQ(r.err, "");
}

// A refused command line ends with status 2, an empty standard output and exactly one line on
// standard error.
TEST(CommandLine, DriveOptionsAreChecked) {
    // No TALLY.CFG is ever written here, so each refusal has to come from the arguments and the
    // drive's folder, not from reading a configuration.
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The wording depends on how the value was given: as an argument of its own it is quoted back
    // (not "CC=/"), while joined as --drive=CC=/ it is not. C= and c= name the same drive, so the
    // last case is refused as a repeat although its folder is the same both times.
    const Case cases[] = {
        {{"--drive"}, "tallyman: --drive needs a drive and a folder, as in --drive C=/home/sysop/dos/c; see tallyman --help\n"},
        {{"--drive", "C=" + dir.path()}, "tallyman: the ratio configuration's name is missing; see tallyman --help\n"},
        {{"TALLY.CFG", "--drive"}, "tallyman: --drive needs a drive and a folder, as in --drive C=/home/sysop/dos/c; see tallyman --help\n"},
        {{"--drive", "C=" + dir.file("nosuch"), "TALLY.CFG"}, "tallyman: --drive C=" + dir.file("nosuch") + ": no such folder\n"},
        {{"--drive", "CC=/", "TALLY.CFG"}, "tallyman: --drive takes a drive letter, '=' and a folder, as in --drive C=/home/sysop/dos/c, not \"CC=/\"; see tallyman --help\n"},
        {{"--drive=CC=/", "TALLY.CFG"}, "tallyman: --drive takes a drive letter, '=' and a folder, as in --drive C=/home/sysop/dos/c\n"},
        // The folder forgotten: the configuration's name is not taken for it.
        {{"--drive", "TALLY.CFG"}, "tallyman: --drive takes a drive letter, '=' and a folder, as in --drive C=/home/sysop/dos/c, not \"TALLY.CFG\"; see tallyman --help\n"},
        {{"--drive", "C", "TALLY.CFG"}, "tallyman: --drive takes a drive letter, '=' and a folder, as in --drive C=/home/sysop/dos/c, not \"C\"; see tallyman --help\n"},
        {{"--drive=C=" + dir.path(), "--drive", "c=" + dir.path(), "TALLY.CFG"}, "tallyman: drive C: is given twice\n"},
    };
    for (const Case& c : cases) {
        // Several cases have the same number of arguments; the expected text in a failure tells
        // those apart.
        SCOPED_TRACE(c.args.size());
        RunResult r = run_tallyman(c.args, dir.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

// cmd passes --drive "C=D:\BBS\DOSBOX-C\" TALLY.CFG /ADJUST on as it
// stands, and a Windows program reads \" as a quote inside the argument:
// the folder, the configuration and the switch arrive as one argument.
// The Windows build says so; on POSIX a quote may be in a folder's name.
TEST(CommandLine, ADriveArgumentThatSwallowedTheRestOfTheLineIsRefusedSayingWhy) {
    TempDir dir;
    // The configuration does exist in the folder, so a message that its name is missing can only
    // come from how the arguments were split.
    write_file(dir.file("TALLY.CFG"), ratio_config_text("PCBOARD.DAT", "Y", "REPORT.TXT", {}, {{"20", "10", "F", "3", "0"}}));
    // The quote is part of the value, and all of it is passed as one element after --drive, so no
    // separate argument is left to name the configuration.
    const std::string swallowed = "C=" + dir.path() + "\" TALLY.CFG /ADJUST";
    const RunResult r = run_tallyman({"--drive", swallowed}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    if (tallyman_is_windows_build()) {
        EXPECT_EQ(r.err, "tallyman: --drive \"" + swallowed +
                             "\" holds a quote: the \\ before the closing quote kept the quote in the argument and "
                             "joined the rest of the line to it; write the folder without its last \\ (--drive C=" +
                             dir.path() + "); see tallyman --help\n");
    } else {
        // The folder with the quote in its name does not exist either, yet the missing name is
        // what gets reported: that check comes ahead of the one for the folder.
        EXPECT_EQ(r.err, "tallyman: the ratio configuration's name is missing; see tallyman --help\n");
    }
    // An ifstream opens for reading and never creates the file, so looking for the report cannot
    // make one.
    EXPECT_FALSE(std::ifstream(dir.file("REPORT.TXT")).good()) << "nothing was run";
}

TEST(CommandLine, VersionPrintsNameAndVersionThenCopyrightAndLicence) {
    // The expected version is TALLY_VERSION, so a new version number needs no edit here.
    RunResult r = run_tallyman({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The first line alone is what scripts and the man page check read.
    EXPECT_EQ(r.out, std::string("tallyman ") + TALLY_VERSION +
                         "\n"
                         "Copyright (c) 2026 Tally developers\n"
                         "License: MIT <https://opensource.org/licenses/MIT>\n"
                         "This is free software: you may change and share it. There is NO WARRANTY.\n");
}

TEST(CommandLine, NoArgumentOpensNoFile) {
    // A folder without any file: the usage text must not depend on one.
    TempDir dir;
    RunResult r = run_tallyman({}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kUsage);
}

// A command line the program does not understand opens nothing: the
// board's files stay as they are, no report appears, and one line says
// what was not understood.
TEST(CommandLine, WhatIsNotUnderstoodIsRefusedBeforeAnyFileIsOpened) {
    // A complete board with a caller who is due to move: 9 files down to 1 up is over the limit of
    // 3, so /ADJUST would take GREEDY from 20 to 10. A refused line that ran after all would
    // therefore show in USERS.
    TempDir dir;
    write_file(dir.file("TALLY.CFG"), ratio_config_text("PCBOARD.DAT", "Y", "REPORT.TXT", {}, {{"20", "10", "F", "3", "0"}}));
    write_file(dir.file("PCBOARD.DAT"), board_config_text("USERS"));
    const std::string users = users_file_bytes({{"GREEDY", 20, 1, 9, 0, 0}});
    write_file(dir.file("USERS"), users);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Two endings for the refusals: this one follows an unknown argument that begins with '-', the
    // other an unknown word where the switch belongs.
    const std::string kOptions =
        "; the options are --drive X=DIR, --check, --help or --version, and -- before a name that begins with '-'; "
        "see tallyman --help\n";
    const std::string kSwitches = " after the configuration; expected /ADJUST, /UNDO or /CHECK; see tallyman --help\n";
    // The switch has to match in full: a shortened /ADJ or a trailing space is refused. An unknown
    // option after a valid /ADJUST still stops the run before it adjusts. In the conflict case the
    // message names --adjust first although /UNDO was given first.
    const Case cases[] = {
        {{"TALLY.CFG", "--adjsut"}, "tallyman: unknown option \"--adjsut\"" + kOptions},
        {{"TALLY.CFG", "/ADJ"}, "tallyman: unknown argument \"/ADJ\"" + kSwitches},
        {{"TALLY.CFG", "ADJUST"}, "tallyman: unknown argument \"ADJUST\"" + kSwitches},
        {{"TALLY.CFG", "/ADJUST "}, "tallyman: unknown argument \"/ADJUST \"" + kSwitches},
        {{"TALLY.CFG", "NOW", "/ADJUST"}, "tallyman: unknown argument \"NOW\"" + kSwitches},
        {{"TALLY.CFG", "/ADJUST", "--now"}, "tallyman: unknown option \"--now\"" + kOptions},
        {{"-x", "TALLY.CFG"}, "tallyman: unknown option \"-x\"" + kOptions},
        {{"TALLY.CFG", "/UNDO", "--adjust"},
         "tallyman: \"--adjust\" and \"/UNDO\" ask for different modes; give one; see tallyman --help\n"},
        {{"--"}, "tallyman: the ratio configuration's name is missing; see tallyman --help\n"},
    };
    // The cases share one board that is not written again between them, so a case that changed
    // USERS would fail the later ones too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        RunResult r = run_tallyman(c.args, dir.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(dir.file("USERS")), users);
        EXPECT_FALSE(std::ifstream(dir.file("REPORT.TXT")).good()) << "no report was made";
    }
    // Both spellings of the switch adjust.
    for (const char* adjust : {"/adjust", "--adjust"}) {
        // The first pass leaves the caller at 10. Without fresh bytes the second would start
        // there, and the level check could pass with nothing adjusted.
        write_file(dir.file("USERS"), users);
        RunResult r = run_tallyman({"TALLY.CFG", adjust}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        // Byte 107 of a caller's record holds the security level, and the only caller's record
        // starts at 0. The cast keeps levels above 127 from reading as negative where char is
        // signed.
        EXPECT_EQ(static_cast<std::uint8_t>(read_file(dir.file("USERS"))[107]), 10);
    }
}

}  // namespace
}  // namespace tally::test
