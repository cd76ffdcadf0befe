#pragma once

// Notes on lines of the ratio configuration that the loader reads in a way
// the sysop may not expect: a number with text after it, a level that
// wraps, a kind letter no rule test knows, a rule whose two levels are the
// same, a rule cut short, and so on.
//
// The notes only explain. The loader stores every line exactly as it does
// without them; a note says what the line became, in the sysop's own words
// as far as that goes: the line is quoted as it stands in the file (before
// upper-casing), at most kQuotedLength characters of it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/run_config.h"

namespace tally {

// Whether the run reads the line otherwise than the sysop wrote it: a
// number with text after it or outside its field, a kind letter no rule
// test knows, lines missing or not read. Such a run ends with its own exit
// status, which a nightly job sees. A note that only explains (a report
// switch other than Y or N, a long colour code, a rule whose two levels
// are the same) changes nothing the sysop wrote.
enum class NoteWeight { EXPLAINS, CHANGES_VALUE };

struct ConfigNote {
    int line = 0;      // the file's own line number, counted from 1
    std::string text;  // without the path and the line number
    NoteWeight weight = NoteWeight::EXPLAINS;  // follows from the text's kind of note
    // Notes are told apart by what they say; the weight goes with the text.
    friend bool operator==(const ConfigNote& a, const ConfigNote& b) { return a.line == b.line && a.text == b.text; }
};

// Whether any of notes changed a value.
bool changes_a_value(const std::vector<ConfigNote>& notes);

// In the order of the file's lines.
using ConfigNotes = std::vector<ConfigNote>;

// "PATH:LINE: TEXT", the path as the sysop gave it.
std::string format_config_note(std::string_view config_path, const ConfigNote& note);

inline constexpr std::size_t kQuotedLength = 40;

// The checks, one per kind of line. Each adds at most the notes its line
// deserves; a clean line adds none.

enum class NumberField { GOOD_LEVEL, BAD_LEVEL, LIMIT, MINIMUM };

// A number line of a rule as written, and the rule as stored so far: its
// kind line comes before its limit and minimum, and the kind decides how
// the rule tests read them. One note at most, whatever is wrong with the
// line, and the value it states is the one the rule tests use.
void check_number_line(ConfigNotes& notes, int line, NumberField field, std::string_view text,
                       const RatioRule& rule);

// A rule in force (all five lines read) whose good and bad level are the
// same; first_line is its first line.
void check_rule_levels(ConfigNotes& notes, int first_line, int rule_number, const RatioRule& rule);

void check_report_switch(ConfigNotes& notes, int line, std::string_view text, char flag);

// code_number is n of Cn (4 to 13).
void check_colour_code(ConfigNotes& notes, int line, int code_number, std::string_view text);

void check_rule_kind(ConfigNotes& notes, int line, std::string_view text, RuleKind kind);

// A rule group that ended before its fifth line; stop_line is the stop
// line that ended it, 0 for the end of the file.
void note_cut_rule(ConfigNotes& notes, int first_line, int rule_number, int lines_read, int stop_line);

// A line after the tenth rule that would have begun an eleventh.
void note_rules_beyond_tenth(ConfigNotes& notes, int line);

// The file ended inside the header after lines_read lines.
void note_short_header(ConfigNotes& notes, int lines_read);

// The white space that a number line may begin with.
inline bool is_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Nothing but white space and end-of-file marks (code 26), which old
// editors leave at the end of a file: such a line says nothing.
bool holds_nothing(std::string_view text);

}  // namespace tally
