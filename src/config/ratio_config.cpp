#include "config/ratio_config.h"

#include <utility>

#include "config/config_notes.h"
#include "config/line_reader.h"

namespace tally {

namespace {

// The ratio configuration: 13 header lines, then rule groups of five lines.
constexpr int kHeaderLines = 13;
constexpr int kLineBoardConfig = 1;
constexpr int kLineReportSwitch = 2;
constexpr int kLineReportPath = 3;
constexpr int kLineFirstColourCode = 4;
constexpr int kGroupLines = 5;

enum GroupLine { GOOD_LEVEL = 1, BAD_LEVEL = 2, KIND = 3, LIMIT = 4, MINIMUM = 5 };

// ASCII letters only: the bytes above 127 are CP437 text and stay as they are,
// whatever the locale says.
void upper_case_ascii(std::string& line) {
    for (char& c : line)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

char first_char(const std::string& line) {
    return line.empty() ? '\0' : line.front();
}

// Built in unsigned arithmetic of the field's width, so that any number of
// digits simply wraps around instead of overflowing.
template <typename Unsigned>
Unsigned parse_decimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_white_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    Unsigned value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = static_cast<Unsigned>(value * 10u + static_cast<unsigned>(text[i] - '0'));
    if (negative) value = static_cast<Unsigned>(0u - value);
    return value;
}

// A colour code is a string: it ends at a NUL, and the bytes after one are
// never written into the report.
std::string colour_code_text(std::string&& line) {
    const std::size_t nul = line.find('\0');
    if (nul != std::string::npos) line.resize(nul);
    return std::move(line);
}

void store_header_line(RunConfig& config, int n, std::string&& line) {
    if (n == kLineBoardConfig) {
        config.board_config_path = std::move(line);
    } else if (n == kLineReportSwitch) {
        config.report_flag = first_char(line);
    } else if (n == kLineReportPath) {
        config.report_path = std::move(line);
    } else {
        config.colour_codes[static_cast<std::size_t>(n - kLineFirstColourCode)] = colour_code_text(std::move(line));
    }
}

void store_rule_line(RatioRule& rule, int group_line, const std::string& line) {
    switch (group_line) {
    case GOOD_LEVEL:
        rule.good_level = static_cast<std::uint8_t>(parse_decimal_16(line));
        break;
    case BAD_LEVEL:
        rule.bad_level = static_cast<std::uint8_t>(parse_decimal_16(line));
        break;
    case KIND:
        rule.kind = first_char(line);
        break;
    case LIMIT:
        rule.limit = static_cast<std::int32_t>(parse_decimal_32(line));
        break;
    default:
        rule.minimum = static_cast<std::int16_t>(parse_decimal_16(line));
        break;
    }
}

void check_header_line(ConfigNotes& notes, const RunConfig& config, int n, const std::string& raw) {
    if (n == kLineReportSwitch)
        check_report_switch(notes, n, raw, config.report_flag);
    else if (n >= kLineFirstColourCode)
        check_colour_code(notes, n, n, std::string_view(raw).substr(0, raw.find('\0')));
}

void check_rule_line(ConfigNotes& notes, int line_number, int group_line, const std::string& raw,
                     const RatioRule& rule) {
    switch (group_line) {
    case GOOD_LEVEL:
        check_number_line(notes, line_number, NumberField::GOOD_LEVEL, raw, rule);
        break;
    case BAD_LEVEL:
        check_number_line(notes, line_number, NumberField::BAD_LEVEL, raw, rule);
        break;
    case KIND:
        check_rule_kind(notes, line_number, raw, rule.kind);
        break;
    case LIMIT:
        check_number_line(notes, line_number, NumberField::LIMIT, raw, rule);
        break;
    default:
        check_number_line(notes, line_number, NumberField::MINIMUM, raw, rule);
        break;
    }
}

bool is_stop_line(const std::string& upper_cased) {
    return first_char(upper_cased) == 'S';
}

// The line after the tenth rule that tells whether more rules follow,
// for the notes alone. The format reads nothing there, so nothing there
// can refuse the file: the line is skimmed (a long one passed over, a read
// error the end of the look). Lines that hold nothing are passed over,
// and a stop line there is what a careful sysop writes, so neither is
// worth a note.
void look_past_tenth_rule(LineReader& reader, ConfigNotes& notes, int line_number) {
    std::string line;
    while (skim_config_line(reader, line)) {
        ++line_number;
        if (holds_nothing(line)) continue;
        upper_case_ascii(line);
        if (!is_stop_line(line)) note_rules_beyond_tenth(notes, line_number);
        return;
    }
}

// The rule section ends at the end of the file, at a line that begins with
// S, or after the tenth complete group, whichever comes first; a group cut
// short is written into its slot but not counted.
//
// With notes: a group's line notes are kept back until its fifth line, as
// the lines of a group cut short are never used and one note says so (none
// when the group's lines hold nothing, as blank lines at the end do); a
// complete group is then checked as a whole.
void read_rules(LineReader& reader, RunConfig& config, ConfigNotes* notes) {
    std::string line;
    std::string raw;
    std::size_t slot = 0;
    int group_line = GOOD_LEVEL;
    int line_number = kHeaderLines;
    int group_first_line = kHeaderLines + 1;
    int stop_line = 0;
    ConfigNotes group_notes;
    bool group_holds_nothing = true;
    while (slot < kMaxRules && read_config_line(reader, line)) {
        ++line_number;
        if (notes != nullptr) raw = line;
        upper_case_ascii(line);
        if (is_stop_line(line)) {
            stop_line = line_number;
            break;
        }
        store_rule_line(config.rules[slot], group_line, line);
        if (notes != nullptr) {
            check_rule_line(group_notes, line_number, group_line, raw, config.rules[slot]);
            group_holds_nothing = group_holds_nothing && holds_nothing(raw);
        }
        if (group_line == kGroupLines) {
            if (notes != nullptr) {
                check_rule_levels(group_notes, group_first_line, static_cast<int>(slot) + 1, config.rules[slot]);
                notes->insert(notes->end(), group_notes.begin(), group_notes.end());
            }
            ++slot;
            ++config.rule_count;
            group_line = GOOD_LEVEL;
            group_first_line = line_number + 1;
            group_notes.clear();
            group_holds_nothing = true;
        } else {
            ++group_line;
        }
    }
    if (notes != nullptr && group_line != GOOD_LEVEL && !group_holds_nothing)
        note_cut_rule(*notes, group_first_line, static_cast<int>(slot) + 1, group_line - 1, stop_line);
    if (slot == kMaxRules && notes != nullptr) look_past_tenth_rule(reader, *notes, line_number);
}

bool load(const std::string& path, RunConfig& config, ConfigNotes* notes, std::string& why) {
    LineReader reader;
    if (!open_line_reader(reader, path)) {
        why = reader.failure;
        return false;
    }
    RunConfig loaded;
    std::string line;
    std::string raw;
    bool header_complete = true;
    for (int n = 1; n <= kHeaderLines; ++n) {
        if (!read_config_line(reader, line)) {
            // A short file leaves the rest of the header empty and has no
            // rules (and a file that cannot be read is refused below).
            header_complete = false;
            if (notes != nullptr) note_short_header(*notes, n - 1);
            break;
        }
        if (notes != nullptr) raw = line;
        upper_case_ascii(line);
        store_header_line(loaded, n, std::move(line));
        if (notes != nullptr) check_header_line(*notes, loaded, n, raw);
    }
    if (header_complete) read_rules(reader, loaded, notes);
    reader.file.close();
    if (!reader.failure.empty()) {
        why = reader.failure;
        return false;
    }
    config = std::move(loaded);
    return true;
}

}  // namespace

bool load_config(const std::string& path, RunConfig& config, std::string& why) {
    return load(path, config, nullptr, why);
}

bool load_config(const std::string& path, RunConfig& config, ConfigNotes& notes, std::string& why) {
    ConfigNotes found;
    if (!load(path, config, &found, why)) return false;
    notes = std::move(found);
    return true;
}

std::uint16_t parse_decimal_16(std::string_view text) {
    return parse_decimal<std::uint16_t>(text);
}

std::uint32_t parse_decimal_32(std::string_view text) {
    return parse_decimal<std::uint32_t>(text);
}

}  // namespace tally
