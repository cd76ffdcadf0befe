#include "policy/ratio_judgement.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace tally {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

RatioRule rule(std::int32_t limit, std::int16_t minimum) {
    RatioRule r;
    r.good_level = 20;
    r.bad_level = 10;
    r.kind = kKindEither;
    r.limit = limit;
    r.minimum = minimum;
    return r;
}

struct FileCase {
    std::int32_t limit;
    std::int16_t minimum;
    std::uint16_t uploads;
    std::uint16_t downloads;
    bool bad;
    const char* why;
};

TEST(FilesRatioIsBad, DecidesEachCaseByTheFirstStepThatApplies) {
    const FileCase cases[] = {
        // Limit 3, minimum 10.
        {3, 10, 4, 12, false, "exactly 3 to 1 is still good"},
        {3, 10, 4, 13, true, "3 to 1 with a remainder"},
        {3, 10, 4, 16, true, "4 to 1"},
        {3, 10, 0, 9, false, "below the minimum"},
        {3, 10, 0, 10, true, "no uploads, at the minimum, over the allowance"},
        {3, 10, 12, 12, false, "equal counts"},
        {3, 10, 13, 12, false, "more uploads than downloads"},
        {3, 10, 1, 9, false, "below the minimum though 9 to 1"},
        // Nothing moved at all is never bad, whatever the rule.
        {0, 0, 0, 0, false, "U = D = 0, limit 0"},
        {-5, 0, 0, 0, false, "U = D = 0, negative limit"},
        {0, -1, 0, 0, false, "U = D = 0, minimum -1"},
        {kMin, -32768, 0, 0, false, "U = D = 0, lowest limit and minimum"},
        // Without uploads the limit is an allowance; one upload raises it by one.
        {5, 0, 0, 4, false, "no uploads, below the allowance"},
        {5, 0, 0, 5, true, "no uploads, at the allowance"},
        {5, 0, 1, 5, false, "one upload, ratio equal to the limit"},
        {5, 0, 1, 6, true, "one upload, ratio above the limit"},
        // Limit 0: any excess of downloads is bad, equal counts are not.
        {0, 0, 0, 1, true, "limit 0, no uploads"},
        {0, 0, 1, 2, true, "limit 0, 2 to 1"},
        {0, 0, 9, 10, true, "limit 0, quotient 1"},
        {0, 0, 7, 7, false, "limit 0, equal counts"},
        {0, 0, 8, 7, false, "limit 0, more uploads"},
        {0, 10, 0, 9, false, "limit 0, below the minimum"},
        // A negative limit acts as 0.
        {-1, 0, 0, 1, true, "negative limit, no uploads"},
        {-1, 0, 1, 2, true, "negative limit, 2 to 1"},
        {-1, 0, 7, 7, false, "negative limit, equal counts"},
        {kMin, 0, 65534, 65535, true, "lowest limit, nearly equal counts"},
        // A 16-bit count never reaches a limit above 65535.
        {65536, 0, 0, 65535, false, "limit 65536, no uploads"},
        {65536, 0, 1, 65535, false, "limit 65536, one upload"},
        {kMax, 0, 0, 65535, false, "largest limit"},
        {65535, 0, 0, 65535, true, "limit 65535 reached without uploads"},
        {65535, 0, 1, 65535, false, "limit 65535 equalled with one upload"},
        // The minimum's 16 bits are read unsigned.
        {3, -1, 0, 65534, false, "minimum -1 is 65535"},
        {3, -1, 0, 65535, true, "minimum -1 passes only 65535"},
        {3, -1, 1, 65535, true, "minimum -1, one upload"},
        {3, -32768, 0, 32767, false, "minimum -32768 is 32768"},
        {3, -32768, 0, 32768, true, "at minimum -32768 read as 32768"},
        {3, 32767, 0, 32766, false, "largest positive minimum, below"},
        {3, 32767, 0, 32767, true, "largest positive minimum, at it"},
        // Unsigned 16-bit division.
        {0, 0, 65534, 65535, true, "limit 0, quotient 1"},
        {1, 0, 65534, 65535, true, "limit 1, quotient 1 with a remainder"},
        {2, 0, 65534, 65535, false, "limit 2, quotient 1"},
        {32767, 0, 2, 65535, true, "quotient 32767 with a remainder"},
        {32768, 0, 2, 65535, false, "quotient 32767 below the limit"},
        {65535, 0, 1, 65535, false, "largest quotient equals the limit"},
        {65534, 0, 1, 65535, true, "largest quotient above the limit"},
        {40000, 0, 1, 50000, true, "quotient above 32767 compared unsigned"},
        {50000, 0, 1, 40000, false, "quotient above 32767 below the limit"},
    };
    for (const FileCase& c : cases)
        EXPECT_EQ(files_ratio_is_bad(rule(c.limit, c.minimum), c.uploads, c.downloads), c.bad)
            << c.why << ": limit " << c.limit << ", minimum " << c.minimum << ", U " << c.uploads << ", D "
            << c.downloads;
}

