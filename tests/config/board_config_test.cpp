#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "config/board_config.h"
#include "support/fixtures.h"

namespace tally {
namespace {

using test::TempDir;

// The users-file line of a board configuration written as text.
struct ReadResult {
    UsersLine result;
    std::string users_path;
    std::string why;
};

// Writes text over the same file name on each call, so the cases of a loop can share one folder:
// every read sees only the text of its own case.
ReadResult read_text(const TempDir& dir, const std::string& text) {
    const std::string path = dir.file("PCBOARD.DAT");
    test::write_file(path, text);
    ReadResult read{UsersLine::CANNOT_OPEN, "untouched", "untouched"};
    read.result = read_users_line(path, read.users_path, read.why);
    return read;
}

// Expected outcome for a file of so many lines. In each row just one of the two strings changes:
// the path when the line is found, the reason when the file is too short.
struct LineCountCase {
    int lines;
    UsersLine result;
    std::string users_path;
    std::string why;
};

TEST(ReadUsersLine, TakesLine29) {
    TempDir dir;
    // The edge lies between 28 and 29 lines. A file of 0 lines still opens, so it counts as too
    // short and not as one that cannot be opened, and the row with 1 line pins the singular "line"
    // in the message.
    const std::vector<LineCountCase> cases = {
        {0, UsersLine::TOO_FEW_LINES, "untouched", "only 0 lines, and line 29 names the users file"},
        {1, UsersLine::TOO_FEW_LINES, "untouched", "only 1 line, and line 29 names the users file"},
        {2, UsersLine::TOO_FEW_LINES, "untouched", "only 2 lines, and line 29 names the users file"},
        {20, UsersLine::TOO_FEW_LINES, "untouched", "only 20 lines, and line 29 names the users file"},
        {28, UsersLine::TOO_FEW_LINES, "untouched", "only 28 lines, and line 29 names the users file"},
        {29, UsersLine::FOUND, "C:\\PCB\\MAIN\\USERS", "untouched"},
        {30, UsersLine::FOUND, "C:\\PCB\\MAIN\\USERS", "untouched"},
        {40, UsersLine::FOUND, "C:\\PCB\\MAIN\\USERS", "untouched"},
    };
    for (const LineCountCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " lines");
        ReadResult read = read_text(dir, test::board_config_text("C:\\PCB\\MAIN\\USERS", c.lines));
        EXPECT_EQ(read.result, c.result);
        EXPECT_EQ(read.users_path, c.users_path);
        EXPECT_EQ(read.why, c.why);
    }
}

struct UsersLineCase {
    const char* name;
    std::string text;  // the whole file
    std::string users_path;
};

std::string lines_before_29(const std::string& line_end = "\r\n") {
    std::string text;
    for (int n = 1; n < 29; ++n) text += "line " + std::to_string(n) + line_end;
    return text;
}

// The line is kept exactly as read: no upper-casing, no trimming, only its
// line end goes.
TEST(ReadUsersLine, KeepsTheLineAsRead) {
    TempDir dir;
    // One line end goes and nothing else: "/bbs/users\r\r\n" loses the LF and the CR next to it,
    // which leaves "/bbs/users\r". A last line without LF still loses one CR.
    const std::vector<UsersLineCase> cases = {
        {"lower case kept", lines_before_29() + "c:\\pcb\\main\\users\r\nrest\r\n", "c:\\pcb\\main\\users"},
        {"trailing blanks kept", lines_before_29() + "/bbs/Users  \r\n", "/bbs/Users  "},
        {"leading blanks kept", lines_before_29() + "  /bbs/users\r\n", "  /bbs/users"},
        {"LF only keeps the last character", lines_before_29("\n") + "/bbs/users\nrest\n", "/bbs/users"},
        {"last line without line end", lines_before_29() + "/bbs/users", "/bbs/users"},
        {"last line ending in a lone CR", lines_before_29() + "/bbs/users\r", "/bbs/users"},
        {"a lone CR before the line end is the only one removed", lines_before_29() + "/bbs/users\r\r\n",
         "/bbs/users\r"},
        {"an empty line 29", lines_before_29() + "\r\nrest\r\n", ""},
        {"high bytes kept", lines_before_29() + "/bbs/\x84sers\r\n", "/bbs/\x84sers"},
    };
    for (const UsersLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult read = read_text(dir, c.text);
        EXPECT_EQ(read.result, UsersLine::FOUND);
        EXPECT_EQ(read.users_path, c.users_path);
    }
}

// A long line counts as one line: the users file stays on line 29.
TEST(ReadUsersLine, LongLinesCountAsOneLine) {
    TempDir dir;
    // 4096 is the longest line accepted; the next test has 4097 refused.
    for (std::size_t length : {78u, 79u, 200u, 4095u, 4096u}) {
        SCOPED_TRACE("length " + std::to_string(length));
        std::string text;
        for (int n = 1; n < 29; ++n) text += (n == 5 ? std::string(length, 'x') : "line " + std::to_string(n)) + "\r\n";
        // "/bbs/" is 5 bytes, so the whole path has exactly the wanted length: for 4096 it is 5 +
        // 4091 bytes. A length below 5 would wrap the unsigned subtraction.
        const std::string long_users = "/bbs/" + std::string(length - 5, 'u');
        ReadResult read = read_text(dir, text + "/bbs/users\r\nline 30\r\n");
        EXPECT_EQ(read.result, UsersLine::FOUND);
        EXPECT_EQ(read.users_path, "/bbs/users");
        read = read_text(dir, text + long_users + "\r\n");
        EXPECT_EQ(read.result, UsersLine::FOUND);
        EXPECT_EQ(read.users_path, long_users);
    }
}

// Rows that expect a refusal leave users_path at its default, since the check then looks for the
// "untouched" marker instead.
struct LimitCase {
    const char* name;
    std::string text;
    UsersLine result;
    std::string why;  // with PATH for the file's path
    std::string users_path = "/bbs/users";
};

// Replaces the first PATH only. A text without it, such as "untouched", comes back as it was, so
// every row can go through here.
std::string with_path(std::string text, const std::string& path) {
    const std::size_t at = text.find("PATH");
    if (at != std::string::npos) text.replace(at, 4, path);
    return text;
}

// A line longer than 4096 bytes up to line 29 cannot be read; a long line
// after line 29 is never read, nor is the rest of a file of any size.
TEST(ReadUsersLine, RefusesAFileOverTheLimits) {
    TempDir dir;
    const std::string over(4097, 'x');
    std::string big_tail;
    while (big_tail.size() < 1024 * 1024) big_tail += "a line after the users file\r\n";
    const std::string before = lines_before_29();
    const std::vector<LimitCase> cases = {
        {"line 1", over + "\r\n" + before.substr(before.find('\n') + 1) + "/bbs/users\r\n", UsersLine::UNREADABLE,
         "line 1 of PATH is longer than 4096 bytes"},
        {"line 5 of a file too short", "1\r\n2\r\n3\r\n4\r\n" + over + "\r\n", UsersLine::UNREADABLE,
         "line 5 of PATH is longer than 4096 bytes"},
        {"line 29", before + over + "\r\n", UsersLine::UNREADABLE, "line 29 of PATH is longer than 4096 bytes"},
        {"line 29 ending the file", before + over, UsersLine::UNREADABLE, "line 29 of PATH is longer than 4096 bytes"},
        {"4096 bytes and CR LF on line 29", before + std::string(4096, 'u') + "\r\n", UsersLine::FOUND, "untouched",
         std::string(4096, 'u')},
        {"line 30", before + "/bbs/users\r\n" + over + "\r\n", UsersLine::FOUND, "untouched"},
        {"line 30 of 100000 bytes", before + "/bbs/users\n" + std::string(100000, 'y'), UsersLine::FOUND, "untouched"},
        {"1 MiB", (before + "/bbs/users\r\n" + big_tail).substr(0, 1024 * 1024), UsersLine::FOUND, "untouched"},
        {"1 MiB + 1", (before + "/bbs/users\r\n" + big_tail).substr(0, 1024 * 1024 + 1), UsersLine::FOUND, "untouched"},
        {"10 MiB on line 30", before + "/bbs/users\r\n" + std::string(10u << 20, 'y'), UsersLine::FOUND, "untouched"},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult read = read_text(dir, c.text);
        EXPECT_EQ(read.result, c.result);
        EXPECT_EQ(read.why, with_path(c.why, dir.file("PCBOARD.DAT")));
        EXPECT_EQ(read.users_path, c.result == UsersLine::FOUND ? c.users_path : "untouched");
    }
}

// Whatever follows line 29 makes no difference.
TEST(ReadUsersLine, IgnoresEverythingAfterLine29) {
    TempDir dir;
    std::string binary_tail;
    // 71 is odd, so any 256 steps in a row give each byte value once, NUL, CR and LF among them.
    // The first bytes are 3, 74 and 145.
    for (int i = 0; i < 10000; ++i) binary_tail += static_cast<char>((i * 71 + 3) % 256);
    ReadResult read = read_text(dir, lines_before_29() + "/bbs/users\r\n" + binary_tail);
    EXPECT_EQ(read.result, UsersLine::FOUND);
    EXPECT_EQ(read.users_path, "/bbs/users");
}

TEST(ReadUsersLine, CannotOpen) {
    TempDir dir;
    test::make_folder(dir.file("folder"));
    // Told apart as the report is: what is there, when it is no file.
    std::vector<std::pair<std::string, std::string>> cases = {
        {dir.file("missing"), ": No such file or directory"},
        {dir.file("folder"), " is a folder"},
        {"/dev/null", " is not a regular file"},
    };
#ifndef _WIN32
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so code that
    // opened it that way before looking at its type would hang. Without the ASSERT, a failed
    // mkfifo would look like a missing file.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    cases.emplace_back(dir.file("fifo"), " is not a regular file");
#endif
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path);
        std::string users_path = "untouched";
        std::string why;
        EXPECT_EQ(read_users_line(path, users_path, why), UsersLine::CANNOT_OPEN);
        EXPECT_EQ(users_path, "untouched");
        EXPECT_EQ(why, path + error);
    }
}

