/*
 * Tests the reading of a ratio configuration from the bottom up: decimal numbers, then single
 * lines, then the whole file through load_config. Bytes are written to a temporary folder, a
 * LineReader is opened on them, and lines are drawn until a read returns false; only then does
 * reader.failure tell the end of the file from a refusal. The loader tests compare the fields of a
 * RunConfig, or the whole of it, with values built by hand. On failure the loader must leave the
 * config as it was and give the reader's reason.
 */
#include "config/ratio_config.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/line_reader.h"
#include "support/fixtures.h"

namespace tally {
namespace {

using test::RuleLines;
using test::TempDir;

const std::vector<std::string> kColours = {"@X0F", "@X1E", "@x2d", "@X3C", "@X4B",
                                           "@X5A", "@X69", "@X78", "@X87", "@X96"};

// Writes text as a file and loads it; the load must succeed.
RunConfig load_text(const TempDir& dir, const std::string& text) {
    const std::string path = dir.file("TALLY.CFG");
    test::write_file(path, text);
    RunConfig config;
    std::string why;
    // ASSERT_TRUE returns without a value and so does not compile in a function that returns a
    // config. After a failed load the caller goes on with the config as it stands, and the reason
    // is printed here.
    EXPECT_TRUE(load_config(path, config, why)) << why;
    return config;
}

// Every line the reader gives for a file of bytes, and why it stopped
// early (empty when the file could be read to its end).
struct ReadResult {
    std::vector<std::string> lines;
    std::string failure;
};

// Draws lines until the first false, then asks once more: a finished reader must refuse again,
// empty the line and keep its reason. Each test that reads through here checks this as well.
ReadResult read_lines(const std::string& path) {
    LineReader reader;
    EXPECT_TRUE(open_line_reader(reader, path)) << reader.failure;
    ReadResult result;
    std::string line;
    while (read_config_line(reader, line)) result.lines.push_back(line);
    // Copied before the extra read, so that the comparison below notices a reason that the extra
    // read changed.
    result.failure = reader.failure;
    // The end of the file, or a refusal, stays what it is.
    EXPECT_FALSE(read_config_line(reader, line));
    EXPECT_EQ(line, "");
    EXPECT_EQ(reader.failure, result.failure);
    return result;
}

// For files that should be read to their end: a refusal already fails the test here, so callers
// compare only the lines.
std::vector<std::string> read_all_lines(const TempDir& dir, const std::string& bytes) {
    const std::string path = dir.file("lines.txt");
    test::write_file(path, bytes);
    ReadResult result = read_lines(path);
    EXPECT_EQ(result.failure, "");
    return result.lines;
}

// count bytes of letters, so that a misplaced byte shows.
std::string letters(std::size_t count) {
    std::string text;
    // The letters repeat after 26 bytes, so a byte lost or doubled shifts all that follow.
    // letters(4096) ends in N, as 4095 % 26 is 13, and letters(4097) ends in O.
    for (std::size_t i = 0; i < count; ++i) text += static_cast<char>('A' + i % 26);
    return text;
}

// The five lines of rule n; for n = 3 they are 3, 103, F, 4 and 30. The four numbers differ from
// each other for every n from 1 to 10, so fields stored in the wrong order show up.
RuleLines numbered_rule(int n) {
    return {std::to_string(n), std::to_string(100 + n), "F", std::to_string(n + 1), std::to_string(10 * n)};
}

// The rule that numbered_rule(n) must load as; the two have to be changed together. For n up to 10
// the largest level is 110 and the largest minimum 100, so no field wraps.
RatioRule numbered_rule_value(int n) {
    RatioRule rule;
    rule.good_level = static_cast<std::uint8_t>(n);
    rule.bad_level = static_cast<std::uint8_t>(100 + n);
    rule.kind = 'F';
    rule.limit = n + 1;
    rule.minimum = static_cast<std::int16_t>(10 * n);
    return rule;
}

// ---------------------------------------------------------------- numbers

struct NumberCase {
    // The same text is parsed in both widths. In each row value16 is the low 16 bits of value32,
    // as with 99999, which gives 34463.
    std::string text;
    std::uint16_t value16;
    std::uint32_t value32;
};

TEST(ParseDecimal, FollowsTheRulesOfTheRuleSection) {
    const std::string fifty_nines(50, '9');           // 10^50 - 1: -1 in both widths
    // 10^49 is 2^49 times 5^49, so 2^32 divides it and the low 32 bits are all zero. With 7 in the
    // last place those bits are 7. A parser that stopped at the largest value instead of wrapping
    // would fail on these.
    const std::string ten_to_49 = "1" + std::string(49, '0');  // a multiple of 2^32: 0
    const std::string ten_to_49_plus_7 = "1" + std::string(48, '0') + "7";
    // White space is skipped, then one sign may follow, then digits count up to the first other
    // character. In "+-7" and "- 7" no digit comes right after the sign, so the value is 0. Too
    // large a number wraps: 65536 gives 0 in 16 bits, and a minus sign turns the wrapped -1 of the
    // fifty nines into 1. The literal "\x1A" "7" is in two parts because the escape would
    // otherwise take the 7 as a hex digit.
    const std::vector<NumberCase> cases = {
        {"7", 7, 7},
        {"  7", 7, 7},
        {"+7", 7, 7},
        {"7abc", 7, 7},
        {"12 34", 12, 12},
        {"abc", 0, 0},
        {"256", 256, 256},
        {"300", 300, 300},
        {"-1", 0xFFFF, 0xFFFFFFFFu},
        {"-7", 0xFFF9, 0xFFFFFFF9u},
        {"65535", 0xFFFF, 65535},
        {"65536", 0, 65536},
        {"99999", 99999 - 65536, 99999},
        {"2147483648", 0, 0x80000000u},
        {"4294967295", 0xFFFF, 0xFFFFFFFFu},
        {"4294967296", 0, 0},
        {"4294967303", 7, 7},
        {fifty_nines, 0xFFFF, 0xFFFFFFFFu},
        {ten_to_49, 0, 0},
        {ten_to_49_plus_7, 7, 7},
        {"-" + fifty_nines, 1, 1},
        {"-", 0, 0},
        {"+", 0, 0},
        {"", 0, 0},
        {"+-7", 0, 0},
        {"- 7", 0, 0},
        {"\t\v7", 7, 7},
        {" \t\n\v\f\r42", 42, 42},
        {"\x1A" "7", 0, 0},  // the end-of-file mark is no white space
        {"007", 7, 7},
        {"-0", 0, 0},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        EXPECT_EQ(parse_decimal_16(c.text), c.value16);
        EXPECT_EQ(parse_decimal_32(c.text), c.value32);
    }
}

// One text goes into all four number lines of a rule, so a row shows how each field's width cuts
// the same value.
struct RuleNumberCase {
    std::string line;
    std::uint8_t level;
    std::int32_t limit;
    std::int16_t minimum;
};

// Levels keep the low 8 bits of the 16-bit value; the limit is signed 32-bit
// and the minimum signed 16-bit.
TEST(LoadConfig, NumbersWrapInTheirFieldsWidth) {
    TempDir dir;
    // 300 leaves 300 - 256 = 44 in a level. 40000 is 0x9C40: the level keeps 0x40, which is 64,
    // the limit holds it whole, and the signed minimum becomes 40000 - 65536 = -25536. Text that
    // is no number, or an empty line, gives 0 and still fills its place in the rule.
    const std::vector<RuleNumberCase> cases = {
        {"7", 7, 7, 7},
        {"256", 0, 256, 256},
        {"300", 44, 300, 300},
        {"-1", 255, -1, -1},
        {"65536", 0, 65536, 0},
        {"65791", 255, 65791, 255},  // 65536 + 255
        {"40000", 64, 40000, -25536},
        {"2147483648", 0, INT32_MIN, 0},
        {"4294967295", 255, -1, -1},
        {"junk", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const RuleNumberCase& c : cases) {
        SCOPED_TRACE("line \"" + c.line + "\"");
        RunConfig config = load_text(dir, test::ratio_config_text("B", "N", "R", kColours,
                                                                  {{c.line, c.line, "F", c.line, c.line}}));
        // Holds for the empty line as well: it is one of the five lines, so the rule is complete
        // and counted.
        ASSERT_EQ(config.rule_count, 1);
        EXPECT_EQ(config.rules[0].good_level, c.level);
        EXPECT_EQ(config.rules[0].bad_level, c.level);
        EXPECT_EQ(config.rules[0].limit, c.limit);
        EXPECT_EQ(config.rules[0].minimum, c.minimum);
    }
}

// ---------------------------------------------------------------- lines

struct LinesCase {
    // The bytes of a file and the lines they must give, without their line ends.
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
};

TEST(ReadConfigLine, EndsALineAtTheLineFeedOnly) {
    TempDir dir;
    // A line feed ends a line and does not begin another, so "TWO\r\n" at the end adds no empty
    // line. One byte after the last line feed does make a line: a lone CR there gives "", while an
    // empty file gives no line at all. The NUL case passes its length of 5, because a string built
    // from a plain literal would stop at the NUL.
    const std::vector<LinesCase> cases = {
        {"CR LF", "ONE\r\nTWO\r\n", {"ONE", "TWO"}},
        {"LF alone", "ONE\nTWO\n", {"ONE", "TWO"}},
        {"mixed line ends", "ONE\nTWO\r\nTHREE\n", {"ONE", "TWO", "THREE"}},
        {"last line without line end", "ONE\r\nTWO", {"ONE", "TWO"}},
        {"last line of one character", "ONE\r\nX", {"ONE", "X"}},
        {"last line ends in a lone CR: it goes as before a line feed", "AB\r", {"AB"}},
        {"a last line of a lone CR is an empty line", "A\r\n\r", {"A", ""}},
        {"only one CR goes at the end of the file", "AB\r\r", {"AB\r"}},
        {"only one CR is removed", "A\r\r\n", {"A\r"}},
        {"a CR inside a line", "A\rB\r\n", {"A\rB"}},
        {"a lone CR is no line end", "A\rB\rC", {"A\rB\rC"}},
        {"empty lines", "\r\n\n\r\n", {"", "", ""}},
        {"a lone line feed", "\n", {""}},
        {"the end-of-file mark is an ordinary byte", "X\x1A\r\n\x1AY\r\n\x1A", {"X\x1A", "\x1AY", "\x1A"}},
        {"NUL bytes are kept", std::string("A\0B\r\n", 5), {std::string("A\0B", 3)}},
        {"high bytes are kept", "\xC4\xCD\xB3\r\n", {"\xC4\xCD\xB3"}},
        {"empty file", "", {}},
    };
    for (const LinesCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_all_lines(dir, c.bytes), c.lines);
    }
}

// The reader's buffer holds 4096 bytes: lines across its edge, and a CR LF
// split by it, must come out exactly as short lines do.
TEST(ReadConfigLine, ReadsALineUpToTheLimitWhole) {
    TempDir dir;
    // With a 4096-byte buffer, 4094 letters and CR LF fill it exactly, 4095 letters leave the LF
    // for the next fill, and 4096 leave both CR and LF.
    for (std::size_t length : {77u, 78u, 79u, 80u, 200u, 4094u, 4095u, 4096u}) {
        SCOPED_TRACE("length " + std::to_string(length));
        const std::string long_line = letters(length);
        EXPECT_EQ(read_all_lines(dir, long_line + "\r\nNEXT\r\n"), (std::vector<std::string>{long_line, "NEXT"}));
        EXPECT_EQ(read_all_lines(dir, long_line + "\nNEXT"), (std::vector<std::string>{long_line, "NEXT"}));
        EXPECT_EQ(read_all_lines(dir, long_line), (std::vector<std::string>{long_line}));
        // The 4000 empty lines move the start of the long line: 200 letters then cover offsets
        // 4000 to 4199 and cross the edge at 4096 in mid-line. Only the last line is compared.
        EXPECT_EQ(read_all_lines(dir, std::string(4000, '\n') + long_line + "\r\n").back(), long_line);
    }
}

// What the reader gives before it stops. The lines before the refused one are still expected, so a
// caller may have used them by the time the failure comes.
struct LimitCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;  // given before the reader stops
    int refused_line;                // 0: the file is read to its end
};

// A line may hold 4096 bytes besides its line feed and one CR before it.
// The line that holds more is refused with its number, and nothing after
// it is given.
TEST(ReadConfigLine, RefusesALineLongerThan4096Bytes) {
    TempDir dir;
    const std::string full = letters(4096);
    const std::string over = letters(4097);
    // 3000 good lines, so the long line after them is number 3001; this shows that the count goes
    // on across buffer fills.
    std::string many_short;
    std::vector<std::string> many_short_lines;
    for (int n = 0; n < 3000; ++n) {
        many_short += "line " + std::to_string(n) + "\r\n";
        many_short_lines.push_back("line " + std::to_string(n));
    }
    // The length counts after the line end has gone. 4096 bytes with CR CR LF lose the LF and one
    // CR, which leaves 4097 bytes, so the line is refused; with a single CR at the end of the file
    // 4096 are left, and it is accepted. A million CRs lose just one of them.
    const std::vector<LimitCase> cases = {
        {"4096 bytes and LF", "A\n" + full + "\nB\n", {"A", full, "B"}, 0},
        {"4096 bytes and CR LF", full + "\r\nB", {full, "B"}, 0},
        {"4096 bytes end the file", "A\r\n" + full, {"A", full}, 0},
        {"4095 bytes and a CR end the file", letters(4095) + "\r", {letters(4095)}, 0},
        {"4097 bytes and LF", "A\n" + over + "\nB\n", {"A"}, 2},
        {"4097 bytes and CR LF", over + "\r\nB\r\n", {}, 1},
        {"4097 bytes end the file", "A\r\nB\r\n" + over, {"A", "B"}, 3},
        {"4096 bytes and a CR end the file: the CR goes as a line end's", full + "\r", {full}, 0},
        {"4097 bytes and a CR end the file", "A\r\n" + over + "\r", {"A"}, 2},
        {"4096 bytes and CR CR LF: only one CR goes", full + "\r\r\n", {}, 1},
        {"a million bytes", "A\n" + std::string(1000000, 'x') + "\nB\n", {"A"}, 2},
        {"a million bytes end the file", std::string(1000000, '\r'), {}, 1},
        {"after many short lines", many_short + over + "\r\n", many_short_lines, 3001},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("lines.txt");
        test::write_file(path, c.bytes);
        const ReadResult result = read_lines(path);
        EXPECT_EQ(result.lines, c.lines);
        // The number counts from 1 and names the refused line itself, one more than the lines
        // given before it.
        EXPECT_EQ(result.failure,
                  c.refused_line == 0 ? std::string()
                                      : "line " + std::to_string(c.refused_line) + " of " + path +
                                            " is longer than 4096 bytes");
    }
}

// However long the line, the reader never builds more of it than the
// limit and a byte.
TEST(ReadConfigLine, ALongLineTakesNoMoreMemoryThanTheLimit) {
    TempDir dir;
    const std::string path = dir.file("lines.txt");
    test::write_file(path, "A\r\n" + std::string(kMaxConfigFileBytes - 3, 'x'));
    LineReader reader;
    ASSERT_TRUE(open_line_reader(reader, path));
    std::string line;
    ASSERT_TRUE(read_config_line(reader, line));
    EXPECT_FALSE(read_config_line(reader, line));
    EXPECT_NE(reader.failure.find("line 2 of"), std::string::npos) << reader.failure;
    // A string often grows by doubling, so its capacity may be nearly twice its length. The bound
    // of three limits leaves room for that, and still fails if much more of the line were kept.
    EXPECT_LE(line.capacity(), 3 * kMaxConfigLineBytes);
    // It stopped soon after the limit, not at the end of the file.
    EXPECT_LE(reader.bytes_read, 3 * kMaxConfigLineBytes);
}

// A file of exactly size bytes of numbered short lines, and its lines.
std::string short_lines(std::size_t size, std::vector<std::string>& lines) {
    std::string bytes;
    char number[16];
    // A numbered line takes 11 bytes: L, eight digits, CR and LF. 1 MiB is 95325 such lines and 1
    // byte over, so a file of that size ends in a line "z", while 1 MiB - 1 comes out even and has
    // no such line.
    while (bytes.size() + 11 <= size) {
        // The number is the count of lines already in the vector, so an empty vector starts at
        // L00000000.
        std::snprintf(number, sizeof number, "L%08zu", lines.size());
        lines.emplace_back(number);
        bytes += lines.back() + "\r\n";
    }
    if (bytes.size() < size) {
        // The rest, fewer than 11 bytes, becomes a last line without a line end, which makes the
        // size exact.
        lines.push_back(std::string(size - bytes.size(), 'z'));
        bytes += lines.back();
    }
    return bytes;
}

struct SizeCase {
    const char* name;
    std::size_t size;
    bool refused;
};

// 1 MiB of short lines is a file like any other; a reader that reads on
// past 1 MiB is refused there, having had the lines before. The size of
// the file itself refuses nothing: what a reader never reads may be
// anything.
TEST(ReadConfigLine, RefusesToReadMoreThan1MiB) {
    TempDir dir;
    // The edge lies right after 1 MiB: a file of just that size is read to its end, and one byte
    // more is refused.
    const std::vector<SizeCase> cases = {
        {"1 MiB - 1", kMaxConfigFileBytes - 1, false},
        {"1 MiB", kMaxConfigFileBytes, false},
        {"1 MiB + 1", kMaxConfigFileBytes + 1, true},
        {"5 MiB", 5 * kMaxConfigFileBytes, true},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        const std::string bytes = short_lines(c.size, lines);
        const std::string path = dir.file("big.txt");
        test::write_file(path, bytes);
        const ReadResult result = read_lines(path);
        if (c.refused) {
            // Must come before std::equal, which walks lines for as many entries as result.lines
            // has and would run past its end if that were the longer one.
            ASSERT_LT(result.lines.size(), lines.size());
            // The 5 MiB file has about a fifth of its lines in its first 1 MiB, so a sixth is a
            // lower bound that holds for both refused sizes.
            EXPECT_GT(result.lines.size(), lines.size() / 6) << "the lines before the limit were read";
            EXPECT_TRUE(std::equal(result.lines.begin(), result.lines.end(), lines.begin()));
            EXPECT_EQ(result.failure, path + " is larger than 1 MiB");
        } else {
            EXPECT_EQ(result.lines, lines);
            EXPECT_EQ(result.failure, "");
        }
    }
}

// A file that grows past the limit while it is read is caught by the
// count of bytes read.
TEST(ReadConfigLine, RefusesAFileThatGrowsPastTheLimitWhileItIsRead) {
    TempDir dir;
    const std::string path = dir.file("growing.txt");
    test::write_file(path, "FIRST\r\n");
    LineReader reader;
    // Opened while the file has 7 bytes, so nothing known at this moment could lead to a refusal.
    ASSERT_TRUE(open_line_reader(reader, path));
    ASSERT_EQ(reader.failure, "");
    std::string more;
    while (more.size() <= kMaxConfigFileBytes) more += "a line that keeps the file growing\r\n";
    {
        // The bytes are added through a second descriptor while the reader keeps its own open.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        // A short write could leave the file under the limit, and the test would then prove
        // nothing, so the full count is required.
        ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
        ::close(fd);
    }
    std::string line;
    int lines = 0;
    while (read_config_line(reader, line)) ++lines;
    EXPECT_EQ(reader.failure, path + " is larger than 1 MiB");
    EXPECT_GE(lines, 1);
    // The bytes come in by the buffer, so the count may pass the limit by up to one buffer before
    // the reader notices.
    EXPECT_LE(reader.bytes_read, kMaxConfigFileBytes + reader.buffer.size());
}

// A failed read ends the file: the reason is the system's, and the half
// line before it is not given. /proc/self/mem is a regular file whose
// first page cannot be read.
TEST(ReadConfigLine, AReadErrorIsAFileThatCannotBeRead) {
    const std::string path = "/proc/self/mem";
    LineReader reader;
    ASSERT_TRUE(open_line_reader(reader, path)) << reader.failure;
    // Filled beforehand, so that the check for "" shows that the failed read emptied it.
    std::string line = "before";
    EXPECT_FALSE(read_config_line(reader, line));
    EXPECT_EQ(line, "");
    // EIO is named directly, since errno may have been changed by other calls by the time it is
    // compared.
    EXPECT_EQ(reader.failure, path + ": " + std::strerror(EIO));

    // The same failure through the loader: here the file opens and the first read fails, and the
    // config must still be left as it was.
    RunConfig config;
    config.board_config_path = "KEPT";
    std::string why;
    EXPECT_FALSE(load_config(path, config, why));
    EXPECT_EQ(why, path + ": " + std::strerror(EIO));
    EXPECT_EQ(config.board_config_path, "KEPT");
}

// Lengths run from 0 to 12 and the line ends alternate, so lines and CR LF pairs meet the buffer's
// edges at varying places. The file has 22485 bytes, which is more than five fills of 4096.
TEST(ReadConfigLine, ManyLinesAcrossBufferRefills) {
    TempDir dir;
    std::string bytes;
    std::vector<std::string> expected;
    for (int n = 0; n < 3000; ++n) {
        std::string line(static_cast<std::size_t>(n % 13), static_cast<char>('a' + n % 26));
        bytes += line + (n % 2 == 0 ? "\r\n" : "\n");
        expected.push_back(line);
    }
    EXPECT_EQ(read_all_lines(dir, bytes), expected);
}

// A path that cannot be opened and the full reason expected. The loader's failure test uses it
// too, as load_config must pass on the same text.
struct OpenCase {
    std::string path;
    std::string failure;
};

TEST(OpenLineReader, RefusesWhatIsNoRegularFileAndSaysWhy) {
    TempDir dir;
    test::make_folder(dir.file("folder"));
    // A FIFO without a writer blocks an ordinary open for reading, so a reader that did not look
    // at the type first would hang the test here.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const std::vector<OpenCase> cases = {
        {dir.file("missing"), dir.file("missing") + ": No such file or directory"},
        {dir.file("folder"), dir.file("folder") + " is a folder"},
        {dir.file("fifo"), dir.file("fifo") + " is not a regular file"},
        {"/dev/null", "/dev/null is not a regular file"},
        {"", ": No such file or directory"},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.path);
        // A new reader for each path, so that a reason left over from the case before cannot pass
        // for this one.
        LineReader reader;
        EXPECT_FALSE(open_line_reader(reader, c.path));
        EXPECT_EQ(reader.failure, c.failure);
    }
}

