#include "config/config_notes.h"

#include <algorithm>
#include <utility>

namespace tally {

namespace {

constexpr char kEndOfFileMark = '\x1A';

std::string quoted(std::string_view text) {
    if (text.size() <= kQuotedLength) return "\"" + std::string(text) + "\"";
    return "\"" + std::string(text.substr(0, kQuotedLength)) + "...\"";
}

void add(ConfigNotes& notes, int line, std::string text, NoteWeight weight) {
    notes.push_back({line, std::move(text), weight});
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
    // An end-of-file mark (code 26) right after the digits is text like
    // any other: the loader stops at it all the same.
    const std::string_view rest = text.substr(i);
    number.text_after = std::any_of(rest.begin(), rest.end(), [](char c) { return !is_white_space(c); });
    return number;
}

// Whether digits, read as a whole number, exceed limit.
bool exceeds(const std::string& digits, std::uint64_t limit) {
    const std::string bound = std::to_string(limit);
    if (digits.size() != bound.size()) return digits.size() > bound.size();
    return digits > bound;
}

bool kind_is_known(RuleKind kind) {
    return kind == kKindFiles || kind == kKindBytes || kind == kKindEither;
}

// How the rule tests read a field: the numbers they read as written, and
// what they use, taken from the field as stored.
struct FieldReading {
    const char* name;
    std::uint64_t below_zero;  // how far below 0 a number is read as written
    std::uint64_t above_zero;
    std::string used;          // the value; for a minimum read two ways, both
};

// The minimum's 16 bits are a count of files to the file-count test and a
// signed number to the byte test (policy/ratio_judgement.h), so the kind
// decides what a minimum is; a rule of kind A makes both tests.
FieldReading reading_of(NumberField field, const RatioRule& rule) {
    switch (field) {
    case NumberField::GOOD_LEVEL:
        return {"good level", 0, 255, std::to_string(rule.good_level)};
    case NumberField::BAD_LEVEL:
        return {"bad level", 0, 255, std::to_string(rule.bad_level)};
    case NumberField::LIMIT:
        return {"ratio limit", 2147483648u, 2147483647u, std::to_string(rule.limit)};
    case NumberField::MINIMUM:
        break;
    }
    const std::string files = std::to_string(static_cast<std::uint16_t>(rule.minimum));
    const std::string bytes = std::to_string(rule.minimum);
    if (rule.kind == kKindFiles) return {"download minimum", 0, 65535, files};
    if (rule.kind == kKindBytes) return {"download minimum", 32768, 32767, bytes};
    // The two tests read it alike from 0 to 32767 only.
    return {"download minimum", 0, 32767, files == bytes ? files : files + " for files and " + bytes + " for bytes"};
}

std::string bound_text(std::uint64_t magnitude, bool negative) {
    return (negative && magnitude != 0 ? "-" : "") + std::to_string(magnitude);
}

}  // namespace

std::string format_config_note(std::string_view config_path, const ConfigNote& note) {
    return std::string(config_path) + ":" + std::to_string(note.line) + ": " + note.text;
}

bool changes_a_value(const std::vector<ConfigNote>& notes) {
    return std::any_of(notes.begin(), notes.end(),
                       [](const ConfigNote& note) { return note.weight == NoteWeight::CHANGES_VALUE; });
}

bool holds_nothing(std::string_view text) {
    for (char c : text)
        if (!is_white_space(c) && c != kEndOfFileMark) return false;
    return true;
}

// What the note says was read is the field's own (stored), so a note can
// never say something other than what the rule tests will see. The limit
// and minimum of a rule whose kind is unknown are never read, as its callers
// get "Config File Incorrect" (the kind's own note says so): no note then.
void check_number_line(ConfigNotes& notes, int line, NumberField field, std::string_view text,
                       const RatioRule& rule) {
    const bool judging = field == NumberField::LIMIT || field == NumberField::MINIMUM;
    if (judging && !kind_is_known(rule.kind)) return;
    const FieldReading reading = reading_of(field, rule);
    const WrittenNumber number = read_written_number(text);
    std::string what;
    if (!number.found) {
        what = holds_nothing(text) ? " is empty" : " " + quoted(text) + " does not begin with a number";
    } else {
        const bool outside = number.negative ? exceeds(number.digits, reading.below_zero)
                                             : exceeds(number.digits, reading.above_zero);
        if (!number.text_after && !outside) return;
        what = " " + quoted(text);
        if (number.text_after) what += " has text after the number";
        if (number.text_after && outside) what += " and";
        if (outside)
            what += " is outside " + bound_text(reading.below_zero, true) + " to " + std::to_string(reading.above_zero);
    }
    add(notes, line, reading.name + what + "; read as " + reading.used, NoteWeight::CHANGES_VALUE);
}

// The rule moves such a caller from its level to the same level: shown and
// reported as a move that changes nothing. A rule of unknown kind moves
// nobody, which its kind's note says.
void check_rule_levels(ConfigNotes& notes, int first_line, int rule_number, const RatioRule& rule) {
    if (rule.good_level != rule.bad_level || !kind_is_known(rule.kind)) return;
    const std::string level = std::to_string(rule.good_level);
    ConfigNote note{first_line, "rule " + std::to_string(rule_number) + " has the same good and bad level, " + level +
                                    "; a caller with a bad ratio there is shown and reported as moved" +
                                    " but keeps level " + level,
                    NoteWeight::EXPLAINS};
    // After the notes of its own line, before those of later lines.
    const auto at = std::upper_bound(notes.begin(), notes.end(), first_line,
                                     [](int line, const ConfigNote& other) { return line < other.line; });
    notes.insert(at, std::move(note));
}

void check_report_switch(ConfigNotes& notes, int line, std::string_view text, char flag) {
    if (flag == 'Y' || flag == 'N') return;
    if (text.empty())
        add(notes, line, "report switch is empty; the report is off", NoteWeight::EXPLAINS);
    else
        add(notes, line, "report switch " + quoted(text) + " does not begin with Y or N; the report is off",
            NoteWeight::EXPLAINS);
}

void check_colour_code(ConfigNotes& notes, int line, int code_number, std::string_view text) {
    if (text.size() <= 4) return;
    add(notes, line, "colour code C" + std::to_string(code_number) + " " + quoted(text) +
                         " is longer than 4 characters; the report inserts it whole",
        NoteWeight::EXPLAINS);
}

void check_rule_kind(ConfigNotes& notes, int line, std::string_view text, RuleKind kind) {
    if (kind_is_known(kind)) return;
    const std::string consequence =
        "; callers at this rule's levels get \"Config File Incorrect (Check It Please)\"";
    if (text.empty())
        add(notes, line, "rule kind is empty" + consequence, NoteWeight::CHANGES_VALUE);
    else
        add(notes, line, "rule kind " + quoted(text) + " is not F, B or A" + consequence, NoteWeight::CHANGES_VALUE);
}

void note_cut_rule(ConfigNotes& notes, int first_line, int rule_number, int lines_read, int stop_line) {
    const std::string where =
        stop_line == 0 ? std::string("the end of the file") : "the stop line (line " + std::to_string(stop_line) + ")";
    add(notes, first_line, "rule " + std::to_string(rule_number) + " has only " + std::to_string(lines_read) +
                               " of its 5 lines before " + where + "; it is not used",
        NoteWeight::CHANGES_VALUE);
}

void note_rules_beyond_tenth(ConfigNotes& notes, int line) {
    add(notes, line, "rules after the tenth are ignored", NoteWeight::CHANGES_VALUE);
}

void note_short_header(ConfigNotes& notes, int lines_read) {
    if (lines_read == 0) {
        add(notes, 1, "the configuration is empty; the header needs 13 lines and no rule is read",
            NoteWeight::CHANGES_VALUE);
        return;
    }
    add(notes, lines_read, "the configuration has only " + std::to_string(lines_read) +
                               (lines_read == 1 ? " line" : " lines") +
                               "; the header needs 13 and no rule is read",
        NoteWeight::CHANGES_VALUE);
}

}  // namespace tally
