#pragma once

// Applying the ratio rules to one caller: a caller at a rule's good level
// is moved down when the ratio has gone bad, one at the bad level back up
// when it is good again. Rules are visited in table order and the level is
// taken afresh for each, so a move can make later rules apply (a cascade).
//
// Deciding only: the result says what each rule that concerned the caller
// did and the level the caller ends at. Nothing here touches a file or the
// screen; the run acts on the decision once per caller.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/run_config.h"
#include "users/user_record.h"

namespace tally {

enum RuleOutcome : int {
    outcome_none = 0,          // no rule has concerned the caller yet
    outcome_good = 1,          // the caller ends the rule at its good level
    outcome_bad = 2,           // ... at its bad level
    outcome_config_error = 99, // the rule's kind letter is none of B, F, A
};

// What one rule said to the caller, shown after the caller's name.
enum class RuleMessage : std::uint8_t {
    BAD_RATIO_ADJUSTED,   // moved down
    PREVIOUS_GOOD,        // at the good level, and good
    GOOD_RATIO_ADJUSTED,  // moved up
    PREVIOUS_BAD,         // at the bad level, and still bad
    CONFIG_INCORRECT,     // a kind letter the rules do not know
};

// The message's text, with its line end.
std::string_view message_text(RuleMessage message);

// One rule that concerned the caller.
// Left unset when made without braces: a decision's unused steps cost
// nothing per caller.
struct RuleStep {
    std::uint8_t rule;         // its index in the table
    RuleOutcome outcome;
    RuleMessage message;
    bool moved;                // the level was set (to level_after): a report line
    std::uint8_t level_after;  // the caller's level after this rule
};

// Every rule that concerned one caller, in table order. Each rule is
// visited once, so there are at most kMaxRules steps.
struct Decision {
    std::uint8_t level_read = 0;
    std::uint8_t final_level = 0;
    std::array<RuleStep, kMaxRules> steps;  // only the first step_count are set
    std::size_t step_count = 0;
    std::size_t moves = 0;  // steps that set the level
};

// Decides for the caller in user by the rules in force in config,
// visiting every rule in table order.
Decision apply_rules_to_user(const RunConfig& config, UserView user);

// Which rules in force concern a caller at each level: bit i of
// at_level[L] is set when rule i has L as its good or its bad level. Made
// once per run, so that a caller's turn looks only at the rules of its
// level (most callers are concerned by one or two of ten).
struct RuleIndex {
    std::array<std::uint16_t, 256> at_level{};
    // What rule i's kind judges (bit 0 files, bit 1 bytes, none for a
    // kind the rules do not know), so that a caller's turn need not read
    // the letter.
    std::array<std::uint8_t, kMaxRules> tests{};
};
static_assert(kMaxRules <= 16, "a rule's bit in RuleIndex::at_level");

RuleIndex make_rule_index(const RunConfig& config);

// The same decision as apply_rules_to_user, found through index (made from
// config): the rules of the caller's level in table order, and after a
// move the rules of the new level that come later in the table.
Decision apply_rules_to_user(const RunConfig& config, const RuleIndex& index, UserView user);

// Rule rule_index for a caller at level, which is its good or its bad
// level: how the rule judges, and where it leaves the caller.
RuleStep check_rule(const RunConfig& config, std::size_t rule_index, UserView user, std::uint8_t level);

}  // namespace tally
