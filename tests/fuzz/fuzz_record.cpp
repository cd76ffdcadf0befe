// One users-file record and the figures made from it: the byte totals
// through mbf_to_long, both ratio tests for a rule made of further input
// bytes, the ratio texts, and the report line. Each is held to a plain
// computation of its own where one is cheap, and every text to its room
// and its alphabet.
//
// Input: 400 bytes of record (zeros after a short input), then the rule's
// limit (4 bytes) and minimum (2 bytes), then the colour codes C7..C13,
// each a length byte (0 to 7) and that many bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "config/run_config.h"
#include "fuzz_support.h"
#include "policy/ratio_judgement.h"
#include "support/report_text.h"
#include "report/report_file.h"
#include "users/mbf.h"
#include "users/user_record.h"

namespace {

using namespace tally;

// The integer part of an MBF double from all 56 bits of its significand,
// shifted down in one piece; 2^31 and more saturate, as mbf.h promises.
std::int32_t model_mbf(const MbfDouble& value) {
    const auto& b = value.bytes;
    if (b[7] <= 0x80) return 0;
    const bool negative = (b[6] & 0x80) != 0;
    if (b[7] >= 0xA0) return negative ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
    std::uint64_t significand = std::uint64_t{1} << 55 | std::uint64_t{b[6] & 0x7Fu} << 48;
    for (int i = 5; i >= 0; --i) significand |= std::uint64_t{b[static_cast<std::size_t>(i)]} << (8 * i);
    const int exponent = b[7] - 129;  // 0 to 30
    const auto magnitude = static_cast<std::int64_t>(significand >> (55 - exponent));
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

// Whether downloaded / uploaded, the exact fraction, exceeds the limit;
// for a negative quotient the whole part is cut toward zero first, so a
// remainder breaks a tie there too.
bool model_exceeds(std::int64_t down, std::int64_t up, std::int64_t limit) {
    if (up > 0) return down > limit * up;
    if (down <= 0) return down < limit * up;  // both negative (or none down): a positive fraction
    const std::int64_t whole = -(down / -up);
    return whole > limit || (whole == limit && down % -up != 0);
}

bool model_files_bad(const RatioRule& rule, std::uint16_t up, std::uint16_t down) {
    if (up == down) return false;
    if (down < static_cast<std::uint16_t>(rule.minimum)) return false;
    if (up > down) return false;
    if (up == 0) return std::int64_t{down} >= rule.limit;
    return model_exceeds(down, up, rule.limit);
}

bool model_bytes_bad(const RatioRule& rule, std::int32_t up, std::int32_t down) {
    if (down < rule.minimum) return false;
    if (up == 0) return down >= rule.limit;
    if (up >= down) return false;
    return model_exceeds(down, up, rule.limit);
}

// N / M with one truncated decimal: the tenth is floor(10 N / M) less ten
// whole parts. One minus sign for a negative quotient.
std::string model_quotient(std::int64_t numerator, std::int64_t denominator) {
    const bool negative = numerator != 0 && (numerator < 0) != (denominator < 0);
    const std::int64_t n = numerator < 0 ? -numerator : numerator;
    const std::int64_t m = denominator < 0 ? -denominator : denominator;
    char text[40];
    if (m == 0) {
        std::snprintf(text, sizeof text, "%s%lld.0", negative ? "-" : "", static_cast<long long>(n));
    } else {
        const std::int64_t whole = n / m;
        const std::int64_t tenth = 10 * n / m - 10 * whole;
        std::snprintf(text, sizeof text, "%s%lld.%lld", negative ? "-" : "", static_cast<long long>(whole),
                      static_cast<long long>(tenth));
    }
    return text;
}

std::string model_ratio(std::int64_t up, std::int64_t down) {
    if (up < down) return model_quotient(down, up) + ":1";
    if (up == down) return "1:1";
    return "1:" + model_quotient(up, down);
}

// The tenth as the floating-point form computes it, for the counts whose
// quotients a double holds exactly enough: N * 10.0 / M - 10 Q, cut.
std::string float_count_quotient(unsigned n, unsigned m) {
    char text[24];
    if (m == 0) {
        std::snprintf(text, sizeof text, "%u.0", n);
    } else {
        const unsigned whole = n / m;
        const int tenth = static_cast<int>(n * 10.0 / m - 10.0 * whole);
        std::snprintf(text, sizeof text, "%u.%d", whole, tenth);
    }
    return text;
}

std::string float_count_ratio(std::uint16_t up, std::uint16_t down) {
    if (up < down) return float_count_quotient(down, up) + ":1";
    if (up == down) return "1:1";
    return "1:" + float_count_quotient(up, down);
}

// A ratio text: NUL-terminated within its room, of its declared length,
// made only of digits, '.', ':' and '-'.
std::string_view checked_text(const RatioText& text, std::size_t length, const char* what) {
    FUZZ_CHECK(length < text.size(), what);
    FUZZ_CHECK(text[length] == '\0', what);
    FUZZ_CHECK(std::strlen(text.data()) == length, what);
    const std::string_view view(text.data(), length);
    FUZZ_CHECK(view.find_first_not_of("0123456789.:-") == std::string_view::npos,
               std::string(what) + ": " + fuzz::printable(view));
    return view;
}

std::string fitted(std::string_view text, std::size_t width) {
    std::string out(text.substr(0, width));
    out.resize(width, ' ');
    return out;
}

// "%<width>ld"
std::string formatted(int width, long value) {
    char text[32];
    std::snprintf(text, sizeof text, "%*ld", width, value);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    UserRecord user;
    const std::string_view record = fuzz::take(input, kRecordSize);
    std::memcpy(user.bytes.data(), record.data(), record.size());

    // The name: the 25-byte field up to its first NUL.
    const std::string_view field(reinterpret_cast<const char*>(user.bytes.data()), kNameSize);
    FUZZ_CHECK(user.name() == field.substr(0, field.find('\0')), fuzz::printable(user.name()));

    const std::int32_t uploaded = mbf_to_long(user.total_bytes_uploaded());
    const std::int32_t downloaded = mbf_to_long(user.total_bytes_downloaded());
    FUZZ_CHECK(uploaded == model_mbf(user.total_bytes_uploaded()), std::to_string(uploaded));
    FUZZ_CHECK(downloaded == model_mbf(user.total_bytes_downloaded()), std::to_string(downloaded));
    const std::uint16_t uploads = user.uploads();
    const std::uint16_t downloads = user.downloads();
    FUZZ_CHECK(uploads == (user.bytes[kUploadsOffset] | user.bytes[kUploadsOffset + 1] << 8), "uploads");
    FUZZ_CHECK(downloads == (user.bytes[kDownloadsOffset] | user.bytes[kDownloadsOffset + 1] << 8), "downloads");

    RatioRule rule;
    rule.limit = static_cast<std::int32_t>(fuzz::take_u32(input));
    rule.minimum = static_cast<std::int16_t>(fuzz::take_u16(input));
    const std::string figures = "U " + std::to_string(uploads) + " D " + std::to_string(downloads) + " up " +
                                std::to_string(uploaded) + " down " + std::to_string(downloaded) + " limit " +
                                std::to_string(rule.limit) + " minimum " + std::to_string(rule.minimum);
    const bool files_bad = files_ratio_is_bad(rule, user);
    const bool bytes_bad = bytes_ratio_is_bad(rule, user);
    FUZZ_CHECK(files_bad == files_ratio_is_bad(rule, uploads, downloads), figures);
    FUZZ_CHECK(bytes_bad == bytes_ratio_is_bad(rule, uploaded, downloaded), figures);
    FUZZ_CHECK(files_bad == model_files_bad(rule, uploads, downloads), figures);
    FUZZ_CHECK(bytes_bad == model_bytes_bad(rule, uploaded, downloaded), figures);

    // The ratio texts, in both orders of their operands.
    RatioText text;
    std::size_t length = format_count_ratio(text, uploads, downloads);
    const std::string count_ratio(checked_text(text, length, "count ratio"));
    FUZZ_CHECK(count_ratio == model_ratio(uploads, downloads), count_ratio + " for " + figures);
    FUZZ_CHECK(count_ratio == float_count_ratio(uploads, downloads), count_ratio + " for " + figures);
    length = format_count_ratio(text, downloads, uploads);
    FUZZ_CHECK(checked_text(text, length, "count ratio") == model_ratio(downloads, uploads), figures);

    length = format_byte_ratio(text, uploaded, downloaded);
    const std::string byte_ratio(checked_text(text, length, "byte ratio"));
    FUZZ_CHECK(byte_ratio == model_ratio(uploaded, downloaded), byte_ratio + " for " + figures);
    length = format_byte_ratio(text, downloaded, uploaded);
    FUZZ_CHECK(checked_text(text, length, "byte ratio") == model_ratio(downloaded, uploaded), figures);

    for (std::int32_t denominator : {uploaded, downloaded, rule.limit, std::int32_t{rule.minimum}}) {
        length = format_quotient(text, downloaded, denominator);
        FUZZ_CHECK(checked_text(text, length, "quotient") == model_quotient(downloaded, denominator),
                   std::string(text.data()) + " for " + std::to_string(downloaded) + " / " + std::to_string(denominator));
    }

    // The report line, against the formats it is described by.
    RunConfig config;
    for (int n = 7; n <= 13; ++n) {
        const std::size_t code_length = fuzz::take_byte(input) & 7u;
        config.colour_codes[static_cast<std::size_t>(n - 4)] = std::string(fuzz::take(input, code_length));
    }
    auto c = [&config](int n) -> const std::string& { return colour_code(config, n); };
    // The name as "%25.25s" gives it, its control bytes (below 0x20, and
    // 0x7F) written as '.'.
    char name[kNameSize + 1] = {};
    std::memcpy(name, user.bytes.data(), kNameSize);
    for (char& ch : name)
        if (ch != '\0' && (static_cast<unsigned char>(ch) < 0x20 || ch == '\x7F')) ch = '.';
    char padded_name[40];
    std::snprintf(padded_name, sizeof padded_name, "%25.25s", name);
    const std::string expected_line = c(7) + padded_name + " " + c(8) + formatted(5, uploads) + "  " + c(9) +
                                      formatted(5, downloads) + "  " + c(10) + fitted(count_ratio, 6) + c(11) +
                                      "  " + formatted(7, uploaded / 1024) + " " + c(12) + " " +
                                      formatted(8, downloaded / 1024) + " " + c(13) + " " +
                                      fitted(byte_ratio, 12) + "\r\n";
    std::string line = "before ";
    append_report_line(line, config, user);
    FUZZ_CHECK(line == "before " + expected_line, fuzz::printable(line) + "\nexpected\n" + fuzz::printable(expected_line));
    return 0;
}
