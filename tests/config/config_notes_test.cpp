// The notes on suspicious lines of the ratio configuration, through real
// files: every kind of note with its line and its exact text, the lines that
// must stay quiet, and the loaded configuration, which the notes must never
// change.

#include "config/ratio_config.h"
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

// The tail shared by both notes on a rule's kind, the one for an unknown letter and the one for an
// empty line.
const std::string kIncorrect = "; callers at this rule's levels get \"Config File Incorrect (Check It Please)\"";

std::string header(const std::string& report_switch = "N", const std::vector<std::string>& colours = kColours) {
    return test::ratio_config_text("PCBOARD.DAT", report_switch, "REPORT.TXT", colours, {});
}

std::string with_rules(const std::vector<RuleLines>& rules) {
    return test::ratio_config_text("PCBOARD.DAT", "N", "REPORT.TXT", kColours, rules);
}

// Ends every text with CR LF, the last one too. Cases about a last line without a line end
// therefore write their bytes out by hand.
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
    // Each call writes the same file again, so one directory serves a whole table of cases and
    // nothing of the case before is left in it.
    const std::string path = dir.file("TALLY.CFG");
    test::write_file(path, text);
    // Each load gets its own fresh configuration. With a shared one, values left by the first load
    // could hide a difference in the second.
    RunConfig plain;
    std::string why;
    // EXPECT is used here and below because the ASSERT macros return without a value and so cannot
    // stand in a function that returns the notes.
    EXPECT_TRUE(load_config(path, plain, why)) << why;
    RunConfig noted;
    ConfigNotes notes;
    EXPECT_TRUE(load_config(path, noted, notes, why)) << why;
    EXPECT_EQ(noted, plain) << "the notes changed what was loaded";
    // The comparison is strict, so several notes may share a line, as when a good level's own note
    // is followed by the one on equal levels. Only a step back to an earlier line fails. Every
    // file loaded through this helper is checked this way.
    EXPECT_TRUE(std::is_sorted(notes.begin(), notes.end(),
                               [](const ConfigNote& a, const ConfigNote& b) { return a.line < b.line; }));
    return notes;
}

// Puts one formatted note on each line. It serves as the failure message in several tests and as
// the whole expected output where many notes are compared at once.
std::string printed(const ConfigNotes& notes) {
    std::string text;
    for (const ConfigNote& note : notes) text += format_config_note("TALLY.CFG", note) + "\n";
    return text;
}

// ---------------------------------------------------------------- number lines

struct NumberCase {
    // Counts from 1 in the order of the file. Place 3 is the kind line, which has its own test,
    // since its notes are not about numbers.
    int group_line;    // 1 good level, 2 bad level, 4 limit, 5 minimum
    std::string kind;  // the rule's kind line, which decides how its limit and minimum are read
    std::string text;
    std::string note;  // empty: none
};

// Changes one line of the clean rule, besides its kind. group_line must be 1 to 5, because it
// picks an array element without a check.
RuleLines rule_with(int group_line, const std::string& text, const std::string& kind = "F") {
    RuleLines rule = kCleanRule;
    // The kind has to be set before the chosen field. With group_line 3 the text then replaces it,
    // which is how the kind tests use this function without passing a kind.
    rule.kind = kind;
    // The order must be that of the lines in the file, because group_line - 1 is the index: 4
    // gives the limit, 5 the minimum.
    std::string* fields[] = {&rule.good, &rule.bad, &rule.kind, &rule.limit, &rule.minimum};
    *fields[group_line - 1] = text;
    return rule;
}