// ---------------------------------------------------------------- the loader

// A sysop's file: lower-case paths and codes come out upper-cased, every
// field lands in its place, whatever the line ends.
TEST(LoadConfig, ReadsHeaderAndRulesWithEitherLineEnd) {
    for (const std::string line_end : {"\r\n", "\n"}) {
        SCOPED_TRACE(line_end == "\n" ? "LF" : "CR LF");
        TempDir dir;
        RunConfig config =
            load_text(dir, test::ratio_config_text("c:\\pcb\\main\\pcboard.dat", "Y", "c:\\pcb\\tally.rpt", kColours,
                                                   {{"20", "10", "f", "3", "10"}, {"30", "15", "b", "5", "2048"}},
                                                   line_end));
        EXPECT_EQ(config.board_config_path, "C:\\PCB\\MAIN\\PCBOARD.DAT");
        EXPECT_EQ(config.report_flag, 'Y');
        EXPECT_TRUE(report_enabled(config));
        EXPECT_EQ(config.report_path, "C:\\PCB\\TALLY.RPT");
        const std::vector<std::string> upper = {"@X0F", "@X1E", "@X2D", "@X3C", "@X4B",
                                                "@X5A", "@X69", "@X78", "@X87", "@X96"};
        // colour_code takes the number of the header line, 4 to 13, so code 4 is the first entry
        // of the list.
        for (int n = 4; n <= 13; ++n) EXPECT_EQ(colour_code(config, n), upper[static_cast<std::size_t>(n - 4)]) << n;
        ASSERT_EQ(config.rule_count, 2);
        EXPECT_EQ(config.rules[0], (RatioRule{20, 10, 'F', 3, 10}));
        EXPECT_EQ(config.rules[1], (RatioRule{30, 15, 'B', 5, 2048}));
        for (std::size_t slot = 2; slot < kRuleSlots; ++slot) EXPECT_EQ(config.rules[slot], RatioRule{}) << slot;
        // Loading leaves the users path empty: it does not come from this file but from the board
        // configuration that this file names.
        EXPECT_EQ(config.users_path, "");
    }
}

