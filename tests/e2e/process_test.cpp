// The run as a process among others: started with standard descriptors
// closed, writing its log where it cannot be written, and stopped with
// Ctrl-Z (SIGTSTP) in the middle of its walk while board nodes go on.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/board.h"
#include "support/bytes.h"
#include "support/golden.h"
#include "support/process_watch.h"

namespace tally::test {
namespace {

constexpr int kClosed = -1;

// Starts tallyman in folder; fds[i] becomes the run's descriptor i, or it
// is closed; env entries NAME=VALUE are added to its environment. The run
// gets a process group of its own, so that its Ctrl-Z is never dropped.
pid_t spawn(const std::vector<std::string>& args, const std::string& folder, std::array<int, 3> fds,
            const std::vector<std::string>& env = {}) {
    ProcessOptions options;
    options.args = args;
    options.working_dir = folder;
    options.env = env;
    options.own_process_group = true;
    for (std::size_t i = 0; i < 3; ++i) options.stdio[i] = fds[i] == kClosed ? Stdio::closed() : Stdio::given(fds[i]);
    return start_process(options).pid;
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
        // The report's line names the board's folder, which differs between the two.
        std::string out = expected.out;
        for (std::size_t at = out.find(usual.dir.path()); at != std::string::npos; at = out.find(usual.dir.path()))
            out.replace(at, usual.dir.path().size(), closed.dir.path());
        EXPECT_EQ(streams.out_text(), out);
    }
    if (fds[2] != kClosed) {
        // A reason names the board's folder, which differs between the two.
        std::string err = expected.err;
        for (std::size_t at = err.find(usual.dir.path()); at != std::string::npos; at = err.find(usual.dir.path()))
            err.replace(at, usual.dir.path().size(), closed.dir.path());
        EXPECT_EQ(streams.err_text(), err);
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
    EXPECT_TRUE(same_bytes(board.users(), expected));
}

// ---------------------------------------------------------------------------
// A report that cannot be written: a file size limit (RLIMIT_FSIZE, with
// SIGXFSZ ignored, so that a write past it fails with EFBIG instead of
// ending the process) lets the header through and not the walk's lines.

// tallyman with args in board's folder, its files limited to limit bytes.
ProcessOptions limited_run(const Board& board, const std::vector<std::string>& args, long long limit) {
    ProcessOptions options;
    options.args = args;
    options.working_dir = board.dir.path();
    options.file_size_limit = limit;
    options.ignored_signals = {SIGXFSZ};
    options.own_process_group = true;
    return options;
}

// The report as the run names it: found in the run's current folder.
std::string report_as_named(const Board& board) {
    return (std::filesystem::canonical(board.dir.path()) / "REPORT.TXT").string();
}

// A line of text that starts with prefix.
bool has_line_starting(const std::string& text, const std::string& prefix) {
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        if (text.compare(at, prefix.size(), prefix) == 0) return true;
        if (text.find('\n', at) == std::string::npos) break;
    }
    return false;
}

TEST(ReportOutput, AWriteBeyondTheFileSizeLimitFailsTheRunAndNamesTheReport) {
    Board board;
    board.rules = {kFilesRule};
    board.write(movable_callers(200));  // 200 report lines of 81 bytes
    const std::string before = board.users();
    const RunResult r = run_process(limited_run(board, {"TALLY.CFG"}, 4096));
    EXPECT_EQ(r.status, 1) << r.err;
    // What follows the system's text is the run's own wording.
    EXPECT_TRUE(has_line_starting(r.err, report_as_named(board) + ": File too large")) << r.err;
    EXPECT_EQ(board.report().substr(0, 569), kPlainReportHeader) << "the header went out whole";
    EXPECT_TRUE(same_bytes(board.users(), before));
}

// ---------------------------------------------------------------------------
// A stop signal does not hide a failure: the run that failed says 1, not
// 128 + the signal. The walk is held at a node's record, and the signal
// comes once the run is seen pausing in its wait for it.

TEST(StopAndFailure, AFullDiskForTheLogAndSigtermEndWithStatus1) {
    constexpr std::size_t kCallers = 200;
    constexpr std::size_t kHeld = 100;
    Board board;
    board.rules = {kFilesRule};
    board.write(movable_callers(kCallers));
    const std::string before = board.users();
    RecordLock node(board.path("USERS"), kHeld);
    const int full = open_file("/dev/full", O_WRONLY);
    ProcessOptions options;
    options.args = {"TALLY.CFG", "/ADJUST"};
    options.working_dir = board.dir.path();
    options.stdio[1] = Stdio::given(full);
    options.own_process_group = true;
    Child run = start_process(options);
    ::close(full);
    ASSERT_TRUE(soon([&] { return pauses(run.pid); })) << "the run never waited for the node";
    ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
    const RunResult r = finish_process(run);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    std::string expected = before;
    for (std::size_t record = 0; record < kHeld; ++record) expected[record * 400 + 107] = 10;
    EXPECT_TRUE(same_bytes(board.users(), expected)) << "the walk ends at the held caller";
}

// The report's lines wait in its buffer; the stop ends the walk, and the
// close then cannot write them.
TEST(StopAndFailure, AReportThatFailsAtTheCloseAndSigintEndWithStatus1) {
    Board board;
    board.rules = {kFilesRule};
    board.write(movable_callers(3));
    const std::string before = board.users();
    RecordLock node(board.path("USERS"), 1);
    // The header and half a line: caller 0's level byte (107) is within
    // the limit too.
    Child run = start_process(limited_run(board, {"TALLY.CFG", "/ADJUST"}, 569 + 40));
    ASSERT_TRUE(soon([&] { return pauses(run.pid); })) << "the run never waited for the node";
    ASSERT_EQ(::kill(run.pid, SIGINT), 0);
    const RunResult r = finish_process(run);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has_line_starting(r.err, report_as_named(board) + ": File too large")) << r.err;
    std::string expected = before;
    expected[107] = 10;
    EXPECT_TRUE(same_bytes(board.users(), expected));
}