struct ByteCase {
    std::int32_t limit;
    std::int16_t minimum;
    std::int32_t uploaded;
    std::int32_t downloaded;
    bool bad;
    const char* why;
};

TEST(BytesRatioIsBad, DecidesEachCaseByTheFirstStepThatApplies) {
    const ByteCase cases[] = {
        // Limit 3, minimum 0.
        {3, 0, 100, 300, false, "exactly 3 to 1"},
        {3, 0, 100, 301, true, "3 to 1 with a remainder"},
        {3, 0, 0, 2, false, "no uploads, below the allowance"},
        {3, 0, 0, 3, true, "no uploads, at the allowance"},
        {3, 0, 500, 500, false, "equal totals"},
        {3, 0, 501, 500, false, "more uploaded"},
        // Nothing transferred: the allowance decides, unlike counts of files.
        {0, 0, 0, 0, true, "U = D = 0, limit 0"},
        {1, 0, 0, 0, false, "U = D = 0, limit 1"},
        {-1, 0, 0, 0, true, "U = D = 0, negative limit"},
        {0, 1, 0, 0, false, "U = D = 0 below minimum 1"},
        {0, -1, 0, 0, true, "U = D = 0, minimum -1 holds nothing back"},
        // The minimum comes first, before the missing uploads.
        {3, 1000, 0, 999, false, "below the minimum with no uploads"},
        {3, 1000, 0, 1000, true, "at the minimum with no uploads"},
        {3, 1000, 1, 999, false, "below the minimum, 999 to 1"},
        {3, 32767, 0, 32766, false, "below the largest minimum"},
        {3, 32767, 0, 32767, true, "at the largest minimum"},
        {3, -32768, 0, 3, true, "a negative minimum is no restriction"},
        // One uploaded byte raises the allowance by one.
        {5, 0, 0, 4, false, "no uploads, 4 of 5"},
        {5, 0, 0, 5, true, "no uploads, 5 of 5"},
        {5, 0, 1, 5, false, "one byte up, ratio equal to the limit"},
        {5, 0, 1, 6, true, "one byte up, ratio above the limit"},
        // Limit 0, and negative limits like it.
        {0, 0, 1, 2, true, "limit 0, 2 to 1"},
        {0, 0, 999, 1000, true, "limit 0, nearly equal"},
        {0, 0, 7, 7, false, "limit 0, equal"},
        {-1, 0, 1, 2, true, "negative limit, 2 to 1"},
        {-1, 0, 7, 7, false, "negative limit, equal"},
        {kMin, 0, 0, 1, true, "lowest limit, no uploads"},
        // Limits above 16 bits are reached by byte totals.
        {65536, 0, 0, 65535, false, "limit 65536, 65535 bytes, no uploads"},
        {65536, 0, 0, 65536, true, "limit 65536 reached without uploads"},
        {65536, 0, 1, 65537, true, "65537 to 1 over limit 65536"},
        // Large totals: no overflow in the quotient or the remainder.
        {kMax, 0, 1, kMax, false, "largest ratio equals the largest limit"},
        {kMax - 1, 0, 1, kMax, true, "largest ratio above the limit"},
        {kMax, 0, 0, kMax, true, "largest total without uploads"},
        {715827882, 0, 3, kMax, true, "715827882 to 1 with a remainder"},
        {715827883, 0, 3, kMax, false, "715827882 to 1 below the limit"},
        {0, 0, kMax - 1, kMax, true, "limit 0, nearly equal largest totals"},
        {1, 0, kMax - 1, kMax, true, "limit 1, quotient 1 with a remainder"},
        {2, 0, kMax - 1, kMax, false, "limit 2, quotient 1"},
        // Negative totals, which only a corrupt record holds: the quotient
        // truncates toward zero and the remainder takes the sign of D.
        {3, 0, -100, 300, false, "300 / -100 = -3"},
        {-3, 0, -100, 300, false, "-3 equals the limit, no remainder"},
        {-4, 0, -100, 300, true, "-3 above limit -4"},
        {-3, 0, -100, 301, true, "301 / -100 = -3 remainder 1, a tie broken"},
        {-4, 0, -100, 399, true, "399 / -100 = -3, above limit -4"},
        {0, 0, kMin, kMax, true, "quotient 0 with a remainder"},
        {1, 0, kMin, kMax, false, "quotient 0 below limit 1"},
        {3, 0, -1, kMax, false, "quotient -2147483647"},
        {3, 0, 0, -1, false, "negative download total below minimum 0"},
        {kMin, 0, 5, -1, false, "negative download total, lowest limit"},
        {0, -32768, -300, -100, true, "-100 / -300 = 0 remainder -100, limit 0"},
        {1, -32768, -300, -100, false, "-100 / -300 = 0, limit 1"},
        {kMin, -32768, 0, -100, true, "no uploads, -100 at or above the lowest limit"},
        {0, -32768, 0, -100, false, "no uploads, -100 below limit 0"},
        {kMin, -32768, -1, kMin, false, "most negative total below minimum"},
        {kMin, -32768, -100, -200, false, "more uploaded than downloaded"},
    };
    for (const ByteCase& c : cases)
        EXPECT_EQ(bytes_ratio_is_bad(rule(c.limit, c.minimum), c.uploaded, c.downloaded), c.bad)
            << c.why << ": limit " << c.limit << ", minimum " << c.minimum << ", U " << c.uploaded << ", D "
            << c.downloaded;
}

