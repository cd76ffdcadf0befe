#pragma once

// The report's texts as the tests read them: the ratio texts as strings
// of their own (NUL-terminated), and a whole caller line appended to a
// string. They are made by the program's own writers (number_text.h,
// format_report_line), so that the tests holding those writers to plain
// references compare through these.
//
// Ratio texts: "X:1" when more was downloaded than uploaded, "1:X" when
// more was uploaded, "1:1" when both are equal. X has one decimal,
// truncated, never rounded.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/run_config.h"
#include "report/number_text.h"
#include "report/report_file.h"
#include "users/user_record.h"

namespace tally {

// Room for the longest text, "-2147483648.0:1" and its NUL, with margin.
inline constexpr std::size_t kRatioTextCapacity = 24;
using RatioText = std::array<char, kRatioTextCapacity>;  // NUL-terminated

namespace report_text_detail {

// Every text is at most 15 bytes, well within the capacity.
inline std::size_t terminated(RatioText& out, const char* end) {
    const auto length = static_cast<std::size_t>(end - out.data());
    out[length] = '\0';
    return length;
}

}  // namespace report_text_detail

// Writes numerator / denominator with one truncated decimal; "N.0" when the
// denominator is 0. A negative quotient gets one leading minus sign.
// Returns the length of the text.
inline std::size_t format_quotient(RatioText& out, std::int32_t numerator, std::int32_t denominator) {
    return report_text_detail::terminated(out, number_text::put_signed_quotient(out.data(), numerator, denominator));
}

inline std::size_t format_count_ratio(RatioText& out, std::uint16_t uploads, std::uint16_t downloads) {
    return report_text_detail::terminated(out, number_text::put_count_ratio(out.data(), uploads, downloads));
}

inline std::size_t format_byte_ratio(RatioText& out, std::int32_t uploaded, std::int32_t downloaded) {
    return report_text_detail::terminated(out, number_text::put_byte_ratio(out.data(), uploaded, downloaded));
}

// The caller line of user in the codes of config, appended to out.
inline void append_report_line(std::string& out, const RunConfig& config, UserView user) {
    const ReportLineTemplate line = make_report_line_template(config);
    const std::size_t before = out.size();
    out.resize(before + line.bytes.size() + 1);
    out.resize(before + format_report_line(out.data() + before, line, user));
}

}  // namespace tally
