#include "policy/decision.h"

#include <bit>

namespace tally {

namespace {

// Which counts a rule's kind judges: bit 0 the files, bit 1 the bytes;
// none for a kind letter the rules do not know.
unsigned counts_judged(RuleKind kind) {
    return (kind == kKindFiles || kind == kKindEither ? 1u : 0u) | (kind == kKindBytes || kind == kKindEither ? 2u : 0u);
}

// The step of rule (index rule_index, judging the counts in counts) for a caller at
// level, its good or its bad level, whose ratio it judged bad or not: the
// good-level and the bad-level check in one. Which level the caller is at
// decides the direction, the judgement whether it moves.
//
//   at        ratio   level after   message
//   good      bad     bad           Bad Ratio (Security Adjusted)
//   good      good    unchanged     Previous Good Ratio (Nothing Done)
//   bad       good    good          Good Ratio (Security Adjusted)
//   bad       bad     unchanged     Previous Bad Ratio (Nothing Done)
//   either    -       unchanged     Config File Incorrect (Check It Please)
//
// A rule whose two levels are the same treats the caller as at the good one.
RuleStep step_of(const RatioRule& rule, std::size_t rule_index, unsigned counts, bool bad, std::uint8_t level) {
    RuleStep step{};
    step.rule = static_cast<std::uint8_t>(rule_index);
    step.moved = false;
    step.level_after = level;
    if (counts == 0) {
        step.message = RuleMessage::CONFIG_INCORRECT;
        return step;
    }
    if (level == rule.good_level) {
        step.message = bad ? RuleMessage::BAD_RATIO_ADJUSTED : RuleMessage::PREVIOUS_GOOD;
        step.moved = bad;
        if (bad) step.level_after = rule.bad_level;
    } else {
        step.message = bad ? RuleMessage::PREVIOUS_BAD : RuleMessage::GOOD_RATIO_ADJUSTED;
        step.moved = !bad;
        if (!bad) step.level_after = rule.good_level;
    }
    return step;
}

// The rules in force.
std::size_t rule_count(const RunConfig& config) {
    return config.rule_count < kMaxRules ? config.rule_count : kMaxRules;
}

// Least downloads that no count of files, no total of bytes reaches: a
// rule's minimum for what its kind does not judge.
constexpr std::int64_t kBeyondAnyCount = std::int64_t{1} << 16;
constexpr std::int64_t kBeyondAnyTotal = std::int64_t{1} << 31;

// The state of the first rule after rule after (of all, for -1) that
// concerns a caller at level; 0 for none.
std::uint8_t state_at(const RunConfig& config, const RuleIndex& index, int after, std::uint8_t level) {
    const unsigned rules = index.at_level[level] & (0xFFFFu << (after + 1));
    if (rules == 0) return 0;
    const int i = std::countr_zero(rules);
    const bool at_good = level == config.rules[static_cast<std::size_t>(i)].good_level;
    return static_cast<std::uint8_t>(2 * i + (at_good ? 2 : 1));
}

}  // namespace

std::string_view message_text(RuleMessage message) {
    switch (message) {
    case RuleMessage::BAD_RATIO_ADJUSTED:
        return "Bad Ratio (Security Adjusted)\r\n";
    case RuleMessage::PREVIOUS_GOOD:
        return "Previous Good Ratio (Nothing Done)\r\n";
    case RuleMessage::GOOD_RATIO_ADJUSTED:
        return "Good Ratio (Security Adjusted)\r\n";
    case RuleMessage::PREVIOUS_BAD:
        return "Previous Bad Ratio (Nothing Done)\r\n";
    case RuleMessage::CONFIG_INCORRECT:
        return "Config File Incorrect (Check It Please)\r\n";
    }
    return "";
}

RuleIndex make_rule_index(const RunConfig& config) {
    RuleIndex index;
    const std::size_t count = rule_count(config);
    for (std::size_t i = 0; i < count; ++i) {
        const auto bit = static_cast<std::uint16_t>(1u << i);
        index.at_level[config.rules[i].good_level] |= bit;
        index.at_level[config.rules[i].bad_level] |= bit;
    }
    for (unsigned level = 0; level < 256; ++level)
        index.first[level] = state_at(config, index, -1, static_cast<std::uint8_t>(level));
    for (std::size_t i = 0; i < count; ++i) {
        const RatioRule& rule = config.rules[i];
        const unsigned counts = counts_judged(rule.kind);
        for (const bool at_good : {false, true}) {
            RuleState& state = index.states[2 * i + (at_good ? 1 : 0)];
            state.limit = rule.limit;
            state.least_files = (counts & 1u) != 0 ? static_cast<std::uint16_t>(rule.minimum) : kBeyondAnyCount;
            state.least_bytes = (counts & 2u) != 0 ? rule.minimum : kBeyondAnyTotal;
            const std::uint8_t level = at_good ? rule.good_level : rule.bad_level;
            for (const bool bad : {false, true}) {
                RuleState::Way& way = state.ways[bad ? 1 : 0];
                way.step = step_of(rule, i, counts, bad, level);
                way.next = state_at(config, index, static_cast<int>(i), way.step.level_after);
            }
        }
    }
    return index;
}

}  // namespace tally
