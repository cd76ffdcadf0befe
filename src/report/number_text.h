#pragma once

// The digits of the report's figures and ratios, written in place: two
// digits per division by 100 from a table of pairs, 32-bit arithmetic
// wherever the figures allow it. Inline, as they are the inner loop of
// every report line.

#include <array>
#include <cstdint>
#include <cstring>

namespace tally::number_text {

// Two digits per division by 100: about 1.1 ms of the report's 208,172
// lines at 1,000,000 callers over one digit per division by 10.
inline constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        const auto at = std::size_t{2} * static_cast<std::size_t>(i);
        pairs[at] = static_cast<char>('0' + i / 10);
        pairs[at + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// The last digits of value by pairs, ending just before end, until fewer
// than three are left: those stay in value. Returns where the pairs begin.
inline char* put_digit_pairs_before(char* end, std::uint32_t& value) {
    while (value >= 100) {
        const std::uint32_t rest = value / 100;
        end -= 2;
        std::memcpy(end, &kDigitPairs[std::size_t{2} * (value - rest * 100)], 2);
        value = rest;
    }
    return end;
}

// The digits of value, ending just before end; returns where they begin.
inline char* put_digits_before(char* end, std::uint32_t value) {
    end = put_digit_pairs_before(end, value);
    if (value >= 10) {
        end -= 2;
        std::memcpy(end, &kDigitPairs[std::size_t{2} * value], 2);
    } else {
        *--end = static_cast<char>('0' + value);
    }
    return end;
}

// kDigitPairs with a blank for the leading zero of 0 to 9: 0.4 to 0.8 ms
// of those lines over writing the digits and leaving the blanks.
inline constexpr std::array<char, 200> kBlankLedPairs = [] {
    std::array<char, 200> pairs = kDigitPairs;
    for (std::size_t i = 0; i < 10; ++i) pairs[2 * i] = ' ';
    return pairs;
}();

// The digits of value, ending just before end, where the columns before
// them are blank and there is one more of those than value has digits:
// the first digits are written as a pair, a lone first digit with the
// blank before it, so that no branch asks whether their count is odd
// (which changes from figure to figure, and was guessed wrong often
// enough to cost a tenth of a report line). Returns where the digits
// begin.
inline char* put_digits_into_blanks(char* end, std::uint32_t value) {
    end = put_digit_pairs_before(end, value) - 2;
    std::memcpy(end, &kBlankLedPairs[std::size_t{2} * value], 2);
    return end + (value < 10 ? 1 : 0);
}

// How many digits value has (1 for 0). A loop: a table of biases picked
// by the bit length, without one, was measured no faster (bench_data_path,
// 1,000,000 callers) and is gone.
inline unsigned digit_count(std::uint32_t value) {
    unsigned count = 1;
    for (; value >= 10; value /= 10) ++count;
    return count;
}

// The digits of value from out on; returns their end.
inline char* put_digits(char* out, std::uint32_t value) {
    char* const end = out + digit_count(value);
    put_digits_before(end, value);
    return end;
}

// |value|, which an unsigned 32-bit number holds even for INT32_MIN.
inline std::uint32_t magnitude(std::int32_t value) {
    return value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
}

// "W.T" of tenths: tenths / 10 and its last digit.
inline char* put_tenths(char* out, std::uint64_t tenths) {
    out = put_digits(out, static_cast<std::uint32_t>(tenths / 10));
    out[0] = '.';
    out[1] = static_cast<char>('0' + tenths % 10);
    return out + 2;
}

// n / m with one truncated decimal, "n.0" when m is 0, of magnitudes: the
// tenths floor(10 n / m) are 10 * floor(n / m) + floor(10 * (n mod m) / m),
// the whole part and a tenth never rounded up, from one division. m 0 is
// taken as 1.
inline char* put_quotient(char* out, std::uint32_t n, std::uint32_t m) {
    return put_tenths(out, std::uint64_t{n} * 10 / (m + (m == 0 ? 1u : 0u)));
}

// The same for counts, whose tenths fit in 32 bits.
inline char* put_count_quotient(char* out, std::uint16_t n, std::uint16_t m) {
    return put_tenths(out, 10u * n / (m + (m == 0 ? 1u : 0u)));
}

// A signed quotient: one minus sign when it is negative, then the
// magnitudes' quotient, so that the tenth never carries a sign of its own.
inline char* put_signed_quotient(char* out, std::int32_t numerator, std::int32_t denominator) {
    if (numerator != 0 && (numerator < 0) != (denominator < 0)) *out++ = '-';
    return put_quotient(out, magnitude(numerator), magnitude(denominator));
}

// "X:1", "1:1" or "1:X" (the ratio texts of the report), no NUL; at most
// 15 bytes.
inline char* put_byte_ratio(char* out, std::int32_t uploaded, std::int32_t downloaded) {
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

// The same for counts, which are never negative; at most 9 bytes.
inline char* put_count_ratio(char* out, std::uint16_t uploads, std::uint16_t downloads) {
    if (uploads < downloads) {
        out = put_count_quotient(out, downloads, uploads);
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
    return put_count_quotient(out + 2, uploads, downloads);
}

}  // namespace tally::number_text
