// The run as a process among others: started with standard descriptors
// closed, and writing its log where it cannot be written.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/board.h"

namespace tally::test {
namespace {

constexpr int kClosed = -1;

// Starts tallyman in folder; fds[i] becomes the run's descriptor i, or it
// is closed. The run gets a process group of its own, whose parent (this
// test) is in another one: the system never drops its Ctrl-Z as it does
// for an orphaned group, however the tests themselves were started.
pid_t spawn(const std::vector<std::string>& args, const std::string& folder, std::array<int, 3> fds) {
    const char* program = std::getenv("TALLYMAN");
    if (program == nullptr) throw std::runtime_error("TALLYMAN is not set");
    std::string path = std::filesystem::absolute(program).string();
    std::vector<std::string> copies = args;
    std::vector<char*> argv = {path.data()};
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        // Out of the way first: a descriptor to hand on may itself be 0, 1 or 2.
        std::array<int, 3> moved{};
        for (std::size_t i = 0; i < 3; ++i) moved[i] = fds[i] == kClosed ? -1 : ::fcntl(fds[i], F_DUPFD, 10);
        for (std::size_t i = 0; i < 3; ++i) {
            const int target = static_cast<int>(i);
            if (moved[i] >= 0) {
                ::dup2(moved[i], target);
                ::close(moved[i]);
            } else {
                ::close(target);
            }
        }
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for the run to end: its exit status, or 128 + the signal.
int exit_status(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int open_file(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << path;
    return fd;
}

// Files to hand on as the run's descriptors, closed with the object.
struct Streams {
    TempDir dir;
    int in = open_file("/dev/null", O_RDONLY);
    int out = open_file(dir.file("out"), O_WRONLY | O_CREAT | O_TRUNC);
    int err = open_file(dir.file("err"), O_WRONLY | O_CREAT | O_TRUNC);
    ~Streams() {
        for (int fd : {in, out, err})
            if (fd >= 0) ::close(fd);
    }
    std::string out_text() const { return read_file(dir.file("out")); }
    std::string err_text() const { return read_file(dir.file("err")); }
};

const RuleLines kFilesRule{"20", "10", "F", "3", "0"};

// ---------------------------------------------------------------------------
// Closed standard descriptors: without them opened on /dev/null first, the
// configuration files, then the users file, get their numbers.

struct ClosedCase {
    const char* name;
    std::vector<int> closed;
};

void PrintTo(const ClosedCase& c, std::ostream* os) {
    *os << c.name;
}

class ClosedDescriptors : public ::testing::TestWithParam<ClosedCase> {};

// Runs tallyman /ADJUST on two boards alike, one as usual and one with the
// case's descriptors closed: the files and what the open descriptors show
// must be the same.
void expect_as_usual(Board& usual, Board& closed, const std::vector<int>& closed_fds) {
    const RunResult expected = usual.run({"/ADJUST"});
    Streams streams;
    std::array<int, 3> fds = {streams.in, streams.out, streams.err};
    for (int fd : closed_fds) fds[static_cast<std::size_t>(fd)] = kClosed;
    const pid_t pid = spawn({"TALLY.CFG", "/ADJUST"}, closed.dir.path(), fds);
    EXPECT_EQ(exit_status(pid), expected.status);
    EXPECT_EQ(closed.users(), usual.users());
    if (expected.status == 0) {
        EXPECT_EQ(closed.report(), usual.report());
    }
    if (fds[1] != kClosed) {
        EXPECT_EQ(streams.out_text(), expected.out);
    }
    if (fds[2] != kClosed) {
        EXPECT_EQ(streams.err_text(), expected.err);
    }
}

const std::vector<Caller> kThreeCallers = {{"GREEDY GRABBER", 20, 1, 9, 0, 0},
                                      {"REFORMED LEECH", 10, 9, 10, 0, 0},
                                      {"QUIET READER", 20, 5, 6, 0, 0}};

// The log is written while the users file is open: a descriptor left
// closed must not make it land there.
TEST_P(ClosedDescriptors, AreNeverTheUsersFileWhileTheWalkMovesCallers) {
    Board usual, closed;
    for (Board* board : {&usual, &closed}) {
        board->rules = {kFilesRule};
        board->write(kThreeCallers);
    }
    const std::string before = usual.users();
    expect_as_usual(usual, closed, GetParam().closed);
    EXPECT_NE(usual.users(), before) << "the run must move callers";
}

// So is the message on a report that cannot be opened.
TEST_P(ClosedDescriptors, AreNeverTheUsersFileWhenTheReportCannotBeOpened) {
    Board usual, closed;
    for (Board* board : {&usual, &closed}) {
        board->rules = {kFilesRule};
        board->report_path = "MISSING/REPORT.TXT";
        board->write(kThreeCallers);
    }
    const std::string before = usual.users();
    expect_as_usual(usual, closed, GetParam().closed);
    EXPECT_EQ(closed.users(), before);
}

INSTANTIATE_TEST_SUITE_P(Runs, ClosedDescriptors,
                         ::testing::Values(ClosedCase{"StandardOutput", {1}}, ClosedCase{"StandardError", {2}},
                                           ClosedCase{"StandardInput", {0}}, ClosedCase{"AllThree", {0, 1, 2}}),
                         [](const ::testing::TestParamInfo<ClosedCase>& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// A log that cannot be written.

std::vector<Caller> movable_callers(std::size_t count) {
    return std::vector<Caller>(count, Caller{"CALLER", 20, 1, 9, 0, 0});  // every one moved to 10
}

std::string moved_to_ten(std::string users) {
    for (std::size_t at = 107; at < users.size(); at += 400) users[at] = 10;
    return users;
}

TEST(LogOutput, FullDiskFailsTheRunOnceTheWalkIsDone) {
    Board board;
    board.rules = {kFilesRule};
    board.write(movable_callers(3000));  // a log of several writes
    const std::string expected = moved_to_ten(board.users());
    Streams streams;
    const int full = open_file("/dev/full", O_WRONLY);
    const pid_t pid = spawn({"TALLY.CFG", "/ADJUST"}, board.dir.path(), {streams.in, full, streams.err});
    ::close(full);
    EXPECT_EQ(exit_status(pid), 1);
    EXPECT_EQ(streams.err_text(), "standard output: No space left on device\n");
    EXPECT_EQ(board.users(), expected) << "the walk goes on without its log";
    EXPECT_EQ(board.report().size(), 569u + 3000u * 81u);
}

TEST(LogOutput, ClosedPipeIsNoFailure) {
    Board board;
    board.rules = {kFilesRule};
    board.write(movable_callers(3000));
    const std::string expected = moved_to_ten(board.users());
    Streams streams;
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    ::close(pipe_fds[0]);  // the reader is gone before the first line
    const pid_t pid = spawn({"TALLY.CFG", "/ADJUST"}, board.dir.path(), {streams.in, pipe_fds[1], streams.err});
    ::close(pipe_fds[1]);
    EXPECT_EQ(exit_status(pid), 0);
    EXPECT_EQ(streams.err_text(), "");
    EXPECT_EQ(board.users(), expected);
}

}  // namespace
}  // namespace tally::test
