#include "policy/adjust.h"

#include "console/console.h"
#include "policy/ratio_tests.h"
#include "report/report_file.h"
#include "users/user_record.h"
#include "users/users_file.h"

namespace tally {

namespace {

enum class Judgement { GOOD, BAD, UNKNOWN_KIND };

Judgement judge(const RatioRule& rule, const UserRecord& user) {
    switch (rule.kind) {
    case kKindBytes:
        return bytes_ratio_is_bad(rule, user) ? Judgement::BAD : Judgement::GOOD;
    case kKindFiles:
        return files_ratio_is_bad(rule, user) ? Judgement::BAD : Judgement::GOOD;
    case kKindEither: {
        // Both tests are made, the file-count test first.
        bool files_bad = files_ratio_is_bad(rule, user);
        bool bytes_bad = bytes_ratio_is_bad(rule, user);
        return files_bad || bytes_bad ? Judgement::BAD : Judgement::GOOD;
    }
    default:
        return Judgement::UNKNOWN_KIND;
    }
}

}  // namespace

void apply_rules_to_user(Walk& walk) {
    RuleOutcome outcome = outcome_none;
    for (std::size_t i = 0; i < walk.config.rule_count; ++i) {
        const RatioRule& rule = walk.config.rules[i];
        std::uint8_t level = walk.user.security_level();
        if (level == rule.good_level)
            outcome = check_at_good_level(walk, i);
        else if (level == rule.bad_level)
            outcome = check_at_bad_level(walk, i);
    }
    if (outcome == outcome_none) window_write(walk.console, "\r\n");
}

RuleOutcome check_at_good_level(Walk& walk, std::size_t rule_index) {
    const RatioRule& rule = walk.config.rules[rule_index];
    switch (judge(rule, walk.user)) {
    case Judgement::UNKNOWN_KIND:
        window_write(walk.console, "Config File Incorrect (Check It Please)\r\n");
        return outcome_config_error;
    case Judgement::BAD:
        walk.user.set_security_level(rule.bad_level);
        record_adjusted_user(walk);
        window_write(walk.console, "Bad Ratio (Security Adjusted)\r\n");
        return outcome_bad;
    case Judgement::GOOD:
        break;
    }
    window_write(walk.console, "Previous Good Ratio (Nothing Done)\r\n");
    return outcome_good;
}

RuleOutcome check_at_bad_level(Walk& walk, std::size_t rule_index) {
    const RatioRule& rule = walk.config.rules[rule_index];
    switch (judge(rule, walk.user)) {
    case Judgement::UNKNOWN_KIND:
        window_write(walk.console, "Config File Incorrect (Check It Please)\r\n");
        return outcome_config_error;
    case Judgement::GOOD:
        walk.user.set_security_level(rule.good_level);
        record_adjusted_user(walk);
        window_write(walk.console, "Good Ratio (Security Adjusted)\r\n");
        return outcome_good;
    case Judgement::BAD:
        break;
    }
    window_write(walk.console, "Previous Bad Ratio (Nothing Done)\r\n");
    return outcome_bad;
}

void record_adjusted_user(Walk& walk) {
    if (report_enabled(walk.config)) write_report_line(walk.report, walk.config, walk.user);
    static_cast<void>(write_back_user(walk.users, walk.user.security_level()));
}

}  // namespace tally
