// A run, and an undo, whose waits for the nodes' record locks reach the
// run's total: the caller whose wait used it up is left alone for that,
// not for a write that failed, and the walk ends there. The total is the
// test's (50 ms), so that nothing here waits 30 s; the lock is another
// open of the file, as a node's is.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "support/fixtures.h"
#include "support/in_process.h"

namespace tally {
namespace {

constexpr int kBudgetMs = 50;

// An exclusive lock on one record, held by an open of its own until it
// goes: a lock of this process's run does not share it.
class NodeLock {
public:
    NodeLock(const std::string& path, std::size_t record) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd_, 0);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = static_cast<off_t>(record * 400);
        lock.l_len = 400;
        EXPECT_EQ(::fcntl(fd_, F_OFD_SETLK, &lock), 0);
    }
    ~NodeLock() { ::close(fd_); }
    NodeLock(const NodeLock&) = delete;
    NodeLock& operator=(const NodeLock&) = delete;

private:
    int fd_ = -1;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

struct BudgetCase {
    const char* what;
    bool undo;                             // an undo of an ADJUST run that went through
    std::vector<std::string> caller_lines;  // the log after its four lines of title and files
    std::string err_end;                    // standard error, after the users file's name
};

class LockBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(LockBudget, TheCallerWhoseWaitSpentTheTotalIsLeftAloneAsTheRunStopped) {
    const BudgetCase& c = GetParam();
    test::TempDir dir;
    test::write_file(dir.file("TALLY.CFG"),
                     test::ratio_config_text("PCBOARD.DAT", "N", "", {}, {{"20", "10", "F", "3", "0"}}));
    test::write_file(dir.file("PCBOARD.DAT"), test::board_config_text("USERS"));
    test::write_file(dir.file("USERS"), test::users_file_bytes({{"BYSTANDER", 20, 1, 9, 0, 0},
                                                                {"HELD", 20, 1, 9, 0, 0},
                                                                {"LATER", 20, 1, 9, 0, 0}}));
    if (c.undo) {
        ASSERT_EQ(test::run_in_process({"TALLY.CFG", "/ADJUST"}, dir.path()).status, 0);
    }
    const std::string before = test::read_file(dir.file("USERS"));

    NodeLock node(dir.file("USERS"), 1);
    const test::RunResult r = test::run_in_process_with_lock_budget(
        {"TALLY.CFG", c.undo ? "/UNDO" : "/ADJUST"}, dir.path(), kBudgetMs);

    EXPECT_EQ(r.status, 1);
    std::vector<std::string> log = lines_of(r.out);
    ASSERT_GE(log.size(), 4u) << r.out;
    log.erase(log.begin(), log.begin() + 4);
    EXPECT_EQ(log, c.caller_lines);
    EXPECT_EQ(r.err, "USERS" + c.err_end);
    // The held caller and every caller after it keep the level they had.
    const std::string after = test::read_file(dir.file("USERS"));
    EXPECT_EQ(after[400 + 107], before[400 + 107]);
    EXPECT_EQ(after[(c.undo ? 0 : 800) + 107], before[(c.undo ? 0 : 800) + 107]);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LockBudget,
    ::testing::Values(
        BudgetCase{"Adjust",
                   false,
                   {"BYSTANDER                Bad Ratio (Security Adjusted)",
                    "HELD                     Left Alone (Run Stopped)",
                    "Stopped after 2 callers, 1 moves down, 0 moves up, 1 left alone"},
                   ": records stayed locked by another program for 0.05 s in all; nothing more was written\n"
                   "left alone, the run stopped as its lock waits reached their total: HELD (record 1)\n"},
        BudgetCase{"Undo",
                   true,
                   {"LATER                    Level Restored (20)", "HELD                     Left Alone (Run Stopped)",
                    "Stopped after 1 callers put back, 1 left alone"},
                   ": records stayed locked by another program for 0.05 s in all; nothing more was written\n"
                   "not undone, the run stopped as its lock waits reached their total: HELD\n"}),
    [](const ::testing::TestParamInfo<BudgetCase>& p) { return p.param.what; });

}  // namespace
}  // namespace tally