// ---------------------------------------------------------------------------
// Ctrl-Z in the middle of the walk.

bool running(pid_t pid) {
    return ::waitpid(pid, nullptr, WNOHANG) == 0;
}

// Waits until something holds a lock on [start, start + length) of the
// file behind fd, and returns that lock. Polled without pauses: the walk
// takes a block's lock at its first move there and lets it go when it
// leaves the block, some microseconds later.
struct flock wait_for_lock(int fd, pid_t pid, off_t start, off_t length) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = start;
        probe.l_len = length;
        EXPECT_EQ(::fcntl(fd, F_OFD_GETLK, &probe), 0);
        if (probe.l_type != F_UNLCK) return probe;
        if (!running(pid) || std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the run was never seen holding a lock";
            return probe;
        }
        std::this_thread::yield();
    }
}

// Locks [start, start + length) at once, as a node does, and lets it go.
bool lock_at_once(int fd, off_t start, off_t length) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) return false;
    lock.l_type = F_UNLCK;
    ::fcntl(fd, F_OFD_SETLK, &lock);
    return true;
}

// Sends Ctrl-Z and waits until the run is stopped.
void suspend(pid_t pid) {
    ASSERT_EQ(::kill(pid, SIGTSTP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the run ended instead of stopping";
    EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
}

// Starts tallyman /ADJUST on the board with its log and messages on pipes,
// in a process group of its own (see spawn).
Child start_logged(const Board& board) {
    ProcessOptions options;
    options.args = {"TALLY.CFG", "/ADJUST"};
    options.working_dir = board.dir.path();
    options.own_process_group = true;
    return start_process(options);
}

// Before it waits for a node's record, the run brings its log up to date:
// the title, the notice and a line for every caller before the held one.
// Read from the pipe as the run writes it, until those lines are there.
void read_until_the_wait(Child& run, std::size_t held, std::string& log) {
    const long long deadline = monotonic_us() + 60 * 1000000LL;
    std::size_t lines = 0;
    char buffer[4096];
    while (lines < 4 + held) {
        pollfd readable{run.out_fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>((deadline - monotonic_us()) / 1000));
        if (ready < 0 && errno == EINTR) continue;
        ASSERT_GT(ready, 0) << "the log stopped at " << lines << " lines";
        const ssize_t n = ::read(run.out_fd, buffer, sizeof buffer);
        ASSERT_GT(n, 0) << "the log ended at " << lines << " lines";
        log.append(buffer, static_cast<std::size_t>(n));
        lines += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
    }
    ASSERT_EQ(lines, 4 + held);
}

TEST(Suspend, StoppedRunLeavesTheBlockItWasInToTheNodes) {
    constexpr std::size_t kCallers = 50000;
    Board board;
    board.rules = {kFilesRule};
    board.write(movable_callers(kCallers));
    const std::string expected = moved_to_ten(board.users());
    // A node holds the last caller: the run cannot end before it is
    // stopped, and never holds a block lock there.
    RecordLock last(board.path("USERS"), kCallers - 1);
    const off_t walked = static_cast<off_t>((kCallers - 1) * 400);
    Streams streams;
    const pid_t pid = spawn({"TALLY.CFG", "/ADJUST"}, board.dir.path(), {streams.in, streams.out, streams.err});
    const int fd = open_file(board.path("USERS"), O_RDWR);

    const struct flock held = wait_for_lock(fd, pid, 0, walked);
    ASSERT_NE(held.l_type, F_UNLCK);
    suspend(pid);
    EXPECT_TRUE(lock_at_once(fd, held.l_start, held.l_len)) << "the block's lock is kept while stopped";
    EXPECT_TRUE(lock_at_once(fd, 0, walked)) << "a record stays locked while stopped";
    ::close(fd);

    last.release();
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    EXPECT_EQ(exit_status(pid), 0);
    EXPECT_EQ(streams.err_text(), "");
    EXPECT_TRUE(same_bytes(board.users(), expected));
}

TEST(Suspend, CtrlZDuringAWaitForANodeStopsThereAndWaitsOnOnceContinued) {
    constexpr std::size_t kCallers = 2000;
    constexpr std::size_t kHeld = 1000;
    Board board;
    board.rules = {kFilesRule};
    board.write(movable_callers(kCallers));
    const std::string expected = moved_to_ten(board.users());
    RecordLock node(board.path("USERS"), kHeld);
    Child run = start_logged(board);

    std::string log;
    read_until_the_wait(run, kHeld, log);
    suspend(run.pid);
    node.release();  // the node is done while the run is stopped
    ASSERT_EQ(::kill(run.pid, SIGCONT), 0);
    const RunResult r = finish_process(run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << "the caller was given up while the run was stopped";
    EXPECT_TRUE(same_bytes(board.users(), expected));
}

// ---------------------------------------------------------------------------
// SIGQUIT (Ctrl-\) is a stop signal: the run ends in order, not with a core.
// It comes while the run waits for a node's record: the wait is cut short,
// that caller is left alone, and the walk ends with it.

TEST(QuitSignal, EndsTheWalkAtTheCurrentCallerAndClosesTheReport) {
    constexpr std::size_t kCallers = 2000;
    constexpr std::size_t kHeld = 1000;
    Board board;
    board.rules = {kFilesRule};
    board.write(movable_callers(kCallers));
    const std::string before = board.users();
    RecordLock node(board.path("USERS"), kHeld);  // held until the run is over
    Child run = start_logged(board);
    std::string log;
    read_until_the_wait(run, kHeld, log);
    ASSERT_EQ(::kill(run.pid, SIGQUIT), 0);

    const RunResult r = finish_process(run);
    ASSERT_EQ(r.signal, 0) << "ended by the signal itself";
    EXPECT_EQ(r.status, 128 + SIGQUIT);
    std::string expected = before;
    for (std::size_t record = 0; record < kHeld; ++record) expected[record * 400 + 107] = 10;
    EXPECT_TRUE(same_bytes(board.users(), expected));
    EXPECT_EQ(board.report().size(), 569u + kHeld * 81u);
    EXPECT_EQ(caller_lines(log + r.out).size(), kHeld + 1) << "the held caller's line is the last";
}

// ---------------------------------------------------------------------------
// Only the controlling terminal has a background: the screen sent to
// another terminal is drawn as on the run's own.

TEST(OtherTerminal, IsDrawnOnLikeTheRunsOwn) {
    Board board;
    board.rules = {kFilesRule};
    board.write(movable_callers(3));
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int slave = open_file(::ptsname(master), O_RDWR | O_NOCTTY);
    Streams streams;
    const pid_t pid = spawn({"TALLY.CFG"}, board.dir.path(), {streams.in, slave, streams.err},
                            {"TERM=xterm", "LC_ALL=C.UTF-8"});
    ::close(slave);
    std::string screen;
    char buffer[4096];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) screen.append(buffer, static_cast<std::size_t>(n));
    ::close(master);  // the run has closed the terminal: reading it failed
    EXPECT_EQ(exit_status(pid), 0);
    EXPECT_NE(screen.find("Tally Upload/Download Ratio Manager"), std::string::npos);
    EXPECT_NE(screen.find("\x1b[?25l"), std::string::npos) << "the cursor is hidden for the run";
    EXPECT_TRUE(screen.ends_with("\x1b[?25hDone: 3 callers, 3 moves down, 0 moves up, 0 left alone\r\n")) << screen.substr(screen.size() > 120 ? screen.size() - 120 : 0)
        << "and shown at the end, before the summary";
    EXPECT_EQ(streams.err_text(), "");
}

}  // namespace
}  // namespace tally::test
