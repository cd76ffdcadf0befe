// The journal's file: its name beside the users file, its lines, the
// previous one kept, and reading its moves back last first whatever was
// cut short.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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
        const JournalPaths paths = journal_paths_for(c.users);
        EXPECT_EQ(paths.journal, c.journal) << c.users;
        EXPECT_EQ(paths.previous, c.previous) << c.users;
        // The new journal and the lock: the journal's name with N and K.
        std::string fresh = c.journal, lock = c.journal;
        fresh.back() = 'N';
        lock.back() = 'K';
        EXPECT_EQ(paths.fresh, fresh) << c.users;
        EXPECT_EQ(paths.lock, lock) << c.users;
    }
}

TEST(JournalEscape, EveryLineStaysOneLineAndComesBackExactly) {
    struct Case {
        std::string text;
        std::string written;
    };
    using namespace std::string_literals;
    // Control bytes, DEL and the backslash turn into \x and two capital hex digits; bytes from
    // 0x80 up stay as they are, since names are CP437 and not UTF-8. The backslash has to be
    // escaped too, or a name holding the text \x41 would come back as A. The s suffix keeps the
    // NUL inside its string, where a plain literal would end at it.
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
    // In turn: nothing after the backslash, no digits, one digit, a digit that is not hex, and a
    // letter other than x.
    for (const char* bad : {"\\", "\\x", "\\x4", "\\xG0", "\\y41"}) EXPECT_FALSE(journal_unescape(bad, out)) << bad;
}

// Names and paths are looked at eight bytes at a time: a byte to escape is
// found in every place of a text of any length (in its first word, in a
// whole word after it, in the last eight bytes taken again as a word), and
// a byte beside those (a blank, a tilde, 0x80, 0xFF, the brackets around
// the backslash) is written as it is.
TEST(JournalEscape, AByteIsEscapedOrNotWhereverItLiesInTheText) {
    auto escaped_byte_by_byte = [](const std::string& text) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string out;
        for (char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F || c == '\\') {
                out += "\\x";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            } else {
                out += c;
            }
        }
        return out;
    };
    const unsigned char bytes[] = {0x00, 0x0A, 0x1F, 0x7F, '\\', ' ', '~', '[', ']', 0x80, 0xE1, 0xFF};
    for (std::size_t length = 1; length <= 40; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (unsigned char byte : bytes) {
                std::string text(length, 'A');
                text[at] = static_cast<char>(byte);
                ASSERT_EQ(journal_escape(text), escaped_byte_by_byte(text))
                    << "length " << length << ", byte " << static_cast<int>(byte) << " at " << at;
            }
        }
    }
}

JournalHeader header_for(const std::string& users, std::uint64_t users_size = 4000) {
    return {users, users_size, "2026-12-22T03:00:01Z", "/pcb/TALLY.CFG"};
}

// The journal at path (USERS.TLJ) made as a run makes it: created under its
// fresh name, then installed.
bool open_journal(Journal& journal, const std::string& path, const JournalHeader& header, std::string& why) {
    const JournalPaths paths = journal_paths_for(path);
    return create_journal(journal, paths, header, why) && install_journal(journal, paths, why);
}

// The journal at path, opened and checked as /UNDO takes it.
void open_and_check(const std::string& path, JournalFile& file) {
    std::string why;
    ASSERT_TRUE(open_journal_to_undo(file, path, why)) << why;
    ASSERT_TRUE(check_journal(file, why)) << why;
}

// A move as visited, its name copied: the visit's lasts only as long as it.
struct VisitedMove {
    std::uint64_t record = 0;
    std::uint8_t old_level = 0;
    std::uint8_t new_level = 0;
    std::string name;
};

