// The decision for one caller, as a table: the rules, the caller, and
// every step with its message and level, written out by hand.

#include "policy/decision.h"

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "policy/reference_rules.h"
#include "support/fixtures.h"

namespace tally {

// Two decisions alike in everything that is set.
bool operator==(const RuleStep& a, const RuleStep& b) {
    // Steps have to agree on the flag as well as the level: with equal good and bad levels a rule
    // can "move" a caller to the level it already has, and only the flag tells that from nothing
    // done.
    return a.rule == b.rule && a.message == b.message && a.moved == b.moved &&
           a.level_after == b.level_after;
}

bool operator==(const Decision& a, const Decision& b) {
    // The counts are compared first, so the loop below can use one of them as the bound for both
    // decisions.
    if (a.level_read != b.level_read || a.final_level != b.final_level || a.step_count != b.step_count ||
        a.moves != b.moves)
        return false;
    // Stops at step_count, as entries past it are not part of the decision and may hold anything
    // without making two decisions differ.
    for (std::size_t i = 0; i < a.step_count; ++i)
        if (!(a.steps[i] == b.steps[i])) return false;
    return true;
}

// GoogleTest finds this by the namespace of its argument, so it has to stand in tally next to
// Decision. With it a failed comparison shows the steps and not a dump of bytes.
void PrintTo(const Decision& d, std::ostream* out) {
    *out << "read " << int{d.level_read} << ", final " << int{d.final_level} << ", " << d.moves << " moves:";
    // The int{} around the small numbers matters: a level held in a byte would be written to the
    // stream as a character.
    for (std::size_t i = 0; i < d.step_count; ++i)
        *out << " [rule " << int{d.steps[i].rule} << " message " << static_cast<int>(d.steps[i].message) << " to "
             << int{d.steps[i].level_after} << (d.steps[i].moved ? " moved]" : "]");
}

namespace {

// Fixes the order in which all the tables below write a rule: good level, bad level, kind, limit,
// minimum.
RatioRule rule(std::uint8_t good, std::uint8_t bad, char kind, std::int32_t limit, std::int16_t minimum) {
    return RatioRule{good, bad, kind, limit, minimum};
}

// Puts the rules at the front of the table and brings them into force through rule_count; slots
// behind them keep their defaults. The list must not be longer than config.rules, as nothing here
// checks it.
RunConfig config_of(const std::vector<RatioRule>& rules) {
    RunConfig config;
    for (std::size_t i = 0; i < rules.size(); ++i) config.rules[i] = rules[i];
    config.rule_count = static_cast<std::uint8_t>(rules.size());
    return config;
}

// One step as the table writes it: rule index, message, level after, moved.
struct Step {
    // The index of the rule in the table, not its place among the steps: a rule that does not
    // concern the caller leaves no step, so the first step may well name rule 1.
    int rule;
    RuleMessage message;
    int level_after;
    bool moved;
};

using M = RuleMessage;

// Steps stand in the order in which the rules are applied. An empty list means that no rule named
// the caller's level, and final_level is then the level it came with. The name becomes part of the
// test's name, so it must be unique in its suite and made of letters and digits.
struct DecisionCase {
    const char* name;
    std::vector<RatioRule> rules;
    test::Caller caller;
    std::vector<Step> steps;
    int final_level;
};

// Shows a case by its name in GoogleTest's output, where the struct would otherwise appear as raw
// bytes.
void PrintTo(const DecisionCase& c, std::ostream* out) {
    *out << c.name;
}

// Limit 3, minimum 10 by files; limit 3, minimum 0 by bytes.
const RatioRule kFiles = rule(20, 10, 'F', 3, 10);
// With 100 bytes up, 300 down is exactly 3 and still good; the minimum of 0 means that every total
// is judged.
const RatioRule kBytes = rule(20, 10, 'B', 3, 0);
// Takes both tests into account, each with limit 3. A caller at 10 with files 12 to 4 but bytes
// 301 to 100 stays at 10, since one ratio is still bad.
const RatioRule kEither = rule(20, 10, 'A', 3, 0);

// Counts: uploads, downloads; bytes: uploaded, downloaded.
const test::Caller kGoodEverywhere = {"GOOD", 20, 4, 12, 100, 300};
// 13 downloads to 4 uploads is 3.25, over the limit of 3, and 13 also reaches the minimum of 10.
// One download less is 12 / 4 = 3, which is good. The byte counts are left good, so only a file
// test can find fault.
const test::Caller kFilesBad = {"FILES BAD", 20, 4, 13, 100, 300};
// 301 / 100 is 3 with a remainder of 1, and that one byte over the limit makes the ratio bad. The
// file counts are left good.
const test::Caller kBytesBad = {"BYTES BAD", 20, 4, 12, 100, 301};

// Carries no state of its own; it only ties the case tables to the one test body below.
class Decide : public ::testing::TestWithParam<DecisionCase> {};

// Runs one row of the tables through both deciders. The expected steps are written by hand, so a
// mistake shared by the indexed walk and the reference still shows.
TEST_P(Decide, StepsMessagesAndFinalLevel) {
    const DecisionCase& c = GetParam();
    const RunConfig config = config_of(c.rules);
    const UserRecord user = test::make_record(c.caller);
    // A copy from before the decision, held against the record at the end to show that its bytes
    // were not written to.
    const UserRecord before = user;
    // The index has to be made from the same config that is passed beside it, since it holds
    // positions in that config's table of rules.
    const Decision d = apply_rules_to_user(config, make_rule_index(config), user);
    EXPECT_EQ(reference::reference_decision(config, user), d) << "the reference too";
    EXPECT_EQ(d.level_read, c.caller.level);
    EXPECT_EQ(d.final_level, c.final_level);
    // Must stop the test here: the loop below indexes d.steps by the length of the expected list.
    ASSERT_EQ(d.step_count, c.steps.size());
    // Counted from the table's own flags, so d.moves is checked against the expected steps and not
    // against the decision's.
    std::size_t moves = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(d.steps[i].rule, c.steps[i].rule);
        EXPECT_EQ(d.steps[i].message, c.steps[i].message);
        EXPECT_EQ(d.steps[i].level_after, c.steps[i].level_after);
        EXPECT_EQ(d.steps[i].moved, c.steps[i].moved);
        if (c.steps[i].moved) ++moves;
    }
    EXPECT_EQ(d.moves, moves);
    EXPECT_EQ(user.bytes, before.bytes) << "deciding changes nothing";
}

// Follow "DownThenUpEndsWhereItBegan" to read a row: 16 / 4 = 4 is over 3, so rule 0 takes the
// caller from 20 to 10. Rule 1 is then asked with the new level, finds its bad level 10 and a byte
// ratio of 300 / 100 = 3, and moves the caller up to 20. Each rule sees the level the one before
// it left, and the walk only goes forward, so the order of the rules in a row is part of the case.
INSTANTIATE_TEST_SUITE_P(
    Rules, Decide,
    ::testing::Values(
        DecisionCase{"FilesGoodStaysGood", {kFiles}, kGoodEverywhere, {{0, M::PREVIOUS_GOOD, 20, false}}, 20},
        DecisionCase{"FilesBadMovesDown", {kFiles}, kFilesBad, {{0, M::BAD_RATIO_ADJUSTED, 10, true}}, 10},
        DecisionCase{"FilesGoodAgainMovesUp", {kFiles}, {"UP", 10, 4, 12, 0, 0},
                     {{0, M::GOOD_RATIO_ADJUSTED, 20, true}}, 20},
        DecisionCase{"FilesStillBadStays", {kFiles}, {"DOWN", 10, 4, 13, 0, 0},
                     {{0, M::PREVIOUS_BAD, 10, false}}, 10},
        DecisionCase{"BytesGoodStaysGood", {kBytes}, kGoodEverywhere, {{0, M::PREVIOUS_GOOD, 20, false}}, 20},
        DecisionCase{"BytesBadMovesDown", {kBytes}, kBytesBad, {{0, M::BAD_RATIO_ADJUSTED, 10, true}}, 10},
        DecisionCase{"BytesIgnoreFileCounts", {kBytes}, kFilesBad, {{0, M::PREVIOUS_GOOD, 20, false}}, 20},
        DecisionCase{"FilesIgnoreBytes", {kFiles}, kBytesBad, {{0, M::PREVIOUS_GOOD, 20, false}}, 20},
        DecisionCase{"BytesGoodAgainMovesUp", {kBytes}, {"UP", 10, 0, 0, 100, 300},
                     {{0, M::GOOD_RATIO_ADJUSTED, 20, true}}, 20},
        // Either ratio bad moves a caller down; up only when both are good.
        DecisionCase{"EitherFilesBadMovesDown", {kEither}, kFilesBad, {{0, M::BAD_RATIO_ADJUSTED, 10, true}}, 10},
        DecisionCase{"EitherBytesBadMovesDown", {kEither}, kBytesBad, {{0, M::BAD_RATIO_ADJUSTED, 10, true}}, 10},
        DecisionCase{"EitherBothGoodStays", {kEither}, kGoodEverywhere, {{0, M::PREVIOUS_GOOD, 20, false}}, 20},
        DecisionCase{"EitherOneStillBadStaysDown", {kEither}, {"DOWN", 10, 4, 12, 100, 301},
                     {{0, M::PREVIOUS_BAD, 10, false}}, 10},
        DecisionCase{"EitherBothGoodMovesUp", {kEither}, {"UP", 10, 4, 12, 100, 300},
                     {{0, M::GOOD_RATIO_ADJUSTED, 20, true}}, 20},
        // The cascade: 20 -> 10 by files, then 10 -> 5 by bytes.
        DecisionCase{"CascadeDownTwice", {rule(20, 10, 'F', 3, 10), rule(10, 5, 'B', 3, 0)},
                     {"CASCADE", 20, 4, 16, 100, 400},
                     {{0, M::BAD_RATIO_ADJUSTED, 10, true}, {1, M::BAD_RATIO_ADJUSTED, 5, true}}, 5},
        // At 5, rule 0 does not concern the caller; rule 1 moves it up to 10,
        // and rule 0 is not visited again.
        DecisionCase{"CascadeUpOnceNeverBack", {rule(20, 10, 'F', 3, 10), rule(10, 5, 'B', 3, 0)},
                     {"RISING", 5, 4, 12, 100, 300}, {{1, M::GOOD_RATIO_ADJUSTED, 10, true}}, 10},
        // Down and back up again: two moves, and the caller ends where it began.
        DecisionCase{"DownThenUpEndsWhereItBegan", {rule(20, 10, 'F', 3, 10), rule(20, 10, 'B', 3, 0)},
                     {"ROUND TRIP", 20, 4, 16, 100, 300},
                     {{0, M::BAD_RATIO_ADJUSTED, 10, true}, {1, M::GOOD_RATIO_ADJUSTED, 20, true}}, 20},
        DecisionCase{"UnknownKindChangesNothing", {rule(20, 10, 'X', 3, 10)}, kFilesBad,
                     {{0, M::CONFIG_INCORRECT, 20, false}}, 20},
        DecisionCase{"UnknownKindBeforeAValidRule", {rule(20, 10, ' ', 3, 10), kFiles}, kFilesBad,
                     {{0, M::CONFIG_INCORRECT, 20, false}, {1, M::BAD_RATIO_ADJUSTED, 10, true}}, 10},
        DecisionCase{"LowerCaseKindIsUnknownHere", {rule(20, 10, 'f', 3, 10)}, kFilesBad,
                     {{0, M::CONFIG_INCORRECT, 20, false}}, 20},
        DecisionCase{"NoRuleNamesTheLevel", {kFiles, kBytes}, {"VISITOR", 30, 0, 50, 0, 0}, {}, 30},
        DecisionCase{"NoRulesAtAll", {}, kFilesBad, {}, 20},
        // Equal levels: at the good level; a bad ratio "moves" to the same level.
        DecisionCase{"EqualLevelsBadIsAMoveToTheSameLevel", {rule(20, 20, 'F', 3, 10)}, kFilesBad,
                     {{0, M::BAD_RATIO_ADJUSTED, 20, true}}, 20},
        DecisionCase{"EqualLevelsGoodIsPreviousGood", {rule(20, 20, 'F', 3, 10)}, kGoodEverywhere,
                     {{0, M::PREVIOUS_GOOD, 20, false}}, 20},
        DecisionCase{"TwoRulesOfOneGoodLevelBothApply", {rule(20, 10, 'B', 3, 0), kFiles}, kFilesBad,
                     {{0, M::PREVIOUS_GOOD, 20, false}, {1, M::BAD_RATIO_ADJUSTED, 10, true}}, 10}),
    [](const ::testing::TestParamInfo<DecisionCase>& param_info) { return std::string(param_info.param.name); });

// Corners of the ratio tests and of the walk from rule to rule, each
// through the whole table and through the index.
INSTANTIATE_TEST_SUITE_P(
    Corners, Decide,
    ::testing::Values(
        // A total of 2^31 or more saturates: judged by the bytes as huge,
        // never by the files.
        DecisionCase{"FilesIgnoreASaturatedTotal", {kFiles}, {"HUGE", 20, 4, 12, 100, 1e12},
                     {{0, M::PREVIOUS_GOOD, 20, false}}, 20},
        DecisionCase{"BytesJudgeASaturatedTotal", {kBytes}, {"HUGE", 20, 4, 12, 100, 1e12},
                     {{0, M::BAD_RATIO_ADJUSTED, 10, true}}, 10},
        DecisionCase{"EitherGoodWithSaturatedUploadsMovesUp", {kEither}, {"HUGE", 10, 4, 12, 1e12, 1e12},
                     {{0, M::GOOD_RATIO_ADJUSTED, 20, true}}, 20},
        // A negative upload total (a corrupt record) divides: -450 / 100 is
        // -4 with a remainder, -400 / 100 is -4 without.
        DecisionCase{"NegativeUploadsQuotientUnderTheLimit", {kBytes}, {"NEGATIVE", 10, 0, 0, -100, 400},
                     {{0, M::GOOD_RATIO_ADJUSTED, 20, true}}, 20},
        DecisionCase{"NegativeUploadsQuotientOverANegativeLimit", {rule(20, 10, 'B', -5, 0)},
                     {"NEGATIVE", 20, 0, 0, -100, 450}, {{0, M::BAD_RATIO_ADJUSTED, 10, true}}, 10},
        DecisionCase{"NegativeUploadsTieWithARemainderIsBad", {rule(20, 10, 'B', -4, 0)},
                     {"NEGATIVE", 20, 0, 0, -100, 450}, {{0, M::BAD_RATIO_ADJUSTED, 10, true}}, 10},
        DecisionCase{"NegativeUploadsTieWithoutARemainderIsGood", {rule(20, 10, 'B', -4, 0)},
                     {"NEGATIVE", 20, 0, 0, -100, 400}, {{0, M::PREVIOUS_GOOD, 20, false}}, 20},
        DecisionCase{"NegativeUploadsBelowTheMinimumAreGood", {rule(20, 10, 'B', -5, 500)},
                     {"NEGATIVE", 20, 0, 0, -100, 450}, {{0, M::PREVIOUS_GOOD, 20, false}}, 20},
        DecisionCase{"NegativeUploadsNotJudgedByFiles", {rule(20, 10, 'F', -5, 0)},
                     {"NEGATIVE", 20, 4, 4, -100, 450}, {{0, M::PREVIOUS_GOOD, 20, false}}, 20},
        // Without uploads the limit is an allowance of downloads.
        DecisionCase{"NoUploadedFilesBelowTheAllowance", {rule(20, 10, 'F', 5, 0)}, {"NONE", 20, 0, 4, 0, 0},
                     {{0, M::PREVIOUS_GOOD, 20, false}}, 20},
        DecisionCase{"NoUploadedFilesAtTheAllowance", {rule(20, 10, 'F', 5, 0)}, {"NONE", 20, 0, 5, 0, 0},
                     {{0, M::BAD_RATIO_ADJUSTED, 10, true}}, 10},
        DecisionCase{"NoUploadedBytesAtTheAllowance", {rule(20, 10, 'B', 5, 0)}, {"NONE", 10, 0, 0, 0, 5},
                     {{0, M::PREVIOUS_BAD, 10, false}}, 10},
        // Limit 0 with nothing moved: never bad by files, bad by bytes.
        DecisionCase{"NothingMovedLimitZeroByFiles", {rule(20, 10, 'F', 0, 0)}, {"IDLE", 20, 0, 0, 0, 0},
                     {{0, M::PREVIOUS_GOOD, 20, false}}, 20},
        DecisionCase{"NothingMovedLimitZeroByBytes", {rule(20, 10, 'B', 0, 0)}, {"IDLE", 20, 0, 0, 0, 0},
                     {{0, M::BAD_RATIO_ADJUSTED, 10, true}}, 10},
        DecisionCase{"NothingMovedLimitZeroEither", {rule(20, 10, 'A', 0, 0)}, {"IDLE", 20, 0, 0, 0, 0},
                     {{0, M::BAD_RATIO_ADJUSTED, 10, true}}, 10},
        // The minimum: at it a caller is judged, below it not; a negative
        // minimum is its 16 bits as a count of files.
        DecisionCase{"FilesAtTheMinimum", {rule(20, 10, 'F', 0, 10)}, {"EDGE", 20, 1, 10, 0, 0},
                     {{0, M::BAD_RATIO_ADJUSTED, 10, true}}, 10},
        DecisionCase{"FilesBelowTheMinimum", {rule(20, 10, 'F', 0, 10)}, {"EDGE", 20, 1, 9, 0, 0},
                     {{0, M::PREVIOUS_GOOD, 20, false}}, 20},
        DecisionCase{"BytesAtTheMinimum", {rule(20, 10, 'B', 0, 1000)}, {"EDGE", 20, 0, 0, 1, 1000},
                     {{0, M::BAD_RATIO_ADJUSTED, 10, true}}, 10},
        DecisionCase{"BytesBelowTheMinimum", {rule(20, 10, 'B', 0, 1000)}, {"EDGE", 20, 0, 0, 1, 999},
                     {{0, M::PREVIOUS_GOOD, 20, false}}, 20},
        DecisionCase{"NegativeMinimumAsksForEveryFile", {rule(20, 10, 'F', 3, -1)}, {"EDGE", 20, 0, 65534, 0, 0},
                     {{0, M::PREVIOUS_GOOD, 20, false}}, 20},
        DecisionCase{"NegativeMinimumMetByTheMostFiles", {rule(20, 10, 'F', 3, -1)}, {"EDGE", 20, 0, 65535, 0, 0},
                     {{0, M::BAD_RATIO_ADJUSTED, 10, true}}, 10},
        DecisionCase{"NegativeMinimumIsNoMinimumForBytes", {rule(20, 10, 'B', 3, -1)}, {"EDGE", 20, 0, 65535, 0, 3},
                     {{0, M::BAD_RATIO_ADJUSTED, 10, true}}, 10},
        // Cascades: an unknown kind on the way, up twice, a move to the
        // same level, and a rule earlier in the table than the new level's.
        DecisionCase{"CascadePastAnUnknownKind",
                     {rule(20, 10, 'X', 3, 10), rule(20, 10, 'F', 3, 10), rule(10, 5, 'B', 3, 0)},
                     {"CASCADE", 20, 4, 16, 100, 400},
                     {{0, M::CONFIG_INCORRECT, 20, false},
                      {1, M::BAD_RATIO_ADJUSTED, 10, true},
                      {2, M::BAD_RATIO_ADJUSTED, 5, true}},
                     5},
        DecisionCase{"UnknownKindAtTheBadLevelThenACascade",
                     {rule(20, 10, '?', 3, 10), rule(10, 5, 'F', 3, 10)}, {"CASCADE", 10, 4, 16, 0, 0},
                     {{0, M::CONFIG_INCORRECT, 10, false}, {1, M::BAD_RATIO_ADJUSTED, 5, true}}, 5},
        DecisionCase{"CascadeUpTwice", {rule(20, 10, 'B', 3, 0), rule(30, 20, 'F', 3, 10)},
                     {"RISING", 10, 4, 12, 100, 300},
                     {{0, M::GOOD_RATIO_ADJUSTED, 20, true}, {1, M::GOOD_RATIO_ADJUSTED, 30, true}}, 30},
        DecisionCase{"CascadeUpThenStillBad", {rule(20, 10, 'B', 3, 0), rule(30, 20, 'F', 3, 10)},
                     {"RISING", 10, 4, 13, 100, 300},
                     {{0, M::GOOD_RATIO_ADJUSTED, 20, true}, {1, M::PREVIOUS_BAD, 20, false}}, 20},
        DecisionCase{"EqualLevelsMoveThenALaterRule", {rule(20, 20, 'F', 3, 10), rule(20, 10, 'F', 3, 10)},
                     kFilesBad, {{0, M::BAD_RATIO_ADJUSTED, 20, true}, {1, M::BAD_RATIO_ADJUSTED, 10, true}}, 10},
        DecisionCase{"UnknownKindAtEqualLevels", {rule(20, 20, 'Z', 3, 10)}, kFilesBad,
                     {{0, M::CONFIG_INCORRECT, 20, false}}, 20},
        DecisionCase{"DownPastAnEarlierRuleOfTheNewLevel", {rule(10, 5, 'F', 3, 10), rule(20, 10, 'F', 3, 10)},
                     kFilesBad, {{1, M::BAD_RATIO_ADJUSTED, 10, true}}, 10}),
    [](const ::testing::TestParamInfo<DecisionCase>& param_info) { return std::string(param_info.param.name); });

TEST(Decide, OnlyTheRulesInForceCount) {
    RunConfig config = config_of({kFiles});
    // This rule would take the caller on from 10 to 5, as 13 files to 4 is bad for it too. It
    // stands past rule_count, which is 1, so one step and a final level of 10 show that it was not
    // looked at.
    config.rules[1] = rule(10, 5, 'F', 3, 10);  // written, but its group was cut short
    const Decision d = apply_rules_to_user(config, make_rule_index(config), test::make_record(kFilesBad));
    EXPECT_EQ(d.step_count, 1u);
    EXPECT_EQ(d.final_level, 10);
}

TEST(Decide, TenRulesCanAllConcernOneCaller) {
    std::vector<RatioRule> rules;
    // Each rule's bad level is the next rule's good level: 200 to 190, 190 to 180, and so on down
    // to 110 to 100 for the last.
    for (int i = 0; i < 10; ++i) rules.push_back(rule(static_cast<std::uint8_t>(200 - i * 10),
                                                       static_cast<std::uint8_t>(190 - i * 10), 'F', 3, 10));
    const RunConfig config = config_of(rules);
    // 16 / 4 = 4 is over the limit of 3 and 16 reaches the minimum of 10, so every rule finds the
    // ratio bad and the caller falls through all ten, ending at 100.
    const Decision d = apply_rules_to_user(config, make_rule_index(config), test::make_record({"FALLING", 200, 4, 16, 0, 0}));
    EXPECT_EQ(d.step_count, 10u);
    EXPECT_EQ(d.moves, 10u);
    EXPECT_EQ(d.final_level, 100);
}

TEST(RuleIndex, TenRulesInACascadeAreTenSteps) {
    std::vector<RatioRule> rules;
    // The same staircase with kind 'A'. The caller has no bytes at all, which the byte test does
    // not hold against it, so the file ratio alone has to carry it down every step.
    for (int i = 0; i < 10; ++i) rules.push_back(rule(static_cast<std::uint8_t>(200 - i * 10),
                                                       static_cast<std::uint8_t>(190 - i * 10), 'A', 3, 10));
    const RunConfig config = config_of(rules);
    const UserRecord user = test::make_record({"FALLING", 200, 4, 16, 0, 0});
    const Decision d = apply_rules_to_user(config, make_rule_index(config), user);
    // Compares whole decisions first; the plain numbers below then guard against both sides being
    // wrong in the same way.
    EXPECT_EQ(d, reference::reference_decision(config, user));
    EXPECT_EQ(d.step_count, 10u);
    EXPECT_EQ(d.moves, 10u);
    EXPECT_EQ(d.final_level, 100);
}

// An index not made from the rules holds none: it concerns nobody.
TEST(RuleIndex, MadeWithoutTheRulesConcernsNobody) {
    const RunConfig config = config_of({kFiles});
    // The config does hold the rule that would take this caller from 20 to 10. No steps and an
    // unchanged level therefore show that rules are reached through the index and not by a second
    // look at the table.
    const Decision d = apply_rules_to_user(config, RuleIndex{}, test::make_record(kFilesBad));
    EXPECT_EQ(d.step_count, 0u);
    EXPECT_EQ(d.moves, 0u);
    EXPECT_EQ(d.final_level, 20);
}

// The index finds the decision the walk through the whole table finds,
// for many tables and callers drawn at random (the same on every run):
// levels from a few values, so that rules share levels and cascade up
// and down, kinds the rules do not know among them, and rule counts past
// the ten in force.
TEST(RuleIndex, DecidesAsTheWalkThroughEveryRule) {
    // The seed is fixed so that the table and caller numbers in a failure message lead to the same
    // case on the next run.
    std::mt19937 random(20240611);
    // Captures the generator by reference, so that each draw moves the one sequence on. Gives 0 to
    // n - 1, and n must not be 0.
    auto below = [&random](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    // Only six values for two levels per rule and one per caller, so matches are common. 0 and 255
    // are the ends of what a byte holds, where an index by level would first go wrong.
    const std::uint8_t levels[] = {0, 5, 10, 20, 30, 255};
    const char kinds[] = {'F', 'B', 'A', 'X'};
    int cascades = 0;
    for (int table = 0; table < 400; ++table) {
        RunConfig config;
        // Every tenth table draws a count from 0 to 25, the others from 0 to 10. Counts past ten
        // must be treated alike by both deciders, and a count of 0 leaves no rule in force.
        config.rule_count = static_cast<std::uint8_t>(below(table % 10 == 0 ? 26 : 11));
        // Fills every slot, not just the first rule_count, so a decider that reads past the rules
        // in force meets real rules there and gives a different answer.
        for (RatioRule& r : config.rules) {
            // Good and bad level are drawn apart from each other and may be equal or the wrong way
            // round. Limits run from 0 to 5 and minimums from 0 to 3, small enough for the callers
            // below to fall on both sides.
            r = rule(levels[below(6)], levels[below(6)], kinds[below(4)], static_cast<std::int32_t>(below(6)),
                     static_cast<std::int16_t>(below(4)));
        }
        // Depends on the config alone, so one index serves all 50 callers of the table.
        const RuleIndex index = make_rule_index(config);
        for (int caller = 0; caller < 50; ++caller) {
            // Uploads from 0 to 7 make callers without any uploaded file common, and downloads up
            // to 23 give ratios on both sides of the limits. The byte totals are drawn in the same
            // spirit, up to 4999 and 19999.
            const test::Caller c{"CALLER", levels[below(6)], static_cast<std::uint16_t>(below(8)),
                                 static_cast<std::uint16_t>(below(24)), static_cast<double>(below(5000)),
                                 static_cast<double>(below(20000))};
            const UserRecord user = test::make_record(c);
            const Decision plain = reference::reference_decision(config, user);
            // Stops at the first difference, as one fault would otherwise be reported for
            // thousands of callers.
            ASSERT_EQ(apply_rules_to_user(config, index, user), plain) << "table " << table << ", caller " << caller;
            // Counts the decisions with two moves or more, where the index has to be asked again
            // for a level the caller did not start with.
            if (plain.moves > 1) ++cascades;
        }
    }
    // Guards the test itself. Of 400 * 50 = 20000 decisions more than 1000 must cascade; if a
    // change to the ranges above made them rare, the comparison would still pass but prove little.
    EXPECT_GT(cascades, 1000) << "the draw must make cascades";
}

TEST(RuleIndex, NamesEachRuleInForceAtItsTwoLevels) {
    // Rules 0 and 1 share level 10, once as the bad level and once as the good one, and rule 2 has
    // the same level twice.
    RunConfig config = config_of({rule(20, 10, 'F', 3, 10), rule(10, 5, 'B', 3, 0), rule(7, 7, 'A', 1, 0)});
    // Stands in slot 3 while rule_count is 3, so levels 99 and 98 must stay at 0 like any level
    // that no rule names.
    config.rules[3] = rule(99, 98, 'F', 3, 10);  // not in force
    const RuleIndex index = make_rule_index(config);
    // An int, because a byte could never reach 256 and the loop would not end. All 256 levels are
    // looked at, so a stray bit at any of them is found.
    for (int level = 0; level < 256; ++level) {
        // One bit per rule, the lowest for rule 0. Level 10 has both rule 0 and rule 1 and gives
        // 0b011; level 7 gives 0b100 once, since setting the same bit for both levels of rule 2
        // changes nothing.
        std::uint16_t expected = 0;
        if (level == 20) expected = 0b001;
        if (level == 10) expected = 0b011;
        if (level == 5) expected = 0b010;
        if (level == 7) expected = 0b100;
        EXPECT_EQ(index.at_level[static_cast<std::size_t>(level)], expected) << "level " << level;
    }
}

// Compares every character, the carriage return and line feed included, so whoever writes a
// message out must not add a line end of its own. Of the five texts the two with "Security
// Adjusted" go with steps that moved the caller, and the other three with steps that left the
// level alone.
TEST(MessageText, IsTheBoardsOwnWordingWithItsLineEnd) {
    EXPECT_EQ(message_text(M::BAD_RATIO_ADJUSTED), "Bad Ratio (Security Adjusted)\r\n");
    EXPECT_EQ(message_text(M::PREVIOUS_GOOD), "Previous Good Ratio (Nothing Done)\r\n");
    EXPECT_EQ(message_text(M::GOOD_RATIO_ADJUSTED), "Good Ratio (Security Adjusted)\r\n");
    EXPECT_EQ(message_text(M::PREVIOUS_BAD), "Previous Bad Ratio (Nothing Done)\r\n");
    EXPECT_EQ(message_text(M::CONFIG_INCORRECT), "Config File Incorrect (Check It Please)\r\n");
}

}  // namespace
}  // namespace tally