// ---------------------------------------------------------------- the users path

struct FindCase {
    const char* name;
    int lines;        // of the board configuration; -1: no such file
    bool found;
};

// A failure says why, with the path that was tried.
TEST(FindUsersPath, FailsWithAReason) {
    const std::vector<FindCase> cases = {
        {"no such file", -1, false},
        {"28 lines", 28, false},
        {"29 lines", 29, true},
        {"40 lines", 40, true},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that the case without a file cannot find one left by
        // another case.
        TempDir dir;
        const std::string found_path = dir.file("pcboard.dat");
        if (c.lines >= 0) test::write_file(found_path, test::board_config_text("/bbs/main/users  ", c.lines));
        RunConfig config;
        // Differs from found_path on purpose of the check below: the file is read from the path
        // passed in, and the configured path must stay as it was.
        config.board_config_path = "C:\\PCB\\PCBOARD.DAT";
        config.users_path = "before";
        std::string why;
        EXPECT_EQ(find_users_path(config, found_path, why), c.found);
        EXPECT_EQ(config.board_config_path, "C:\\PCB\\PCBOARD.DAT");
        if (c.found) {
            EXPECT_EQ(config.users_path, "/bbs/main/users  ");
            EXPECT_EQ(why, "");
        } else {
            EXPECT_EQ(config.users_path, "before");
            // Only the missing file has its full text compared; for the file of 28 lines it is
            // enough here that a reason is given.
            EXPECT_NE(why, "");
            if (c.lines < 0) {
                EXPECT_EQ(why, found_path + ": No such file or directory");
            }
        }
    }
}

}  // namespace
}  // namespace tally
