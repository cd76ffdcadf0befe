#include "users/mbf.h"

#include <bit>
#include <cmath>

namespace tally {

namespace {

constexpr int kExponentBias = 129;
constexpr int kIeeeBias = 1023;
constexpr int kIeeeFractionBits = 52;
constexpr int kMbfFractionBits = 55;

}  // namespace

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
