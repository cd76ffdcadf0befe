// The rules against the reference of reference_rules.h, written the plain
// way (64-bit division for every quotient, one branch per case, every rule
// of the table visited): over generated tables and callers with extreme
// values (limits and minimums of any sign, counts at 0 and 65535, byte
// totals negative, zero, saturated), the ratio judgements, every step and
// every decision must be the same.

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "policy/decision.h"
#include "policy/ratio_judgement.h"
#include "policy/reference_rules.h"
#include "users/mbf.h"

namespace tally {
namespace {

using reference::reference_bytes_bad;
using reference::reference_decision;
using reference::reference_files_bad;
using reference::reference_step;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// ----------------------------------------------------------------------
// Generated values

struct Generator {
    // The fixed seed lets every run of one build draw the same values, so the table and caller
    // numbers in a failure message lead back to the same case.
    std::mt19937 random{20261223};

    std::uint32_t next() { return static_cast<std::uint32_t>(random()); }
    // Gives 0 to n - 1; n must not be 0.
    std::uint32_t below(std::uint32_t n) { return next() % n; }

    // One draw in three is an edge value, the rest are 0 to 24, small enough for the quotients of
    // small counts to land on either side of them.
    std::int32_t limit() {
        static constexpr std::int32_t kEdges[] = {0, 1, 2, 3, 5, 10, 100, 65535, 65536, kMax, -1, -2, kMin, kMin + 1};
        return below(3) == 0 ? kEdges[below(std::size(kEdges))] : static_cast<std::int32_t>(below(25));
    }

    // The negative edges matter because the two judgements read them differently: -1 becomes 65535
    // against file counts but stays -1 against byte totals.
    std::int16_t minimum() {
        static constexpr std::int16_t kEdges[] = {0, 1, 5, 1000, 32767, -1, -2, -32768};
        return below(3) == 0 ? kEdges[below(std::size(kEdges))] : static_cast<std::int16_t>(below(12));
    }

    // A quarter of the draws are edges, a quarter any 16-bit value and half 0 to 39, where small
    // ratios and equal counts turn up often.
    std::uint16_t count() {
        static constexpr std::uint16_t kEdges[] = {0, 1, 2, 3, 32767, 32768, 65534, 65535};
        switch (below(4)) {
        case 0: return kEdges[below(std::size(kEdges))];
        case 1: return static_cast<std::uint16_t>(next());
        default: return static_cast<std::uint16_t>(below(40));
        }
    }