// The line stands in the second rule, so its number is 18 + its place in
// the group. Every way a number line can be wrong, alone and together, in
// every field: one note for the line, and the value it states is the one
// the rule tests use (the field as stored; for a minimum, as the rule's
// kind reads it).
TEST(ConfigNotes, NumberLinesSayWhatTheRuleTestsUse) {
    TempDir dir;
    // Too large even for 64 bits, so the right answer needs arithmetic that wraps digit by digit
    // or the like. The low 8 bits of 10^20 are zero, so one less leaves them all set, and the note
    // must say 255.
    const std::string nines(20, '9');  // 10^20 - 1: a multiple of 256, less one
    // Longer than the 40 characters a note quotes: the expected text has 40 letters and then three
    // dots.
    const std::string long_letters(50, 'a');
    // The last digit lies beyond the 40 characters quoted, yet it decides the value: the note must
    // say 1, not 0. The cut is for display only and must not touch the reading.
    const std::string long_number = "1" + std::string(45, '0') + "1";  // 10^46 + 1, a multiple of 256 plus 1
    // Levels keep their low 8 bits: 300 - 256 gives 44, and -1 + 256 gives 255.
    const std::string levels = " is outside 0 to 255; read as ";
    // The limit wraps at 32 bits and is signed: 3000000000 - 4294967296 gives -1294967296.
    const std::string limits = " is outside -2147483648 to 2147483647; read as ";
    // For files the low 16 bits count from 0 up, so 70000 - 65536 gives 4464 and -1 gives 65535.
    const std::string counts = " is outside 0 to 65535; read as ";     // a minimum of files
    // The same 16 bits read as signed: 40000 - 65536 gives -25536, and -32769 + 65536 gives 32767.
    // So 40000 is noted under B but not under F, and -1 under F but not under B.
    const std::string signed16 = " is outside -32768 to 32767; read as ";  // a minimum of bytes
    // This is where the two readings agree on every number. Outside it the note names both values
    // when they differ, as for 98304, which is 32768 for files and -32768 for bytes. It names just
    // one when they coincide, as for 70000, which is 4464 either way.
    const std::string both = " is outside 0 to 32767; read as ";       // a minimum of both
    const std::string after = " has text after the number; read as ";
    // A line with both faults gets one joined note, not two. The range and the value read follow,
    // as in "300abc", which is outside 0 to 255 and read as 44.
    const std::string after_outside = " has text after the number and is outside ";
    const std::string no_number = " does not begin with a number; read as 0";
    // Blanks, tabs and a lone end-of-file mark count as empty, but a mark in front of a digit is
    // not skipped, so "\x1A" "7" has no number. That literal is written in two pieces because a
    // hex escape would otherwise take the 7 as another of its digits.
    const std::vector<NumberCase> cases = {
        // levels, 8 bits: empty
        {1, "F", "", "good level is empty; read as 0"},
        {1, "F", "   ", "good level is empty; read as 0"},
        {1, "F", "\t", "good level is empty; read as 0"},
        {1, "F", "\x1A", "good level is empty; read as 0"},
        {2, "F", "", "bad level is empty; read as 0"},
        // no number where the loader looks for one
        {1, "F", "abc", "good level \"abc\"" + no_number},
        {1, "F", "x7", "good level \"x7\"" + no_number},
        {1, "F", "- 7", "good level \"- 7\"" + no_number},
        {1, "F", "+", "good level \"+\"" + no_number},
        {1, "F", "\x1A" "7", "good level \"\x1A" "7\"" + no_number},
        {1, "F", long_letters, "good level \"" + std::string(40, 'a') + "...\"" + no_number},
        {2, "F", "none", "bad level \"none\"" + no_number},
        // text after the number
        {1, "F", "7 abc", "good level \"7 abc\"" + after + "7"},
        {1, "F", "+7x", "good level \"+7x\"" + after + "7"},
        {1, "F", "-0x", "good level \"-0x\"" + after + "0"},
        {1, "F", "255 top", "good level \"255 top\"" + after + "255"},
        {2, "F", "12 34", "bad level \"12 34\"" + after + "12"},
        // an end-of-file mark after the digits is text like any other
        {1, "F", "7\x1A", "good level \"7\x1A\"" + after + "7"},
        {4, "F", "3\x1A\x1A", "ratio limit \"3\x1A\x1A\"" + after + "3"},
        {5, "F", "0 \x1A", "download minimum \"0 \x1A\"" + after + "0"},
        // outside 0 to 255
        {1, "F", "300", "good level \"300\"" + levels + "44"},
        {1, "F", "256", "good level \"256\"" + levels + "0"},
        {1, "F", "-1", "good level \"-1\"" + levels + "255"},
        {1, "F", "0300", "good level \"0300\"" + levels + "44"},
        {1, "F", "+300", "good level \"+300\"" + levels + "44"},
        {1, "F", " 300", "good level \" 300\"" + levels + "44"},
        {1, "F", nines, "good level \"" + nines + "\"" + levels + "255"},
        {1, "F", long_number, "good level \"" + long_number.substr(0, 40) + "...\"" + levels + "1"},
        {2, "F", "65791", "bad level \"65791\"" + levels + "255"},
        // both
        {1, "F", "300abc", "good level \"300abc\"" + after_outside + "0 to 255; read as 44"},
        {1, "F", "300x", "good level \"300x\"" + after_outside + "0 to 255; read as 44"},
        {1, "F", "-1 x", "good level \"-1 x\"" + after_outside + "0 to 255; read as 255"},
        {1, "F", nines + " levels", "good level \"" + nines + " levels\"" + after_outside + "0 to 255; read as 255"},
        {2, "F", "266 x", "bad level \"266 x\"" + after_outside + "0 to 255; read as 10"},
        // the levels are read alike whatever the kind
        {1, "B", "300", "good level \"300\"" + levels + "44"},
        {2, "A", "300x", "bad level \"300x\"" + after_outside + "0 to 255; read as 44"},

        // the limit, 32 bits, read alike by both tests
        {4, "F", "", "ratio limit is empty; read as 0"},
        {4, "F", "ratio", "ratio limit \"ratio\"" + no_number},
        {4, "F", "3:1", "ratio limit \"3:1\"" + after + "3"},
        {4, "B", "-5x", "ratio limit \"-5x\"" + after + "-5"},
        {4, "F", "2147483648", "ratio limit \"2147483648\"" + limits + "-2147483648"},
        {4, "F", "-2147483649", "ratio limit \"-2147483649\"" + limits + "2147483647"},
        {4, "B", "4294967296", "ratio limit \"4294967296\"" + limits + "0"},
        {4, "A", "3000000000", "ratio limit \"3000000000\"" + limits + "-1294967296"},
        {4, "F", "3000000000:1",
         "ratio limit \"3000000000:1\"" + after_outside + "-2147483648 to 2147483647; read as -1294967296"},

        // the minimum, 16 bits: a count of files to the file-count test
        {5, "F", "", "download minimum is empty; read as 0"},
        {5, "F", "none", "download minimum \"none\"" + no_number},
        {5, "F", "10 files", "download minimum \"10 files\"" + after + "10"},
        {5, "F", "40000 files", "download minimum \"40000 files\"" + after + "40000"},
        {5, "F", "65536", "download minimum \"65536\"" + counts + "0"},
        {5, "F", "70000", "download minimum \"70000\"" + counts + "4464"},
        {5, "F", "-1", "download minimum \"-1\"" + counts + "65535"},
        {5, "F", "-32768", "download minimum \"-32768\"" + counts + "32768"},
        {5, "f", "-65536", "download minimum \"-65536\"" + counts + "0"},
        {5, "F", "70000 bytes", "download minimum \"70000 bytes\"" + after_outside + "0 to 65535; read as 4464"},
        {5, "F", "-1 files", "download minimum \"-1 files\"" + after_outside + "0 to 65535; read as 65535"},
        // ... a signed number to the byte test
        {5, "B", "", "download minimum is empty; read as 0"},
        {5, "B", "none", "download minimum \"none\"" + no_number},
        {5, "B", "10 bytes", "download minimum \"10 bytes\"" + after + "10"},
        {5, "B", "-1 bytes", "download minimum \"-1 bytes\"" + after + "-1"},
        {5, "B", "40000", "download minimum \"40000\"" + signed16 + "-25536"},
        {5, "B", "32768", "download minimum \"32768\"" + signed16 + "-32768"},
        {5, "b", "-32769", "download minimum \"-32769\"" + signed16 + "32767"},
        {5, "B", "65536", "download minimum \"65536\"" + signed16 + "0"},
        {5, "B", "40000 bytes",
         "download minimum \"40000 bytes\"" + after_outside + "-32768 to 32767; read as -25536"},
        // ... and both to a rule of kind A, which reads it alike from 0 to 32767 only
        {5, "A", "", "download minimum is empty; read as 0"},
        {5, "A", "all", "download minimum \"all\"" + no_number},
        {5, "A", "10 either", "download minimum \"10 either\"" + after + "10"},
        {5, "A", "40000", "download minimum \"40000\"" + both + "40000 for files and -25536 for bytes"},
        {5, "a", "-1", "download minimum \"-1\"" + both + "65535 for files and -1 for bytes"},
        {5, "A", "98304", "download minimum \"98304\"" + both + "32768 for files and -32768 for bytes"},
        {5, "A", "70000", "download minimum \"70000\"" + both + "4464"},
        {5, "A", "65536", "download minimum \"65536\"" + both + "0"},
        {5, "A", "40000 either",
         "download minimum \"40000 either\"" + after_outside +
             "0 to 32767; read as 40000 for files and -25536 for bytes"},
        {5, "A", "-1 x",
         "download minimum \"-1 x\"" + after_outside + "0 to 32767; read as 65535 for files and -1 for bytes"},
    };
    // The clean rule in front must stay quiet, so each case checks the line number as well as the
    // text, and would show a note given to the wrong rule.
    for (const NumberCase& c : cases) {
        SCOPED_TRACE("group line " + std::to_string(c.group_line) + " \"" + c.text + "\", kind " + c.kind);
        ConfigNotes expected;
        // Only line and text are stated here. The weight of each kind of note is checked in a test
        // of its own further down.
        if (!c.note.empty()) expected.push_back({18 + c.group_line, c.note});
        const ConfigNotes notes = notes_of(dir, with_rules({kCleanRule, rule_with(c.group_line, c.text, c.kind)}));
        EXPECT_EQ(notes, expected) << printed(notes);
    }
}

