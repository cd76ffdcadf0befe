#include "config/config_file.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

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
    EXPECT_TRUE(load_config(path, config));
    return config;
}

std::vector<std::string> read_all_lines(const TempDir& dir, const std::string& bytes) {
    const std::string path = dir.file("lines.txt");
    test::write_file(path, bytes);
    LineReader reader;
    EXPECT_TRUE(open_line_reader(reader, path));
    std::vector<std::string> lines;
    std::string line;
    while (read_config_line(reader, line)) lines.push_back(line);
    // The end of the file stays the end.
    EXPECT_FALSE(read_config_line(reader, line));
    return lines;
}

RuleLines numbered_rule(int n) {
    return {std::to_string(n), std::to_string(100 + n), "F", std::to_string(n + 1), std::to_string(10 * n)};
}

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
    std::string text;
    std::uint16_t value16;
    std::uint32_t value32;
};

TEST(ParseDecimal, FollowsTheRulesOfTheRuleSection) {
    const std::string fifty_nines(50, '9');           // 10^50 - 1: -1 in both widths
    const std::string ten_to_49 = "1" + std::string(49, '0');  // a multiple of 2^32: 0
    const std::string ten_to_49_plus_7 = "1" + std::string(48, '0') + "7";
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
        ASSERT_EQ(config.rule_count, 1);
        EXPECT_EQ(config.rules[0].good_level, c.level);
        EXPECT_EQ(config.rules[0].bad_level, c.level);
        EXPECT_EQ(config.rules[0].limit, c.limit);
        EXPECT_EQ(config.rules[0].minimum, c.minimum);
    }
}

// ---------------------------------------------------------------- lines

struct LinesCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
};