// Only a to z change: CP437 letters and UTF-8 bytes are left alone, whatever
// the locale would make of them.
TEST(LoadConfig, UpperCasesAsciiLettersOnly) {
    TempDir dir;
    // The signs at the end of the report path lie right beside the letters: ` comes before a and {
    // after z, @ before A and [ after Z. A range check that is off by one would change one of
    // them.
    RunConfig config = load_text(dir, test::ratio_config_text("/home/sysop/\x84rger/pcb-1_z.dat", "n",
                                                              "r\xC3\xA9port~{}`@[", {"\x81\x94\xE1"}, {}));
    EXPECT_EQ(config.board_config_path, "/HOME/SYSOP/\x84RGER/PCB-1_Z.DAT");
    EXPECT_EQ(config.report_flag, 'N');
    EXPECT_EQ(config.report_path, "R\xC3\xA9PORT~{}`@[");
    EXPECT_EQ(colour_code(config, 4), "\x81\x94\xE1");
}

// flag is the stored character after upper-casing, and enabled is what report_enabled makes of it.
struct SwitchCase {
    std::string line;
    char flag;
    bool enabled;
};

TEST(LoadConfig, ReportSwitchIsTheFirstCharacter) {
    TempDir dir;
    // Only Y, in either case, switches the report on. Unlike in the numbers, leading white space
    // is not skipped: " Y" stores the blank and leaves the report off. An empty line stores '\0'.
    const std::vector<SwitchCase> cases = {
        {"Y", 'Y', true},   {"y", 'Y', true},  {"YES", 'Y', true}, {"yes please", 'Y', true},
        {"N", 'N', false},  {"", '\0', false}, {" Y", ' ', false}, {"\tY", '\t', false},
        {"1", '1', false},  {"S", 'S', false},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE("switch \"" + c.line + "\"");
        RunConfig config = load_text(dir, test::ratio_config_text("B", c.line, "R", kColours, {numbered_rule(1)}));
        EXPECT_EQ(config.report_flag, c.flag);
        EXPECT_EQ(report_enabled(config), c.enabled);
        // An S in the header is no stop line: the rule is still read.
        EXPECT_EQ(config.rule_count, 1);
    }
}