// A rule of unknown kind judges nobody, so its limit and minimum are never
// read: whatever they hold, the kind's note is the only one. Its levels
// still pick its callers.
TEST(ConfigNotes, UnknownKindLeavesItsLimitAndMinimumUnnoted) {
    TempDir dir;
    // Each of these would be noted in at least one of the two fields under some known kind: 40000
    // as a minimum under B, -1 as a minimum under F, 3000000000 as a limit. Silence here must
    // therefore come from the kind.
    const std::vector<std::string> texts = {"",   "none",       "3:1",          "40000",
                                            "-1", "3000000000", "3000000000:1", "70000 bytes"};
    for (const std::string& kind : {std::string("x"), std::string("")}) {
        const ConfigNote kind_note{21, (kind.empty() ? "rule kind is empty" : "rule kind \"x\" is not F, B or A") +
                                           kIncorrect};
        for (int group_line : {4, 5}) {
            for (const std::string& text : texts) {
                SCOPED_TRACE("group line " + std::to_string(group_line) + " \"" + text + "\", kind \"" + kind + "\"");
                EXPECT_EQ(notes_of(dir, with_rules({kCleanRule, rule_with(group_line, text, kind)})),
                          ConfigNotes{kind_note});
            }
        }
        SCOPED_TRACE("levels, kind \"" + kind + "\"");
        // The levels are checked even when the kind is unknown. The good level's note comes first
        // because its line, 19, stands before the kind's line, 21.
        EXPECT_EQ(notes_of(dir, with_rules({kCleanRule, rule_with(1, "300x", kind)})),
                  (ConfigNotes{
                      {19, "good level \"300x\" has text after the number and is outside 0 to 255; read as 44"},
                      kind_note}));
    }
}

