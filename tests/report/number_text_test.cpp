// The ratio texts of number_text.h against the functions they replaced,
// kept here as they were: two divisions per quotient (the whole part, then
// ten times the remainder). The same bytes for every pair of counts near the edges and for
// many generated pairs of counts and totals, the written bytes compared
// whole, so that a text one byte longer or shorter shows. (Every pair of
// counts, 2^32 of them, gave the same bytes when the one division came in;
// too many to go through on every run.)

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "report/number_text.h"

namespace tally {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// The digits are written as they were; only the quotients changed.
namespace before {

using number_text::put_digits;

char* put_quotient(char* out, std::uint32_t n, std::uint32_t m) {
    std::uint32_t whole = n;
    std::uint32_t tenth = 0;
    if (m != 0) {
        whole = n / m;
        const std::uint32_t rest = n - whole * m;
        tenth = rest < 429496730u ? rest * 10 / m : static_cast<std::uint32_t>(std::uint64_t{rest} * 10 / m);
    }
    out = put_digits(out, whole);
    out[0] = '.';
    out[1] = static_cast<char>('0' + tenth);
    return out + 2;
}

char* put_signed_quotient(char* out, std::int32_t numerator, std::int32_t denominator) {
    if (numerator != 0 && (numerator < 0) != (denominator < 0)) *out++ = '-';
    return put_quotient(out, number_text::magnitude(numerator), number_text::magnitude(denominator));
}

char* put_byte_ratio(char* out, std::int32_t uploaded, std::int32_t downloaded) {
    if (uploaded < downloaded) {
        out = put_signed_quotient(out, downloaded, uploaded);
        out[0] = ':';
        out[1] = '1';
        return out + 2;
    }
    out[0] = '1';
    out[1] = ':';
    if (uploaded == downloaded) {
        out[2] = '1';
        return out + 3;
    }
    return put_signed_quotient(out + 2, uploaded, downloaded);
}

char* put_count_ratio(char* out, std::uint16_t uploads, std::uint16_t downloads) {
    if (uploads < downloads) {
        out = put_quotient(out, downloads, uploads);
        out[0] = ':';
        out[1] = '1';
        return out + 2;
    }
    out[0] = '1';
    out[1] = ':';
    if (uploads == downloads) {
        out[2] = '1';
        return out + 3;
    }
    return put_quotient(out + 2, uploads, downloads);
}

}  // namespace before

// What a function wrote into a buffer of 32 '#', and the length it
// returned.
struct Written {
    std::array<char, 32> bytes;
    std::ptrdiff_t length = 0;