std::vector<VisitedMove> moves_last_first(JournalFile& file) {
    std::vector<VisitedMove> moves;
    std::string why;
    EXPECT_TRUE(visit_moves_last_first(
        file,
        [&](const JournalMove& move) {
            moves.push_back({move.record, move.old_level, move.new_level, std::string(move.name)});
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
    EXPECT_EQ(read_file(path), "TALLY JOURNAL 1\nusers 4000 " + journal_escape(dir.file("USERS")) +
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
    open_and_check(path, file);
    EXPECT_EQ(file.header().users_path, dir.file("USERS"));
    EXPECT_EQ(file.header().users_size, 4000u);
    EXPECT_EQ(file.header().config_path, "/pcb/TALLY.CFG");
    EXPECT_TRUE(file.ended());
    EXPECT_FALSE(file.cut());
    EXPECT_EQ(file.moves(), 3u);
    EXPECT_EQ(file.undone(), "");

    // Last first, without the one left alone.
    const std::vector<VisitedMove> moves = moves_last_first(file);
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0].record, 9u);
    EXPECT_EQ(moves[0].old_level, 255);
    EXPECT_EQ(moves[0].new_level, 0);
    EXPECT_EQ(moves[0].name, "");
    EXPECT_EQ(moves[1].record, 0u);
    EXPECT_EQ(moves[1].name, "JOHN DOE");

    // The mark goes through the same open, at the end that was checked.
    const std::string before = read_file(path);
    ASSERT_TRUE(append_undone(file, 2, 0, why)) << why;
    const std::string after = read_file(path);
    ASSERT_EQ(after.substr(0, before.size()), before);
    const std::string mark = after.substr(before.size());
    EXPECT_EQ(mark.rfind("undone 20", 0), 0u) << mark;
    EXPECT_EQ(mark.substr(mark.find(' ', 7)), " 2 restored, 0 left alone\n") << mark;
    JournalFile again;
    open_and_check(path, again);
    EXPECT_NE(again.undone(), "");
}

TEST(Journal, ManyMovesAcrossReadPiecesComeBackLastFirst) {
    TempDir dir;
    const std::string path = dir.file("USERS.TLJ");
    Journal journal;
    std::string why;
    constexpr std::uint64_t kMoves = 20000;  // some 500 KB: many pieces
    ASSERT_TRUE(open_journal(journal, path, header_for(dir.file("USERS"), kMoves * 400), why)) << why;
    for (std::uint64_t i = 0; i < kMoves; ++i) {
        journal_move(journal, {i, static_cast<std::uint8_t>(i % 255), 255, "CALLER " + std::to_string(i)});
        if (i % 1000 == 999) journal_left_alone(journal, i);
        if (i % 41 == 40) {
            ASSERT_TRUE(write_journal(journal));
        }
    }
    ASSERT_TRUE(close_journal(journal, kMoves - 20, 20));
    JournalFile file;
    open_and_check(path, file);
    EXPECT_EQ(file.moves(), kMoves);
    const std::vector<VisitedMove> moves = moves_last_first(file);
    ASSERT_EQ(moves.size(), kMoves - 20);
    std::uint64_t expected = kMoves;
    for (const VisitedMove& move : moves) {
        --expected;
        if (expected % 1000 == 999) --expected;
        ASSERT_EQ(move.record, expected);
        ASSERT_EQ(move.name, "CALLER " + std::to_string(expected));
    }
}

constexpr const char* kHeader =
    "TALLY JOURNAL 1\nusers 4000 /pcb/USERS\nstarted 2026-12-22T03:00:01Z\nconfig /pcb/TALLY.CFG\n";

TEST(Journal, AKilledRunsJournalUndoesWhatItListsAndNoCutLine) {
    TempDir dir;
    const std::string path = dir.file("USERS.TLJ");
    const std::string text = std::string(kHeader) + "3 60 50 A\n4 60 50 B\n5 60 50 JOHN DO";  // cut short
    write_file(path, text);
    JournalFile file;
    open_and_check(path, file);
    EXPECT_FALSE(file.ended());
    EXPECT_TRUE(file.cut());
    EXPECT_EQ(file.moves(), 2u);
    const std::vector<VisitedMove> moves = moves_last_first(file);
    ASSERT_EQ(moves.size(), 2u) << "a cut line is no move, though it reads as one";
    EXPECT_EQ(moves[0].record, 4u);
    EXPECT_EQ(moves[1].record, 3u);

    // Marked, the cut line becomes a line of its own, and the mark says
    // it was cut short: the journal is whole, and undone.
    std::string why;
    ASSERT_TRUE(append_undone(file, 2, 0, why)) << why;
    const std::string marked = read_file(path);
    ASSERT_EQ(marked.substr(0, text.size() + 1), text + "\n");
    EXPECT_NE(marked.find(" 2 restored, 0 left alone, line 7 cut short\n", text.size()), std::string::npos) << marked;
    JournalFile again;
    open_and_check(path, again);
    EXPECT_NE(again.undone(), "");
    EXPECT_FALSE(again.cut());

    // The same with a cut line that is no move at all.
    write_file(path, std::string(kHeader) + "3 60 50 A\n4 6");
    open_and_check(path, file);
    ASSERT_TRUE(append_undone(file, 1, 0, why)) << why;
    open_and_check(path, again);
    EXPECT_NE(again.undone(), "");

    // A mark that was cut short itself still says the run was undone.
    write_file(path, std::string(kHeader) + "3 60 50 A\nundone 2026-12-2");
    open_and_check(path, again);
    EXPECT_NE(again.undone(), "");
}

// What a run never writes is refused, with the number of the line that
// says so, before anything is put back.
TEST(Journal, WhatIsNoJournalIsRefusedWithItsLineAndReason) {
    TempDir dir;
    const std::string header = kHeader;
    const std::string end = "end 1 moves written, 0 left alone\n";
    const std::string long_name(kMaxJournalLine, 'N');
    // A 64 KiB read piece ends in the middle of line 5's name.
    const std::string across_pieces = header + "3 60 50 " + std::string(70000, 'X') + "\n";
    struct Case {
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {"", "line 1: missing: the journal ends inside its header"},
        {"TALLY JOURNAL 1\nusers 4000 /u\n", "line 3: missing: the journal ends inside its header"},
        {"TALLY JOURNAL 1\nusers 4000 /u\nstar", "line 3: the journal ends inside its header"},
        {"TALLY JOURNAL 2\nusers 1 /u\nstarted x\nconfig /c\n", "line 1: not \"TALLY JOURNAL 1\""},
        {"TALLY JOURNAL 1\nusers x /u\nstarted x\nconfig /c\n", "line 2: not the users file's size and path"},
        {"TALLY JOURNAL 1\nusers -400 /u\nstarted x\nconfig /c\n", "line 2: not the users file's size and path"},
        {"TALLY JOURNAL 1\nusers 99999999999999999999 /u\nstarted x\nconfig /c\n",
         "line 2: not the users file's size and path"},  // past 64 bits
        {"TALLY JOURNAL 1\nusers 4000 \nstarted x\nconfig /c\n", "line 2: not the users file's size and path"},
        {"TALLY JOURNAL 1\nusers 4000 /u\nbegun x\nconfig /c\n", "line 3: not the time the run started"},
        {"TALLY JOURNAL 1\nusers 4000 /u\nstarted x\nconfig /c\\q\n", "line 4: not the ratio configuration's path"},
        {header + "3 60 XX NAME\n", "line 5: a move's new level is not a level from 0 to 255"},
        {header + "3 60 256 NAME\n", "line 5: a move's new level is not a level from 0 to 255"},
        {header + "3 -1 50 NAME\n", "line 5: a move's old level is not a level from 0 to 255"},
        {header + "3 060 50 NAME\n", "line 5: a move's old level is not a level from 0 to 255"},
        {header + "3 60 50\n", "line 5: a move's new level is not a level from 0 to 255"},
        {header + "3 60 60 NAME\n", "line 5: a move to the level it came from"},
        {header + "3 60 50 BAD\\x4\n", "line 5: a caller's name is not written as the journal writes names"},
        {header + "3 60 50 " + std::string(26, 'N') + "\n", "line 5: a caller's name is longer than its 25 bytes"},
        // Records at and past the 10 the users file had at the run, and
        // the ones whose offset (record x 400) wraps past 2^64.
        {header + "10 60 50 NAME\n", "line 5: record 10 is past the 10 records the users file had at the run"},
        {header + "46116860184273880 60 50 NAME\n", "line 5: record 46116860184273880 is past the 10 records"},
        {header + "18446744073709551615 60 50 NAME\n", "line 5: record 18446744073709551615 is past"},
        {header + "18446744073709551616 60 50 NAME\n", "line 5: a move's record number is not a number"},
        {header + "1 60 50 A\n2 60 50 B\nleft alone\n3 60 50 C\n" + end,
         "line 7: a left alone line does not end in a record number"},
        {header + "1 60 50 A\nleft alone 1x\n2 60 50 B\n", "line 6: a left alone line does not end in a record number"},
        {header + "1 60 50 A\nleft alone 10\n", "line 6: record 10 is past the 10 records"},
        {header + "1 60 50 A\nrm -rf /\n2 60 50 B\n", "line 6: no journal line"},
        {header + "1 60 50 A\n\n2 60 50 B\n", "line 6: no journal line"},
        {header + "1 60 50 A\nend 1 moves written\n", "line 6: not \"end N moves written, N left alone\""},
        {header + end + "1 60 50 A\n", "line 6: a line after the end line"},
        {header + end + end, "line 6: a line after the end line"},
        {header + end + "undone 2026-12-22T09:12:44Z 1 restored, 0 left alone\n2 60 50 B\n",
         "line 7: a line after the undone line"},
        {header + "undone 2026-12-22T09:12:44Z 1 restored\n", "line 5: not \"undone TIME N restored, N left alone\""},
        // A mark may forgive only the line right before it.
        {header + "1 60 50 A\nundone 2026-12-22T09:12:44Z 1 restored, 0 left alone, line 4 cut short\n",
         "line 6: the line it says was cut short is not the one before it"},
        {header + "1 60 5X A\nundone 2026-12-22T09:12:44Z 1 restored, 0 left alone\n",
         "line 5: a move's new level is not a level from 0 to 255"},
        // Not the last line either: it has its line end.
        {header + "1 60 5X A\n", "line 5: a move's new level is not a level from 0 to 255"},
        // One limit for every line, wherever it lies: in the first piece
        // read, in the header, across two pieces, in the middle, at the end
        // and in a cut last line.
        {header + "3 60 50 " + std::string(9000, 'N') + "\n", "line 5: longer than 8192 bytes"},
        {"TALLY JOURNAL 1\nusers 4000 /" + long_name + "\nstarted x\nconfig /c\n", "line 2: longer than 8192 bytes"},
        {across_pieces, "line 5: longer than 8192 bytes"},
        {header + "1 60 50 A\n" + std::string(kMaxJournalLine + 1, '7') + "\n2 60 50 B\n" + end,
         "line 6: longer than 8192 bytes"},
        {header + "1 60 50 A\n" + end + "undone " + long_name + "\n", "line 7: longer than 8192 bytes"},
        {header + "1 60 50 A\n" + std::string(kMaxJournalLine + 1, '7'), "line 6: longer than 8192 bytes"},
        // After the mark nothing more, not even a cut line.
        {header + "undone 2026-12-22T09:12:44Z 0 restored, 0 left alone\n3", "line 6: a line after the undone line"},
        {header + end + "3 60", "line 6: a line after the end line"},
    };
    for (const Case& c : cases) {
        write_file(dir.file("J"), c.text);
        JournalFile file;
        std::string why;
        ASSERT_TRUE(open_journal_to_undo(file, dir.file("J"), why)) << why;
        EXPECT_FALSE(check_journal(file, why)) << c.text.substr(0, 200);
        EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why << "\nfor: " << c.text.substr(0, 200);
    }
    // At the limit a line is still one.
    write_file(dir.file("J"), header + "1 60 50 A\nundone " + std::string(kMaxJournalLine - 40, 'T') +
                                  " 1 restored, 0 left alone\n");
    JournalFile file;
    open_and_check(dir.file("J"), file);
}

// Not on Windows: symbolic links, FIFOs and strerror's text (tests/windows/excluded.txt).
#ifndef _WIN32
TEST(Journal, OnlyARegularFileWhereTheJournalLiesIsOpened) {
    TempDir dir;
    write_file(dir.file("elsewhere"), std::string(kHeader) + "1 60 50 A\n");
    ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("nothing").c_str(), dir.file("dangling").c_str()), 0);
    make_folder(dir.file("folder"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);  // opened, it would block a reader
    struct Case {
        const char* name;
        const char* reason;
    };
    const Case cases[] = {
        {"link", "it is a symbolic link, and a journal is never read through one"},
        {"dangling", "it is a symbolic link, and a journal is never read through one"},
        {"folder", "it is a folder"},
        {"fifo", "it is not a regular file"},
        {"missing", "No such file or directory"},
    };
    for (const Case& c : cases) {
        JournalFile file;
        std::string why;
        EXPECT_FALSE(open_journal_to_undo(file, dir.file(c.name), why)) << c.name;
        EXPECT_EQ(why, c.reason) << c.name;
        EXPECT_FALSE(file.is_open());
    }
    EXPECT_EQ(read_file(dir.file("elsewhere")), std::string(kHeader) + "1 60 50 A\n");
}
#endif

// What is put back and what is marked is the file that was checked: a
// journal that changes in between stops the undo, and is not marked.
TEST(Journal, AJournalChangedAfterItsCheckIsNeitherUsedNorMarked) {
    TempDir dir;
    const std::string path = dir.file("USERS.TLJ");
    const std::string text = std::string(kHeader) + "1 60 50 A\n2 60 50 B\nend 2 moves written, 0 left alone\n";
    std::string why;
    {
        write_file(path, text);
        JournalFile file;
        open_and_check(path, file);
        write_file(dir.file("other"), "x");
        // Grown since: neither read nor marked.
        {
            std::ofstream grow(path, std::ios::binary | std::ios::app);
            grow << "3 60 50 C\n";
            ASSERT_TRUE(grow.flush());
        }
        int visits = 0;
        EXPECT_FALSE(visit_moves_last_first(file, [&](const JournalMove&) { return ++visits > 0; }, why));
        EXPECT_EQ(visits, 0);
        EXPECT_NE(why.find("changed since it was checked"), std::string::npos) << why;
        EXPECT_FALSE(append_undone(file, 0, 0, why));
        EXPECT_EQ(read_file(path), text + "3 60 50 C\n");
    }
    {
        // Rewritten in place, the same length: the line is checked again
        // as it is read, and the visit stops there.
        write_file(path, text);
        JournalFile file;
        open_and_check(path, file);
        {
            std::fstream edit(path, std::ios::binary | std::ios::in | std::ios::out);
            const auto header_size = static_cast<std::streamoff>(std::string(kHeader).size());
            edit.seekp(header_size) << '9';       // 1 -> 9: still a record
            edit.seekp(header_size + 10) << 'X';  // 2 -> X
            ASSERT_TRUE(edit.flush());
        }
        std::vector<std::uint64_t> visited;
        EXPECT_FALSE(visit_moves_last_first(
            file,
            [&](const JournalMove& move) {
                visited.push_back(move.record);
                return true;
            },
            why));
        EXPECT_TRUE(visited.empty());
        EXPECT_EQ(why, "the journal changed while it was undone: line 6: no move and no left alone line");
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

    // Not on Windows: a POSIX symbolic link (tests/windows/excluded.txt).
#ifndef _WIN32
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
#endif
}

// Not on Windows: permissions and another user (tests/windows/excluded.txt).
#ifndef _WIN32
// Root writes any folder: as root the journal is opened in a child that
// runs as an ordinary user (nobody), so that the refusal is the system's.
TEST(Journal, AFolderThatCannotBeWrittenIsRefusedWithItsReason) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    make_folder(dir.file("ro"));
    ASSERT_EQ(::chmod(dir.file("ro").c_str(), 0555), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(10);
        Journal journal;
        std::string why;
        if (open_journal(journal, dir.file("ro/USERS.TLJ"), header_for("/u"), why)) ::_exit(11);
        ::_exit(why.find(std::strerror(EACCES)) != std::string::npos ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(dir.file("ro").c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 10) << "could not become an ordinary user";
    EXPECT_NE(WEXITSTATUS(status), 11) << "the journal was opened in a folder the user may not write";
    EXPECT_NE(WEXITSTATUS(status), 12) << "the reason is not the system's";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("ro/USERS.TLJ")));
}
#endif

}  // namespace
}  // namespace tally::test
