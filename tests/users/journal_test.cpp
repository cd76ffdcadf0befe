// The journal's file: its name beside the users file, its lines, the
// previous one kept, and reading its moves back last first whatever was
// cut short.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/fixtures.h"
#include "users/journal.h"

namespace tally::test {
namespace {

TEST(JournalPath, NamedAfterTheUsersFile) {
    struct Case {
        const char* users;
        const char* journal;
        const char* previous;
    };
    const Case cases[] = {
        {"/pcb/MAIN/USERS", "/pcb/MAIN/USERS.TLJ", "/pcb/MAIN/USERS.TL1"},
        {"/pcb/MAIN/USERS.DAT", "/pcb/MAIN/USERS.TLJ", "/pcb/MAIN/USERS.TL1"},
        {"/pcb/MAIN.V2/USERS", "/pcb/MAIN.V2/USERS.TLJ", "/pcb/MAIN.V2/USERS.TL1"},  // a dot of a folder
        {"USERS.OLD.DAT", "USERS.OLD.TLJ", "USERS.OLD.TL1"},
        {"/pcb/.USERS", "/pcb/.USERS.TLJ", "/pcb/.USERS.TL1"},  // a leading dot is no extension
    };
    for (const Case& c : cases) {
        EXPECT_EQ(journal_path_for(c.users), c.journal) << c.users;
        EXPECT_EQ(previous_journal_path_for(c.users), c.previous) << c.users;
    }
}

TEST(JournalEscape, EveryLineStaysOneLineAndComesBackExactly) {
    struct Case {
        std::string text;
        std::string written;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"JOHN DOE", "JOHN DOE"},
        {"CR\rLF\n", "CR\\x0DLF\\x0A"},
        {"NUL\0X"s, "NUL\\x00X"},
        {"BACK\\SLASH", "BACK\\x5CSLASH"},
        {"DEL\x7F", "DEL\\x7F"},
        {"\x80\xE1\xFF CP437", "\x80\xE1\xFF CP437"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(journal_escape(c.text), c.written);
        std::string back;
        ASSERT_TRUE(journal_unescape(journal_escape(c.text), back));
        EXPECT_EQ(back, c.text);
    }
    std::string out;
    for (const char* bad : {"\\", "\\x", "\\x4", "\\xG0", "\\y41"}) EXPECT_FALSE(journal_unescape(bad, out)) << bad;
}

JournalHeader header_for(const std::string& users) {
    return {users, 4000, "2026-12-22T03:00:01Z", "/pcb/TALLY.CFG"};
}

// The journal at path (USERS.TLJ) made as a run makes it: created under its
// fresh name, then installed.
bool open_journal(Journal& journal, const std::string& path, const JournalHeader& header, std::string& why) {
    const JournalPaths paths = journal_paths_for(path);
    return create_journal(journal, paths, header, why) && install_journal(journal, paths, why);
}

std::vector<JournalMove> moves_last_first(const std::string& path) {
    std::vector<JournalMove> moves;
    std::string why;
    EXPECT_TRUE(visit_moves_last_first(
        path,
        [&](const JournalMove& move) {
            moves.push_back(move);
            return true;
        },
        why))
        << why;
    return moves;
}

TEST(Journal, WritesItsLinesAndReadsThemBack) {
    TempDir dir;
    const std::string path = dir.file("USERS.TLJ");
    Journal journal;
    std::string why;
    ASSERT_TRUE(open_journal(journal, path, header_for(dir.file("USERS")), why)) << why;
    // The header is on disk before the first move.
    EXPECT_EQ(read_file(path), "TALLY JOURNAL 1\nusers 4000 " + dir.file("USERS") +
                                   "\nstarted 2026-12-22T03:00:01Z\nconfig /pcb/TALLY.CFG\n");
    journal_move(journal, {0, 60, 50, "JOHN DOE"});
    journal_move(journal, {7, 50, 60, "CR\rIN NAME"});
    journal_move(journal, {9, 255, 0, ""});
    ASSERT_TRUE(write_journal(journal));
    journal_left_alone(journal, 7);
    ASSERT_TRUE(close_journal(journal, 2, 1));
    EXPECT_EQ(read_file(path).substr(read_file(path).find("config")),
              "config /pcb/TALLY.CFG\n0 60 50 JOHN DOE\n7 50 60 CR\\x0DIN NAME\n9 255 0 \nleft alone 7\n"
              "end 2 moves written, 1 left alone\n");

    JournalFile file;
    ASSERT_TRUE(read_journal(path, file, why)) << why;
    EXPECT_EQ(file.header.users_path, dir.file("USERS"));
    EXPECT_EQ(file.header.users_size, 4000u);
    EXPECT_EQ(file.header.config_path, "/pcb/TALLY.CFG");
    EXPECT_TRUE(file.ended);
    EXPECT_EQ(file.moves, 3u);
    EXPECT_EQ(file.undone, "");

    // Last first, without the one left alone.
    const std::vector<JournalMove> moves = moves_last_first(path);
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0].record, 9u);
    EXPECT_EQ(moves[0].old_level, 255);
    EXPECT_EQ(moves[0].new_level, 0);
    EXPECT_EQ(moves[0].name, "");
    EXPECT_EQ(moves[1].record, 0u);
    EXPECT_EQ(moves[1].name, "JOHN DOE");