TEST(LoadConfig, HeaderLinesBeginningWithSAreOrdinary) {
    TempDir dir;
    RunConfig config = load_text(
        dir, test::ratio_config_text("stop.dat", "s", "s", {"S", "STOP", "s"}, {numbered_rule(1), numbered_rule(2)}));
    EXPECT_EQ(config.board_config_path, "STOP.DAT");
    EXPECT_EQ(config.report_path, "S");
    EXPECT_EQ(colour_code(config, 4), "S");
    EXPECT_EQ(colour_code(config, 5), "STOP");
    EXPECT_EQ(colour_code(config, 6), "S");
    EXPECT_EQ(config.rule_count, 2);
}

struct KindCase {
    std::string line;
    RuleKind kind;
};

TEST(LoadConfig, KindIsStoredAsRead) {
    TempDir dir;
    // The first character is upper-cased and stored without a check against known kinds, so X, 7,
    // a blank and '\0' all end up in a rule that counts. S is not among the cases, because on this
    // line it would end the rules.
    const std::vector<KindCase> cases = {
        {"F", 'F'}, {"f", 'F'}, {"b", 'B'}, {"A", 'A'}, {"Files", 'F'},
        {"x", 'X'}, {"Q", 'Q'}, {"7", '7'}, {" F", ' '}, {"", '\0'},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE("kind \"" + c.line + "\"");
        RunConfig config =
            load_text(dir, test::ratio_config_text("B", "N", "R", kColours, {{"20", "10", c.line, "3", "1"}}));
        ASSERT_EQ(config.rule_count, 1);
        EXPECT_EQ(config.rules[0].kind, c.kind);
    }
}

