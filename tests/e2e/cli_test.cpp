// The command line as a user meets it: the real executable, its bytes.

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace tally::test {
namespace {

const char* const kUsage =
    "You need to pass at least 1 command line switch for LOCAL mode:\r\n\r\n"
    "    TALLYMAN.EXE ConfigName\r\n\r\n"
    "To Adjust security levels pass 2 command line switchs:\r\n\r\n"
    "    TALLYMAN.EXE ConfigName /ADJUST\r\n\r\n"
    "Be sure your CONFIG file is setup properly.  Run in LOCAL mode to make sure!\r\n\r\n";

TEST(CommandLine, NoArgumentPrintsExactlyTheUsageText) {
    RunResult r = run_tallyman({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
}

TEST(CommandLine, HelpShowsTheOptionsWithEmulatorExamples) {
    RunResult r = run_tallyman({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: tallyman [--drive X=FOLDER]... CONFIG [/ADJUST]\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("  --drive X=FOLDER"), std::string::npos);
    EXPECT_NE(r.out.find("DOSBox"), std::string::npos);
    EXPECT_NE(r.out.find("tallyman --drive C=$HOME/dosbox/c"), std::string::npos);
    EXPECT_NE(r.out.find("DOSEMU"), std::string::npos);
    EXPECT_NE(r.out.find("tallyman --drive C=$HOME/.dosemu/drive_c"), std::string::npos);
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    EXPECT_EQ(r.err, "");
}

TEST(CommandLine, DriveOptionsComeFirstAndAreChecked) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--drive"}, "tallyman: --drive needs a drive and a folder, as in --drive C=/home/sysop/dos/c; see tallyman --help\n"},
        {{"--drive", "C=" + dir.path()}, "tallyman: the ratio configuration's name is missing after the options; see tallyman --help\n"},
        {{"--drive", "C=" + dir.file("nosuch"), "TALLY.CFG"}, "tallyman: --drive C=" + dir.file("nosuch") + ": no such folder\n"},
        {{"--drive", "CC=/", "TALLY.CFG"}, "tallyman: --drive takes a drive letter, '=' and a folder, as in --drive C=/home/sysop/dos/c\n"},
        {{"--drive=C=" + dir.path(), "--drive", "c=" + dir.path(), "TALLY.CFG"}, "tallyman: drive C: is given twice\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size());
        RunResult r = run_tallyman(c.args, dir.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(CommandLine, VersionPrintsNameAndVersionThenCopyrightAndLicence) {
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

}  // namespace
}  // namespace tally::test
