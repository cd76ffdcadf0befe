// The sample board generator, run as the sysop would run it.

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/golden.h"
#include "support/process.h"
#include "users/mbf.h"
#include "users/user_record.h"

namespace tally {
namespace {

// Writes a description of callers as text, runs the real mkusers on it as a child process, and
// checks its exit status, its complaints and the bytes of the users file it leaves. run_mkusers
// does the running and returns a ToolResult, whose status is -1 when a signal ended the tool, so
// that a crash is not taken for an exit status. expected_record builds the bytes to compare with,
// and a golden record checks the layout without it. Status 0 stands for success, 1 for a
// description or file that cannot be used, and 2 for a wrong command line.
struct ToolResult {
    int status = -1;
    std::string err;
};

// The temporary folder is also the working directory, so a relative name among the arguments, such
// as B below, stays inside it. No deadline is set: a tool that hangs holds up the test. What it
// writes to standard output is read but not handed on.
ToolResult run_mkusers(const test::TempDir& dir, const std::vector<std::string>& args) {
    test::ProcessOptions options;
    options.program = MKUSERS_PATH;
    options.args = args;
    options.working_dir = dir.path();
    const test::RunResult run = test::run_process(options);
    return {run.signal == 0 ? run.status : -1, run.err};
}

// A record as mkusers is to write it: the named fields, zeros elsewhere.
std::string expected_record(const std::string& name, std::uint8_t level, std::uint16_t uploads,
                            std::uint16_t downloads, double bytes_uploaded, double bytes_downloaded) {
    std::string bytes(kRecordSize, '\0');
    std::string padded = name;
    // Pads with spaces up to the field's size; a longer name would be cut here without notice, so
    // callers pass at most 25 characters.
    padded.resize(kNameSize, ' ');
    bytes.replace(kNameOffset, kNameSize, padded);
    bytes[kSecurityLevelOffset] = static_cast<char>(level);
    // Low byte first: 16 downloads are stored as 10 00.
    bytes[kUploadsOffset] = static_cast<char>(uploads & 0xFF);
    bytes[kUploadsOffset + 1] = static_cast<char>(uploads >> 8);
    bytes[kDownloadsOffset] = static_cast<char>(downloads & 0xFF);
    bytes[kDownloadsOffset + 1] = static_cast<char>(downloads >> 8);
    // This conversion comes from users/mbf.h, so the expected bytes are only as right as it is.
    // The golden record below holds them against literal ones.
    const MbfDouble up = mbf_from_double(bytes_uploaded);
    const MbfDouble down = mbf_from_double(bytes_downloaded);
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[kBytesUploadedOffset + i] = static_cast<char>(up.bytes[i]);
        bytes[kBytesDownloadedOffset + i] = static_cast<char>(down.bytes[i]);
    }
    return bytes;
}

TEST(Mkusers, WritesOneRecordPerCallerLineInOrder) {
    test::TempDir dir;
    // Nine lines give five records: comments, the empty line and the one of blanks are skipped.
    // The others try tabs around fields, a comment after the last field, a CR before the line
    // feed, a name that fills all 25 characters, CP437 letters, and both ends of the level and
    // counter ranges. Byte totals may be fractions, negative or written with an exponent, while
    // levels and counters may not.
    test::write_file(dir.file("users.txt"),
                     "# a test board\n"
                     "\n"
                     "JOHN SMITH | 20 | 4 | 16 | 3100000 | 11900000\n"
                     "   \t  \n"
                     "\tMARY JONES\t|10|0|65535|0|2147483648   # a trailing comment\n"
                     "ABCDEFGHIJKLMNOPQRSTUVWXY | 255 | 65535 | 0 | 65535.99 | -2.5\r\n"
                     "\x8e\x99 KLAUS | 0 | 1 | 2 | 1e6 | 0.75\n"
                     "    # an indented comment\n"
                     "LAST LINE | 5 | 3 | 3 | 1 | 1");  // no final line feed
    const ToolResult result = run_mkusers(dir, {dir.file("users.txt"), dir.file("USERS")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string expected = expected_record("JOHN SMITH", 20, 4, 16, 3100000, 11900000) +
                                 expected_record("MARY JONES", 10, 0, 65535, 0, 2147483648.0) +
                                 expected_record("ABCDEFGHIJKLMNOPQRSTUVWXY", 255, 65535, 0, 65535.99, -2.5) +
                                 expected_record("\x8e\x99 KLAUS", 0, 1, 2, 1e6, 0.75) +
                                 expected_record("LAST LINE", 5, 3, 3, 1, 1);
    const std::string written = test::read_file(dir.file("USERS"));
    // Must stop the test on a difference, as the loop below indexes both strings by the expected
    // size. The loop then names the place instead of printing binary data: with records of 400
    // bytes, i = 805 is record 2, byte 5.
    ASSERT_EQ(written.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(written[i], expected[i]) << "record " << i / kRecordSize << ", byte " << i % kRecordSize;

    // Reads the first record through UserRecord as well, so that the writer and the program's own
    // reader agree. name() keeps the padding, hence the 15 spaces after JOHN SMITH.
    UserRecord first;
    std::copy_n(written.begin(), kRecordSize, first.bytes.begin());
    EXPECT_EQ(first.name(), "JOHN SMITH               ");
    EXPECT_EQ(first.security_level(), 20);
    EXPECT_EQ(first.uploads(), 4);
    EXPECT_EQ(first.downloads(), 16);
    EXPECT_EQ(mbf_to_long(first.total_bytes_uploaded()), 3100000);
    EXPECT_EQ(mbf_to_long(first.total_bytes_downloaded()), 11900000);
}

// The golden record (support/golden.h) with zeros for its filler: literal
// bytes at literal offsets, whatever the constants of user_record.h say.
TEST(Mkusers, WritesTheGoldenRecordByteForByte) {
    test::TempDir dir;
    test::write_file(dir.file("users.txt"), "SAMPLE CALLER | 20 | 10 | 45 | 1048576 | 5242880\n");
    const ToolResult result = run_mkusers(dir, {dir.file("users.txt"), dir.file("USERS")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(test::read_file(dir.file("USERS")), test::golden_record('\0'));
}

TEST(Mkusers, ADescriptionWithoutCallersGivesAnEmptyUsersFile) {
    test::TempDir dir;
    test::write_file(dir.file("users.txt"), "# nobody yet\n\n");
    // With an older file in place, an empty result shows that the tool cut it to nothing and did
    // not just skip writing for want of callers.
    test::write_file(dir.file("USERS"), "old contents");
    const ToolResult result = run_mkusers(dir, {dir.file("users.txt"), dir.file("USERS")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(test::read_file(dir.file("USERS")), "");
}

TEST(Mkusers, AMalformedLineIsNamedAndNothingIsWritten) {
    struct Case {
        const char* line;
        const char* complaint;
    };
    // The complaint is the part of the message that tells the cases apart: the number of fields,
    // the length of the name, the value refused or the field it stood in. 256 and 65536 are one
    // past their ranges, 2O ends in a letter, and inf and nan are refused although C's number
    // parsing accepts them.
    const Case cases[] = {
        {"JOHN SMITH | 20 | 4 | 16 | 3100000", "found 5"},
        {"JOHN SMITH | 20 | 4 | 16 | 3100000 | 1 | 2", "found 7"},
        {"JOHN SMITH 20 4 16 3100000 11900000", "found 1"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ | 20 | 4 | 16 | 0 | 0", "not 26"},
        {" | 20 | 4 | 16 | 0 | 0", "not 0"},
        {"JOHN SMITH | 256 | 4 | 16 | 0 | 0", "'256'"},
        {"JOHN SMITH | -1 | 4 | 16 | 0 | 0", "'-1'"},
        {"JOHN SMITH | 2O | 4 | 16 | 0 | 0", "'2O'"},
        {"JOHN SMITH |  | 4 | 16 | 0 | 0", "security level"},
        {"JOHN SMITH | 20 | 65536 | 16 | 0 | 0", "uploads"},
        {"JOHN SMITH | 20 | 4 | 4.5 | 0 | 0", "downloads"},
        {"JOHN SMITH | 20 | 4 | 16 | 12abc | 0", "'12abc'"},
        {"JOHN SMITH | 20 | 4 | 16 | 0 | inf", "bytes downloaded"},
        {"JOHN SMITH | 20 | 4 | 16 | nan | 0", "bytes uploaded"},
        {"JOHN SMITH | 20 | 4 | 16 | 1 000 | 0", "'1 000'"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const std::string description = dir.file("users.txt");
        // The bad line is the third, and the comment before it counts, hence ":3:" below. A good
        // caller on either side shows that valid lines are not written when another one fails.
        test::write_file(description, std::string("GOOD CALLER | 20 | 1 | 1 | 0 | 0\n# comment\n") + c.line +
                                          "\nLATER CALLER | 20 | 1 | 1 | 0 | 0\n");
        test::write_file(dir.file("USERS"), "old contents");
        const ToolResult result = run_mkusers(dir, {description, dir.file("USERS")});
        EXPECT_EQ(result.status, 1) << c.line;
        EXPECT_NE(result.err.find(description + ":3:"), std::string::npos) << c.line << "\n" << result.err;
        EXPECT_NE(result.err.find(c.complaint), std::string::npos) << c.line << "\n" << result.err;
        // Holds only if the whole description is checked before the users file is opened for
        // writing, since opening it would already cut the old contents.
        EXPECT_EQ(test::read_file(dir.file("USERS")), "old contents") << c.line;
    }
}

TEST(Mkusers, FilesThatCannotBeUsedAndAWrongCommandLineFail) {
    test::TempDir dir;
    ToolResult result = run_mkusers(dir, {dir.file("missing.txt"), dir.file("USERS")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("cannot read " + dir.file("missing.txt")), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("USERS")));

    test::write_file(dir.file("users.txt"), "JOHN SMITH | 20 | 4 | 16 | 0 | 0\n");
    // The description is good this time, so the failure comes from the output: its folder is
    // missing and is not created.
    result = run_mkusers(dir, {dir.file("users.txt"), dir.file("no-such-folder/USERS")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("cannot write"), std::string::npos) << result.err;

    // No argument, one and three, where the tool takes exactly two. The first list spells out its
    // type because the compiler cannot deduce one from the bare braces after it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {dir.file("users.txt")}, {dir.file("users.txt"), dir.file("A"), "B"}}) {
        result = run_mkusers(dir, args);
        EXPECT_EQ(result.status, 2) << args.size() << " arguments";
        EXPECT_NE(result.err.find("usage: mkusers"), std::string::npos) << result.err;
    }
    // The run with three arguments named A as its output, so the count has to be checked before
    // any file is created.
    EXPECT_FALSE(std::filesystem::exists(dir.file("A")));
}

TEST(Mkusers, TheSampleBoardHoldsADozenCallersWithTheSysopFirst) {
    test::TempDir dir;
    const ToolResult result = run_mkusers(dir, {SAMPLE_USERS_PATH, dir.file("USERS")});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string written = test::read_file(dir.file("USERS"));
    // Guards the copies below, which would read past the end of a shorter file. Adding a caller to
    // the sample board means changing this 12 and the loop's.
    ASSERT_EQ(written.size(), 12 * kRecordSize);
    for (std::size_t k = 0; k < 12; ++k) {
        UserRecord record;
        std::copy_n(written.begin() + static_cast<std::ptrdiff_t>(k * kRecordSize), kRecordSize,
                    record.bytes.begin());
        // The cast matters for CP437 letters: where char is signed they are negative, and islower
        // is undefined for such values.
        for (char c : record.name())
            EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << "record " << k << ": " << record.name();
        // Record 0 is the sysop's and its level is fixed here; the levels of the other callers may
        // change freely.
        if (k == 0) {
            EXPECT_EQ(record.security_level(), 110);
        }
    }
}

}  // namespace
}  // namespace tally
