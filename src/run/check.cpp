#include "run/check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/cp437.h"
#include "os/file.h"
#include "os/signals.h"
#include "policy/decision.h"
#include "run/exit_status.h"
#include "run/run.h"
#include "run/run_files.h"
#include "users/user_record.h"

namespace tally {

namespace {

constexpr int kHeaderLines = 13;
constexpr int kGroupLines = 5;

// What the walk found, per rule and in all.
struct RuleCounts {
    std::uint64_t met = 0;  // callers whose turn reached the rule at one of its levels
    std::uint64_t down = 0;
    std::uint64_t up = 0;
};

struct CheckTotals {
    std::array<RuleCounts, kMaxRules> rules{};
    std::uint64_t callers = 0;
    std::uint64_t unread = 0;  // records a node kept locked (where locks keep others from reading)
    std::uint64_t down = 0;
    std::uint64_t up = 0;
    bool stopped = false;
};

// Every caller, judged by the run's own rule index, each step counted
// under its rule as a LOCAL run's list shows it.
CheckTotals walk_reading_only(UsersFile& users, const RunConfig& config) {
    CheckTotals totals;
    const RuleIndex index = make_rule_index(config);
    UserView user;
    RecordRef ref;
    while (os::stop_signal() == 0 && !users.failed()) {
        if (!users.next(user, ref)) return totals;
        ++totals.callers;
        if (ref.status != ReadStatus::READ) {
            ++totals.unread;
            continue;
        }
        const Decision decision = apply_rules_to_user(config, index, user);
        for (std::size_t i = 0; i < decision.step_count; ++i) {
            const RuleStep& step = decision.steps[i];
            RuleCounts& counts = totals.rules[step.rule];
            ++counts.met;
            if (!step.moved) continue;
            const bool up = step.message == RuleMessage::GOOD_RATIO_ADJUSTED;
            counts.up += up;
            counts.down += !up;
            totals.up += up;
            totals.down += !up;
        }
    }
    totals.stopped = os::stop_signal() != 0;
    return totals;
}

std::string column(std::string_view text, std::size_t width) {
    return text.size() >= width ? std::string(text) : std::string(width - text.size(), ' ') + std::string(text);
}

std::string column(std::uint64_t value, std::size_t width) {
    return column(std::to_string(value), width);
}

std::string column(std::int64_t value, std::size_t width) {
    return column(std::to_string(value), width);
}

// A kind letter as it stands, or its code when it would not show.
std::string kind_text(RuleKind kind) {
    const auto code = static_cast<unsigned char>(kind);
    if (code > 0x20 && code < 0x7F) return std::string(1, kind);
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", code);
    return text;
}

// The minimum as the rule's tests read it: a count of files for F, a
// signed total of bytes otherwise (a rule of kind A where the two differ
// has a note that says both).
std::int64_t minimum_shown(const RatioRule& rule) {
    if (rule.kind == kKindFiles) return static_cast<std::uint16_t>(rule.minimum);
    return rule.minimum;
}

std::string rule_row(std::size_t slot, const RatioRule& rule, const RuleCounts& counts) {
    return "rule " + column(static_cast<std::uint64_t>(slot + 1), 2) + column(static_cast<std::uint64_t>(rule.good_level), 6) +
           column(static_cast<std::uint64_t>(rule.bad_level), 5) + column(kind_text(rule.kind), 6) +
           column(static_cast<std::int64_t>(rule.limit), 12) + column(minimum_shown(rule), 9) +
           column(counts.met, 11) + column(counts.down, 11) + column(counts.up, 11);
}

// Which part of the file a note concerns: 0 the header, 1 to rule_count a
// rule in force, rule_count + 1 what comes after them.
std::size_t part_of(const ConfigNote& note, std::size_t rule_count) {
    if (note.line <= kHeaderLines) return 0;
    const auto rule = static_cast<std::size_t>((note.line - kHeaderLines - 1) / kGroupLines) + 1;
    return rule <= rule_count ? rule : rule_count + 1;
}

void show_notes(Console& console, const ConfigNotes& notes, std::size_t part, std::size_t rule_count) {
    for (const ConfigNote& note : notes)
        if (part_of(note, rule_count) == part)
            console_summary(console, "  note: " + std::to_string(note.line) + ": " + board_text(note.text));
}

void show_table(Console& console, const RunConfig& config, const ConfigNotes& notes, const CheckTotals& totals) {
    const std::size_t rules = config.rule_count;
    console_summary(console, "header: lines 1 to " + std::to_string(kHeaderLines));
    show_notes(console, notes, 0, rules);
    console_summary(console, "rule   " + column("good", 6) + column("bad", 5) + column("kind", 6) + column("limit", 12) +
                                 column("minimum", 9) + column("callers", 11) + column("move down", 11) +
                                 column("move up", 11));
    for (std::size_t slot = 0; slot < rules; ++slot) {
        console_summary(console, rule_row(slot, config.rules[slot], totals.rules[slot]));
        show_notes(console, notes, slot + 1, rules);
    }
    const bool after = std::any_of(notes.begin(), notes.end(),
                                   [&](const ConfigNote& note) { return part_of(note, rules) == rules + 1; });
    if (after) {
        console_summary(console, "after the rules: line " + std::to_string(kHeaderLines + 1 + kGroupLines * rules) +
                                     " on");
        show_notes(console, notes, rules + 1, rules);
    }
    // The callers' column ends where the rules' does, after 56 columns.
    const std::string all = "all callers";
    console_summary(console, all + column(totals.callers, 56 - all.size()) + column(totals.down, 11) +
                                 column(totals.up, 11));
    if (totals.unread != 0)
        console_summary(console, "  note: " + std::to_string(totals.unread) +
                                     (totals.unread == 1 ? " record" : " records") +
                                     " stayed locked by a node and could not be read");
}

std::string notes_count(std::size_t count) {
    if (count == 0) return "no notes";
    return std::to_string(count) + (count == 1 ? " note" : " notes");
}

}  // namespace

bool check_configuration(const RunRequest& request, RunConfig& config, const ConfigNotes& notes, DriveRoots& roots,
                         Console& console, Refusal& refusal, int& status) {
    // A LOCAL run's files, opened as it opens them: the users file for
    // reading alone, no lock taken, nothing created. The report and the
    // journal are never opened.
    RunFiles files;
    files.config_path = request.config_path;
    files.mode = RunMode::LOCAL;
    if (!open_board_files(files, config, roots, refusal)) return false;
    // The report as the run would find it, so that a check passes only
    // where the run would get as far as its first caller.
    std::string report_path;
    if (report_enabled(config) && !check_report_name(files, config, roots, report_path, refusal)) {
        files.users.close();
        return false;
    }

    console_summary(console, "Configuration: " + request.config_path);
    // Both named as the system finds them, links resolved.
    std::string board_path;
    if (!os::resolve_path(files.board_path, board_path)) board_path = files.board_path;
    console_summary(console, "Board configuration: " + board_path);
    console_summary(console, "Users file: " + files.users_real);
    for (const std::string& note : files.notes) console_summary(console, "  note: " + note);
    console_summary(console, report_enabled(config) ? "Report: " + report_path + " (not written by a check)"
                                                    : std::string("Report: off"));
    const CheckTotals totals = walk_reading_only(files.users, config);
    files.users.close();
    show_table(console, config, notes, totals);

    const std::size_t count = notes.size() + files.notes.size();
    const std::string cascade = "a caller moved by a rule meets later rules at its new level";
    console_summary(console, (totals.stopped ? "Stopped: " : "Check: ") + notes_count(count) + "; " + cascade);
    status = count == 0 ? kExitOk : kExitConfigNotes;
    if (!files.users.failure().empty()) {
        console_note(console, files.users.failure());
        status = kExitFailure;
    }
    if (totals.stopped) status = 128 + os::stop_signal();
    return true;
}

}  // namespace tally