// slot2 is rules[2], the third slot. When three rules count it is the third rule itself; when two
// count it shows what the loader had stored before the stop line came.
struct StopCase {
    const char* name;
    std::string rule_section;  // the lines after the header
    int rule_count;
    RatioRule slot2;  // the first slot not in force
};

TEST(LoadConfig, StopLineEndsTheRuleSection) {
    TempDir dir;
    // Written out by hand, with the same values as numbered_rule gives for 1, 2 and 3, so that
    // stop lines can be put between any two lines.
    const std::string two_groups = "1\r\n101\r\nF\r\n2\r\n10\r\n2\r\n102\r\nF\r\n3\r\n20\r\n";
    const std::string third_group = "3\r\n103\r\nF\r\n4\r\n30\r\n";
    // A line beginning with s or S ends the rules in the middle of a group too. The lines read
    // before it stay in the slot: with S as the kind line the slot holds 3 and 103 and the rest is
    // empty, but the count stays at 2. A blank before the S makes it the first line of a fourth
    // group, where it parses as 0, so that slot still equals an empty rule.
    const std::vector<StopCase> cases = {
        {"S after two groups", two_groups + "S\r\n" + third_group, 2, {}},
        {"lower-case stop", two_groups + "stop\r\n" + third_group, 2, {}},
        {"Stop without line end", two_groups + "Stop", 2, {}},
        {"S in place of a group's 2nd line", two_groups + "3\r\nS\r\nF\r\n4\r\n30\r\n" + third_group, 2,
         {3, 0, '\0', 0, 0}},
        {"kind line SOMETHING", two_groups + "3\r\n103\r\nSOMETHING\r\n4\r\n30\r\n" + third_group, 2,
         {3, 103, '\0', 0, 0}},
        {"kind line s", two_groups + "3\r\n103\r\ns\r\n4\r\n30\r\n", 2, {3, 103, '\0', 0, 0}},
        {"S as the first rule line", "S\r\n" + two_groups, 0, {}},
        {"no stop line", two_groups + third_group, 3, numbered_rule_value(3)},
        {"a blank before S is no stop line", two_groups + third_group + " S\r\n", 3, numbered_rule_value(3)},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunConfig config = load_text(dir, test::ratio_config_text("B", "N", "R", kColours, {}) + c.rule_section);
        EXPECT_EQ(config.rule_count, c.rule_count);
        if (c.rule_count >= 1) {
            EXPECT_EQ(config.rules[0], numbered_rule_value(1));
        }
        if (c.rule_count >= 2) {
            EXPECT_EQ(config.rules[1], numbered_rule_value(2));
        }
        EXPECT_EQ(config.rules[2], c.slot2);
        EXPECT_EQ(config.rules[3], RatioRule{});
    }
}

