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
struct RuleStep {
    std::uint8_t rule = 0;         // its index in the table
    RuleOutcome outcome = outcome_none;
    RuleMessage message = RuleMessage::PREVIOUS_GOOD;
    bool moved = false;            // the level was set (to level_after): a report line
    std::uint8_t level_after = 0;  // the caller's level after this rule
};

// Every rule that concerned one caller, in table order. Each rule is
// visited once, so there are at most kMaxRules steps.
struct Decision {
    std::uint8_t level_read = 0;
    std::uint8_t final_level = 0;
    std::array<RuleStep, kMaxRules> steps{};
    std::size_t step_count = 0;
    std::size_t moves = 0;  // steps that set the level
};

// Decides for the caller in user by the rules in force in config.
Decision apply_rules_to_user(const RunConfig& config, UserView user);

// Rule rule_index for a caller at level, which is its good or its bad
// level: how the rule judges, and where it leaves the caller.
RuleStep check_rule(const RunConfig& config, std::size_t rule_index, UserView user, std::uint8_t level);

}  // namespace tally