TEST(ConfigNotes, OrdinaryNumberLinesGiveNone) {
    TempDir dir;
    // Leading blanks, a plus sign, leading zeros and trailing white space, a stray carriage return
    // included, do not change the value and must stay quiet. As a level, the values here are 7 or
    // 0, which match neither the clean rule's 20 nor its 10, so no note on equal levels gets in
    // the way.
    const std::vector<std::string> anywhere = {"7", "  7", "+7", "007", "0", "-0", "7 ", "7\t", "7\r", "\t 7 "};
    struct Field {
        int group_line;
        std::string kind;
        std::vector<std::string> more;  // read as written in this field only
    };
    // Mostly the ends of each range, where a check that is off by one would show. The minimum has
    // three sets, since its range follows the kind: up to 65535 for F, -32768 to 32767 for B, 0 to
    // 32767 for A.
    const std::vector<Field> fields = {
        {1, "F", {"255", "+255"}},
        {2, "B", {"255", "+255"}},
        {4, "F", {"-1", "2147483647", "-2147483648"}},
        {4, "B", {"-1", "2147483647", "-2147483648"}},
        {4, "A", {"-1", "2147483647", "-2147483648"}},
        {5, "F", {"32767", "32768", "40000", "65535"}},
        {5, "B", {"-1", "32767", "-32768"}},
        {5, "A", {"32767", "+32767"}},
    };
    for (const Field& field : fields) {
        // A fresh copy for each field. If the extras were added to the common list, 65535 would
        // move on from the files minimum to the bytes minimum, where it does deserve a note.
        std::vector<std::string> texts = anywhere;
        texts.insert(texts.end(), field.more.begin(), field.more.end());
        for (const std::string& text : texts) {
            SCOPED_TRACE("group line " + std::to_string(field.group_line) + " \"" + text + "\", kind " + field.kind);
            EXPECT_EQ(notes_of(dir, with_rules({rule_with(field.group_line, text, field.kind)})), ConfigNotes{});
        }
    }
}