TEST(LoadConfig, IncompleteLastGroupIsWrittenButNotCounted) {
    TempDir dir;
    // From 0 to 4 lines of the five a rule needs, so the third rule is never complete.
    for (int extra_lines = 0; extra_lines <= 4; ++extra_lines) {
        SCOPED_TRACE(std::to_string(extra_lines) + " lines of a third group");
        const std::vector<std::string> third = {"33", "66", "b", "9"};
        std::string text = test::ratio_config_text("B", "N", "R", kColours, {numbered_rule(1), numbered_rule(2)});
        for (int i = 0; i < extra_lines; ++i) text += third[static_cast<std::size_t>(i)] + "\r\n";
        RunConfig config = load_text(dir, text);
        EXPECT_EQ(config.rule_count, 2);
        EXPECT_EQ(config.rules[1], numbered_rule_value(2));
        // Each line goes into its field as soon as it is read, while the count goes up only with
        // the fifth line. Code that uses the rules must therefore go by rule_count and not by
        // whether a slot is empty.
        EXPECT_EQ(config.rules[2].good_level, extra_lines >= 1 ? 33 : 0);
        EXPECT_EQ(config.rules[2].bad_level, extra_lines >= 2 ? 66 : 0);
        EXPECT_EQ(config.rules[2].kind, extra_lines >= 3 ? 'B' : '\0');
        EXPECT_EQ(config.rules[2].limit, extra_lines >= 4 ? 9 : 0);
        EXPECT_EQ(config.rules[2].minimum, 0);
    }
}

// After the fifth line of the tenth group no rule is read: whatever
// follows (an eleventh group, a stray stop line, bytes of any kind) has no
// effect on the configuration.
TEST(LoadConfig, ReadsAtMostTenGroups) {
    TempDir dir;
    std::vector<RuleLines> groups;
    for (int n = 1; n <= 10; ++n) groups.push_back(numbered_rule(n));
    const std::string ten = test::ratio_config_text("B", "N", "R", kColours, groups);
    std::string binary_tail;
    // 37 is odd, so the tail runs through all 256 byte values in every 256 steps, line ends, NUL
    // and S among them. The first bytes are 11, 48 and 85.
    for (int i = 0; i < 5000; ++i) binary_tail += static_cast<char>((i * 37 + 11) % 256);
    const std::vector<std::string> tails = {
        "", "99\r\n98\r\nA\r\n7\r\n6\r\n", "99\r\n", "S\r\n", binary_tail, "99\r\n98\r\nA\r\n7\r\n6\r\n" + binary_tail,
    };
    for (std::size_t t = 0; t < tails.size(); ++t) {
        // The case is named by its index, as some tails hold bytes that would garble the output.
        SCOPED_TRACE("tail " + std::to_string(t));
        RunConfig config = load_text(dir, ten + tails[t]);
        ASSERT_EQ(config.rule_count, 10);
        for (int n = 1; n <= 10; ++n) EXPECT_EQ(config.rules[static_cast<std::size_t>(n - 1)], numbered_rule_value(n));
        for (std::size_t slot = 10; slot < kRuleSlots; ++slot) EXPECT_EQ(config.rules[slot], RatioRule{}) << slot;
    }
}

TEST(LoadConfig, LastLineWithoutLineEndKeepsAllItsCharacters) {
    TempDir dir;
    std::string text = test::ratio_config_text("B", "N", "R", kColours, {{"20", "10", "F", "3", "10"}});
    // Takes off the CR LF. A reader that cut the last character of an unfinished line would load 1
    // instead of 10.
    text.resize(text.size() - 2);  // "10" now ends the file
    RunConfig config = load_text(dir, text);
    ASSERT_EQ(config.rule_count, 1);
    EXPECT_EQ(config.rules[0].minimum, 10);

    // The same for a header that ends the file: C13 keeps its whole text.
    std::string header = test::ratio_config_text("B", "Y", "R", kColours, {});
    header.resize(header.size() - 2);
    config = load_text(dir, header);
    EXPECT_EQ(colour_code(config, 13), "@X96");
    EXPECT_EQ(config.rule_count, 0);
}

TEST(LoadConfig, LongLinesKeepTheirWholeTextAndTheirPlace) {
    TempDir dir;
    std::string long_path = "/";
    while (long_path.size() < 200) long_path += "boards/main/";
    long_path.resize(200);
    std::string upper = long_path;
    // Upper-cased by a loop of its own, so the expected text does not depend on the code under
    // test.
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::vector<std::string> colours = kColours;
    // Four codes on one line, 16 characters. The line stays whole, and the next colour code must
    // still come from the line after it.
    colours[0] = "@X0F@X1E@X2D@X3C";
    // The digits come after 150 blanks, so a line cut short anywhere before them would load as 0
    // and not 25.
    const std::string long_number = std::string(150, ' ') + "25";
    RunConfig config = load_text(dir, test::ratio_config_text(long_path, "Y", long_path, colours,
                                                              {{"20", long_number, "F", "3", "10"}}));
    EXPECT_EQ(config.board_config_path, upper);
    EXPECT_EQ(config.report_flag, 'Y');
    EXPECT_EQ(config.report_path, upper);
    EXPECT_EQ(colour_code(config, 4), "@X0F@X1E@X2D@X3C");
    EXPECT_EQ(colour_code(config, 5), "@X1E");
    ASSERT_EQ(config.rule_count, 1);
    EXPECT_EQ(config.rules[0], (RatioRule{20, 25, 'F', 3, 10}));
}

