#pragma once

// Ratio texts of the report: "X:1" when more was downloaded than uploaded,
// "1:X" when more was uploaded, "1:1" when both are equal. X has one decimal,
// truncated, never rounded.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tally {

// Room for the longest text, "-2147483648.0:1" and its NUL, with margin.
inline constexpr std::size_t kRatioTextCapacity = 24;
using RatioText = std::array<char, kRatioTextCapacity>;  // NUL-terminated

// Writes numerator / denominator with one truncated decimal; "N.0" when the
// denominator is 0. A negative quotient gets one leading minus sign.
// Returns the length of the text.
std::size_t format_quotient(RatioText& out, std::int32_t numerator, std::int32_t denominator);
std::size_t format_count_ratio(RatioText& out, std::uint16_t uploads, std::uint16_t downloads);
std::size_t format_byte_ratio(RatioText& out, std::int32_t uploaded, std::int32_t downloaded);

}  // namespace tally