// ---------------------------------------------------------------- kind, switch, colours

struct LineCase {
    std::string text;
    // Each text becomes a note at the one line the test is about, so the line number is not
    // repeated in the table.
    std::vector<std::string> notes;  // empty: a clean line
};

TEST(ConfigNotes, KindOtherThanFBOrA) {
    TempDir dir;
    // The first character alone decides, in either case: "Files" and "BYTES" are clean. A leading
    // blank is not skipped, as it would be before a number, so " F" is an unknown kind.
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
        // rule_with gets no kind here: place 3 is the kind line, so the text takes the place of
        // the default F.
        EXPECT_EQ(notes_of(dir, with_rules({kCleanRule, rule_with(3, c.text)})), expected);
    }
}

TEST(ConfigNotes, ReportSwitchThatIsNeitherYNorN) {
    TempDir dir;
    // Judged by the first character, like the kind: "yes please" is a clean Y, while " Y" is not
    // and leaves the report off.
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
    // Runs from 4 to 13, because the codes are numbered by the lines they stand on.
    int code_number;  // its line too
    std::string text;
    std::vector<std::string> notes;
};

TEST(ConfigNotes, ColourCodeLongerThanFourCharacters) {
    TempDir dir;
    // Exactly the length a note quotes in full. One character more, as in the C9 case, brings the
    // three dots.
    const std::string forty(40, 'C');
    // Length is all that counts: a trailing blank makes "@X0F " five characters and earns a note,
    // while "ABC", four blanks or nothing at all pass, though none of them looks like the other
    // codes.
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
        // Code 4 is the first entry, so code 13 lands on index 9, the last of the ten.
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

// Runs each case through notes_of, so the comparison with a load without notes and the check of
// the line order apply to these files too. The case's name is what tells a failure apart.
void expect_notes(const std::vector<ShapeCase>& cases) {
    TempDir dir;
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(notes_of(dir, c.text), c.notes);
    }
}

// lines_read leaves out the line that ends the rule: "33" followed by a stop line is 1 of 5, not
// 2.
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
    // After the tenth rule the first line that is not blank decides. A stop line there keeps the
    // file quiet whatever follows, and other text gets the note at its own line, which is 66 after
    // two blank lines.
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
    // An exponent is not part of the number: the reading stops at the e and gives 1, not 1000.
    rules[9].good = "1e3";  // line 14 + 45
    rules[9].kind = "x";    // line 16 + 45
    // Copied after both changes, so it keeps the odd good level, while the kind is then made a
    // known one. Only with a known kind is the minimum read and noted, and under B 40000 becomes
    // -25536.
    std::vector<RuleLines> judging = rules;
    judging[9].kind = "B";
    judging[9].minimum = "40000";  // line 18 + 45
    expect_notes({
        {"its good level and kind", with_rules(rules) + lines({"S"}),
         {{59, "good level \"1e3\" has text after the number; read as 1"},
          {61, "rule kind \"x\" is not F, B or A" + kIncorrect}}},
        {"and an eleventh", with_rules(rules) + lines({"20"}),
         {{59, "good level \"1e3\" has text after the number; read as 1"},
          {61, "rule kind \"x\" is not F, B or A" + kIncorrect},
          {64, "rules after the tenth are ignored"}}},
        {"its minimum, by its kind", with_rules(judging),
         {{59, "good level \"1e3\" has text after the number; read as 1"},
          {63, "download minimum \"40000\" is outside -32768 to 32767; read as -25536"}}},
    });
}

