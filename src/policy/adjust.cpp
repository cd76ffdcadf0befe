#include "policy/adjust.h"

#include <bit>

#include "policy/ratio_tests.h"

namespace tally {

namespace {

// What the rules read from a caller's record, taken once per caller.
struct Figures {
    std::uint16_t uploads;
    std::uint16_t downloads;
    std::int32_t uploaded;
    std::int32_t downloaded;
};

Figures figures_of(UserView user) {
    return {user.uploads(), user.downloads(), mbf_to_long(user.total_bytes_uploaded()),
            mbf_to_long(user.total_bytes_downloaded())};
}

static_assert(outcome_bad == outcome_good + 1 && static_cast<int>(RuleMessage::BAD_RATIO_ADJUSTED) == 0 &&
                  static_cast<int>(RuleMessage::PREVIOUS_GOOD) == 1 &&
                  static_cast<int>(RuleMessage::GOOD_RATIO_ADJUSTED) == 2 &&
                  static_cast<int>(RuleMessage::PREVIOUS_BAD) == 3,
              "the message of a step is worked out from these values");

// Which counts a rule's kind judges: bit 0 the files, bit 1 the bytes;
// none for a kind letter the rules do not know.
unsigned tests_of(RuleKind kind) {
    return (kind == kKindFiles || kind == kKindEither ? 1u : 0u) | (kind == kKindBytes || kind == kKindEither ? 2u : 0u);
}

// The step of rule (index rule_index, judging by tests) for a caller at
// level, written into step. Both tests are made for every kind and the
// kind picks which count, and the step is worked out from "at the good
// level" and "bad" without a branch: which way a caller goes is as good
// as random, and a mispredicted branch costs more than all of this.
void put_step(RuleStep& step, const RatioRule& rule, std::size_t rule_index, unsigned tests, const Figures& figures,
              std::uint8_t level) {
    step.rule = static_cast<std::uint8_t>(rule_index);
    if (tests == 0) [[unlikely]] {
        step.outcome = outcome_config_error;
        step.message = RuleMessage::CONFIG_INCORRECT;
        step.moved = false;
        step.level_after = level;
        return;
    }
    const unsigned bad_by = (files_ratio_is_bad(rule, figures.uploads, figures.downloads) ? 1u : 0u) |
                            (bytes_ratio_is_bad(rule, figures.uploaded, figures.downloaded) ? 2u : 0u);
    const unsigned bad = (bad_by & tests) != 0 ? 1u : 0u;
    const unsigned at_good = level == rule.good_level ? 1u : 0u;
    // At the good level a bad ratio moves the caller, at the bad level a
    // good one does.
    const unsigned moved = at_good ^ bad ^ 1u;
    step.moved = moved != 0;
    step.outcome = static_cast<RuleOutcome>(outcome_good + static_cast<int>(bad));
    step.message = static_cast<RuleMessage>(2 * (at_good ^ 1u) + (at_good ^ bad));
    // A move goes to the level the ratio names; otherwise the caller stays.
    const unsigned moved_to = rule.good_level ^ ((rule.good_level ^ rule.bad_level) & (0u - bad));
    step.level_after = static_cast<std::uint8_t>(level ^ ((level ^ moved_to) & (0u - moved)));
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

// The good-level and the bad-level check in one: which level the caller
// is at decides the direction, the judgement whether it moves.
//
//   at        ratio   level after   message
//   good      bad     bad           Bad Ratio (Security Adjusted)
//   good      good    unchanged     Previous Good Ratio (Nothing Done)
//   bad       good    good          Good Ratio (Security Adjusted)
//   bad       bad     unchanged     Previous Bad Ratio (Nothing Done)
//   either    -       unchanged     Config File Incorrect (Check It Please)
//
// A rule whose two levels are the same treats the caller as at the good one.
RuleStep check_rule(const RunConfig& config, std::size_t rule_index, UserView user, std::uint8_t level) {
    const RatioRule& rule = config.rules[rule_index];
    RuleStep step{};
    put_step(step, rule, rule_index, tests_of(rule.kind), figures_of(user), level);
    return step;
}

Decision apply_rules_to_user(const RunConfig& config, UserView user) {
    Decision decision;
    decision.level_read = user.security_level();
    std::uint8_t level = decision.level_read;
    const Figures figures = figures_of(user);
    const std::size_t count = config.rule_count < kMaxRules ? config.rule_count : kMaxRules;
    for (std::size_t i = 0; i < count; ++i) {
        const RatioRule& rule = config.rules[i];
        if (level != rule.good_level && level != rule.bad_level) continue;
        RuleStep& step = decision.steps[decision.step_count++];
        put_step(step, rule, i, tests_of(rule.kind), figures, level);
        if (step.moved) ++decision.moves;
        level = step.level_after;
    }
    decision.final_level = level;
    return decision;
}

RuleIndex make_rule_index(const RunConfig& config) {
    RuleIndex index;
    const std::size_t count = config.rule_count < kMaxRules ? config.rule_count : kMaxRules;
    for (std::size_t i = 0; i < count; ++i) {
        const auto bit = static_cast<std::uint16_t>(1u << i);
        index.at_level[config.rules[i].good_level] |= bit;
        index.at_level[config.rules[i].bad_level] |= bit;
        index.tests[i] = static_cast<std::uint8_t>(tests_of(config.rules[i].kind));
    }
    return index;
}

Decision apply_rules_to_user(const RunConfig& config, const RuleIndex& index, UserView user) {
    Decision decision;
    decision.level_read = user.security_level();
    std::uint8_t level = decision.level_read;
    // The rules not visited yet: those after the last one that was. Each
    // is visited once, and only while the caller is at one of its levels,
    // as the walk through the whole table does.
    unsigned rules = index.at_level[level];
    if (rules != 0) {
        const Figures figures = figures_of(user);
        unsigned later = 0xFFFFu;
        do {
            const auto i = static_cast<std::size_t>(std::countr_zero(rules));
            RuleStep& step = decision.steps[decision.step_count++];
            put_step(step, config.rules[i], i, index.tests[i], figures, level);
            decision.moves += step.moved;
            level = step.level_after;
            later = 0xFFFFu << (i + 1);
            rules = index.at_level[level] & later;
        } while (rules != 0);
    }
    decision.final_level = level;
    return decision;
}

}  // namespace tally
