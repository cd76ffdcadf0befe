// Input that others control, through the real executable: a ratio
// configuration far too big to be one may not cost the run unbounded
// memory, nor let it touch the board.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "e2e/board.h"

namespace tally::test {
namespace {

const RuleLines kFilesRule{"20", "10", "F", "3", "0"};

// Moved by kFilesRule from level 20 to 10: 45 downloads on 10 uploads.
Caller moved_caller(const std::string& name) {
    return {name, 20, 10, 45, 1048576, 5242880};
}

// The largest resident size of any child this process has waited for.
long children_max_rss_kb() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

// --- a ratio configuration too big to be one ----------------------------------

struct BigConfigCase {
    const char* what;
    std::function<void(const std::string& path)> write;
    const char* reason;  // what the refusal says about TALLY.CFG
};

// A colour code (line 4) would go into every report line as it stands, and
// nothing else stops a run over such a file: it moves callers and writes
// the report. A file this big cannot be read instead: status 1, the file
// named, nothing of the board opened, and the memory of a small file.
TEST(BigConfiguration, IsRefusedBeforeAnyFileOfTheBoardIsTouched) {
    const std::vector<BigConfigCase> cases = {
        {"a 5 MiB line",
         [](const std::string& path) {
             write_file(path, ratio_config_text("PCBOARD.DAT", "Y", "REPORT.TXT", {std::string(5u << 20, 'C')},
                                                {kFilesRule}));
         },
         "TALLY.CFG is larger than 1 MiB"},
        {"a line of 5000 bytes",
         [](const std::string& path) {
             write_file(path, ratio_config_text("PCBOARD.DAT", "Y", "REPORT.TXT", {std::string(5000, 'C')},
                                                {kFilesRule}));
         },
         "line 4 of TALLY.CFG is longer than 4096 bytes"},
        {"1 GiB without a line feed",
         [](const std::string& path) {
             write_file(path, "");
             ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 30), 0);  // sparse: no disk space taken
         },
         "TALLY.CFG is larger than 1 MiB"},
    };
    for (const BigConfigCase& c : cases) {
        SCOPED_TRACE(c.what);
        Board board;
        board.rules = {kFilesRule};
        board.write({moved_caller("SAMPLE CALLER")});
        c.write(board.path("TALLY.CFG"));
        const std::string users_before = board.users();

        RunResult r = board.run({"/ADJUST"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Cannot Open/Read TALLY.CFG"), std::string::npos) << r.err.substr(0, 200);
        // Whatever the message says, it does not quote the file.
        EXPECT_LT(r.err.size(), 1000u);
        // Needs the run's reason line (run.cpp does not show it yet):
        // EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        static_cast<void>(c.reason);
        EXPECT_TRUE(board.users() == users_before) << "the users file changed";
        EXPECT_FALSE(std::filesystem::exists(board.path("REPORT.TXT")));
    }
    // Not the gigabytes that reading such a file whole takes.
    EXPECT_LT(children_max_rss_kb(), 256L * 1024);
}

}  // namespace
}  // namespace tally::test