TEST(ConfigNotes, FewerThanThirteenLines) {
    // A complete header that earns no note, from which the shorter files are cut. They must all
    // load, even the empty one, since notes_of expects success.
    const std::string full = header("y");
    std::vector<ShapeCase> cases;
    cases.push_back({"empty", "", {{1, "the configuration is empty; the header needs 13 lines and no rule is read"}}});
    cases.push_back({"1 line", "PCBOARD.DAT\r\n",
                     {{1, "the configuration has only 1 line; the header needs 13 and no rule is read"}}});
    cases.push_back({"1 line without line end", "PCBOARD.DAT",
                     {{1, "the configuration has only 1 line; the header needs 13 and no rule is read"}}});
    // The offset just past the lines taken so far, so that substr(0, at) holds whole lines with
    // their line ends.
    std::size_t at = 0;
    for (int count = 1; count <= 12; ++count) {
        at = full.find("\r\n", at) + 2;
        // The single line has its own cases above, because its note says "line" and not "lines".
        // The search before this must still run, or the offset would stay one line behind.
        if (count < 2) continue;
        cases.push_back({std::to_string(count) + " lines", full.substr(0, at),
                         {{count, "the configuration has only " + std::to_string(count) +
                                      " lines; the header needs 13 and no rule is read"}}});
    }
    cases.push_back({"13 lines", full, {}});
    // Takes off the final CR LF. The thirteenth line still counts without it.
    cases.push_back({"13 lines, the last without line end", full.substr(0, full.size() - 2), {}});
    // What the short header has is checked as usual.
    cases.push_back({"4 lines with a bad switch and a long colour code", lines({"B", "x", "R", "@X0F@X0E"}),
                     {{2, "report switch \"x\" does not begin with Y or N; the report is off"},
                      {4, "colour code C4 \"@X0F@X0E\" is longer than 4 characters; the report inserts it whole"},
                      {4, "the configuration has only 4 lines; the header needs 13 and no rule is read"}}});
    expect_notes(cases);
}

// ---------------------------------------------------------------- both levels

std::string same_levels(int rule, int level) {
    // The level is the one read, not the one written: for a good level of "286" against "30" the
    // note says 30.
    const std::string l = std::to_string(level);
    return "rule " + std::to_string(rule) + " has the same good and bad level, " + l +
           "; a caller with a bad ratio there is shown and reported as moved but keeps level " + l;
}

// The note stands at the rule's first line, after that line's own note;
// only rules in force get it.
TEST(ConfigNotes, RuleWithTheSameGoodAndBadLevel) {
    const std::string one = with_rules({kCleanRule});  // rule 2 begins at line 19
    // Nine clean rules in front show that the check reaches the last rule in force, and that the
    // note carries its number, 10.
    std::vector<RuleLines> ten(10, kCleanRule);
    ten[9] = {"40", "40", "A", "3", "10"};  // line 59
    // The levels are compared after reading. "286" and "30" match, since 286 - 256 is 30, and ""
    // and "none" match as 0, while "287" becomes 31 and differs from 30. Without the wrap these
    // cases would come out the other way.
    expect_notes({
        {"the first rule", with_rules({{"20", "20", "F", "3", "10"}}), {{14, same_levels(1, 20)}}},
        {"a later rule", one + lines({"30", "30", "B", "4", "0"}), {{19, same_levels(2, 30)}}},
        {"of kind A", one + lines({"30", "30", "a", "4", "0"}), {{19, same_levels(2, 30)}}},
        {"written alike in other ways", one + lines({"030", "+30", "F", "3", "10"}), {{19, same_levels(2, 30)}}},
        {"the same once read", one + lines({"286", "30", "F", "3", "10"}),
         {{19, "good level \"286\" is outside 0 to 255; read as 30"}, {19, same_levels(2, 30)}}},
        {"the same once read, on the bad level line", one + lines({"30", "286", "F", "3:1", "10"}),
         {{19, same_levels(2, 30)},
          {20, "bad level \"286\" is outside 0 to 255; read as 30"},
          {22, "ratio limit \"3:1\" has text after the number; read as 3"}}},
        {"both without a number", one + lines({"", "none", "F", "3", "10"}),
         {{19, "good level is empty; read as 0"},
          {19, same_levels(2, 0)},
          {20, "bad level \"none\" does not begin with a number; read as 0"}}},
        {"the tenth rule", with_rules(ten), {{59, same_levels(10, 40)}}},
        {"different levels", one + lines({"30", "31", "F", "3", "10"}), {}},
        {"levels that differ once read", one + lines({"30", "287", "F", "3", "10"}),
         {{20, "bad level \"287\" is outside 0 to 255; read as 31"}}},
        // Rules not in force, or that move nobody.
        {"a rule of unknown kind", one + lines({"30", "30", "x", "3", "10"}),
         {{21, "rule kind \"x\" is not F, B or A" + kIncorrect}}},
        {"a rule cut short", one + lines({"30", "30", "F"}), {{19, cut(2, 3, "the end of the file")}}},
        {"a rule after a stop line", one + lines({"STOP", "30", "30", "F", "3", "10"}), {}},
        {"an eleventh rule", ten_rules() + lines({"30", "30", "F", "3", "10"}),
         {{64, "rules after the tenth are ignored"}}},
    });
}

