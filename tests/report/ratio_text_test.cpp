/*
 * Checks the quotient and ratio texts as a caller of the formatting functions receives them:
 * NUL-terminated in a RatioText, with the length returned. The tests pass a formatter and its
 * arguments to text_of, which checks terminator and length before handing back a string to
 * compare. Fixed tables pin the chosen edge cases, while a sweep over many pairs parses the text
 * back into tenths and checks it with integer arithmetic. No state is shared between tests.
 */
#include "support/report_text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace tally {
namespace {

// The ends of the signed range matter because the magnitude of kMin, 2147483648, does not fit in
// 32 signed bits.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// The text, after checking that the returned length is the text's own.
template <typename Format, typename... Args>
std::string text_of(Format format, Args... args) {
    RatioText out;
    // Filled with a byte other than NUL, so that a terminator found below was written by the call.
    out.fill('?');
    const std::size_t length = format(out, args...);
    const char* nul = static_cast<const char*>(std::memchr(out.data(), '\0', out.size()));
    EXPECT_NE(nul, nullptr) << "not NUL-terminated";
    // EXPECT_NE does not leave the function, so this return keeps the null pointer out of the
    // subtraction below.
    if (nul == nullptr) return {};
    EXPECT_EQ(length, static_cast<std::size_t>(nul - out.data()));
    return std::string(out.data(), length);
}

struct QuotientCase {
    std::int32_t numerator;
    std::int32_t denominator;
    const char* text;
};

// A zero denominator leaves the numerator as the whole part, so 7 / 0 gives 7.0. The tenth is cut,
// not rounded: 199 / 100 is 1.99 and gives 1.9.
TEST(FormatQuotient, WritesTheWholePartAndATruncatedTenth) {
    const QuotientCase cases[] = {
        {7, 0, "7.0"},
        {0, 0, "0.0"},
        {kMax, 0, "2147483647.0"},
        {0, 5, "0.0"},
        {10, 3, "3.3"},
        {5, 3, "1.6"},  // 1.666..., never 1.7
        {11, 3, "3.6"},
        {19, 10, "1.9"},
        {199, 100, "1.9"},
        {10, 5, "2.0"},
        {100, 99, "1.0"},
        {99, 100, "0.9"},
        {1000, 1, "1000.0"},
        {kMax, 1, "2147483647.0"},
        {kMax, 2, "1073741823.5"},
        {kMax, 3, "715827882.3"},
        {kMax, 10, "214748364.7"},
        {kMax, kMax - 1, "1.0"},
        {kMax - 1, kMax, "0.9"},
        {kMax, kMax, "1.0"},
    };
    for (const QuotientCase& c : cases)
        EXPECT_EQ(text_of(format_quotient, c.numerator, c.denominator), c.text)
            << c.numerator << " / " << c.denominator;
}

// The sign comes from the operands, not from the digits, so -1 / 20 keeps its minus although it is
// cut to 0.0. A zero numerator has no sign, and a zero denominator counts as positive.
TEST(FormatQuotient, ANegativeQuotientHasOneLeadingMinus) {
    const QuotientCase cases[] = {
        {-5, 2, "-2.5"},
        {5, -2, "-2.5"},
        {-5, -2, "2.5"},
        {-1, 3, "-0.3"},
        {-7, 0, "-7.0"},
        {0, -5, "0.0"},
        {-1, 20, "-0.0"},  // below a tenth, but still negative
        {-19, 10, "-1.9"},
        {kMin, 0, "-2147483648.0"},
        {kMin, 1, "-2147483648.0"},
        {kMin, -1, "2147483648.0"},
        {kMin, 3, "-715827882.6"},
        {kMin, kMax, "-1.0"},
        {kMax, kMin, "-0.9"},
        {kMin, kMin, "1.0"},
        {1, kMin, "-0.0"},
    };
    for (const QuotientCase& c : cases)
        EXPECT_EQ(text_of(format_quotient, c.numerator, c.denominator), c.text)
            << c.numerator << " / " << c.denominator;
}

// Splits "[-]W.T" into its sign and its tenths; false for any other form.
bool parse_tenths(const std::string& text, bool& negative, std::int64_t& tenths) {
    negative = !text.empty() && text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    const std::size_t point = digits.find('.');
    // Exactly one character must follow the point: "2.50" has its point at 1 and a size of 4, not
    // 3, and is refused.
    if (point == std::string::npos || point == 0 || point + 2 != digits.size()) return false;
    if (digits.find_first_not_of("0123456789.") != std::string::npos) return false;
    // "-12.3" gives 123 tenths. The sign is returned apart because zero tenths could not carry the
    // minus of "-0.0".
    tenths = std::strtoll(digits.substr(0, point).c_str(), nullptr, 10) * 10 + (digits[point + 1] - '0');
    return true;
}

TEST(FormatQuotient, TheTextIsTheQuotientCutDownToTenths) {
    // For every pair: tenths / 10 <= |N / M| < (tenths + 1) / 10, with the
    // sign of the quotient in front.
    auto check = [](std::int32_t n, std::int32_t m) {
        // A failed ASSERT leaves only this lambda, so the loops below go on with the next pair.
        const std::string text = text_of(format_quotient, n, m);
        bool negative = false;
        std::int64_t tenths = 0;
        ASSERT_TRUE(parse_tenths(text, negative, tenths)) << n << " / " << m << " gave " << text;
        // Widened before the absolute value is taken, since that of kMin overflows 32 bits.
        const std::int64_t an = std::llabs(std::int64_t{n});
        const std::int64_t am = std::llabs(std::int64_t{m});
        // The bounds are multiplied out to stay in exact integers: 10 / 3 gives 33 tenths, and 99
        // <= 100 < 102.
        ASSERT_LE(tenths * am, 10 * an) << n << " / " << m << " gave " << text;
        ASSERT_LT(10 * an, (tenths + 1) * am) << n << " / " << m << " gave " << text;
        ASSERT_EQ(negative, n != 0 && (n < 0) != (m < 0)) << n << " / " << m << " gave " << text;
    };
    // Zero denominators are left out because the strict upper bound, 10 * an < 0, could not hold
    // for them.
    for (std::int32_t n = -300; n <= 300; ++n)
        for (std::int32_t m = -40; m <= 40; ++m)
            if (m != 0) check(n, m);
    for (std::int32_t n : {kMax, kMax - 1, kMin, kMin + 1, 1000000007, -999999937})
        for (std::int32_t m : {1, 2, 3, 7, 9, 10, 11, 99, 65535, 1000003, kMax / 3, kMax, -3, -kMax})
            check(n, m);
}

// Shared by counts and byte totals, hence the signed 32-bit fields; the count test narrows them to
// 16 bits, which its values all fit.
struct RatioCase {
    std::int32_t uploads;
    std::int32_t downloads;
    const char* text;
};

// The larger count is divided by the smaller and stands on its own side: 3 uploads and 10
// downloads give 3.3:1. Only equal counts, zeros included, give 1:1 without a tenth; 99 and 100
// give 1.0:1.
TEST(FormatCountRatio, NamesTheLargerSideAgainstOne) {
    const RatioCase cases[] = {
        {3, 10, "3.3:1"},
        {10, 3, "1:3.3"},
        {2, 9, "4.5:1"},
        {3, 5, "1.6:1"},
        {3, 11, "3.6:1"},
        {7, 3, "1:2.3"},
        {5, 10, "2.0:1"},
        {100, 199, "1.9:1"},
        {4, 4, "1:1"},
        {0, 0, "1:1"},
        {65535, 65535, "1:1"},
        {0, 7, "7.0:1"},
        {5, 0, "1:5.0"},
        {1, 1000, "1000.0:1"},
        {99, 100, "1.0:1"},
        {100, 99, "1:1.0"},
        {65534, 65535, "1.0:1"},
        {1, 65535, "65535.0:1"},
        {65535, 1, "1:65535.0"},
        {0, 65535, "65535.0:1"},
        {65535, 0, "1:65535.0"},
        // Counts compare unsigned: 40000 is more than 30000.
        {40000, 30000, "1:1.3"},
        {30000, 40000, "1.3:1"},
        {32768, 32767, "1:1.0"},
    };
    for (const RatioCase& c : cases)
        EXPECT_EQ(text_of(format_count_ratio, static_cast<std::uint16_t>(c.uploads),
                          static_cast<std::uint16_t>(c.downloads)),
                  c.text)
            << "uploads " << c.uploads << ", downloads " << c.downloads;
}

// The larger side is chosen by signed value, not by magnitude, so a quotient can fall below one:
// for -5 and 2 the downloads are larger, and 2 / -5 gives -0.4:1.
TEST(FormatByteRatio, NamesTheLargerSideAgainstOne) {
    const RatioCase cases[] = {
        {3, 2, "1:1.5"},
        {200, 500, "2.5:1"},
        {3, 10, "3.3:1"},
        {1000000, 3333333, "3.3:1"},
        {0, 0, "1:1"},
        {123456789, 123456789, "1:1"},
        {0, kMax, "2147483647.0:1"},
        {1, kMax, "2147483647.0:1"},
        {3, kMax, "715827882.3:1"},
        {kMax, 0, "1:2147483647.0"},
        {kMax, 3, "1:715827882.3"},
        {kMax - 1, kMax, "1.0:1"},
        {kMax, kMax - 1, "1:1.0"},
        {65536, 40000, "1:1.6"},
        // Corrupt, negative totals: signed comparison, one minus sign.
        {-5, 2, "-0.4:1"},
        {2, -5, "1:-0.4"},
        {-10, -5, "0.5:1"},
        {-5, -10, "1:0.5"},
        {-5, -5, "1:1"},
        {-2, 5, "-2.5:1"},
        {kMin, 0, "0.0:1"},
        {0, kMin, "1:0.0"},
        {kMin, kMax, "-0.9:1"},
        {kMax, kMin, "1:-0.9"},
        {-1, kMax, "-2147483647.0:1"},
        {kMax, -1, "1:-2147483647.0"},
        {kMin, kMin, "1:1"},
    };
    for (const RatioCase& c : cases)
        EXPECT_EQ(text_of(format_byte_ratio, c.uploads, c.downloads), c.text)
            << "uploaded " << c.uploads << ", downloaded " << c.downloads;
}

}  // namespace
}  // namespace tally