    bool operator==(const Written& other) const { return length == other.length && bytes == other.bytes; }
};

template <typename Put>
Written written(Put put) {
    Written out;
    out.bytes.fill('#');
    out.length = put(out.bytes.data()) - out.bytes.data();
    return out;
}

std::string shown(const Written& w) {
    return std::to_string(w.length) + ":" + std::string(w.bytes.data(), w.bytes.size());
}

void expect_same_count_ratio(std::uint16_t uploads, std::uint16_t downloads) {
    const Written now = written([&](char* out) { return number_text::put_count_ratio(out, uploads, downloads); });
    const Written was = written([&](char* out) { return before::put_count_ratio(out, uploads, downloads); });
    if (!(now == was))
        FAIL() << "uploads " << uploads << ", downloads " << downloads << ": " << shown(now) << " was " << shown(was);
}

void expect_same_byte_texts(std::int32_t a, std::int32_t b) {
    Written now = written([&](char* out) { return number_text::put_byte_ratio(out, a, b); });
    Written was = written([&](char* out) { return before::put_byte_ratio(out, a, b); });
    if (!(now == was)) FAIL() << "uploaded " << a << ", downloaded " << b << ": " << shown(now) << " was " << shown(was);
    now = written([&](char* out) { return number_text::put_signed_quotient(out, a, b); });
    was = written([&](char* out) { return before::put_signed_quotient(out, a, b); });
    if (!(now == was)) FAIL() << a << " / " << b << ": " << shown(now) << " was " << shown(was);
}

TEST(NumberText, CountRatiosAreTheTextsTheyWere) {
    // Every pair of small counts, and every count against the edges.
    for (unsigned u = 0; u <= 300; ++u)
        for (unsigned d = 0; d <= 300; ++d)
            expect_same_count_ratio(static_cast<std::uint16_t>(u), static_cast<std::uint16_t>(d));
    const std::uint16_t edges[] = {0, 1, 2, 3, 9, 10, 11, 99, 100, 101, 6553, 6554, 9999, 10000, 32767, 32768, 65534, 65535};
    // Against the edges: every count up to 2000, then every 13th.
    for (std::uint16_t edge : edges)
        for (unsigned other = 0; other <= 65535; other += other < 2000 ? 1 : 13) {
            expect_same_count_ratio(edge, static_cast<std::uint16_t>(other));
            expect_same_count_ratio(static_cast<std::uint16_t>(other), edge);
        }
    std::mt19937 random(65535);
    for (int i = 0; i < 100000; ++i)
        expect_same_count_ratio(static_cast<std::uint16_t>(random()), static_cast<std::uint16_t>(random()));
}

TEST(NumberText, ByteRatiosAndQuotientsAreTheTextsTheyWere) {
    // Where the whole part gains a digit, where ten remainders leave 32
    // bits, zero and one each side, both signs, both ends.
    const std::int32_t edges[] = {0,          1,          2,          3,          9,          10,        11,
                                  99,         100,        1023,       1024,       65535,      65536,     99999999,
                                  100000000,  214748364,  214748365,  429496729,  429496730,  429496731, 999999999,
                                  1000000000, kMax / 10,  kMax / 3,   kMax / 2,   kMax - 1,   kMax,      -1,
                                  -2,         -3,         -10,        -1024,      -65536,     -99999999, -100000000,
                                  -429496730, -1000000000, kMin / 3,  kMin / 2,   kMin + 1,   kMin};
    for (std::int32_t a : edges)
        for (std::int32_t b : edges) expect_same_byte_texts(a, b);
    // Generated totals of every size: a random magnitude cut to a random
    // number of bits, then a random sign, against each other and the
    // edges.
    std::mt19937 random(2147483647);
    auto total = [&random] {
        const auto bits = static_cast<std::uint32_t>(random());
        const auto value = static_cast<std::int32_t>(bits >> (random() % 32));
        return random() % 8 == 0 ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(value)) : value;
    };
    for (int i = 0; i < 100000; ++i) {
        const std::int32_t a = total();
        const std::int32_t b = total();
        expect_same_byte_texts(a, b);
        const std::int32_t edge = edges[static_cast<std::size_t>(random()) % std::size(edges)];
        expect_same_byte_texts(a, edge);
        expect_same_byte_texts(edge, a);
    }
}

// A figure written into blank columns: its digits right-aligned at the
// end, the column before them still blank (a lone first digit is written
// with the blank before it), nothing before that touched, and the start
// of the digits returned. Every figure of up to five digits, then every
// 97th up to the widest kilobytes (2097152) and the edges of 32 bits.
TEST(NumberText, DigitsIntoBlanksAreRightAlignedAndTouchOnlyTheirColumns) {
    auto check = [](std::uint32_t value) {
        const std::string digits = std::to_string(value);
        std::array<char, 16> columns;
        const std::size_t first = columns.size() - digits.size();
        columns.fill('x');
        std::fill(columns.begin() + static_cast<std::ptrdiff_t>(first) - 1, columns.end(), ' ');
        const char* const begin = number_text::put_digits_into_blanks(columns.data() + columns.size(), value);
        const std::string expected = std::string(first - 1, 'x') + " " + digits;
        if (begin == columns.data() + first && std::string(columns.data(), columns.size()) == expected) return true;
        ADD_FAILURE() << value << ": \"" << std::string(columns.data(), columns.size()) << "\", digits from "
                      << (begin - columns.data());
        return false;
    };
    for (std::uint32_t value = 0; value < 100000; ++value)
        if (!check(value)) return;
    for (std::uint32_t value = 100000; value <= 2100000; value += 97)
        if (!check(value)) return;
    for (std::uint32_t value : {2097151u, 2097152u, 9999999u, 10000000u, 99999999u, 100000000u, 999999999u,
                                1000000000u, 4294967294u, 4294967295u})
        if (!check(value)) return;
}

}  // namespace
}  // namespace tally
