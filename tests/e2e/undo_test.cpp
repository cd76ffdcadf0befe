// The journal of an ADJUST run and /UNDO, through the real executable: a
// bad night put back byte for byte, without touching what the board
// changed since.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/board.h"
#include "support/bytes.h"
#include "support/fixtures.h"
#include "support/process_watch.h"
#include "users/journal.h"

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
    // The paths as the run shows them, escaped as the journal holds text.
    const auto shown = [&board](const char* name) {
        return journal_escape(as_shown_path(std::filesystem::canonical(board.path(name)).string()));
    };
    EXPECT_EQ(lines[1], "users 4000 " + shown("USERS"));
    EXPECT_EQ(lines[2].rfind("started 20", 0), 0u) << lines[2];
    EXPECT_EQ(lines[2].back(), 'Z') << lines[2];
    EXPECT_EQ(lines[3], "config " + shown("TALLY.CFG"));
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
    EXPECT_EQ(log.back(), "Undone: 1600 callers put back, 0 left alone");
    EXPECT_EQ(lines_of(read_file(board.path("USERS.TLJ"))).back().rfind("undone 20", 0), 0u);

    // Once is enough.
    const RunResult again = board.run({"--undo"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("USERS.TLJ: that run was undone already"), std::string::npos) << again.err;
    EXPECT_TRUE(board.users() == before);
}

