// A run against a board that is alive: another process holds a caller's
// record lock and changes the record meanwhile, locks the whole file,
// replaces the file, or the run is stopped by a signal. Whatever the other
// side wrote must survive.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/board.h"
#include "support/process_watch.h"

namespace tally::test {
namespace {

const RuleLines kFilesRule = {"20", "10", "F", "3", "0"};

// The bystander comes first: its line in the log shows that the run has
// read the block, moved it, and is about to wait for the victim, whose
// record the test holds locked as a node of the board would.
void make_two_callers(Board& board) {
    board.rules = {kFilesRule};
    board.write({{"BYSTANDER", 20, 1, 9, 0, 0}, {"VICTIM", 20, 1, 9, 0, 0}});
}

const std::string kBystanderLine = "BYSTANDER                Bad Ratio (Security Adjusted)\n";

TEST(LiveBoard, CallerWhoseLevelChangedMeanwhileIsLeftAlone) {
    Board board;
    make_two_callers(board);
    const std::string before = board.users();
    RecordLock lock(board.path("USERS"), 1);
    RunningTallyman running = start_tallyman({"TALLY.CFG", "/ADJUST"}, board.dir.path());
    std::string log;
    ASSERT_TRUE(read_log_until(running.out_fd, kBystanderLine, log)) << log;
    lock.write_byte(107, 77);  // the sysop raised the caller meanwhile
    lock.write_byte(113, 12);
    lock.release();
    RunResult r = finish_tallyman(running);

    EXPECT_EQ(r.status, 0);
    std::string expected = before;
    expected[107] = 10;  // the bystander is moved as usual
    expected[400 + 107] = 77;
    expected[400 + 113] = 12;
    EXPECT_EQ(board.users(), expected);
    EXPECT_EQ(caller_lines(log + r.out),
              (std::vector<std::string>{"BYSTANDER                Bad Ratio (Security Adjusted)",
                                        "VICTIM                   Left Alone (Changed During Run)"}));
    EXPECT_EQ(r.err, "left alone, level changed during the run: VICTIM (record 1)\n");
    EXPECT_EQ(board.report().size(), 569u + 81u) << "only the bystander's move is reported";
}

TEST(LiveBoard, LevelIsWrittenAroundANodesOtherChanges) {
    Board board;
    make_two_callers(board);
    const std::string before = board.users();
    RecordLock lock(board.path("USERS"), 1);
    RunningTallyman running = start_tallyman({"TALLY.CFG", "/ADJUST"}, board.dir.path());
    std::string log;
    ASSERT_TRUE(read_log_until(running.out_fd, kBystanderLine, log)) << log;
    lock.write_byte(113, 12);  // a node counted a download; the level is untouched
    lock.release();
    RunResult r = finish_tallyman(running);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string expected = before;
    expected[107] = 10;
    expected[400 + 107] = 10;
    expected[400 + 113] = 12;
    EXPECT_EQ(board.users(), expected);
    EXPECT_EQ(board.report().size(), 569u + 2 * 81u);
}

// A node holds one caller's record past the run's 5 s wait: that caller
// keeps its level and is neither reported nor shown as moved; everybody
// else is moved as usual. A cascade moves the caller twice, yet the run
// waits for it once: its decision is written in one go.
TEST(LiveBoard, ACallerLockedPastTheWaitIsLeftAloneAndNamed) {
    Board board;
    board.rules = {kFilesRule, {"10", "5", "F", "3", "0"}};
    board.write({{"BYSTANDER", 20, 1, 9, 0, 0}, {"HELD", 20, 1, 9, 0, 0}, {"LATER", 20, 1, 9, 0, 0}});
    const std::string before = board.users();
    RecordLock lock(board.path("USERS"), 1);
    RunResult r = board.run({"/ADJUST"});
    lock.release();

    EXPECT_EQ(r.status, 0);
    std::string expected = before;
    expected[107] = 5;
    expected[800 + 107] = 5;
    EXPECT_EQ(board.users(), expected);
    EXPECT_EQ(caller_lines(r.out), (std::vector<std::string>{
                                       "BYSTANDER                Bad Ratio (Security Adjusted)",
                                       "BYSTANDER                Bad Ratio (Security Adjusted)",
                                       "HELD                     Left Alone (Record Locked)",
                                       "LATER                    Bad Ratio (Security Adjusted)",
                                       "LATER                    Bad Ratio (Security Adjusted)",
                                   }));
    EXPECT_EQ(r.err, "left alone, record locked by another program for 5 s: HELD (record 1)\n");
    EXPECT_EQ(board.report().size(), 569u + 4 * 81u) << "two lines each for the callers moved";
    EXPECT_NE(r.out.find("\nDone: 3 callers, 4 moves down, 0 moves up, 1 left alone\n"), std::string::npos) << r.out;
}

// A node that holds a record keeps the run waiting there; a stop signal
// then ends the wait at once and the walk with it, and what was done
// before it is whole.
TEST(LiveBoard, StopSignalEndsTheWalkBetweenCallers) {
    Board board;
    board.rules = {kFilesRule};
    constexpr std::size_t kCallers = 2000;
    constexpr std::size_t kHeld = 1500;
    std::vector<Caller> callers(kCallers, Caller{"CALLER", 20, 1, 9, 0, 0});
    callers[kHeld - 1].name = "JUST BEFORE";
    board.write(callers);
    const std::string before = board.users();
    RecordLock lock(board.path("USERS"), kHeld);
    RunningTallyman running = start_tallyman({"TALLY.CFG", "/ADJUST"}, board.dir.path());
    std::string log;
    ASSERT_TRUE(read_log_until(running.out_fd, "JUST BEFORE              Bad Ratio (Security Adjusted)\n", log));
    ::kill(running.pid, SIGINT);
    RunResult r = finish_tallyman(running);
    lock.release();

    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
    EXPECT_EQ(r.err, "left alone, the run was stopped during the wait: CALLER (record 1500)\n");
    EXPECT_NE(r.out.find("CALLER                   Left Alone (Run Stopped)\n"), std::string::npos);
    const std::string after = board.users();
    ASSERT_EQ(after.size(), before.size());
    std::size_t moved = 0;
    for (std::size_t record = 0; record < callers.size(); ++record) {
        std::string_view old_record(before.data() + record * 400, 400);
        std::string_view new_record(after.data() + record * 400, 400);
        if (old_record == new_record) continue;
        ++moved;
        std::string expected(old_record);
        expected[107] = 10;
        ASSERT_EQ(new_record, expected) << "record " << record;
    }
    EXPECT_EQ(moved, kHeld) << "every caller before the held one, and none after it";
    // Never between a move, its report line and its write-back.
    EXPECT_EQ(board.report().size(), 569u + moved * 81u);
}

TEST(LiveBoard, OutputWaitingForItsReaderHoldsNoRecordLocked) {
    Board board;
    board.rules = {{"20", "10", "F", "3", "0"}};
    std::vector<Caller> callers(20000, Caller{"CALLER", 20, 1, 9, 0, 0});  // every one of them moved
    board.write(callers);
    RunningTallyman running = start_tallyman({"TALLY.CFG", "/ADJUST"}, board.dir.path());
    // Nobody reads the log: soon the pipe is full and the run waits in the
    // middle of its walk, in its write to standard output, as it would
    // behind a paused pager.
    ASSERT_TRUE(soon([&] { return blocked_writing(running.pid, 1); }, 20000)) << "the run never filled its pipe";
    ASSERT_EQ(::waitpid(running.pid, nullptr, WNOHANG), 0) << "the run is over before its log was read";

    // A node may lock any caller meanwhile, the whole file even.
    int fd = ::open(board.path("USERS").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0) << "a record stays locked while the run waits";
    ::close(fd);

    RunResult r = finish_tallyman(running);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string after = board.users();
    for (std::size_t record = 0; record < callers.size(); ++record)
        ASSERT_EQ(after[record * 400 + 107], 10) << "record " << record;
}

// The log goes to a pipe that nobody reads for now. The run waits for a
// node's record, the node lets it go, and the run goes on until the pipe
// is full and its write waits: from the wait for the record to the wait
// for the reader, no lock of the run's stays on the users file.
TEST(LiveBoard, AfterALockWaitALogWaitingForItsReaderHoldsNoLock) {
    Board board;
    board.rules = {kFilesRule};
    constexpr std::size_t kHeld = 100;
    // Every caller is moved, and their lines after the held one fill the
    // run's widened pipe (1 MiB) twice over.
    std::vector<Caller> callers(40000, Caller{"CALLER", 20, 1, 9, 0, 0});
    callers[kHeld - 1].name = "JUST BEFORE";
    board.write(callers);
    const std::string users = board.path("USERS");
    RecordLock lock(users, kHeld);
    RunningTallyman running = start_tallyman({"TALLY.CFG", "/ADJUST"}, board.dir.path());
    std::string log;
    ASSERT_TRUE(read_log_until(running.out_fd, "JUST BEFORE              Bad Ratio (Security Adjusted)\n", log));
    ASSERT_TRUE(soon([&] { return pauses(running.pid); })) << "the run never waited for the record";
    lock.release();
    ASSERT_TRUE(soon([&] { return blocked_writing(running.pid, 1); }, 20000)) << "the run never filled its pipe";
    EXPECT_EQ(describe(locks_held_by(running.pid, users)), "none") << "the run's own locks";
    EXPECT_EQ(describe(locks_on(users)), "none") << "the lock table";
    EXPECT_EQ(static_cast<unsigned char>(board.users()[kHeld * 400 + 107]), 10u);

    RunResult r = finish_tallyman(running);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string after = board.users();
    for (std::size_t record = 0; record < callers.size(); ++record)
        ASSERT_EQ(after[record * 400 + 107], 10) << "record " << record;
}

// Another program (a pack, a backup) locks all of the users file, as one
// lock from the start to the end or over at least its whole length.
struct WholeFileLock {
    const char* what;
    int command;  // F_OFD_SETLK or F_SETLK
    bool to_the_end;
};

class WholeFileLocked : public ::testing::TestWithParam<WholeFileLock> {};

TEST_P(WholeFileLocked, EndsTheRunWithNothingWritten) {
    const WholeFileLock& c = GetParam();
    Board board;
    board.rules = {{"20", "10", "F", "3", "0"}};
    // Every caller is moved: waiting 5 s for each would take minutes.
    board.write(std::vector<Caller>(100, Caller{"CALLER", 20, 1, 9, 0, 0}));
    const std::string before = board.users();
    int fd = ::open(board.path("USERS").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = c.to_the_end ? 0 : static_cast<off_t>(before.size());
    ASSERT_EQ(::fcntl(fd, c.command, &lock), 0);

    RunResult r = board.run({"/ADJUST"});
    ::close(fd);

    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("USERS: another program holds a lock on the whole file; nothing more was written\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(board.users(), before);
}

INSTANTIATE_TEST_SUITE_P(Locks, WholeFileLocked,
                         ::testing::Values(WholeFileLock{"OpenFileDescriptionToTheEnd", F_OFD_SETLK, true},
                                           WholeFileLock{"ClassicToTheEnd", F_SETLK, true},
                                           WholeFileLock{"OpenFileDescriptionOverItsLength", F_OFD_SETLK, false}),
                         [](const ::testing::TestParamInfo<WholeFileLock>& p) { return p.param.what; });

TEST(LiveBoard, AUsersFileRenamedIntoPlaceDuringTheWalkIsNamedWithTheMovesItMissed) {
    Board board;
    board.rules = {{"20", "10", "F", "3", "0"}};
    std::vector<Caller> callers;
    for (int i = 0; i < 300; ++i) callers.push_back({"CALLER " + std::to_string(i), 20, 1, 9, 0, 0});
    board.write(callers);
    const std::string original = board.users();
    // A packed file of other callers, all of whom this run would move.
    std::vector<Caller> packed(250, Caller{"PACKED", 20, 1, 9, 0, 0});
    const std::string replacement = users_file_bytes(packed);
    write_file(board.path("USERS.NEW"), replacement);
    // The file the run opened stays reachable after the rename.
    ASSERT_EQ(::link(board.path("USERS").c_str(), board.path("USERS.OLD").c_str()), 0);

    // Caller 100 is in the third block; while its record is locked, the
    // run cannot get past it, and the callers before it are moved.
    RecordLock node(board.path("USERS"), 100);
    RunningTallyman running = start_tallyman({"TALLY.CFG", "/ADJUST"}, board.dir.path());
    // The log shows whole lines; it is brought up to date, up to caller
    // 99's, at the latest when the run starts to wait for caller 100.
    std::string log;
    ASSERT_TRUE(read_log_until(running.out_fd, shown("CALLER 99"), log)) << log;
    ASSERT_EQ(::rename(board.path("USERS.NEW").c_str(), board.path("USERS").c_str()), 0);
    node.release();
    RunResult r = finish_tallyman(running);

    // What the run wrote went to the old file, and the note counts it.
    const std::string old_file = read_file(board.path("USERS.OLD"));
    ASSERT_EQ(old_file.size(), original.size());
    std::size_t moved = 0;
    for (std::size_t record = 0; record < callers.size(); ++record) {
        std::string expected = original.substr(record * 400, 400);
        const std::string got = old_file.substr(record * 400, 400);
        if (got == expected) continue;
        expected[107] = 10;
        ASSERT_EQ(got, expected) << "record " << record;
        ++moved;
    }
    EXPECT_GE(moved, 100u) << "callers 0 to 99 were moved before the lock";
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("USERS was replaced during the run; " + std::to_string(moved) +
                         " moves went to the replaced file\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(board.users(), replacement);
}

}  // namespace
}  // namespace tally::test
