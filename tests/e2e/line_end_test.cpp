// The lines the program writes to standard output and standard error end
// as this system's text files do: in CR LF from the Windows build, so that
// a log a batch file keeps reads as one text file there; in LF on POSIX.
// Its bytes as written, line ends and all.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/board.h"

namespace tally::test {
namespace {

// text is lines, each ended by the system's line end, and holds no other
// CR or LF.
::testing::AssertionResult lines_end_as_the_systems(const std::string& text) {
    const bool windows = tallyman_is_windows_build();
    const std::string end = windows ? "\r\n" : "\n";
    if (text.size() < end.size() || text.compare(text.size() - end.size(), end.size(), end) != 0)
        return ::testing::AssertionFailure() << "the last line does not end in the line end: " << text;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool cr_lf = windows && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
        if (cr_lf) {
            ++i;
        } else if (text[i] == '\r' || (windows && text[i] == '\n')) {
            return ::testing::AssertionFailure() << "a lone " << (text[i] == '\r' ? "CR" : "LF") << " at byte " << i
                                                 << " of: " << text;
        }
    }
    return ::testing::AssertionSuccess();
}

RunResult run_raw(const std::vector<std::string>& args, const std::string& folder) {
    ProcessOptions options;
    options.args = args;
    options.working_dir = folder;
    options.raw_line_ends = true;
    return run_process(options);
}

struct Output {
    const char* what;
    std::vector<std::string> args;
    int status;
    bool out;  // the text is on standard output (else on standard error)
};

TEST(LineEnds, EveryLineOnStandardOutputAndErrorEndsAsTheSystemsTextFilesDo) {
    Board board;
    board.rules = {{"20", "10", "F", "3", "0"}, {"30", "15", "F", "3 files", "0"}};  // a note on the second
    board.write({{"SYSOP", 110, 0, 0, 0, 0}, {"BAD CALLER", 20, 1, 9, 0, 0}, {"GOOD CALLER", 10, 9, 1, 0, 0}});
    const std::vector<Output> outputs = {
        {"the usage text", {}, 0, true},
        {"--help", {"--help"}, 0, true},
        {"--version", {"--version"}, 0, true},
        {"a refused command line", {"TALLY.CFG", "/ADJSUT"}, 2, false},
        {"an ignored argument", {"TALLY.CFG", "/CHECK", "EXTRA"}, 3, false},
        {"the log and its summary", {"TALLY.CFG"}, 3, true},
        {"a note on the configuration", {"TALLY.CFG"}, 3, false},
        {"the check's table", {"TALLY.CFG", "/CHECK"}, 3, true},
        {"the log of an adjust run", {"TALLY.CFG", "/ADJUST"}, 3, true},
        {"an undo's log", {"TALLY.CFG", "/UNDO"}, 0, true},
        {"a file that cannot be opened", {"NOSUCH.CFG"}, 1, false},
    };
    for (const Output& output : outputs) {
        SCOPED_TRACE(output.what);
        const RunResult r = run_raw(output.args, board.dir.path());
        EXPECT_EQ(r.status, output.status) << r.err;
        EXPECT_TRUE(lines_end_as_the_systems(output.out ? r.out : r.err));
    }
}

}  // namespace
}  // namespace tally::test