// The run's summary counts the rules' moves (a cascade's two), the
// undo's counts callers: each caller moved is put back once, to the level
// it had before the run.
TEST(Undo, ItsSummaryCountsCallersPutBack) {
    Board board;
    set_up_bad_night(board, 10);  // five at 20 moved once, three at 30 twice, two at 99
    const RunResult adjust = board.run({"/ADJUST"});
    ASSERT_EQ(adjust.status, 0) << adjust.err;
    EXPECT_EQ(lines_of(adjust.out).back(), "Done: 10 callers, 11 moves down, 0 moves up, 0 left alone");
    const RunResult undo = board.run({"/UNDO"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(caller_lines(undo.out).size(), 8u + 1) << "a line each, and the summary";
    EXPECT_EQ(lines_of(undo.out).back(), "Undone: 8 callers put back, 0 left alone");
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
    EXPECT_EQ(lines_of(undo.out).back(), "Undone: 39 callers put back, 1 left alone");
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
    EXPECT_NE(r.err.find("it is the journal of " + as_shown_path(std::filesystem::canonical(first.path("USERS")).string())),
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
        // folder, not the board's folder. Root may write any folder: it
        // gives the two to another user and runs as that one; an ordinary
        // user owns them already and takes the folder's write bit away.
        ProcessOptions options;
        if (::geteuid() == 0) {
            ASSERT_EQ(::chmod(board.dir.path().c_str(), 0755), 0);
            ASSERT_EQ(::chown(board.path("USERS").c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chown(board.path("RPT").c_str(), 65534, 65534), 0);
            options.program = "setpriv";
            options.args = {"--reuid=65534", "--regid=65534", "--clear-groups", tallyman_program()};
        } else {
            ASSERT_EQ(::chmod(board.dir.path().c_str(), 0555), 0);
        }
        options.args.insert(options.args.end(), {"TALLY.CFG", "/ADJUST"});
        options.working_dir = board.dir.path();
        const RunResult r = run_process(options);
        ::chmod(board.dir.path().c_str(), 0700);  // the folder's own again, to be removed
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

// ---------------------------------------------------------------------------
// What /UNDO takes for the journal, and what it checks before the first
// level: a refusal is one line, names the journal once, says why, and
// leaves the users file and the journal as they were.

std::string journal_path(const Board& board) {
    return std::filesystem::canonical(board.dir.path()).string() + "/USERS.TLJ";
}

// The journal's path as the Windows build under Wine names it: Z:\tmp\...
std::string wine_path(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
}

// err is the one line of a refusal of the board's journal: its path once,
// as either build names it, then the reason.
::testing::AssertionResult is_refusal(const Board& board, const std::string& err, const std::string& reason) {
    for (const std::string& path : {journal_path(board), wine_path(journal_path(board))})
        if (err == "Cannot Open/Read " + path + ": " + reason + "\n") return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not the refusal \"" << reason << "\" of " << journal_path(board)
                                         << ": " << err;
}

// The first n lines of text, each with its line end.
std::string first_lines(const std::string& text, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < n && at != std::string::npos; ++i) at = text.find('\n', at) + 1;
    return text.substr(0, at);
}

TEST(Undo, AHostileJournalIsRefusedWithItsLineBeforeAnyLevel) {
    Board board;
    set_up_bad_night(board, 10);  // 4000 bytes: records 0 to 9
    ASSERT_EQ(board.run({"/ADJUST"}).status, 0);
    const std::string adjusted = board.users();
    const std::string journal = read_file(board.path("USERS.TLJ"));
    const std::string header = first_lines(journal, 4);
    // The run's moves, line 5 on: 0 3 6 up to 50, 1 2 5 7 8 down to 10.
    const std::string moves = journal.substr(header.size(), journal.find("end ") - header.size());
    ASSERT_EQ(std::count(moves.begin(), moves.end(), '\n'), 8);
    const std::string first_moves = first_lines(moves, 4);
    const std::string last_moves = moves.substr(first_moves.size());
    const std::string end = "end 8 moves written, 0 left alone\n";
    const std::string long_line = "5 20 10 " + std::string(9000, 'N') + "\n";
    struct Case {
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {header + moves + "10 20 10 CALLER 10\n" + end,
         "line 13: record 10 is past the 10 records the users file had at the run"},
        // 46116860184273880 x 400 wraps past 2^64 to byte 384: a byte of
        // record 0 or 1, had the number not been bounded.
        {header + "46116860184273880 20 10 CALLER 1\n" + moves + end,
         "line 5: record 46116860184273880 is past the 10 records the users file had at the run"},
        {header + "46116860184273881 30 50 CALLER 0\n" + moves + end,
         "line 5: record 46116860184273881 is past the 10 records the users file had at the run"},
        {header + long_line + moves + end, "line 5: longer than 8192 bytes"},  // in the first piece read
        {header + first_moves + long_line + last_moves + end, "line 9: longer than 8192 bytes"},
        {header + moves + end + std::string(9000, 'u') + "\n", "line 14: longer than 8192 bytes"},
        {header + moves + std::string(9000, '5'), "line 13: longer than 8192 bytes"},  // a cut last line
        {header + first_moves + "left alone x\n" + last_moves + end,
         "line 9: a left alone line does not end in a record number"},
        {header + first_moves + "1 -1 10 CALLER 1\n" + last_moves + end,
         "line 9: a move's old level is not a level from 0 to 255"},
        {header + first_moves + "1 20 256 CALLER 1\n" + last_moves + end,
         "line 9: a move's new level is not a level from 0 to 255"},
        {"TALLY JOURNAL 1\nusers 4k" + header.substr(header.find(' ', 17)) + moves + end,
         "line 2: not the users file's size and path"},
    };
    for (const Case& c : cases) {
        write_file(board.path("USERS"), adjusted);
        write_file(board.path("USERS.TLJ"), c.text);
        const RunResult r = board.run({"/UNDO"});
        EXPECT_EQ(r.status, 1) << c.reason;
        EXPECT_TRUE(is_refusal(board, r.err, c.reason));
        EXPECT_EQ(r.out, "") << "refused before the screen: " << c.reason;
        EXPECT_TRUE(same_bytes(board.users(), adjusted)) << c.reason;
        EXPECT_TRUE(read_file(board.path("USERS.TLJ")) == c.text) << "not marked: " << c.reason;
    }
    // The run's own journal still undoes.
    write_file(board.path("USERS.TLJ"), journal);
    EXPECT_EQ(board.run({"/UNDO"}).status, 0);
}

// Each case of what lies at the journal's name, made there in turn: /UNDO
// is refused with the reason before any level, and the run's journal
// (moved out of the board, where a link could lead to it) is not marked.
struct AtTheJournalsName {
    const char* what;
    std::function<void(const Board&, const std::string& journal, const std::string& elsewhere)> make;
    std::string reason;
};

void refused_at_the_journals_name(const std::vector<AtTheJournalsName>& cases) {
    Board board;
    set_up_bad_night(board, 10);
    ASSERT_EQ(board.run({"/ADJUST"}).status, 0);
    const std::string adjusted = board.users();
    const std::string journal = board.path("USERS.TLJ");
    // The run's own journal, moved out of the board: reached through a
    // link it would be a valid one.
    TempDir elsewhere;
    const std::string moved = elsewhere.file("USERS.TLJ");
    ASSERT_EQ(::rename(journal.c_str(), moved.c_str()), 0);
    const std::string moved_text = read_file(moved);
    const std::string report = board.report();
    ASSERT_FALSE(report.empty());
    const std::string ratio_config = read_file(board.path("TALLY.CFG"));
    const std::string board_config = read_file(board.path("PCBOARD.DAT"));

    for (const AtTheJournalsName& c : cases) {
        write_file(board.path("USERS"), adjusted);
        c.make(board, journal, moved);
        ProcessOptions options;
        options.args = {"TALLY.CFG", "/UNDO"};
        options.working_dir = board.dir.path();
        options.deadline_ms = 30000;  // a FIFO opened to be read would wait for a writer for ever
        const RunResult r = run_process(options);
        EXPECT_FALSE(r.timed_out) << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
        const std::string kJournal = "{journal}";
        if (const std::size_t at = c.reason.find(kJournal); at != std::string::npos) {
            // Refused by the run before the undo looks: the run's own file
            // is named, as the same file as the journal.
            bool named = false;
            for (const std::string& path : {journal_path(board), wine_path(journal_path(board))}) {
                std::string reason = c.reason;
                reason.replace(at, kJournal.size(), path + "");
                reason += "\n";
                named = named || (r.err.size() > reason.size() &&
                                  r.err.compare(r.err.size() - reason.size(), reason.size(), reason) == 0);
            }
            EXPECT_EQ(r.err.rfind("Cannot Open/Read ", 0), 0u) << r.err;
            EXPECT_TRUE(named) << c.what << ": " << r.err;
        } else {
            EXPECT_TRUE(is_refusal(board, r.err, c.reason)) << c.what;
        }
        EXPECT_TRUE(same_bytes(board.users(), adjusted)) << c.what;
        EXPECT_EQ(read_file(moved), moved_text) << c.what;
        EXPECT_EQ(board.report(), report) << c.what;
        EXPECT_EQ(read_file(board.path("TALLY.CFG")), ratio_config) << c.what;
        EXPECT_EQ(read_file(board.path("PCBOARD.DAT")), board_config) << c.what;
        std::filesystem::remove(journal);
    }
}

TEST(Undo, ALinkAtTheJournalsNameIsRefusedAndNeverFollowed) {
    refused_at_the_journals_name({
        {"a link to a journal elsewhere",
         [](const Board&, const std::string& journal, const std::string& elsewhere) {
             ASSERT_EQ(::symlink(elsewhere.c_str(), journal.c_str()), 0);
         },
         "it is a symbolic link, and a journal is never read through one"},
        {"a dangling link",
         [](const Board& board, const std::string& journal, const std::string&) {
             ASSERT_EQ(::symlink(board.path("GONE").c_str(), journal.c_str()), 0);
         },
         "it is a symbolic link, and a journal is never read through one"},
    });
}

// A hard link to one of the run's files at the journal's name.
AtTheJournalsName linked_to(const char* name, std::string reason) {
    return {name,
            [name](const Board& board, const std::string& journal, const std::string&) {
                ASSERT_EQ(::link(board.path(name).c_str(), journal.c_str()), 0);
            },
            std::move(reason)};
}

TEST(Undo, OnlyARegularFileThatIsNoneOfTheRunsOwnIsTakenForTheJournal) {
    refused_at_the_journals_name({
        {"a folder", [](const Board&, const std::string& journal, const std::string&) { make_folder(journal); },
         "it is a folder"},
        {"a FIFO",
         [](const Board&, const std::string& journal, const std::string&) {
             ASSERT_EQ(::mkfifo(journal.c_str(), 0644), 0);
         },
         "it is not a regular file"},
        // The files the run reads are told from the journal's names by the
        // run itself, in every mode; the report only by the undo.
        linked_to("USERS", "the users file is the same file as {journal}, where this program keeps the journal of "
                           "this board's runs"),
        linked_to("TALLY.CFG", "the ratio configuration is the same file as {journal}, where this program keeps the "
                               "journal of this board's runs"),
        linked_to("PCBOARD.DAT", "the board configuration is the same file as {journal}, where this program keeps "
                                 "the journal of this board's runs"),
        linked_to("REPORT.TXT", "it is the report"),
    });
}

// A killed run's last line may be cut short: it is no move, the moves
// before it are put back, and the mark makes a line of its own that says
// which line was cut, so that the journal stays one a check takes.
TEST(Undo, AJournalCutShortIsUndoneAndMarkedOnce) {
    Board board;
    set_up_bad_night(board, 10);
    const std::string before = board.users();
    ASSERT_EQ(board.run({"/ADJUST"}).status, 0);
    const std::string journal = read_file(board.path("USERS.TLJ"));
    // Record 8's line cut in its name, no end line: the write never
    // finished, so its level was never written.
    const std::size_t cut = journal.find("8 20 10 CALLER 8\n");
    ASSERT_NE(cut, std::string::npos);
    const std::string text = journal.substr(0, cut) + "8 20 10 CALL";
    write_file(board.path("USERS.TLJ"), text);
    std::string users = board.users();
    users[8 * 400 + kLevel] = 20;  // as the killed run left it
    write_file(board.path("USERS"), users);

    const RunResult undo = board.run({"/UNDO"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(undo.err, "");
    EXPECT_TRUE(same_bytes(board.users(), before));
    EXPECT_EQ(lines_of(undo.out).back(), "Undone: 7 callers put back, 0 left alone");
    const std::string marked = read_file(board.path("USERS.TLJ"));
    ASSERT_EQ(marked.substr(0, text.size() + 1), text + "\n");
    const std::vector<std::string> lines = lines_of(marked);
    EXPECT_EQ(lines.back().substr(lines.back().find(" 7 restored")), " 7 restored, 0 left alone, line 12 cut short");

    const RunResult again = board.run({"/UNDO"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("USERS.TLJ: that run was undone already"), std::string::npos) << again.err;
    EXPECT_EQ(read_file(board.path("USERS.TLJ")), marked);
}

TEST(Undo, ALevelAlreadyBackIsToldFromOneChangedSince) {
    Board board;
    set_up_bad_night(board, 10);
    const std::string before = board.users();
    ASSERT_EQ(board.run({"/ADJUST"}).status, 0);
    node_sets_level(board.path("USERS"), 1, 20);  // the sysop put caller 1 back by hand
    node_sets_level(board.path("USERS"), 2, 77);  // and raised caller 2
    const RunResult undo = board.run({"/UNDO"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    const std::vector<std::string> log = caller_lines(undo.out);
    EXPECT_NE(std::find(log.begin(), log.end(), shown("CALLER 1") + "Left Alone (Level Already Back)"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), shown("CALLER 2") + "Left Alone (Changed Since The Run)"), log.end());
    EXPECT_EQ(undo.err,
              "not undone, level changed since the run: CALLER 2\n"
              "not undone, level already back at 20: CALLER 1\n");
    std::string expected = before;
    expected[2 * 400 + kLevel] = 77;
    EXPECT_TRUE(same_bytes(board.users(), expected));
    // The mark counts what was written.
    EXPECT_EQ(lines_of(undo.out).back(), "Undone: 6 callers put back, 2 left alone");
    const std::string mark = lines_of(read_file(board.path("USERS.TLJ"))).back();
    EXPECT_EQ(mark.substr(mark.find(" 6 restored")), " 6 restored, 2 left alone");
}

// Stopped while it waits for a node's record, /UNDO ends as a run does:
// 128 + the signal, "Stopped after", the journal not marked; run again,
// it puts back the rest, and the mark counts what that run wrote.
TEST(Undo, StoppedByASignalEndsWith128PlusItAndLeavesTheJournalUnmarked) {
    Board board;
    set_up_bad_night(board, 50);
    const std::string before = board.users();
    ASSERT_EQ(board.run({"/ADJUST"}).status, 0);
    const std::string adjusted = board.users();
    const std::string journal = read_file(board.path("USERS.TLJ"));
    // The journal's first move, the undo's last: the one stop that
    // leaves no move after it to see the signal.
    constexpr std::size_t kHeld = 0;
    ASSERT_NE(journal.find("\n0 30 50 CALLER 0\n"), std::string::npos);
    RecordLock node(board.path("USERS"), kHeld);
    ProcessOptions options;
    options.args = {"TALLY.CFG", "/UNDO"};
    options.working_dir = board.dir.path();
    Child run = start_process(options);
    ASSERT_TRUE(soon([&] { return pauses(run.pid); })) << "the undo never waited for the node";
    ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
    const RunResult r = finish_process(run);
    ASSERT_EQ(r.signal, 0) << "ended by the signal itself";
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_EQ(read_file(board.path("USERS.TLJ")), journal) << "a stopped undo is not marked";
    // Every move after the held one in the journal is back, the rest not.
    std::string expected = adjusted;
    std::size_t restored = 0;
    for (std::size_t record = kHeld + 1; record < 50; ++record) {
        if (expected[record * 400 + kLevel] == before[record * 400 + kLevel]) continue;
        expected[record * 400 + kLevel] = before[record * 400 + kLevel];
        ++restored;
    }
    EXPECT_TRUE(same_bytes(board.users(), expected));
    EXPECT_EQ(lines_of(r.out).back(), "Stopped after " + std::to_string(restored) + " callers put back, 1 left alone");
    EXPECT_NE(r.err.find("not undone, the run was stopped during the wait: CALLER 0"), std::string::npos) << r.err;

    node.release();
    const RunResult rest = board.run({"/UNDO"});
    EXPECT_EQ(rest.status, 0) << rest.err;
    EXPECT_TRUE(same_bytes(board.users(), before));
    const std::string mark = lines_of(read_file(board.path("USERS.TLJ"))).back();
    const std::size_t moves = 40;  // the bad night moves 4 of every 5
    EXPECT_EQ(mark.substr(mark.find(' ', 7)), " " + std::to_string(moves - restored) + " restored, " +
                                                  std::to_string(restored) + " left alone");
}

}  // namespace
}  // namespace tally::test