// A file that ends in the header: what it has is kept, the rest is empty,
// and no rule is read.
TEST(LoadConfig, FewerThanThirteenLines) {
    TempDir dir;
    const std::string full = test::ratio_config_text("board.dat", "y", "report.txt", kColours, {});
    std::vector<std::string> lines;
    // Cuts the header into its lines and keeps the CR LF of each: end - at is the text and the 2
    // its line end. Any number of them can then be joined again as a file that ends early.
    for (std::size_t at = 0; at < full.size();) {
        const std::size_t end = full.find("\r\n", at);
        lines.push_back(full.substr(at, end - at + 2));
        at = end + 2;
    }
    ASSERT_EQ(lines.size(), 13u);
    for (std::size_t count = 0; count < 13; ++count) {
        SCOPED_TRACE(std::to_string(count) + " lines");
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += lines[i];
        RunConfig config = load_text(dir, text);
        EXPECT_EQ(config.board_config_path, count >= 1 ? "BOARD.DAT" : "");
        EXPECT_EQ(config.report_flag, count >= 2 ? 'Y' : '\0');
        EXPECT_EQ(config.report_path, count >= 3 ? "REPORT.TXT" : "");
        // Entry c is header line c + 4, so it is expected once the file has that many lines: with
        // 5 lines, entries 0 and 1 are filled and the other eight are empty.
        for (std::size_t c = 0; c < kColourCodeCount; ++c) {
            std::string expected = count >= c + 4 ? kColours[c] : "";
            // kColours has a code in lower case, so the expected text needs the same upper-casing
            // as the loader does.
            for (char& ch : expected)
                if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
            EXPECT_EQ(config.colour_codes[c], expected) << "C" << c + 4;
        }
        EXPECT_EQ(config.rule_count, 0);
        EXPECT_EQ(config.rules[0], RatioRule{});
    }
}

// One line more than the loop above reaches: a complete header with nothing after it still loads,
// with no rule.
TEST(LoadConfig, ThirteenLinesGiveNoRule) {
    TempDir dir;
    RunConfig config = load_text(dir, test::ratio_config_text("B", "Y", "R", kColours, {}));
    EXPECT_EQ(config.rule_count, 0);
    EXPECT_EQ(config.rules[0], RatioRule{});
}

// A CR LF file of short lines loads exactly as the board's own tools have
// always read it; every field checked at once against a hand-made result.
TEST(LoadConfig, ClassicCrLfFileGivesTheClassicResult) {
    TempDir dir;
    // Spelled out here without the helper that builds the other files, so an error in that helper
    // cannot hide one in the loader.
    const std::string text =
        "C:\\PCB\\PCBOARD.DAT\r\n"
        "Y\r\n"
        "C:\\PCB\\TALLY.RPT\r\n"
        "@X0F\r\n@X0E\r\n@X0D\r\n@X0C\r\n@X0B\r\n@X0A\r\n@X09\r\n@X07\r\n@X1F\r\n@X4F\r\n"
        "20\r\n10\r\nF\r\n3\r\n10\r\n"
        "40\r\n30\r\nA\r\n5\r\n100\r\n"
        "S\r\n";
    // Starts from an empty config, so the comparison also covers what the file does not set: the
    // users path and the slots after the second rule.
    RunConfig expected;
    expected.board_config_path = "C:\\PCB\\PCBOARD.DAT";
    expected.report_flag = 'Y';
    expected.report_path = "C:\\PCB\\TALLY.RPT";
    expected.colour_codes = {"@X0F", "@X0E", "@X0D", "@X0C", "@X0B", "@X0A", "@X09", "@X07", "@X1F", "@X4F"};
    expected.rule_count = 2;
    expected.rules[0] = {20, 10, 'F', 3, 10};
    expected.rules[1] = {40, 30, 'A', 5, 100};
    EXPECT_EQ(load_text(dir, text), expected);
}

TEST(LoadConfig, ReplacesWhatTheConfigHeldBefore) {
    TempDir dir;
    RunConfig config = load_text(dir, test::ratio_config_text("OLD", "Y", "OLD.RPT", kColours,
                                                              {numbered_rule(1), numbered_rule(2), numbered_rule(3)}));
    // Loading never fills this field, so it is set by hand to show that a later load clears it.
    config.users_path = "OLD USERS";
    const std::string path = dir.file("short.cfg");
    test::write_file(path, "NEW\r\n");
    std::string why = "untouched";
    ASSERT_TRUE(load_config(path, config, why));
    EXPECT_EQ(why, "untouched");
    // Only the board path is set: the old report flag, report path, colour codes and three rules
    // must all be gone, as the new file has just one line. A loader that filled in the old config
    // without emptying it first would fail here.
    RunConfig expected;
    expected.board_config_path = "NEW";
    EXPECT_EQ(config, expected);
}

TEST(LoadConfig, FailsWithoutChangingTheConfigAndSaysWhy) {
    TempDir dir;
    test::make_folder(dir.file("folder.cfg"));
    ASSERT_EQ(::mkfifo(dir.file("fifo.cfg").c_str(), 0600), 0);
    // Every field group has some content, so a loader that cleared the config before opening the
    // file would be noticed.
    RunConfig before = load_text(dir, test::ratio_config_text("B", "Y", "R", kColours, {numbered_rule(1)}));
    before.users_path = "USERS";
    const std::vector<OpenCase> cases = {
        {dir.file("missing.cfg"), dir.file("missing.cfg") + ": No such file or directory"},
        {dir.file("folder.cfg"), dir.file("folder.cfg") + " is a folder"},
        {dir.file("fifo.cfg"), dir.file("fifo.cfg") + " is not a regular file"},
        {"/dev/null", "/dev/null is not a regular file"},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.path);
        RunConfig config = before;
        std::string why;
        EXPECT_FALSE(load_config(c.path, config, why));
        EXPECT_EQ(config, before);
        EXPECT_EQ(why, c.failure);
        // The load with notes must keep its promise for the notes too: the entry already there is
        // neither removed nor added to when the file cannot be read.
        ConfigNotes notes = {{1, "kept"}};
        EXPECT_FALSE(load_config(c.path, config, notes, why));
        EXPECT_EQ(why, c.failure);
        EXPECT_EQ(notes, (ConfigNotes{{1, "kept"}}));
    }
}

// refused_line is the line number expected in the reason, counted from 1 at the top of the file.
struct LoadLimitCase {
    const char* name;
    std::string text;
    int refused_line;  // 0: the file loads
};