    ASSERT_TRUE(append_undone(path, 2, 0, why)) << why;
    ASSERT_TRUE(read_journal(path, file, why)) << why;
    EXPECT_NE(file.undone, "");
}

TEST(Journal, ManyMovesAcrossReadPiecesComeBackLastFirst) {
    TempDir dir;
    const std::string path = dir.file("USERS.TLJ");
    Journal journal;
    std::string why;
    ASSERT_TRUE(open_journal(journal, path, header_for(dir.file("USERS")), why)) << why;
    constexpr std::uint64_t kMoves = 20000;  // some 500 KB: many pieces
    for (std::uint64_t i = 0; i < kMoves; ++i) {
        journal_move(journal, {i, static_cast<std::uint8_t>(i % 256), 7, "CALLER " + std::to_string(i)});
        if (i % 1000 == 999) journal_left_alone(journal, i);
        if (i % 41 == 40) {
            ASSERT_TRUE(write_journal(journal));
        }
    }
    ASSERT_TRUE(close_journal(journal, kMoves - 20, 20));
    const std::vector<JournalMove> moves = moves_last_first(path);
    ASSERT_EQ(moves.size(), kMoves - 20);
    std::uint64_t expected = kMoves;
    for (const JournalMove& move : moves) {
        --expected;
        if (expected % 1000 == 999) --expected;
        ASSERT_EQ(move.record, expected);
        ASSERT_EQ(move.name, "CALLER " + std::to_string(expected));
    }
}

TEST(Journal, AKilledRunsJournalUndoesWhatItListsAndNoCutLine) {
    TempDir dir;
    const std::string path = dir.file("USERS.TLJ");
    write_file(path, "TALLY JOURNAL 1\nusers 4000 /pcb/USERS\nstarted 2026-12-22T03:00:01Z\nconfig /pcb/TALLY.CFG\n"
                     "3 60 50 A\n4 60 50 B\n5 60 5");  // the last write was cut short
    JournalFile file;
    std::string why;
    ASSERT_TRUE(read_journal(path, file, why)) << why;
    EXPECT_FALSE(file.ended);
    EXPECT_EQ(file.moves, 2u);
    const std::vector<JournalMove> moves = moves_last_first(path);
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0].record, 4u);
    EXPECT_EQ(moves[1].record, 3u);
}

TEST(Journal, WhatIsNoJournalIsRefusedWithItsReason) {
    TempDir dir;
    struct Case {
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"", "it has no header"},
        {"TALLY JOURNAL 2\nusers 1 /u\nstarted x\nconfig /c\n", "its first line is not \"TALLY JOURNAL 1\""},
        {"TALLY JOURNAL 1\nusers x /u\nstarted x\nconfig /c\n", "line 2 does not name the users file"},
        {"TALLY JOURNAL 1\nusers 1 /u\nstarted x\nconfig /c\n3 60 XX NAME\n", "line 5 is not a move"},
        {"TALLY JOURNAL 1\nusers 1 /u\nstarted x\nconfig /c\n3 60 256 NAME\n", "line 5 is not a move"},
        {"TALLY JOURNAL 1\nusers 1 /u\nstarted x\nconfig /c\nrm -rf /\n", "line 5 is no journal line"},
    };
    for (const Case& c : cases) {
        write_file(dir.file("J"), c.text);
        JournalFile file;
        std::string why;
        EXPECT_FALSE(read_journal(dir.file("J"), file, why)) << c.text;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

TEST(Journal, ThePreviousOneIsKeptAndALinkThereIsNeverFollowed) {
    TempDir dir;
    const std::string path = dir.file("USERS.TLJ");
    std::string why;
    write_file(path, "last night\n");
    Journal journal;
    ASSERT_TRUE(open_journal(journal, path, header_for("/u"), why)) << why;
    ASSERT_TRUE(close_journal(journal, 0, 0));
    EXPECT_EQ(read_file(dir.file("USERS.TL1")), "last night\n");

    // A link put where the journal goes is moved aside as it is; what it
    // leads to is not written.
    write_file(dir.file("bulletin"), "keep me\n");
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("bulletin").c_str(), path.c_str()), 0);
    ASSERT_TRUE(open_journal(journal, path, header_for("/u"), why)) << why;
    ASSERT_TRUE(close_journal(journal, 0, 0));
    EXPECT_EQ(read_file(dir.file("bulletin")), "keep me\n");
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(Journal, AFolderThatCannotBeWrittenIsRefusedWithItsReason) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes any folder; the e2e test drops to another user";
    TempDir dir;
    make_folder(dir.file("ro"));
    ASSERT_EQ(::chmod(dir.file("ro").c_str(), 0555), 0);
    Journal journal;
    std::string why;
    EXPECT_FALSE(open_journal(journal, dir.file("ro/USERS.TLJ"), header_for("/u"), why));
    EXPECT_NE(why.find("Permission denied"), std::string::npos) << why;
    ::chmod(dir.file("ro").c_str(), 0755);
}

}  // namespace
}  // namespace tally::test
