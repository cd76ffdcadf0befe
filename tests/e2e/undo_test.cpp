// The journal of an ADJUST run and /UNDO, through the real executable: a
// bad night put back byte for byte, without touching what the board
// changed since.

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/board.h"
#include "support/fixtures.h"

namespace tally::test {
namespace {

constexpr std::size_t kLevel = 107;

// A wrong rule of the kind that moves a whole board: a limit of 0 moves
// everybody at 20 with any download down to 10; the 30s go up to 40 and on
// to 50 (a cascade); a fifth of the board is at a level no rule names.
std::vector<Caller> bad_night_callers(std::size_t count) {
    std::vector<Caller> list;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t level = i % 5 == 4 ? 99 : i % 3 == 0 ? 30 : 20;
        list.push_back({"CALLER " + std::to_string(i), level, 1, static_cast<std::uint16_t>(10 + i % 7), 1e6, 5e6});
    }
    return list;
}

void set_up_bad_night(Board& board, std::size_t callers) {
    board.rules = {{"20", "10", "F", "0", "0"}, {"30", "40", "F", "3", "0"}, {"40", "50", "B", "1", "0"}};
    board.write(bad_night_callers(callers));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A node of the board sets a caller's level, as it would under its lock.
void node_sets_level(const std::string& users, std::size_t record, std::uint8_t level) {
    RecordLock lock(users, record);
    lock.write_byte(kLevel, level);
}

TEST(Journal, AnAdjustRunListsEveryMoveBeforeItAndLocalWritesNone) {
    Board board;
    set_up_bad_night(board, 10);
    const std::string before = board.users();
    ASSERT_EQ(board.run().status, 0);
    EXPECT_FALSE(exists(board.path("USERS.TLJ"))) << "LOCAL writes no journal";

    const RunResult r = board.run({"/ADJUST"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(read_file(board.path("USERS.TLJ")));
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "TALLY JOURNAL 1");
    EXPECT_EQ(lines[1], "users 4000 " + std::filesystem::canonical(board.path("USERS")).string());
    EXPECT_EQ(lines[2].rfind("started 20", 0), 0u) << lines[2];
    EXPECT_EQ(lines[2].back(), 'Z') << lines[2];
    EXPECT_EQ(lines[3], "config " + std::filesystem::canonical(board.path("TALLY.CFG")).string());
    // One line per moved caller, in file order: record, old, new, name; a
    // cascade is one move, from where it began to where it ended.
    const std::vector<std::string> moves(lines.begin() + 4, lines.end() - 1);
    EXPECT_EQ(moves, (std::vector<std::string>{"0 30 50 CALLER 0", "1 20 10 CALLER 1", "2 20 10 CALLER 2",
                                               "3 30 50 CALLER 3", "5 20 10 CALLER 5", "6 30 50 CALLER 6",
                                               "7 20 10 CALLER 7", "8 20 10 CALLER 8"}));
    EXPECT_EQ(lines.back(), "end 8 moves written, 0 left alone");
}

TEST(Undo, PutsTheUsersFileBackByteForByte) {
    Board board;
    set_up_bad_night(board, 2000);  // some 800 KB: many blocks
    const std::string before = board.users();
    ASSERT_EQ(board.run({"/ADJUST"}).status, 0);
    ASSERT_TRUE(board.users() != before);
    const std::string report = board.report();

    const RunResult undo = board.run({"/UNDO"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_TRUE(board.users() == before) << "every level is back";
    EXPECT_EQ(undo.err, "");
    EXPECT_EQ(board.report(), report) << "an undo writes no report";
    const std::vector<std::string> log = caller_lines(undo.out);
    ASSERT_EQ(log.size(), 1600u + 1);
    // Last first, each caller with the level it got back.
    EXPECT_EQ(log.front(), "CALLER 1998              Level Restored (30)");
    EXPECT_EQ(log[log.size() - 2], "CALLER 0                 Level Restored (30)");
    EXPECT_EQ(log.back(), "Undone: 1600 moves, 0 left alone");
    EXPECT_EQ(lines_of(read_file(board.path("USERS.TLJ"))).back().rfind("undone 20", 0), 0u);

    // Once is enough.
    const RunResult again = board.run({"--undo"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("USERS.TLJ: that run was undone already"), std::string::npos) << again.err;
    EXPECT_TRUE(board.users() == before);
}

TEST(Undo, WhatTheBoardChangedSinceIsLeftAloneAndNamed) {
    Board board;
    set_up_bad_night(board, 50);
    const std::string before = board.users();
    ASSERT_EQ(board.run({"/ADJUST"}).status, 0);
    node_sets_level(board.path("USERS"), 7, 77);  // the sysop raised a caller the run had moved
    {
        RecordLock node(board.path("USERS"), 9);  // a node counts a download: not the level
        node.write_byte(113, 42);
    }
    const RunResult undo = board.run({"/UNDO"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(undo.err, "not undone, level changed since the run: CALLER 7\n");
    std::string expected = before;
    expected[7 * 400 + kLevel] = 77;
    expected[9 * 400 + 113] = 42;
    EXPECT_TRUE(board.users() == expected);
    EXPECT_EQ(lines_of(undo.out).back(), "Undone: 39 moves, 1 left alone");
}

TEST(Undo, AJournalOfAnotherUsersFileOrAPackedOneIsRefused) {
    Board first;
    set_up_bad_night(first, 20);
    ASSERT_EQ(first.run({"/ADJUST"}).status, 0);
    Board second;
    set_up_bad_night(second, 20);
    const std::string untouched = second.users();
    write_file(second.path("USERS.TLJ"), read_file(first.path("USERS.TLJ")));
    RunResult r = second.run({"/UNDO"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("it is the journal of " + std::filesystem::canonical(first.path("USERS")).string()),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(second.users() == untouched);

    // The board packed its users file since: the records are not where the
    // journal says.
    const std::string moved = first.users();
    write_file(first.path("USERS"), moved.substr(400));
    r = first.run({"/UNDO"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the users file was 8000 bytes then and is 7600 now"), std::string::npos) << r.err;
    EXPECT_EQ(first.users(), moved.substr(400));

    // No journal at all.
    Board none;
    set_up_bad_night(none, 3);
    r = none.run({"/UNDO"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("USERS.TLJ"), std::string::npos) << r.err;
}

TEST(Undo, NewCallersSinceTheRunDoNotStopIt) {
    Board board;
    set_up_bad_night(board, 30);
    const std::string before = board.users();
    ASSERT_EQ(board.run({"/ADJUST"}).status, 0);
    // The board appends a caller who signed up the next morning.
    const std::string newcomer = users_file_bytes({{"NEW CALLER", 20, 0, 0, 0, 0}});
    write_file(board.path("USERS"), board.users() + newcomer);
    const RunResult undo = board.run({"/UNDO"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_TRUE(board.users() == before + newcomer);
}

TEST(Journal, ThePreviousNightsIsKeptAsTL1) {
    Board board;
    set_up_bad_night(board, 10);
    ASSERT_EQ(board.run({"/ADJUST"}).status, 0);
    const std::string first = read_file(board.path("USERS.TLJ"));
    ASSERT_EQ(board.run({"/ADJUST"}).status, 0);
    EXPECT_EQ(read_file(board.path("USERS.TL1")), first);
    EXPECT_NE(read_file(board.path("USERS.TLJ")).find("end 0 moves written"), std::string::npos);
}

// A journal that cannot be written stops the run before any level is:
// a folder the sysop's account cannot write, and a disk that is full.
TEST(Journal, AJournalThatCannotBeWrittenStopsTheRunWithNothingWritten) {
    {
        Board board;
        set_up_bad_night(board, 100);
        board.report_path = "RPT/REPORT.TXT";
        board.write(bad_night_callers(100));
        make_folder(board.path("RPT"));
        const std::string before = board.users();
        // An ordinary user who may write the users file and the report's
        // folder, not the board's folder.
        ASSERT_EQ(::chmod(board.dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chown(board.path("USERS").c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(board.path("RPT").c_str(), 65534, 65534), 0);
        ProcessOptions options;
        if (::geteuid() == 0) {
            options.program = "setpriv";
            options.args = {"--reuid=65534", "--regid=65534", "--clear-groups", tallyman_program()};
        }
        options.args.insert(options.args.end(), {"TALLY.CFG", "/ADJUST"});
        options.working_dir = board.dir.path();
        const RunResult r = run_process(options);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("USERS.TLJ: Permission denied"), std::string::npos) << r.err;
        EXPECT_TRUE(board.users() == before);
    }
    {
        Board board;
        board.report_switch = "N";
        set_up_bad_night(board, 100);
        const std::string before = board.users();
        ProcessOptions options;
        options.args = {"TALLY.CFG", "/ADJUST"};
        options.working_dir = board.dir.path();
        options.file_size_limit = 400;  // the header fits, the first block's moves do not
        const RunResult r = run_process(options);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("USERS.TLJ: File too large"), std::string::npos) << r.err;
        EXPECT_TRUE(board.users() == before) << "no level without its journal line";
    }
}

// Killed at many moments, then undone: whatever the run had written is
// put back, and nothing else is touched.
TEST(Undo, ARunKilledAtAnyMomentIsPutBack) {
    constexpr std::size_t kCallers = 20000;
    Board board;
    board.report_switch = "N";
    set_up_bad_night(board, kCallers);
    const std::string before = board.users();
    // Journal sizes past its header: after the first block's moves, and
    // on through the walk.
    for (std::uint64_t stop_at : {200u, 1000u, 4000u, 60000u, 250000u}) {
        write_file(board.path("USERS"), before);
        ::unlink(board.path("USERS.TLJ").c_str());
        ProcessOptions options;
        options.args = {"TALLY.CFG", "/ADJUST"};
        options.working_dir = board.dir.path();
        options.stdio = {Stdio::null(), Stdio::null(), Stdio::null()};  // nobody reads it while the test watches
        Child running = start_process(options);
        // Killed once its journal holds stop_at bytes of moves (or at its end).
        for (;;) {
            struct stat st {};
            if (::stat(board.path("USERS.TLJ").c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= stop_at)
                break;
            // Ended already: left to be reaped below.
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(running.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == running.pid)
                break;
        }
        ::kill(running.pid, SIGKILL);
        finish_process(running);
        const RunResult undo = board.run({"/UNDO"});
        EXPECT_EQ(undo.status, 0) << stop_at << ": " << undo.err;
        EXPECT_TRUE(board.users() == before) << "killed at " << stop_at << " journal bytes";
    }
}

// The board's nodes work on between the run and the undo: every one of
// their changes survives, every other record is as before the run.
TEST(Undo, AHundredThousandCallersAndAThousandChangesSince) {
    constexpr std::size_t kCallers = 100000;
    Board board;
    board.report_switch = "N";
    set_up_bad_night(board, kCallers);
    const std::string before = board.users();
    ASSERT_EQ(board.run({"/ADJUST"}).status, 0);
    std::string expected = before;
    {
        const int fd = ::open(board.path("USERS").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (std::size_t i = 0; i < 1000; ++i) {
            const std::size_t record = i * 97 % kCallers;
            const auto level = static_cast<std::uint8_t>(200 + i % 50);
            ASSERT_EQ(::pwrite(fd, &level, 1, static_cast<off_t>(record * 400 + kLevel)), 1);
            const auto downloads = static_cast<char>(i);
            ASSERT_EQ(::pwrite(fd, &downloads, 1, static_cast<off_t>(record * 400 + 113)), 1);
            expected[record * 400 + kLevel] = static_cast<char>(level);
            expected[record * 400 + 113] = downloads;
        }
        ::close(fd);
    }
    const RunResult undo = board.run({"/UNDO"});
    EXPECT_EQ(undo.status, 0) << undo.err.substr(0, 500);
    EXPECT_TRUE(board.users() == expected);
}

}  // namespace
}  // namespace tally::test
