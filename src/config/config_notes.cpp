#include "config/config_notes.h"

#include <utility>

namespace tally {

namespace {

constexpr char kEndOfFileMark = '\x1A';

std::string quoted(std::string_view text) {
    if (text.size() <= kQuotedLength) return "\"" + std::string(text) + "\"";
    return "\"" + std::string(text.substr(0, kQuotedLength)) + "...\"";
}

void add(ConfigNotes& notes, int line, std::string text) {
    notes.push_back({line, std::move(text)});
}

// A number line as the loader reads it: white space, an optional sign,
// digits. The number is kept as written (without leading zeros), since
// any count of digits may stand there.
struct WrittenNumber {
    bool found = false;         // at least one digit where the loader looks
    bool negative = false;      // a minus sign before a number other than 0
    std::string digits;         // without leading zeros; "0" for zero
    bool text_after = false;    // something other than white space follows
};

WrittenNumber read_written_number(std::string_view text) {
    WrittenNumber number;
    std::size_t i = 0;
    while (i < text.size() && is_white_space(text[i])) ++i;
    bool minus = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        minus = text[i] == '-';
        ++i;
    }
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        number.found = true;
        if (!number.digits.empty() || text[i] != '0') number.digits.push_back(text[i]);
    }
    if (!number.found) return number;
    if (number.digits.empty()) number.digits = "0";
    number.negative = minus && number.digits != "0";
    number.text_after = !holds_nothing(text.substr(i));
    return number;
}

std::string shown(const WrittenNumber& number) {
    return (number.negative ? "-" : "") + number.digits;
}

// Whether digits, read as a whole number, exceed limit.
bool exceeds(const std::string& digits, std::uint64_t limit) {
    const std::string bound = std::to_string(limit);
    if (digits.size() != bound.size()) return digits.size() > bound.size();
    return digits > bound;
}

struct FieldRange {
    const char* name;
    std::uint64_t below_zero;  // how far below 0 the field reaches
    std::uint64_t above_zero;
};

FieldRange range_of(NumberField field) {
    switch (field) {
    case NumberField::GOOD_LEVEL:
        return {"good level", 0, 255};
    case NumberField::BAD_LEVEL:
        return {"bad level", 0, 255};
    case NumberField::LIMIT:
        return {"ratio limit", 2147483648u, 2147483647u};
    case NumberField::MINIMUM:
        break;
    }
    return {"download minimum", 32768, 32767};
}

std::string bound_text(std::uint64_t magnitude, bool negative) {
    return (negative && magnitude != 0 ? "-" : "") + std::to_string(magnitude);
}

}  // namespace

std::string format_config_note(std::string_view config_path, const ConfigNote& note) {
    return std::string(config_path) + ":" + std::to_string(note.line) + ": " + note.text;
}

bool holds_nothing(std::string_view text) {
    for (char c : text)
        if (!is_white_space(c) && c != kEndOfFileMark) return false;
    return true;
}

// The value read is the field's own (stored), so a note can never say
// something other than what the rule tests will see.
void check_number_line(ConfigNotes& notes, int line, NumberField field, std::string_view text,
                       std::int64_t stored) {
    const FieldRange range = range_of(field);
    const std::string name = range.name;
    const WrittenNumber number = read_written_number(text);
    if (!number.found) {
        if (holds_nothing(text))
            add(notes, line, name + " is empty; read as " + std::to_string(stored));
        else
            add(notes, line, name + " " + quoted(text) + " does not begin with a number; read as " +
                                 std::to_string(stored));
        return;
    }
    if (number.text_after)
        add(notes, line, name + " " + quoted(text) + " has text after the number; read as " + shown(number));
    const bool outside = number.negative ? exceeds(number.digits, range.below_zero)
                                         : exceeds(number.digits, range.above_zero);
    if (outside)
        add(notes, line, name + " " + shown(number) + " is outside " + bound_text(range.below_zero, true) +
                             " to " + std::to_string(range.above_zero) + "; it wraps to " +
                             std::to_string(stored));
}

void check_report_switch(ConfigNotes& notes, int line, std::string_view text, char flag) {
    if (flag == 'Y' || flag == 'N') return;
    if (text.empty())
        add(notes, line, "report switch is empty; the report is off");
    else
        add(notes, line, "report switch " + quoted(text) + " does not begin with Y or N; the report is off");
}

void check_colour_code(ConfigNotes& notes, int line, int code_number, std::string_view text) {
    if (text.size() <= 4) return;
    add(notes, line, "colour code C" + std::to_string(code_number) + " " + quoted(text) +
                         " is longer than 4 characters; the report inserts it whole");
}

void check_rule_kind(ConfigNotes& notes, int line, std::string_view text, RuleKind kind) {
    if (kind == kKindFiles || kind == kKindBytes || kind == kKindEither) return;
    const std::string consequence =
        "; callers at this rule's levels get \"Config File Incorrect (Check It Please)\"";
    if (text.empty())
        add(notes, line, "rule kind is empty" + consequence);
    else
        add(notes, line, "rule kind " + quoted(text) + " is not F, B or A" + consequence);
}

void note_cut_rule(ConfigNotes& notes, int first_line, int rule_number, int lines_read, int stop_line) {
    const std::string where =
        stop_line == 0 ? std::string("the end of the file") : "the stop line (line " + std::to_string(stop_line) + ")";
    add(notes, first_line, "rule " + std::to_string(rule_number) + " has only " + std::to_string(lines_read) +
                               " of its 5 lines before " + where + "; it is not used");
}

void note_rules_beyond_tenth(ConfigNotes& notes, int line) {
    add(notes, line, "rules after the tenth are ignored");
}

void note_short_header(ConfigNotes& notes, int lines_read) {
    if (lines_read == 0) {
        add(notes, 1, "the configuration is empty; the header needs 13 lines and no rule is read");
        return;
    }
    add(notes, lines_read, "the configuration has only " + std::to_string(lines_read) +
                               (lines_read == 1 ? " line" : " lines") +
                               "; the header needs 13 and no rule is read");
}

}  // namespace tally
