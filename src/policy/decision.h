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
#include "policy/ratio_judgement.h"
#include "users/user_record.h"

namespace tally {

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

// One rule for a caller at one of its two levels, as a caller's turn
// through the index uses it: the limit and the least downloads judged as
// the ratio judgements compare them, and for a good and for a bad ratio
// the step, worked out once, and the state the caller goes on to.
struct RuleState {
    std::int64_t limit = 0;
    // The minimum as a count of files (its 16 bits) and as a total of
    // bytes; beyond any count or any total for what the rule's kind does
    // not judge, so that the kind costs a caller's turn nothing.
    std::int64_t least_files = 0;
    std::int64_t least_bytes = 0;
    struct Way {
        RuleStep step{};
        std::uint8_t next = 0;  // the state after the step; 0, none
    };
    std::array<Way, 2> ways{};  // for a good ratio, for a bad one
};

// The rules in force, made once per run, so that a caller's turn looks
// only at the rules of its level (most callers are concerned by one or
// two of ten) and is little more than their ratio judgements.
//
// Bit i of at_level[L] is set when rule i has L as its good or its bad
// level. A caller's turn goes from state to state: rule i at its bad
// level is state 2i + 1, at its good level 2i + 2 (a rule whose two levels
// are the same has only the good one), first[L] is the state of the first
// rule concerning a caller at level L, and a state's next is that of the
// first later rule concerning the caller at the level its step leaves it
// at. 0 is no state: an index made without make_rule_index concerns
// nobody.
struct RuleIndex {
    std::array<std::uint16_t, 256> at_level{};
    std::array<std::uint8_t, 256> first{};
    std::array<RuleState, 2 * kMaxRules> states{};  // state s at states[s - 1]
};
static_assert(kMaxRules <= 16, "a rule's bit in RuleIndex::at_level");
static_assert(2 * kMaxRules < 256, "a state's number in one byte");

RuleIndex make_rule_index(const RunConfig& config);

// Decides for the caller in user by the rules in force in config, as if
// every rule were visited in table order, through index, which is made
// from config and holds all the turn needs of it: the rules of the
// caller's level in table order, and after a move the rules of the new
// level that come later in the table.
//
// Inline, as the ratio judgements are: it is every caller's turn. The byte
// totals are taken from their MBF doubles once, whatever the rules'
// kinds: a branch on the kind would go either way from one caller to the
// next, and cost more than the totals.
inline Decision apply_rules_to_user(const RunConfig& /*config*/, const RuleIndex& index, UserView user) {
    Decision decision;
    std::uint8_t level = user.security_level();
    decision.level_read = level;
    std::size_t count = 0;
    std::size_t moves = 0;
    if (unsigned state = index.first[level]; state != 0) {
        const std::int32_t uploaded = mbf_to_long(user.total_bytes_uploaded());
        const std::int32_t downloaded = mbf_to_long(user.total_bytes_downloaded());
        const RatioFigures files = file_figures(user.uploads(), user.downloads());
        const RatioFigures bytes = byte_figures(uploaded, downloaded);
        do {
            const RuleState& rule = index.states[state - 1];
            bool bad = ratio_exceeds(files, rule.limit, rule.least_files);
            if (uploaded < 0) [[unlikely]]
                bad |= negative_uploads_ratio_exceeds(uploaded, downloaded, rule.limit, rule.least_bytes);
            else
                bad |= ratio_exceeds(bytes, rule.limit, rule.least_bytes);
            const RuleState::Way& way = rule.ways[bad ? 1 : 0];
            decision.steps[count++] = way.step;
            moves += way.step.moved;
            level = way.step.level_after;
            state = way.next;
        } while (state != 0);
    }
    decision.final_level = level;
    decision.step_count = count;
    decision.moves = moves;
    return decision;
}

}  // namespace tally
