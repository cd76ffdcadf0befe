#pragma once

// Applying the ratio rules to one caller: moving a caller at a rule's good
// level down when the ratio has gone bad, and one at the bad level back up
// when it is good again. Rules are visited in table order and the level is
// read afresh for each, so a move can make later rules apply (a cascade).

#include <cstddef>

#include "config/run_config.h"

namespace tally {

struct Console;
struct Report;
struct UserRecord;
struct UsersFile;

// Everything one caller's turn works on, owned by the run.
struct Walk {
    const RunConfig& config;
    RunMode mode;
    UserRecord& user;
    UsersFile& users;
    Report& report;
    Console& console;
};

enum RuleOutcome : int {
    outcome_none = 0,
    outcome_good = 1,
    outcome_bad = 2,
    outcome_config_error = 99,
};

// Applies every rule that concerns the current caller and ends the caller's
// line on the screen (with the last message, or a bare line end when no rule
// concerned the caller).
void apply_rules_to_user(Walk& walk);

RuleOutcome check_at_good_level(Walk& walk, std::size_t rule_index);
RuleOutcome check_at_bad_level(Walk& walk, std::size_t rule_index);

// Records a move: the report line first, then the write-back.
void record_adjusted_user(Walk& walk);

}  // namespace tally
