#pragma once

// Microsoft Binary Format double, as the board stores byte totals.
//
//   byte 7       exponent X, biased by 129; X == 0 means the value 0
//   byte 6 bit 7 sign, 1 for negative
//   byte 6 bits 0-6, then bytes 5..0
//                the 55-bit fraction f, most significant bit first
//
// value = (-1)^sign * (1 + f) * 2^(X - 129)

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tally {

struct MbfDouble {
    std::array<std::uint8_t, 8> bytes{};
};

// The integer part, truncated toward zero, computed with integer
// operations only. Magnitudes of 2^31 and more saturate to INT32_MAX, or to
// INT32_MIN when negative, so a huge total is never judged as a small one.
// Inline: the rules and the report take it for every caller they judge.
inline std::int32_t mbf_to_long(const MbfDouble& value) {
    // The eight bytes as one little-endian number.
    std::uint64_t bits = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&bits, value.bytes.data(), sizeof bits);
    } else {
        for (std::size_t i = 0; i < 8; ++i) bits |= std::uint64_t{value.bytes[i]} << (8 * i);
    }
    // The exponent byte of 2^31: from there on a total does not fit.
    constexpr unsigned kExponentTooLarge = 0xA0;
    const auto exponent = static_cast<unsigned>(bits >> 56);
    const bool negative = ((bits >> 55) & 1u) != 0;
    // The implicit one at bit 31 (where the sign was) and the 31 most
    // significant fraction bits below it (bytes 6 to 3); the leading one
    // then moves down to bit E, 0 to 30. Bytes 0 to 2 hold only bits below
    // the binary point for every such E. A shift of 32 or more leaves
    // nothing: zero (exponent 0) or a magnitude below 1. No branch, as
    // totals of zero and of any size come in any order.
    const std::uint64_t significand = static_cast<std::uint32_t>(bits >> 24) | 0x80000000u;
    const unsigned shift = exponent < kExponentTooLarge ? kExponentTooLarge - exponent : 0;  // 1 to 160
    // Below 2^31 unless the total saturates (then unused); negated in
    // unsigned arithmetic, which wraps where int would overflow.
    const auto magnitude = static_cast<std::uint32_t>(significand >> (shift < 63 ? shift : 63));
    const auto total = static_cast<std::int32_t>(negative ? 0u - magnitude : magnitude);
    // 2^31 and more does not fit: the nearest representable total, so a
    // huge figure is never taken for a small or negative one.
    const std::int32_t nearest =
        negative ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
    return exponent >= kExponentTooLarge ? nearest : total;
}

// The MBF double nearest to value: exact for every double from 2^-128 to
// just under 2^127 (the fraction keeps all 52 bits a C++ double has), 0 for
// 0, NaN and magnitudes below 2^-129, the largest MBF magnitude (with the
// sign) beyond the range. For fixtures and the sample board generator.
MbfDouble mbf_from_double(double value);

}  // namespace tally