TEST(RatioJudgement, TheTwoTestsDifferInOrderMinimumAndWidth) {
    // Equal zero totals: never bad by files, bad by bytes under limit 0.
    EXPECT_FALSE(files_ratio_is_bad(rule(0, 0), 0, 0));
    EXPECT_TRUE(bytes_ratio_is_bad(rule(0, 0), 0, 0));
    // A negative minimum holds back every count below 65536 + m, no byte total.
    EXPECT_FALSE(files_ratio_is_bad(rule(3, -100), 0, 1000));
    EXPECT_TRUE(bytes_ratio_is_bad(rule(3, -100), 0, 1000));
    // A limit above 16 bits is out of reach of counts only.
    EXPECT_FALSE(files_ratio_is_bad(rule(70000, 0), 0, 65535));
    EXPECT_TRUE(bytes_ratio_is_bad(rule(70000, 0), 0, 70000));
}

TEST(RatioJudgement, ReadTheCurrentRecordsOwnFields) {
    // Each pair differs only by which field holds which number, so a test
    // that reads the wrong field or swaps them answers one of them wrongly.
    const RatioRule r = rule(3, 10);
    EXPECT_TRUE(files_ratio_is_bad(r, test::make_record({"ROBERT HAYES", 20, 4, 16, 100, 100})));
    EXPECT_FALSE(files_ratio_is_bad(r, test::make_record({"ROBERT HAYES", 20, 16, 4, 100, 100})));
    EXPECT_TRUE(bytes_ratio_is_bad(r, test::make_record({"ROBERT HAYES", 20, 5, 5, 100000, 400000})));
    EXPECT_FALSE(bytes_ratio_is_bad(r, test::make_record({"ROBERT HAYES", 20, 5, 5, 400000, 100000})));
    // The file-count test ignores bytes, the byte test ignores counts.
    EXPECT_FALSE(files_ratio_is_bad(r, test::make_record({"ROBERT HAYES", 20, 5, 5, 0, 900000})));
    EXPECT_FALSE(bytes_ratio_is_bad(r, test::make_record({"ROBERT HAYES", 20, 0, 900, 5000, 5000})));
}

TEST(RatioJudgement, AHugeByteTotalCountsAsTheLargestNotAsAWrappedOne) {
    // 3e9 bytes saturates to 2147483647: twice the uploads with a remainder.
    // Wrapped it would be negative, below the minimum, and never bad.
    const UserRecord record = test::make_record({"GARY PETERSON", 20, 1, 1, 1.0e9, 3.0e9});
    EXPECT_TRUE(bytes_ratio_is_bad(rule(2, 0), record));
    EXPECT_FALSE(bytes_ratio_is_bad(rule(3, 0), record));
}

}  // namespace
}  // namespace tally
