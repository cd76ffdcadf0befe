// The notes on suspicious lines of the ratio configuration, through real
// files: every kind of note with its line and its exact text, the lines that
// must stay quiet, and the loaded configuration, which the notes must never
// change.

#include "config/config_file.h"
#include "config/config_notes.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace tally {
namespace {

using test::RuleLines;
using test::TempDir;

const std::vector<std::string> kColours = {"@X0F", "@X1E", "@X2D", "@X3C", "@X4B",
                                           "@X5A", "@X69", "@X78", "@X87", "@X96"};
const RuleLines kCleanRule{"20", "10", "F", "3", "10"};

const std::string kIncorrect = "; callers at this rule's levels get \"Config File Incorrect (Check It Please)\"";

std::string header(const std::string& report_switch = "N", const std::vector<std::string>& colours = kColours) {
    return test::ratio_config_text("PCBOARD.DAT", report_switch, "REPORT.TXT", colours, {});
}

std::string with_rules(const std::vector<RuleLines>& rules) {
    return test::ratio_config_text("PCBOARD.DAT", "N", "REPORT.TXT", kColours, rules);
}

std::string lines(const std::vector<std::string>& texts) {
    std::string bytes;
    for (const std::string& text : texts) bytes += text + "\r\n";
    return bytes;
}

std::string ten_rules() {
    std::vector<RuleLines> rules;
    for (int n = 1; n <= 10; ++n)
        rules.push_back({std::to_string(n), std::to_string(100 + n), "F", "3", "10"});
    return with_rules(rules);
}

// Loads text with and without notes; the two configurations must be equal.
ConfigNotes notes_of(const TempDir& dir, const std::string& text) {
    const std::string path = dir.file("TALLY.CFG");
    test::write_file(path, text);
    RunConfig plain;
    std::string why;
    EXPECT_TRUE(load_config(path, plain, why)) << why;
    RunConfig noted;
    ConfigNotes notes;
    EXPECT_TRUE(load_config(path, noted, notes, why)) << why;
    EXPECT_EQ(noted, plain) << "the notes changed what was loaded";
    EXPECT_TRUE(std::is_sorted(notes.begin(), notes.end(),
                               [](const ConfigNote& a, const ConfigNote& b) { return a.line < b.line; }));
    return notes;
}

std::string printed(const ConfigNotes& notes) {
    std::string text;
    for (const ConfigNote& note : notes) text += format_config_note("TALLY.CFG", note) + "\n";
    return text;
}

// ---------------------------------------------------------------- number lines

struct NumberCase {
    int group_line;  // 1 good level, 2 bad level, 4 limit, 5 minimum
    std::string text;
    std::vector<std::string> notes;
};

RuleLines rule_with(int group_line, const std::string& text) {
    RuleLines rule = kCleanRule;
    std::string* fields[] = {&rule.good, &rule.bad, &rule.kind, &rule.limit, &rule.minimum};
    *fields[group_line - 1] = text;
    return rule;
}

// The line stands in the second rule, so its number is 18 + its place in
// the group.
TEST(ConfigNotes, NumberLinesSayWhatTheyWereReadAs) {
    TempDir dir;
    const std::string nines(20, '9');  // 10^20 - 1: a multiple of 256, less one
    const std::string long_letters(50, 'a');
    const std::vector<NumberCase> cases = {
        // no number where the loader looks for one
        {1, "abc", {"good level \"abc\" does not begin with a number; read as 0"}},
        {1, "x7", {"good level \"x7\" does not begin with a number; read as 0"}},
        {1, "- 7", {"good level \"- 7\" does not begin with a number; read as 0"}},
        {1, "+", {"good level \"+\" does not begin with a number; read as 0"}},
        {1, "\x1A" "7", {"good level \"\x1A" "7\" does not begin with a number; read as 0"}},
        {1, long_letters,
         {"good level \"" + std::string(40, 'a') + "...\" does not begin with a number; read as 0"}},
        {1, "", {"good level is empty; read as 0"}},
        {1, "   ", {"good level is empty; read as 0"}},
        {1, "\t", {"good level is empty; read as 0"}},
        {2, "none", {"bad level \"none\" does not begin with a number; read as 0"}},
        {4, "ratio", {"ratio limit \"ratio\" does not begin with a number; read as 0"}},
        {5, "", {"download minimum is empty; read as 0"}},
        // text after the number
        {1, "7 abc", {"good level \"7 abc\" has text after the number; read as 7"}},
        {1, "+7x", {"good level \"+7x\" has text after the number; read as 7"}},
        {1, "-0x", {"good level \"-0x\" has text after the number; read as 0"}},
        {2, "12 34", {"bad level \"12 34\" has text after the number; read as 12"}},
        {4, "3:1", {"ratio limit \"3:1\" has text after the number; read as 3"}},
        {4, "-5x", {"ratio limit \"-5x\" has text after the number; read as -5"}},
        {5, "10 files", {"download minimum \"10 files\" has text after the number; read as 10"}},
        // outside the field's range
        {1, "300", {"good level 300 is outside 0 to 255; it wraps to 44"}},
        {1, "256", {"good level 256 is outside 0 to 255; it wraps to 0"}},
        {1, "-1", {"good level -1 is outside 0 to 255; it wraps to 255"}},
        {1, "0300", {"good level 300 is outside 0 to 255; it wraps to 44"}},
        {1, "+300", {"good level 300 is outside 0 to 255; it wraps to 44"}},
        {1, nines, {"good level " + nines + " is outside 0 to 255; it wraps to 255"}},
        {2, "65791", {"bad level 65791 is outside 0 to 255; it wraps to 255"}},
        {4, "2147483648", {"ratio limit 2147483648 is outside -2147483648 to 2147483647; it wraps to -2147483648"}},
        {4, "-2147483649", {"ratio limit -2147483649 is outside -2147483648 to 2147483647; it wraps to 2147483647"}},
        {4, "4294967296", {"ratio limit 4294967296 is outside -2147483648 to 2147483647; it wraps to 0"}},
        {4, "3000000000", {"ratio limit 3000000000 is outside -2147483648 to 2147483647; it wraps to -1294967296"}},
        {5, "40000", {"download minimum 40000 is outside -32768 to 32767; it wraps to -25536"}},
        {5, "32768", {"download minimum 32768 is outside -32768 to 32767; it wraps to -32768"}},
        {5, "-32769", {"download minimum -32769 is outside -32768 to 32767; it wraps to 32767"}},
        // both at once: the number as written, then what it wraps to
        {1, "300x",
         {"good level \"300x\" has text after the number; read as 300",
          "good level 300 is outside 0 to 255; it wraps to 44"}},
        {5, "70000 bytes",
         {"download minimum \"70000 bytes\" has text after the number; read as 70000",
          "download minimum 70000 is outside -32768 to 32767; it wraps to 4464"}},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE("group line " + std::to_string(c.group_line) + " \"" + c.text + "\"");
        ConfigNotes expected;
        for (const std::string& text : c.notes) expected.push_back({18 + c.group_line, text});
        EXPECT_EQ(notes_of(dir, with_rules({kCleanRule, rule_with(c.group_line, c.text)})), expected);
    }
}

TEST(ConfigNotes, OrdinaryNumberLinesGiveNone) {
    TempDir dir;
    const std::vector<std::string> anywhere = {"7", "  7", "+7", "007", "0", "-0", "7 ", "7\t", "7\r", "7\x1A", "\t 7 "};
    for (int group_line : {1, 2, 4, 5}) {
        std::vector<std::string> texts = anywhere;
        if (group_line <= 2) texts.insert(texts.end(), {"255", "+255"});
        if (group_line == 4) texts.insert(texts.end(), {"-1", "2147483647", "-2147483648"});
        if (group_line == 5) texts.insert(texts.end(), {"-1", "32767", "-32768"});
        for (const std::string& text : texts) {
            SCOPED_TRACE("group line " + std::to_string(group_line) + " \"" + text + "\"");
            EXPECT_EQ(notes_of(dir, with_rules({rule_with(group_line, text)})), ConfigNotes{});
        }
    }
}

// ---------------------------------------------------------------- kind, switch, colours

struct LineCase {
    std::string text;
    std::vector<std::string> notes;  // empty: a clean line
};

TEST(ConfigNotes, KindOtherThanFBOrA) {
    TempDir dir;
    const std::vector<LineCase> cases = {
        {"x", {"rule kind \"x\" is not F, B or A" + kIncorrect}},
        {"Q", {"rule kind \"Q\" is not F, B or A" + kIncorrect}},
        {"7", {"rule kind \"7\" is not F, B or A" + kIncorrect}},
        {" F", {"rule kind \" F\" is not F, B or A" + kIncorrect}},
        {"", {"rule kind is empty" + kIncorrect}},
        {"F", {}}, {"f", {}}, {"b", {}}, {"A", {}}, {"a", {}}, {"Files", {}}, {"BYTES", {}}, {"A ", {}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE("kind \"" + c.text + "\"");
        ConfigNotes expected;
        for (const std::string& text : c.notes) expected.push_back({21, text});
        EXPECT_EQ(notes_of(dir, with_rules({kCleanRule, rule_with(3, c.text)})), expected);
    }
}

TEST(ConfigNotes, ReportSwitchThatIsNeitherYNorN) {
    TempDir dir;
    const std::vector<LineCase> cases = {
        {"x", {"report switch \"x\" does not begin with Y or N; the report is off"}},
        {"1", {"report switch \"1\" does not begin with Y or N; the report is off"}},
        {" Y", {"report switch \" Y\" does not begin with Y or N; the report is off"}},
        {"\tY", {"report switch \"\tY\" does not begin with Y or N; the report is off"}},
        {"S", {"report switch \"S\" does not begin with Y or N; the report is off"}},
        {"", {"report switch is empty; the report is off"}},
        {"Y", {}}, {"y", {}}, {"YES", {}}, {"yes please", {}}, {"N", {}}, {"n", {}}, {"No", {}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE("switch \"" + c.text + "\"");
        ConfigNotes expected;
        for (const std::string& text : c.notes) expected.push_back({2, text});
        EXPECT_EQ(notes_of(dir, header(c.text) + lines({"20", "10", "F", "3", "10"})), expected);
    }
}

struct ColourCase {
    int code_number;  // its line too
    std::string text;
    std::vector<std::string> notes;
};

TEST(ConfigNotes, ColourCodeLongerThanFourCharacters) {
    TempDir dir;
    const std::string forty(40, 'C');
    const std::vector<ColourCase> cases = {
        {4, "@X0F@X0E", {"colour code C4 \"@X0F@X0E\" is longer than 4 characters; the report inserts it whole"}},
        {13, "@x0f@", {"colour code C13 \"@x0f@\" is longer than 4 characters; the report inserts it whole"}},
        {7, "@X0F ", {"colour code C7 \"@X0F \" is longer than 4 characters; the report inserts it whole"}},
        {8, forty, {"colour code C8 \"" + forty + "\" is longer than 4 characters; the report inserts it whole"}},
        {9, forty + "D", {"colour code C9 \"" + forty + "...\" is longer than 4 characters; the report inserts it whole"}},
        {4, "@X0F", {}}, {5, "@x0f", {}}, {6, "", {}}, {10, "ABC", {}}, {11, "    ", {}},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE("C" + std::to_string(c.code_number) + " \"" + c.text + "\"");
        std::vector<std::string> colours = kColours;
        colours[static_cast<std::size_t>(c.code_number - 4)] = c.text;
        ConfigNotes expected;
        for (const std::string& text : c.notes) expected.push_back({c.code_number, text});
        EXPECT_EQ(notes_of(dir, header("Y", colours) + lines({"20", "10", "F", "3", "10"})), expected);
    }
}

// ---------------------------------------------------------------- the file's shape

struct ShapeCase {
    std::string name;
    std::string text;
    ConfigNotes notes;
};

void expect_notes(const std::vector<ShapeCase>& cases) {
    TempDir dir;
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(notes_of(dir, c.text), c.notes);
    }
}

std::string cut(int rule, int lines_read, const std::string& where) {
    return "rule " + std::to_string(rule) + " has only " + std::to_string(lines_read) + " of its 5 lines before " +
           where + "; it is not used";
}

// The note stands at the rule's first line; the lines of a rule that is
// never used get no notes of their own.
TEST(ConfigNotes, RuleGroupCutShort) {
    const std::string two = with_rules({kCleanRule, kCleanRule});
    const std::string eof = "the end of the file";
    expect_notes({
        {"1 line at the end", two + lines({"33"}), {{24, cut(3, 1, eof)}}},
        {"2 lines at the end", two + lines({"33", "66"}), {{24, cut(3, 2, eof)}}},
        {"3 lines at the end", two + lines({"33", "66", "B"}), {{24, cut(3, 3, eof)}}},
        {"4 lines at the end", two + lines({"33", "66", "B", "9"}), {{24, cut(3, 4, eof)}}},
        {"4 lines, the last without line end", two + "33\r\n66\r\nB\r\n9", {{24, cut(3, 4, eof)}}},
        {"the first rule", header() + lines({"20"}), {{14, cut(1, 1, eof)}}},
        {"its own suspicious lines are not noted", two + lines({"abc", "300", "x"}), {{24, cut(3, 3, eof)}}},
        {"a blank line, then text", two + lines({"", "20"}), {{24, cut(3, 2, eof)}}},
        {"a stop line as its 2nd line", two + lines({"33", "S", "20"}), {{24, cut(3, 1, "the stop line (line 25)")}}},
        {"a kind line that is a stop line", two + lines({"33", "66", "SOMETHING", "3", "10"}),
         {{24, cut(3, 2, "the stop line (line 26)")}}},
        {"stop in lower case as its 5th line", two + lines({"33", "66", "F", "3", "stop"}),
         {{24, cut(3, 4, "the stop line (line 28)")}}},
        {"a stop line that is the file's last line", two + "33\r\nStop",
         {{24, cut(3, 1, "the stop line (line 25)")}}},
        // Lines that hold nothing are what editors leave behind.
        {"a blank line at the end", two + lines({""}), {}},
        {"blank lines at the end", two + lines({"", "  ", "\t"}), {}},
        {"an end-of-file mark at the end", two + "\x1A", {}},
        {"an end-of-file mark after blank lines", two + lines({""}) + "\x1A", {}},
        {"blank lines before a stop line", two + lines({"", "", "STOP"}), {}},
        // Complete rules are not cut.
        {"a stop line right after a rule", two + lines({"S", "33"}), {}},
        {"a stop line as the first rule line", header() + lines({"S", "20", "10"}), {}},
    });
}

TEST(ConfigNotes, RulesAfterTheTenth) {
    const std::string ten = ten_rules();  // its last line is line 63
    std::string binary_tail;
    for (int i = 0; i < 5000; ++i) binary_tail += static_cast<char>((i * 37 + 11) % 256);
    const std::string ignored = "rules after the tenth are ignored";
    expect_notes({
        {"an eleventh rule", ten + lines({"99", "98", "A", "7", "6"}), {{64, ignored}}},
        {"one more line", ten + lines({"99"}), {{64, ignored}}},
        {"one more line without line end", ten + "99", {{64, ignored}}},
        {"after blank lines", ten + lines({"", "  ", "99"}), {{66, ignored}}},
        {"bytes of any kind", ten + lines({"99"}) + binary_tail, {{64, ignored}}},
        {"a blank before S is no stop line", ten + lines({" STOP"}), {{64, ignored}}},
        {"nothing more", ten, {}},
        {"a stop line", ten + lines({"S"}), {}},
        {"a stop line in lower case, then more", ten + lines({"stop", "99", "98"}), {}},
        {"blank lines, then a stop line", ten + lines({"", "", "STOP", "99"}), {}},
        {"blank lines only", ten + lines({"", "\t", ""}), {}},
        {"an end-of-file mark", ten + "\x1A", {}},
    });
}

TEST(ConfigNotes, TenthRuleIsCheckedLikeTheOthers) {
    std::vector<RuleLines> rules(10, kCleanRule);
    rules[9].kind = "x";      // line 16 + 45
    rules[9].minimum = "1e3";  // line 18 + 45
    expect_notes({
        {"its kind and minimum", with_rules(rules) + lines({"S"}),
         {{61, "rule kind \"x\" is not F, B or A" + kIncorrect},
          {63, "download minimum \"1e3\" has text after the number; read as 1"}}},
        {"and an eleventh", with_rules(rules) + lines({"20"}),
         {{61, "rule kind \"x\" is not F, B or A" + kIncorrect},
          {63, "download minimum \"1e3\" has text after the number; read as 1"},
          {64, "rules after the tenth are ignored"}}},
    });
}

TEST(ConfigNotes, FewerThanThirteenLines) {
    const std::string full = header("y");
    std::vector<ShapeCase> cases;
    cases.push_back({"empty", "", {{1, "the configuration is empty; the header needs 13 lines and no rule is read"}}});
    cases.push_back({"1 line", "PCBOARD.DAT\r\n",
                     {{1, "the configuration has only 1 line; the header needs 13 and no rule is read"}}});
    cases.push_back({"1 line without line end", "PCBOARD.DAT",
                     {{1, "the configuration has only 1 line; the header needs 13 and no rule is read"}}});
    std::size_t at = 0;
    for (int count = 1; count <= 12; ++count) {
        at = full.find("\r\n", at) + 2;
        if (count < 2) continue;
        cases.push_back({std::to_string(count) + " lines", full.substr(0, at),
                         {{count, "the configuration has only " + std::to_string(count) +
                                      " lines; the header needs 13 and no rule is read"}}});
    }
    cases.push_back({"13 lines", full, {}});
    cases.push_back({"13 lines, the last without line end", full.substr(0, full.size() - 2), {}});
    // What the short header has is checked as usual.
    cases.push_back({"4 lines with a bad switch and a long colour code", lines({"B", "x", "R", "@X0F@X0E"}),
                     {{2, "report switch \"x\" does not begin with Y or N; the report is off"},
                      {4, "colour code C4 \"@X0F@X0E\" is longer than 4 characters; the report inserts it whole"},
                      {4, "the configuration has only 4 lines; the header needs 13 and no rule is read"}}});
    expect_notes(cases);
}

// ---------------------------------------------------------------- whole files

TEST(ConfigNotes, CleanFilesGiveNone) {
    TempDir dir;
    EXPECT_EQ(notes_of(dir, test::read_file(TALLY_EXAMPLES_DIR "/TALLY.CFG")), ConfigNotes{});
    expect_notes({
        {"the header and one rule", with_rules({kCleanRule}), {}},
        {"the header alone", header(), {}},
        {"lower case everywhere", test::ratio_config_text("c:\\pcb\\pcboard.dat", "y", "c:\\pcb\\tally.rpt",
                                                          {"@x0f", "@x1e"}, {{"20", "10", "f", "3", "10"}}),
         {}},
        {"lines ending in LF alone", test::ratio_config_text("B", "N", "R", kColours, {kCleanRule}, "\n"), {}},
        {"ten rules and a stop line", ten_rules() + lines({"STOP"}), {}},
        {"a stop line after the rules, then anything", with_rules({kCleanRule}) + lines({"S", "junk", "300"}), {}},
        {"the last line without line end", with_rules({kCleanRule}).substr(0, with_rules({kCleanRule}).size() - 2),
         {}},
    });
}

// Every kind of note in one file, in the order of its lines, as they are
// printed after a run.
TEST(ConfigNotes, ManyNotesComeInTheOrderOfTheLines) {
    TempDir dir;
    std::vector<std::string> colours = kColours;
    colours[2] = "@X0F@X0E";
    const std::string text = test::ratio_config_text("B", "maybe", "R", colours,
                                                     {{"20", "300", "F", "3:1", "10"}, {"abc", "10", "Z", "3", "40000"}}) +
                             lines({"30", "15"});
    EXPECT_EQ(printed(notes_of(dir, text)),
              "TALLY.CFG:2: report switch \"maybe\" does not begin with Y or N; the report is off\n"
              "TALLY.CFG:6: colour code C6 \"@X0F@X0E\" is longer than 4 characters; the report inserts it whole\n"
              "TALLY.CFG:15: bad level 300 is outside 0 to 255; it wraps to 44\n"
              "TALLY.CFG:17: ratio limit \"3:1\" has text after the number; read as 3\n"
              "TALLY.CFG:19: good level \"abc\" does not begin with a number; read as 0\n"
              "TALLY.CFG:21: rule kind \"Z\" is not F, B or A" + kIncorrect + "\n"
              "TALLY.CFG:23: download minimum 40000 is outside -32768 to 32767; it wraps to -25536\n"
              "TALLY.CFG:24: rule 3 has only 2 of its 5 lines before the end of the file; it is not used\n");
}

TEST(ConfigNotes, LineNumbersCountLinesEndingInLFAlone) {
    TempDir dir;
    const std::string text =
        test::ratio_config_text("B", "N", "R", kColours, {kCleanRule, {"20", "10", "F", "3", "x"}}, "\n");
    EXPECT_EQ(notes_of(dir, text), (ConfigNotes{{23, "download minimum \"x\" does not begin with a number; read as 0"}}));
}

TEST(ConfigNotes, FormatNamesThePathAsGiven) {
    EXPECT_EQ(format_config_note("RATIO.CFG", {15, "text"}), "RATIO.CFG:15: text");
    EXPECT_EQ(format_config_note("../Boards/tally.cfg", {1, "a b"}), "../Boards/tally.cfg:1: a b");
    EXPECT_EQ(format_config_note("C:\\PCB\\TALLY.CFG", {123, "x"}), "C:\\PCB\\TALLY.CFG:123: x");
}

TEST(ConfigNotes, ReplacedByEachLoadAndKeptWhenTheFileCannotBeOpened) {
    TempDir dir;
    const ConfigNotes earlier = {{7, "an earlier note"}};
    ConfigNotes notes = earlier;
    RunConfig config;
    std::string why;
    EXPECT_FALSE(load_config(dir.file("missing.cfg"), config, notes, why));
    EXPECT_EQ(notes, earlier);
    EXPECT_EQ(config, RunConfig{});

    const std::string path = dir.file("TALLY.CFG");
    test::write_file(path, with_rules({kCleanRule}));
    ASSERT_TRUE(load_config(path, config, notes, why));
    EXPECT_EQ(notes, ConfigNotes{});

    test::write_file(path, header("x"));
    ASSERT_TRUE(load_config(path, config, notes, why));
    EXPECT_EQ(notes, (ConfigNotes{{2, "report switch \"x\" does not begin with Y or N; the report is off"}}));
}

}  // namespace
}  // namespace tally