// ---------------------------------------------------------------- whole files

TEST(ConfigNotes, CleanFilesGiveNone) {
    TempDir dir;
    // The example configuration of the source tree must itself be free of notes.
    // TALLY_EXAMPLES_DIR has to be a string literal, because the file name is joined to it by the
    // compiler.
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
    const std::string text =
        test::ratio_config_text("B", "maybe", "R", colours,
                                {{"20", "300", "B", "3:1", "40000"},
                                 {"abc", "10", "Z", "3", "10"},
                                 {"30", "30", "F", "3", "10"}}) +
        lines({"30", "15"});
    EXPECT_EQ(printed(notes_of(dir, text)),
              "TALLY.CFG:2: report switch \"maybe\" does not begin with Y or N; the report is off\n"
              "TALLY.CFG:6: colour code C6 \"@X0F@X0E\" is longer than 4 characters; the report inserts it whole\n"
              "TALLY.CFG:15: bad level \"300\" is outside 0 to 255; read as 44\n"
              "TALLY.CFG:17: ratio limit \"3:1\" has text after the number; read as 3\n"
              "TALLY.CFG:18: download minimum \"40000\" is outside -32768 to 32767; read as -25536\n"
              "TALLY.CFG:19: good level \"abc\" does not begin with a number; read as 0\n"
              "TALLY.CFG:21: rule kind \"Z\" is not F, B or A" + kIncorrect + "\n"
              "TALLY.CFG:24: rule 3 has the same good and bad level, 30; a caller with a bad ratio there is shown and "
              "reported as moved but keeps level 30\n"
              "TALLY.CFG:29: rule 4 has only 2 of its 5 lines before the end of the file; it is not used\n");
}

TEST(ConfigNotes, LineNumbersCountLinesEndingInLFAlone) {
    TempDir dir;
    const std::string text =
        test::ratio_config_text("B", "N", "R", kColours, {kCleanRule, {"20", "10", "F", "3", "x"}}, "\n");
    EXPECT_EQ(notes_of(dir, text), (ConfigNotes{{23, "download minimum \"x\" does not begin with a number; read as 0"}}));
}

