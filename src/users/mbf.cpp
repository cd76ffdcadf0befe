#include "users/mbf.h"

#include <bit>
#include <cmath>
#include <limits>

namespace tally {

namespace {

constexpr std::uint8_t kSignBit = 0x80;
// Exponent bytes of the magnitudes 1 to just under 2, and 2^31.
constexpr unsigned kExponentOfOne = 0x81;
constexpr unsigned kExponentTooLarge = 0xA0;
constexpr int kExponentBias = 129;
constexpr int kIeeeBias = 1023;
constexpr int kIeeeFractionBits = 52;
constexpr int kMbfFractionBits = 55;

}  // namespace

std::int32_t mbf_to_long(const MbfDouble& value) {
    const unsigned exponent = value.bytes[7];
    if (exponent < kExponentOfOne) return 0;  // zero, or a magnitude below 1
    const bool negative = (value.bytes[6] & kSignBit) != 0;
    if (exponent >= kExponentTooLarge) {
        // 2^31 and more does not fit: the nearest representable total, so
        // a huge figure is never taken for a small or negative one.
        return negative ? std::numeric_limits<std::int32_t>::min()
                        : std::numeric_limits<std::int32_t>::max();
    }
    // The implicit one at bit 31 and the 31 most significant fraction bits
    // below it; the leading one then moves down to bit E. Bytes 0 to 2 hold
    // only bits below the binary point for every E up to 30.
    const std::uint32_t significand = 0x80000000u | (std::uint32_t{value.bytes[6] & 0x7Fu} << 24) |
                                      (std::uint32_t{value.bytes[5]} << 16) |
                                      (std::uint32_t{value.bytes[4]} << 8) | std::uint32_t{value.bytes[3]};
    const unsigned shift = 31u - (exponent - kExponentOfOne);  // 1 to 31
    const auto magnitude = static_cast<std::int32_t>(significand >> shift);  // below 2^31
    return negative ? -magnitude : magnitude;
}

MbfDouble mbf_from_double(double value) {
    MbfDouble result;
    if (std::isnan(value)) return result;
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const std::uint64_t sign = bits >> 63;
    const int ieee_exponent = static_cast<int>((bits >> kIeeeFractionBits) & 0x7FF);
    // The same (1 + f) * 2^e in both formats; only the bias and the width
    // of f differ, so the 52 bits move up by 3 and nothing is rounded.
    std::uint64_t fraction = (bits & ((std::uint64_t{1} << kIeeeFractionBits) - 1))
                             << (kMbfFractionBits - kIeeeFractionBits);
    int exponent = ieee_exponent - kIeeeBias + kExponentBias;
    if (ieee_exponent == 0 || exponent < 0) return result;  // below 2^-129: zero is nearest
    if (exponent == 0) {
        // From 2^-129 to 2^-128: the smallest MBF magnitude is the nearest.
        exponent = 1;
        fraction = 0;
    } else if (exponent > 0xFF) {
        // Too large, or infinite: the largest MBF magnitude.
        exponent = 0xFF;
        fraction = (std::uint64_t{1} << kMbfFractionBits) - 1;
    }
    const std::uint64_t low56 = (sign << kMbfFractionBits) | fraction;
    for (std::size_t i = 0; i < 7; ++i) result.bytes[i] = static_cast<std::uint8_t>(low56 >> (8 * i));
    result.bytes[7] = static_cast<std::uint8_t>(exponent);
    return result;
}

}  // namespace tally
