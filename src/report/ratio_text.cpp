/*
 * Each formatter has a number_text writer fill the caller's array from its start, then ends the
 * text where that writer stopped.
 */
#include "report/ratio_text.h"

#include "report/number_text.h"

namespace tally {

namespace {

// Every text is at most 15 bytes, well within the capacity.
std::size_t terminated(RatioText& out, const char* end) {
    const auto length = static_cast<std::size_t>(end - out.data());
    // The writers put no NUL themselves, and the length returned does not count it.
    out[length] = '\0';
    return length;
}

}  // namespace

std::size_t format_quotient(RatioText& out, std::int32_t numerator, std::int32_t denominator) {
    return terminated(out, number_text::put_signed_quotient(out.data(), numerator, denominator));
}

std::size_t format_count_ratio(RatioText& out, std::uint16_t uploads, std::uint16_t downloads) {
    return terminated(out, number_text::put_count_ratio(out.data(), uploads, downloads));
}

// 1000 up and 2500 down give "2.5:1", length 5.
std::size_t format_byte_ratio(RatioText& out, std::int32_t uploaded, std::int32_t downloaded) {
    return terminated(out, number_text::put_byte_ratio(out.data(), uploaded, downloaded));
}

}  // namespace tally
