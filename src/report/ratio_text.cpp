#include "report/ratio_text.h"

#include <charconv>
#include <string_view>

namespace tally {

namespace {

// Appends text at out[length], always leaving room for the closing NUL.
std::size_t append(RatioText& out, std::size_t length, std::string_view text) {
    for (char c : text) {
        if (length + 1 >= out.size()) break;
        out[length++] = c;
    }
    out[length] = '\0';
    return length;
}

std::size_t append_number(RatioText& out, std::size_t length, std::uint64_t number) {
    char digits[24];
    // 24 characters hold every 64-bit number, so this cannot fail.
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, number);
    return append(out, length, std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
}

std::uint64_t magnitude(std::int64_t value) {
    return value < 0 ? static_cast<std::uint64_t>(-value) : static_cast<std::uint64_t>(value);
}

}  // namespace

std::size_t format_quotient(RatioText& out, std::int32_t numerator, std::int32_t denominator) {
    // In 64 bits, so that INT32_MIN has a magnitude and INT32_MIN / -1 a
    // quotient.
    const std::uint64_t n = magnitude(numerator);
    const std::uint64_t m = magnitude(denominator);
    std::size_t length = 0;
    out[0] = '\0';
    // A negative quotient: one minus sign, then the magnitude, so the
    // tenth never carries a sign of its own.
    if (numerator != 0 && (numerator < 0) != (denominator < 0)) length = append(out, length, "-");
    if (m == 0) {
        length = append_number(out, length, n);
        return append(out, length, ".0");
    }
    // The tenth from the remainder: floor(10 * n / m) - 10 * (n / m) is
    // floor(10 * (n mod m) / m), a digit that is never rounded up.
    const std::uint64_t whole = n / m;
    const std::uint64_t tenth = n % m * 10 / m;
    length = append_number(out, length, whole);
    const char decimal[] = {'.', static_cast<char>('0' + tenth)};
    return append(out, length, std::string_view(decimal, sizeof decimal));
}

std::size_t format_count_ratio(RatioText& out, std::uint16_t uploads, std::uint16_t downloads) {
    // Counts widened with zeros compare in 32 bits as they do unsigned.
    return format_byte_ratio(out, uploads, downloads);
}

std::size_t format_byte_ratio(RatioText& out, std::int32_t uploaded, std::int32_t downloaded) {
    if (uploaded < downloaded) {
        const std::size_t length = format_quotient(out, downloaded, uploaded);
        return append(out, length, ":1");
    }
    if (uploaded == downloaded) {
        out[0] = '\0';
        return append(out, 0, "1:1");
    }
    RatioText quotient;
    format_quotient(quotient, uploaded, downloaded);
    const std::size_t length = append(out, 0, "1:");
    return append(out, length, quotient.data());
}

}  // namespace tally
