// A report that fails in the middle of the walk: the walk stops there, and
// the run says what the report lacks.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/board.h"

namespace tally::test {
namespace {

// The real program in the board's folder, its files limited to limit
// bytes; its output goes to files of the folder.
RunResult run_with_file_size_limit(const Board& board, const std::vector<std::string>& args, rlim_t limit) {
    const char* program = std::getenv("TALLYMAN");
    EXPECT_NE(program, nullptr);
    const std::string out = board.path("out.txt");
    const std::string err = board.path("err.txt");
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(board.dir.path().c_str()) != 0) ::_exit(120);
        const int in_fd = ::open("/dev/null", O_RDONLY);
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0) ::_exit(121);
        ::dup2(in_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        const rlimit files{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &files) != 0) ::_exit(122);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program));
        std::vector<std::string> copies = args;
        for (std::string& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(program, argv.data());
        ::_exit(123);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    RunResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

// Ten rules in a cascade: every caller is moved ten times, so the report
// grows twice as fast as the users file and outgrows a file size limit
// that the users file stays within.
std::vector<RuleLines> cascade_of_ten() {
    std::vector<RuleLines> rules;
    for (int i = 0; i < 10; ++i)
        rules.push_back({std::to_string(200 - 10 * i), std::to_string(190 - 10 * i), "F", "3", "0"});
    return rules;
}

// The report's buffer is 64 KiB: the header (569 bytes) and the first
// block of lines go out in the 81st caller's turn, the second block in the
// 162nd's. 120,000 bytes hold the first block, the users file (200
// callers, 80,000 bytes) and the log of 162 callers, not the second block.
constexpr int kCallers = 200;
constexpr rlim_t kLimit = 120000;

TEST(ReportFailure, TheWalkStopsAndTheNoteSaysWhatTheReportLacks) {
    Board board;
    board.rules = cascade_of_ten();
    board.write(std::vector<Caller>(kCallers, Caller{"FALLING", 200, 1, 9, 0, 0}));
    const std::string before = board.users();
    RunResult r = run_with_file_size_limit(board, {"TALLY.CFG", "/ADJUST"}, kLimit);

    EXPECT_EQ(r.status, 1);
    const std::string after = board.users();
    std::size_t moved = 0;
    for (std::size_t record = 0; record < kCallers; ++record)
        if (after[record * 400 + 107] == 100) ++moved;
    EXPECT_EQ(moved, 162u) << "the walk ends after the caller whose line failed";
    // Of the 1,620 lines of 162 callers, 1,474 reached the file whole:
    // 119,431 bytes after the header, the second block cut short by the limit.
    EXPECT_EQ(r.err, board.path("REPORT.TXT") + ": File too large; the walk stopped after 162 callers, and 146 moves "
                                                "written to the users file are missing from the report\n");
    EXPECT_EQ(board.report().size(), kLimit);
}

TEST(ReportFailure, InLocalModeTheNoteSaysTheWalkStopped) {
    Board board;
    board.rules = cascade_of_ten();
    board.write(std::vector<Caller>(kCallers, Caller{"FALLING", 200, 1, 9, 0, 0}));
    const std::string before = board.users();
    RunResult r = run_with_file_size_limit(board, {"TALLY.CFG"}, kLimit);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, board.path("REPORT.TXT") + ": File too large; the walk stopped after 162 callers, and the "
                                                "report lacks its last 146 lines\n");
    EXPECT_EQ(board.users(), before);
}

}  // namespace
}  // namespace tally::test
