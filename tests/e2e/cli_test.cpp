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

TEST(CommandLine, HelpPrintsTheUsageText) {
    RunResult r = run_tallyman({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kUsage);
}

TEST(CommandLine, VersionPrintsNameAndVersionOnOneLine) {
    RunResult r = run_tallyman({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("tallyman ") + TALLY_VERSION + "\n");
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
