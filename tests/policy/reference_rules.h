/*
 * Works out which ratio rules concern one caller and what security level they leave behind.
 * reference_decision walks the table and carries the level from rule to rule; for a rule that
 * names the current level, reference_step makes both judgements and picks between them by the
 * rule's kind. Both judgements end in reference_exceeds once the simpler cases are settled.
 * Nothing is kept between calls, so a result depends on the table and the caller alone.
 */
#pragma once

// The rules written the plain way, as the reference the program's rule
// index is held to: 64-bit division for every quotient, one branch per
// case, every rule of the table visited in order.

#include <cstddef>
#include <cstdint>

#include "config/run_config.h"
#include "policy/decision.h"
#include "users/mbf.h"
#include "users/user_record.h"

namespace tally::reference {

// The denominator must not be 0, so both judgements answer zero uploads before they divide.
// Against limit 3, 13 to 4 gives quotient 3 remainder 1 and exceeds it; 12 to 4 does not.
inline bool reference_exceeds(std::int64_t numerator, std::int64_t denominator, std::int64_t limit) {
    const std::int64_t quotient = numerator / denominator;
    const std::int64_t remainder = numerator % denominator;
    if (quotient > limit) return true;
    if (quotient == limit && remainder != 0) return true;
    return false;
}

inline bool reference_files_bad(const RatioRule& rule, std::uint16_t uploads, std::uint16_t downloads) {
    // Equality is settled first, so 0 to 0 is not bad even under limit 0.
    if (uploads == downloads) return false;
    if (downloads < static_cast<std::uint16_t>(rule.minimum)) return false;
    if (uploads > downloads) return false;
    if (uploads == 0) return downloads >= rule.limit;
    return reference_exceeds(downloads, uploads, rule.limit);
}

inline bool reference_bytes_bad(const RatioRule& rule, std::int32_t uploaded, std::int32_t downloaded) {
    if (downloaded < rule.minimum) return false;
    // This has to precede the next test, which would clear 0 to 0 although limit 0 makes it bad.
    if (uploaded == 0) return downloaded >= rule.limit;
    if (uploaded >= downloaded) return false;
    return reference_exceeds(downloaded, uploaded, rule.limit);
}

// The level must be one of the rule's two, since anything other than good_level is handled as
// bad_level.
inline RuleStep reference_step(const RunConfig& config, std::size_t index, UserView user, std::uint8_t level) {
    const RatioRule& rule = config.rules[index];
    const bool files = reference_files_bad(rule, user.uploads(), user.downloads());
    const bool bytes =
        reference_bytes_bad(rule, mbf_to_long(user.total_bytes_uploaded()), mbf_to_long(user.total_bytes_downloaded()));
    RuleStep step{};
    step.rule = static_cast<std::uint8_t>(index);
    step.level_after = level;
    step.moved = false;
    bool bad = false;
    if (rule.kind == 'F') {
        bad = files;
    } else if (rule.kind == 'B') {
        bad = bytes;
    } else if (rule.kind == 'A') {
        bad = files || bytes;
    } else {
        step.message = RuleMessage::CONFIG_INCORRECT;
        return step;
    }
    // When both levels are equal this branch wins, and a bad ratio counts as a move although the
    // level stays the same.
    if (level == rule.good_level) {
        if (bad) {
            step.message = RuleMessage::BAD_RATIO_ADJUSTED;
            step.moved = true;
            step.level_after = rule.bad_level;
        } else {
            step.message = RuleMessage::PREVIOUS_GOOD;
        }
    } else {
        if (bad) {
            step.message = RuleMessage::PREVIOUS_BAD;
        } else {
            step.message = RuleMessage::GOOD_RATIO_ADJUSTED;
            step.moved = true;
            step.level_after = rule.good_level;
        }
    }
    return step;
}

inline Decision reference_decision(const RunConfig& config, UserView user) {
    Decision decision;
    decision.level_read = user.security_level();
    std::uint8_t level = decision.level_read;
    for (std::size_t i = 0; i < config.rule_count && i < kMaxRules; ++i) {
        const RatioRule& rule = config.rules[i];
        // The level compared is the one earlier rules left, so a move from 20 to 10 can bring in a
        // later rule that names 10.
        if (level != rule.good_level && level != rule.bad_level) continue;
        const RuleStep step = reference_step(config, i, user, level);
        decision.steps[decision.step_count++] = step;
        if (step.moved) ++decision.moves;
        level = step.level_after;
    }
    decision.final_level = level;
    return decision;
}

}  // namespace tally::reference
