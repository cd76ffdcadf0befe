#include "policy/adjust.h"

#include <bit>

#include "policy/ratio_tests.h"

namespace tally {

namespace {

enum class Judgement { GOOD, BAD, UNKNOWN_KIND };

Judgement judge(const RatioRule& rule, UserView user) {
    switch (rule.kind) {
    case kKindBytes:
        return bytes_ratio_is_bad(rule, user) ? Judgement::BAD : Judgement::GOOD;
    case kKindFiles:
        return files_ratio_is_bad(rule, user) ? Judgement::BAD : Judgement::GOOD;
    case kKindEither: {
        // Both tests are made, the file-count test first.
        const bool files_bad = files_ratio_is_bad(rule, user);
        const bool bytes_bad = bytes_ratio_is_bad(rule, user);
        return files_bad || bytes_bad ? Judgement::BAD : Judgement::GOOD;
    }
    default:
        return Judgement::UNKNOWN_KIND;
    }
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
    step.rule = static_cast<std::uint8_t>(rule_index);
    step.level_after = level;
    const bool at_good = level == rule.good_level;
    const Judgement judgement = judge(rule, user);
    if (judgement == Judgement::UNKNOWN_KIND) {
        step.outcome = outcome_config_error;
        step.message = RuleMessage::CONFIG_INCORRECT;
        return step;
    }
    const bool bad = judgement == Judgement::BAD;
    if (at_good) {
        step.outcome = bad ? outcome_bad : outcome_good;
        step.message = bad ? RuleMessage::BAD_RATIO_ADJUSTED : RuleMessage::PREVIOUS_GOOD;
        step.moved = bad;
        if (bad) step.level_after = rule.bad_level;
    } else {
        step.outcome = bad ? outcome_bad : outcome_good;
        step.message = bad ? RuleMessage::PREVIOUS_BAD : RuleMessage::GOOD_RATIO_ADJUSTED;
        step.moved = !bad;
        if (!bad) step.level_after = rule.good_level;
    }
    return step;
}

Decision apply_rules_to_user(const RunConfig& config, UserView user) {
    Decision decision;
    decision.level_read = user.security_level();
    std::uint8_t level = decision.level_read;
    const std::size_t count = config.rule_count < kMaxRules ? config.rule_count : kMaxRules;
    for (std::size_t i = 0; i < count; ++i) {
        const RatioRule& rule = config.rules[i];
        if (level != rule.good_level && level != rule.bad_level) continue;
        const RuleStep step = check_rule(config, i, user, level);
        decision.steps[decision.step_count++] = step;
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
    unsigned later = 0xFFFFu;
    for (unsigned rules = index.at_level[level] & later; rules != 0; rules = index.at_level[level] & later) {
        const auto i = static_cast<std::size_t>(std::countr_zero(rules));
        const RuleStep step = check_rule(config, i, user, level);
        decision.steps[decision.step_count++] = step;
        if (step.moved) ++decision.moves;
        level = step.level_after;
        later = 0xFFFFu << (i + 1);
    }
    decision.final_level = level;
    return decision;
}

}  // namespace tally