// Whether a note changed a value the sysop wrote decides a run's exit
// status: every kind of note, with its weight.
TEST(ConfigNotes, EachKindOfNoteSaysWhetherItChangedAValue) {
    TempDir dir;
    // The name goes into the failure trace. The text must give exactly one note, so that the
    // weight found belongs to the kind of note named.
    struct WeightCase {
        const char* name;
        std::string text;
        NoteWeight weight;
    };
    std::string eleven = ten_rules() + lines({"20", "10", "F", "3", "10"});
    // A note changes a value when what was written is not what is used, and that includes rules or
    // header lines that fall away. Equal levels, an odd report switch and a long colour code only
    // explain what happens.
    const std::vector<WeightCase> cases = {
        {"text after a number", with_rules({rule_with(1, "2O")}), NoteWeight::CHANGES_VALUE},
        {"an end-of-file mark after a number", with_rules({rule_with(5, "10\x1A")}), NoteWeight::CHANGES_VALUE},
        {"a number outside its field", with_rules({rule_with(2, "300")}), NoteWeight::CHANGES_VALUE},
        {"no number", with_rules({rule_with(4, "three")}), NoteWeight::CHANGES_VALUE},
        {"an empty number line", with_rules({rule_with(4, "")}), NoteWeight::CHANGES_VALUE},
        {"an unknown kind", with_rules({rule_with(3, "Q")}), NoteWeight::CHANGES_VALUE},
        {"a rule cut short", with_rules({kCleanRule}) + lines({"30", "15"}), NoteWeight::CHANGES_VALUE},
        {"an eleventh rule", eleven, NoteWeight::CHANGES_VALUE},
        {"a short header", lines({"PCBOARD.DAT", "N"}), NoteWeight::CHANGES_VALUE},
        {"an empty file", "", NoteWeight::CHANGES_VALUE},
        {"the same two levels", with_rules({{"20", "20", "F", "3", "10"}}), NoteWeight::EXPLAINS},
        {"a report switch neither Y nor N", header("x") + lines({"20", "10", "F", "3", "10"}), NoteWeight::EXPLAINS},
        {"a long colour code", header("N", {"@X0F@X0E", "a", "b", "c", "d", "e", "f", "g", "h", "i"}),
         NoteWeight::EXPLAINS},
    };
    for (const WeightCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ConfigNotes notes = notes_of(dir, c.text);
        // An ASSERT, because the next check reads notes[0]: with no note at all that would be past
        // the end of the vector.
        ASSERT_EQ(notes.size(), 1u) << printed(notes);
        EXPECT_EQ(notes[0].weight, c.weight) << printed(notes);
        // With a single note the answer for the whole list must agree with that note's weight.
        EXPECT_EQ(changes_a_value(notes), c.weight == NoteWeight::CHANGES_VALUE);
    }
    EXPECT_FALSE(changes_a_value({}));
    // One that changes a value among those that only explain is enough.
    const ConfigNotes mixed = notes_of(dir, header("x") + lines({"20", "20", "F", "3", "10 files"}));
    ASSERT_EQ(mixed.size(), 3u) << printed(mixed);
    EXPECT_TRUE(changes_a_value(mixed));
}

TEST(ConfigNotes, FormatNamesThePathAsGiven) {
    // The path is printed just as the caller gave it: relative parts, letter case and backslashes
    // stay, and nothing is cut down to the file name.
    EXPECT_EQ(format_config_note("RATIO.CFG", {15, "text"}), "RATIO.CFG:15: text");
    EXPECT_EQ(format_config_note("../Boards/tally.cfg", {1, "a b"}), "../Boards/tally.cfg:1: a b");
    EXPECT_EQ(format_config_note("C:\\PCB\\TALLY.CFG", {123, "x"}), "C:\\PCB\\TALLY.CFG:123: x");
}

TEST(ConfigNotes, ReplacedByEachLoadAndKeptWhenTheFileCannotBeOpened) {
    TempDir dir;
    // A note that no load in this test would give, so its presence afterwards shows the list was
    // left alone.
    const ConfigNotes earlier = {{7, "an earlier note"}};
    ConfigNotes notes = earlier;
    RunConfig config;
    std::string why;
    // A failed load must leave the caller's notes untouched and the configuration at its defaults.
    EXPECT_FALSE(load_config(dir.file("missing.cfg"), config, notes, why));
    EXPECT_EQ(notes, earlier);
    EXPECT_EQ(config, RunConfig{});

    const std::string path = dir.file("TALLY.CFG");
    test::write_file(path, with_rules({kCleanRule}));
    ASSERT_TRUE(load_config(path, config, notes, why));
    // A load that succeeds with nothing to say empties the list. Otherwise the earlier note would
    // be taken for one about this file.
    EXPECT_EQ(notes, ConfigNotes{});

    test::write_file(path, header("x"));
    ASSERT_TRUE(load_config(path, config, notes, why));
    // Exactly one note, with the same list used for a third load: each load replaces the notes and
    // does not add to them.
    EXPECT_EQ(notes, (ConfigNotes{{2, "report switch \"x\" does not begin with Y or N; the report is off"}}));
}

}  // namespace
}  // namespace tally