// The limits hold for the lines the loader reads: the header, the rules
// up to the stop line or the tenth rule. Whatever comes after those is not
// read, and refuses nothing: the line after the tenth rule is looked at
// for a note alone.
// Both loads, with notes and without, accept and refuse the same files.
TEST(LoadConfig, RefusesALongLineAmongTheLinesItReads) {
    TempDir dir;
    const std::string over = letters(4097);
    const std::string full = letters(4096);
    std::vector<RuleLines> ten;
    for (int n = 1; n <= 10; ++n) ten.push_back(numbered_rule(n));
    const std::string header = test::ratio_config_text("B", "N", "R", kColours, {});
    const std::string two_rules = test::ratio_config_text("B", "N", "R", kColours, {numbered_rule(1), numbered_rule(2)});
    const std::string ten_rules = test::ratio_config_text("B", "N", "R", kColours, ten);
    const std::vector<LoadLimitCase> cases = {
        {"the board line", over + "\r\n" + header.substr(header.find('\n') + 1), 1},
        {"the report line", test::ratio_config_text("B", "Y", over, kColours, {numbered_rule(1)}), 3},
        {"a colour code", test::ratio_config_text("B", "Y", "R", {"@X0F", over}, {numbered_rule(1)}), 5},
        {"the first rule line, ending the file", header + over, 14},
        {"a rule's kind line", header + "20\r\n10\r\n" + over + "\r\n3\r\n10\r\n", 16},
        {"the tenth rule's last line", ten_rules.substr(0, ten_rules.size() - 5) + over + "\r\n", 63},
        {"the line after the tenth rule", ten_rules + over + "\r\n", 0},
        {"blank lines, then a long line after the tenth rule", ten_rules + "\r\n  \r\n" + over + "\r\n", 0},
        {"10 MiB without a line end after the tenth rule", ten_rules + std::string(10u << 20, ' '), 0},
        {"4096 bytes in the header", test::ratio_config_text("B", "Y", full, kColours, {numbered_rule(1)}), 0},
        {"after a stop line", two_rules + "S\r\n" + over + "\r\n" + std::string(100000, 'x'), 0},
        {"after a stop line and more rules", two_rules + "STOP\r\n1\r\n2\r\n" + over, 0},
        {"after the line past the tenth rule", ten_rules + "S\r\n" + over + "\r\n", 0},
        {"after the eleventh rule's first line", ten_rules + "11\r\n" + over + "\r\n", 0},
    };
    for (const LoadLimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("TALLY.CFG");
        test::write_file(path, c.text);
        // Both loads start from equal configs with a marker in them, so their results can be
        // compared with each other as well as with the state before.
        RunConfig before;
        before.board_config_path = "BEFORE";
        RunConfig plain = before;
        std::string plain_why = "untouched";
        const bool plain_loaded = load_config(path, plain, plain_why);
        RunConfig noted = before;
        ConfigNotes notes = {{1, "kept"}};
        std::string noted_why = "untouched";
        const bool noted_loaded = load_config(path, noted, notes, noted_why);
        EXPECT_EQ(plain_loaded, c.refused_line == 0);
        EXPECT_EQ(noted_loaded, c.refused_line == 0);
        EXPECT_EQ(noted, plain);
        if (c.refused_line == 0) {
            EXPECT_EQ(plain_why, "untouched");
            EXPECT_EQ(noted_why, "untouched");
            // Makes sure that a load reported as good did replace the marker, since two configs
            // left alone would also be equal.
            EXPECT_NE(plain, before);
        } else {
            const std::string why = "line " + std::to_string(c.refused_line) + " of " + path +
                                    " is longer than 4096 bytes";
            EXPECT_EQ(plain_why, why);
            EXPECT_EQ(noted_why, why);
            EXPECT_EQ(plain, before);
            // A refusal may come after many good lines, yet neither the config nor the notes may
            // show any of them.
            EXPECT_EQ(notes, (ConfigNotes{{1, "kept"}}));
        }
    }
}

// What follows the lines the loader reads is never read, however much of
// it there is: 1 MiB or 10 MiB after a stop line, or after the tenth rule,
// loads as the lines before it do.
TEST(LoadConfig, LoadsAFileOfAnySizeAfterTheLinesItReads) {
    TempDir dir;
    // The S line ends the rules, so the filler after it is never taken for a second rule.
    const std::string one_rule = test::ratio_config_text("B", "Y", "R", kColours, {numbered_rule(1)}) + "S\r\n";
    std::vector<RuleLines> ten;
    for (int n = 1; n <= 10; ++n) ten.push_back(numbered_rule(n));
    const std::string ten_rules = test::ratio_config_text("B", "Y", "R", kColours, ten);
    // size is that of the whole file, with the filler included.
    struct Case {
        std::string text;
        std::size_t size;
        int rules;
    };
    const std::vector<Case> cases = {
        {one_rule, kMaxConfigFileBytes, 1},
        {one_rule, kMaxConfigFileBytes + 1, 1},
        {one_rule, 10 * kMaxConfigFileBytes, 1},
        {ten_rules, 10 * kMaxConfigFileBytes, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", rules " + std::to_string(c.rules));
        std::vector<std::string> filler;
        const std::string path = dir.file("TALLY.CFG");
        // The filler makes up the difference, so the file has exactly c.size bytes. The text must
        // be shorter than that, or the unsigned subtraction would wrap.
        test::write_file(path, c.text + short_lines(c.size - c.text.size(), filler));
        RunConfig config;
        std::string why;
        ConfigNotes notes;
        ASSERT_TRUE(load_config(path, config, notes, why)) << why;
        EXPECT_EQ(config.rule_count, c.rules);
        EXPECT_EQ(config.rules[0], numbered_rule_value(1));
        RunConfig plain;
        EXPECT_TRUE(load_config(path, plain, why)) << why;
        // The load without notes must accept the same file and give the same config, so neither of
        // the two may read on into the filler.
        EXPECT_EQ(plain, config);
    }
}

// No lines at all is a good load and not a failure: the result equals a config that was never
// filled.
TEST(LoadConfig, EmptyFileLoadsAsEmpty) {
    TempDir dir;
    EXPECT_EQ(load_text(dir, ""), RunConfig{});
}

}  // namespace
}  // namespace tally