    std::int32_t total() {
        static constexpr std::int32_t kEdges[] = {0, 1, 2, 3, 1023, 1024, 65535, 65536, kMax, kMax - 1,
                                                  -1, -2, -3, -1024, kMin, kMin + 1};
        switch (below(5)) {
        case 0: return kEdges[below(std::size(kEdges))];
        case 1: return static_cast<std::int32_t>(next());
        // The random shift of 0 to 31 bits spreads the totals over every order of magnitude;
        // without it nearly all would be huge. A shift of 32 would be undefined, hence below(32).
        case 2: return static_cast<std::int32_t>(next() >> below(32));
        // Two draws in five are whole multiples of 1024 plus 0 to 2, at most 39 * 1024 + 2 =
        // 39938, so exact ratios and ratios a byte or two off both occur.
        default: return static_cast<std::int32_t>(below(40) * 1024 + below(3));
        }
    }
};

// The values are placed by position, so their order must follow the fields of RatioRule. The two
// levels share a type, and swapping them would still compile.
RatioRule make_rule(std::uint8_t good, std::uint8_t bad, char kind, std::int32_t limit, std::int16_t minimum) {
    return RatioRule{good, bad, kind, limit, minimum};
}

// The MBF double of a whole number, or a saturated one beyond 2^31.
MbfDouble mbf_of(Generator& generator, std::int32_t total) {
    // 1e12 does not fit 32 bits, so half of the extreme totals reach the rules through saturation
    // and the other half as the exact number.
    if (total == kMax && generator.below(2) == 0) return mbf_from_double(1e12);
    if (total == kMin && generator.below(2) == 0) return mbf_from_double(-1e12);
    return mbf_from_double(static_cast<double>(total));
}

UserRecord make_caller(Generator& generator, std::uint8_t level) {
    UserRecord record;
    record.bytes[kSecurityLevelOffset] = level;
    const std::uint16_t uploads = generator.count();
    // One caller in eight gets equal counts on purpose, because independent draws from the full
    // range hardly ever agree.
    const std::uint16_t downloads = generator.below(8) == 0 ? uploads : generator.count();
    // Counts are stored low byte first: 300 becomes 44, then 1, as 1 * 256 + 44 = 300.
    record.bytes[kUploadsOffset] = static_cast<std::uint8_t>(uploads);
    record.bytes[kUploadsOffset + 1] = static_cast<std::uint8_t>(uploads >> 8);
    record.bytes[kDownloadsOffset] = static_cast<std::uint8_t>(downloads);
    record.bytes[kDownloadsOffset + 1] = static_cast<std::uint8_t>(downloads >> 8);
    const std::int32_t up = generator.total();
    const std::int32_t down = generator.below(8) == 0 ? up : generator.total();
    const MbfDouble up_mbf = mbf_of(generator, up);
    const MbfDouble down_mbf = mbf_of(generator, down);
    std::memcpy(record.bytes.data() + kBytesUploadedOffset, up_mbf.bytes.data(), 8);
    std::memcpy(record.bytes.data() + kBytesDownloadedOffset, down_mbf.bytes.data(), 8);
    return record;
}

// ----------------------------------------------------------------------

TEST(RatioJudgementReference, GeneratedPairsAndEdgesJudgeAsTheReference) {
    Generator generator;
    for (int i = 0; i < 300000; ++i) {
        // Levels and kind are constant here because the reference judgements read only the limit
        // and the minimum.
        const RatioRule rule = make_rule(20, 10, 'A', generator.limit(), generator.minimum());
        const std::uint16_t uploads = generator.count();
        const std::uint16_t downloads = generator.count();
        ASSERT_EQ(files_ratio_is_bad(rule, uploads, downloads), reference_files_bad(rule, uploads, downloads))
            << uploads << " " << downloads << " limit " << rule.limit << " minimum " << rule.minimum;
        const std::int32_t up = generator.total();
        const std::int32_t down = generator.total();
        ASSERT_EQ(bytes_ratio_is_bad(rule, up, down), reference_bytes_bad(rule, up, down))
            << up << " " << down << " limit " << rule.limit << " minimum " << rule.minimum;
        // The same pair is judged again with the roles swapped, so each unequal pair is seen both
        // with more uploaded and with more downloaded.
        ASSERT_EQ(bytes_ratio_is_bad(rule, down, up), reference_bytes_bad(rule, down, up))
            << down << " " << up << " limit " << rule.limit << " minimum " << rule.minimum;
    }
}

// Quotients right at the limit, a remainder or none, for limits and
// divisors of every size.
TEST(RatioJudgementReference, QuotientsAtTheLimitJudgeAsTheReference) {
    for (std::int32_t limit : {0, 1, 2, 3, 7, 100, 65535, 1000000, kMax / 2, kMax - 1, kMax, -1, kMin})
        for (std::int32_t up : {1, 2, 3, 7, 1000, 65535, 65536, 1 << 20, kMax / 3, kMax / 2, kMax})
            for (std::int64_t delta : {-1, 0, 1}) {
                // The product needs 64 bits, as kMax * kMax shows. With limit 3 and up 7 the
                // deltas give 20, 21 and 22: quotient 2, then exactly 3, then 3 with remainder 1,
                // and only the last is bad.
                const std::int64_t down = std::int64_t{limit} * up + delta;
                if (down < kMin || down > kMax) continue;
                const RatioRule rule = make_rule(20, 10, 'B', limit, 0);
                const auto d = static_cast<std::int32_t>(down);
                ASSERT_EQ(bytes_ratio_is_bad(rule, up, d), reference_bytes_bad(rule, up, d))
                    << up << " " << d << " limit " << limit;
                // Larger values are left out since the casts would wrap them: 65536 would turn
                // into 0 and test the case without uploads instead.
                if (up <= 65535 && down >= 0 && down <= 65535) {
                    const auto u16 = static_cast<std::uint16_t>(up);
                    const auto d16 = static_cast<std::uint16_t>(down);
                    ASSERT_EQ(files_ratio_is_bad(rule, u16, d16), reference_files_bad(rule, u16, d16))
                        << up << " " << down << " limit " << limit;
                }
            }
}

TEST(DecisionReference, GeneratedTablesAndCallersDecideAsTheReference) {
    Generator generator;
    // Six levels shared by rules and callers keep matches frequent, so one caller often passes
    // through several rules and the level carried between them is put to the test.
    const std::uint8_t levels[] = {0, 5, 10, 20, 30, 255};
    const char kinds[] = {'F', 'B', 'A', 'F', 'B', 'A', 'X', '\0'};
    int moves = 0;
    int errors = 0;
    for (int table = 0; table < 600; ++table) {
        RunConfig config;
        // Every tenth table may hold up to 25 rules, the others up to 10; an empty table is
        // possible in both.
        config.rule_count = static_cast<std::uint8_t>(generator.below(table % 10 == 0 ? 26 : 11));
        // Entries past rule_count are filled too, so an index that read beyond the count would
        // find plausible rules and differ from the reference, which stops there.
        for (RatioRule& r : config.rules)
            r = make_rule(levels[generator.below(6)], levels[generator.below(6)], kinds[generator.below(8)],
                          generator.limit(), generator.minimum());
        // The index is built only after the count and the rules are in place, then serves all 100
        // callers of the table.
        const RuleIndex index = make_rule_index(config);
        for (int caller = 0; caller < 100; ++caller) {
            const UserRecord user = make_caller(generator, levels[generator.below(6)]);
            // The reference works from the table without the index, so a rule the index drops,
            // adds or reorders shows up as a different step.
            const Decision expected = reference_decision(config, user);
            {
                const Decision d = apply_rules_to_user(config, index, user);
                ASSERT_EQ(d.level_read, expected.level_read);
                ASSERT_EQ(d.final_level, expected.final_level) << "table " << table << ", caller " << caller;
                // The counts must agree before the loop below, which uses d.step_count to walk
                // both step arrays.
                ASSERT_EQ(d.step_count, expected.step_count) << "table " << table << ", caller " << caller;
                ASSERT_EQ(d.moves, expected.moves) << "table " << table << ", caller " << caller;
                for (std::size_t i = 0; i < d.step_count; ++i) {
                    const RuleStep& a = d.steps[i];
                    const RuleStep& b = expected.steps[i];
                    ASSERT_EQ(a.rule, b.rule) << "table " << table << ", caller " << caller << ", step " << i;
                    ASSERT_EQ(a.message, b.message) << "table " << table << ", caller " << caller << ", step " << i;
                    ASSERT_EQ(a.moved, b.moved) << "table " << table << ", caller " << caller << ", step " << i;
                    ASSERT_EQ(a.level_after, b.level_after)
                        << "table " << table << ", caller " << caller << ", step " << i;
                }
            }
            // Both tallies come from the reference, so the checks at the end measure the generated
            // cases and not the code under test.
            moves += static_cast<int>(expected.moves);
            for (std::size_t i = 0; i < expected.step_count; ++i)
                if (expected.steps[i].message == RuleMessage::CONFIG_INCORRECT) ++errors;
        }
    }
    // Out of 60000 callers; a change to the generators that left the rules mostly idle would fail
    // here instead of passing with little tested.
    EXPECT_GT(moves, 10000) << "the draw must move callers";
    EXPECT_GT(errors, 1000) << "the draw must meet kinds the rules do not know";
}

// One rule, at either of its levels: the step the index takes is the
// reference step; a caller at a level that is neither is not concerned.
TEST(DecisionReference, EveryStepIsTheReferenceStep) {
    Generator generator;
    const char kinds[] = {'F', 'B', 'A', 'Z'};
    int unconcerned = 0;
    for (int i = 0; i < 100000; ++i) {
        RunConfig config;
        config.rule_count = 1;
        // With only four levels, good and bad coincide in about a quarter of the rules, which
        // covers the rule whose move leaves the level unchanged.
        const auto good = static_cast<std::uint8_t>(generator.below(4));
        const auto bad = static_cast<std::uint8_t>(generator.below(4));
        config.rules[0] = make_rule(good, bad, kinds[generator.below(4)], generator.limit(), generator.minimum());
        // Two callers in three stand at one of the rule's levels. The rest draw freely and miss
        // both with chance 3/4 * 3/4, so about 18750 of the 100000 are unconcerned, far above the
        // 1000 required below.
        const std::uint8_t level = generator.below(3) == 0 ? static_cast<std::uint8_t>(generator.below(4))
                                                           : (generator.below(2) == 0 ? good : bad);
        const UserRecord user = make_caller(generator, level);
        const Decision d = apply_rules_to_user(config, make_rule_index(config), user);
        if (level != good && level != bad) {
            ASSERT_EQ(d.step_count, 0u) << i;
            ASSERT_EQ(d.final_level, level) << i;
            ++unconcerned;
            continue;
        }
        ASSERT_EQ(d.step_count, 1u) << i;
        const RuleStep& a = d.steps[0];
        // reference_step does not check the level itself, so it may be called only after the
        // branch above has turned away callers at neither level.
        const RuleStep b = reference_step(config, 0, user, level);
        ASSERT_EQ(a.rule, b.rule);
        ASSERT_EQ(a.message, b.message) << i;
        ASSERT_EQ(a.moved, b.moved) << i;
        ASSERT_EQ(a.level_after, b.level_after) << i;
        // With a single rule, the final level has to be the one its only step left.
        ASSERT_EQ(d.final_level, b.level_after) << i;
    }
    EXPECT_GT(unconcerned, 1000) << "the draw must meet levels that are neither";
}

}  // namespace
}  // namespace tally
