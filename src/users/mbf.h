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
#include <cstdint>

namespace tally {

struct MbfDouble {
    std::array<std::uint8_t, 8> bytes{};
};

// The integer part, truncated toward zero, computed with integer
// operations only. Magnitudes of 2^31 and more saturate to INT32_MAX, or to
// INT32_MIN when negative, so a huge total is never judged as a small one.
std::int32_t mbf_to_long(const MbfDouble& value);

// The MBF double nearest to value: exact for every double from 2^-128 to
// just under 2^127 (the fraction keeps all 52 bits a C++ double has), 0 for
// 0, NaN and magnitudes below 2^-129, the largest MBF magnitude (with the
// sign) beyond the range. For fixtures and the sample board generator.
MbfDouble mbf_from_double(double value);

}  // namespace tally