TEST(ReadConfigLine, EndsALineAtTheLineFeedOnly) {
    TempDir dir;
    const std::vector<LinesCase> cases = {
        {"CR LF", "ONE\r\nTWO\r\n", {"ONE", "TWO"}},
        {"LF alone", "ONE\nTWO\n", {"ONE", "TWO"}},
        {"mixed line ends", "ONE\nTWO\r\nTHREE\n", {"ONE", "TWO", "THREE"}},
        {"last line without line end", "ONE\r\nTWO", {"ONE", "TWO"}},
        {"last line of one character", "ONE\r\nX", {"ONE", "X"}},
        {"last line ends in a lone CR", "AB\r", {"AB\r"}},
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
TEST(ReadConfigLine, ReadsALineOfAnyLengthWhole) {
    TempDir dir;
    for (std::size_t length : {77u, 78u, 79u, 80u, 200u, 4094u, 4095u, 4096u, 4097u, 10000u, 100000u}) {
        SCOPED_TRACE("length " + std::to_string(length));
        std::string long_line;
        for (std::size_t i = 0; i < length; ++i) long_line += static_cast<char>('A' + i % 26);
        EXPECT_EQ(read_all_lines(dir, long_line + "\r\nNEXT\r\n"), (std::vector<std::string>{long_line, "NEXT"}));
        EXPECT_EQ(read_all_lines(dir, long_line + "\nNEXT"), (std::vector<std::string>{long_line, "NEXT"}));
        EXPECT_EQ(read_all_lines(dir, long_line), (std::vector<std::string>{long_line}));
    }
}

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

TEST(OpenLineReader, RefusesWhatIsNoRegularFile) {
    TempDir dir;
    test::make_folder(dir.file("folder"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    for (const std::string& path : {dir.file("missing"), dir.file("folder"), dir.file("fifo"), std::string("/dev/null"),
                                    std::string()}) {
        SCOPED_TRACE(path);
        LineReader reader;
        EXPECT_FALSE(open_line_reader(reader, path));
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
        for (int n = 4; n <= 13; ++n) EXPECT_EQ(colour_code(config, n), upper[static_cast<std::size_t>(n - 4)]) << n;
        ASSERT_EQ(config.rule_count, 2);
        EXPECT_EQ(config.rules[0], (RatioRule{20, 10, 'F', 3, 10}));
        EXPECT_EQ(config.rules[1], (RatioRule{30, 15, 'B', 5, 2048}));
        for (std::size_t slot = 2; slot < kRuleSlots; ++slot) EXPECT_EQ(config.rules[slot], RatioRule{}) << slot;
        EXPECT_EQ(config.users_path, "");
    }
}

// Only a to z change: CP437 letters and UTF-8 bytes are left alone, whatever
// the locale would make of them.
TEST(LoadConfig, UpperCasesAsciiLettersOnly) {
    TempDir dir;
    RunConfig config = load_text(dir, test::ratio_config_text("/home/sysop/\x84rger/pcb-1_z.dat", "n",
                                                              "r\xC3\xA9port~{}`@[", {"\x81\x94\xE1"}, {}));
    EXPECT_EQ(config.board_config_path, "/HOME/SYSOP/\x84RGER/PCB-1_Z.DAT");
    EXPECT_EQ(config.report_flag, 'N');
    EXPECT_EQ(config.report_path, "R\xC3\xA9PORT~{}`@[");
    EXPECT_EQ(colour_code(config, 4), "\x81\x94\xE1");
}

struct SwitchCase {
    std::string line;
    char flag;
    bool enabled;
};

TEST(LoadConfig, ReportSwitchIsTheFirstCharacter) {
    TempDir dir;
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

struct StopCase {
    const char* name;
    std::string rule_section;  // the lines after the header
    int rule_count;
    RatioRule slot2;  // the first slot not in force
};

TEST(LoadConfig, StopLineEndsTheRuleSection) {
    TempDir dir;
    const std::string two_groups = "1\r\n101\r\nF\r\n2\r\n10\r\n2\r\n102\r\nF\r\n3\r\n20\r\n";
    const std::string third_group = "3\r\n103\r\nF\r\n4\r\n30\r\n";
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
    for (int extra_lines = 0; extra_lines <= 4; ++extra_lines) {
        SCOPED_TRACE(std::to_string(extra_lines) + " lines of a third group");
        const std::vector<std::string> third = {"33", "66", "b", "9"};
        std::string text = test::ratio_config_text("B", "N", "R", kColours, {numbered_rule(1), numbered_rule(2)});
        for (int i = 0; i < extra_lines; ++i) text += third[static_cast<std::size_t>(i)] + "\r\n";
        RunConfig config = load_text(dir, text);
        EXPECT_EQ(config.rule_count, 2);
        EXPECT_EQ(config.rules[1], numbered_rule_value(2));
        EXPECT_EQ(config.rules[2].good_level, extra_lines >= 1 ? 33 : 0);
        EXPECT_EQ(config.rules[2].bad_level, extra_lines >= 2 ? 66 : 0);
        EXPECT_EQ(config.rules[2].kind, extra_lines >= 3 ? 'B' : '\0');
        EXPECT_EQ(config.rules[2].limit, extra_lines >= 4 ? 9 : 0);
        EXPECT_EQ(config.rules[2].minimum, 0);
    }
}

// After the fifth line of the tenth group the file is closed: whatever
// follows (an eleventh group, a stray stop line, bytes of any kind) has no
// effect at all.
TEST(LoadConfig, ReadsAtMostTenGroups) {
    TempDir dir;
    std::vector<RuleLines> groups;
    for (int n = 1; n <= 10; ++n) groups.push_back(numbered_rule(n));
    const std::string ten = test::ratio_config_text("B", "N", "R", kColours, groups);
    std::string binary_tail;
    for (int i = 0; i < 5000; ++i) binary_tail += static_cast<char>((i * 37 + 11) % 256);
    const std::vector<std::string> tails = {
        "", "99\r\n98\r\nA\r\n7\r\n6\r\n", "99\r\n", "S\r\n", binary_tail, "99\r\n98\r\nA\r\n7\r\n6\r\n" + binary_tail,
    };
    for (std::size_t t = 0; t < tails.size(); ++t) {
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
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::vector<std::string> colours = kColours;
    colours[0] = "@X0F@X1E@X2D@X3C";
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
        for (std::size_t c = 0; c < kColourCodeCount; ++c) {
            std::string expected = count >= c + 4 ? kColours[c] : "";
            for (char& ch : expected)
                if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
            EXPECT_EQ(config.colour_codes[c], expected) << "C" << c + 4;
        }
        EXPECT_EQ(config.rule_count, 0);
        EXPECT_EQ(config.rules[0], RatioRule{});
    }
}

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
    const std::string text =
        "C:\\PCB\\PCBOARD.DAT\r\n"
        "Y\r\n"
        "C:\\PCB\\TALLY.RPT\r\n"
        "@X0F\r\n@X0E\r\n@X0D\r\n@X0C\r\n@X0B\r\n@X0A\r\n@X09\r\n@X07\r\n@X1F\r\n@X4F\r\n"
        "20\r\n10\r\nF\r\n3\r\n10\r\n"
        "40\r\n30\r\nA\r\n5\r\n100\r\n"
        "S\r\n";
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
    config.users_path = "OLD USERS";
    const std::string path = dir.file("short.cfg");
    test::write_file(path, "NEW\r\n");
    ASSERT_TRUE(load_config(path, config));
    RunConfig expected;
    expected.board_config_path = "NEW";
    EXPECT_EQ(config, expected);
}

TEST(LoadConfig, FailsWithoutChangingTheConfig) {
    TempDir dir;
    test::make_folder(dir.file("folder.cfg"));
    ASSERT_EQ(::mkfifo(dir.file("fifo.cfg").c_str(), 0600), 0);
    RunConfig before = load_text(dir, test::ratio_config_text("B", "Y", "R", kColours, {numbered_rule(1)}));
    before.users_path = "USERS";
    for (const std::string& path :
         {dir.file("missing.cfg"), dir.file("folder.cfg"), dir.file("fifo.cfg"), std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        RunConfig config = before;
        EXPECT_FALSE(load_config(path, config));
        EXPECT_EQ(config, before);
    }
}

TEST(LoadConfig, EmptyFileLoadsAsEmpty) {
    TempDir dir;
    EXPECT_EQ(load_text(dir, ""), RunConfig{});
}

}  // namespace
}  // namespace tally
