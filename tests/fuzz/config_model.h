#pragma once

// A second, deliberately plain reading of the configuration files, written
// from their description rather than from the loader: what the fuzzers
// hold the real readers to.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/run_config.h"

namespace tally::fuzz {

// The lines a configuration reader returns: split at every line feed, one
// carriage return before it dropped; a last piece without line feed is a
// line too, one carriage return at its end dropped as well.
inline std::vector<std::string> model_lines(std::string_view bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t feed = bytes.find('\n', start);
        if (feed == std::string_view::npos) {
            std::string last(bytes.substr(start));
            if (last.back() == '\r') last.pop_back();
            lines.push_back(std::move(last));
            break;
        }
        std::string line(bytes.substr(start, feed - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = feed + 1;
    }
    return lines;
}

// The most bytes a line of a configuration may hold (without its line
// feed and one CR before it), and the index of the first line that holds
// more; npos when none does.
inline constexpr std::size_t kModelLineLimit = 4096;

inline std::size_t model_first_long_line(const std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].size() > kModelLineLimit) return i;
    return std::string_view::npos;
}

// "line N of PATH is longer than 4096 bytes" for the line at index.
inline std::string model_long_line_reason(std::size_t index, const std::string& path) {
    return "line " + std::to_string(index + 1) + " of " + path + " is longer than 4096 bytes";
}

inline std::string model_upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    return text;
}

// Blanks, a sign, digits; built in 64 bits and cut to the field's width
// at the end, which wraps exactly as arithmetic in the width would.
inline std::uint64_t model_decimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::string_view(" \t\n\v\f\r").find(text[i]) != std::string_view::npos) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::uint64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') value = value * 10 + static_cast<unsigned>(text[i++] - '0');
    return negative ? ~value + 1 : value;
}

// How many lines the ratio configuration's loader reads, and holds to the
// limits: the header, and the rule lines up to a stop line or the end of
// the tenth group. (After a tenth group the line that tells whether more
// rules follow is looked at for a note alone, and never refused.)
inline std::size_t model_lines_read(const std::vector<std::string>& lines) {
    constexpr std::size_t kHeader = 13;
    if (lines.size() <= kHeader) return lines.size();
    std::size_t n = kHeader;
    std::size_t rule_lines = 0;
    for (; n < lines.size() && rule_lines < 5 * kMaxRules; ++n, ++rule_lines)
        if (!lines[n].empty() && (lines[n][0] == 'S' || lines[n][0] == 's')) return n + 1;
    return n;
}

inline RunConfig model_config(std::string_view bytes) {
    const std::vector<std::string> lines = model_lines(bytes);
    RunConfig config;
    constexpr std::size_t kHeader = 13;
    for (std::size_t n = 0; n < kHeader && n < lines.size(); ++n) {
        const std::string line = model_upper(lines[n]);
        if (n == 0) config.board_config_path = line;
        else if (n == 1) config.report_flag = line.empty() ? '\0' : line[0];
        else if (n == 2) config.report_path = line;
        else config.colour_codes[n - 3] = line.substr(0, line.find('\0'));  // a string: a NUL ends it
    }
    if (lines.size() < kHeader) return config;
    std::size_t slot = 0;
    std::size_t group_line = 0;
    for (std::size_t n = kHeader; n < lines.size() && slot < kMaxRules; ++n) {
        const std::string line = model_upper(lines[n]);
        if (!line.empty() && line[0] == 'S') break;
        RatioRule& rule = config.rules[slot];
        const std::uint64_t number = model_decimal(line);
        switch (group_line) {
        case 0: rule.good_level = static_cast<std::uint8_t>(number & 0xFF); break;
        case 1: rule.bad_level = static_cast<std::uint8_t>(number & 0xFF); break;
        case 2: rule.kind = line.empty() ? '\0' : line[0]; break;
        case 3: rule.limit = static_cast<std::int32_t>(static_cast<std::uint32_t>(number & 0xFFFFFFFFu)); break;
        default: rule.minimum = static_cast<std::int16_t>(static_cast<std::uint16_t>(number & 0xFFFF)); break;
        }
        if (++group_line == 5) {
            group_line = 0;
            ++slot;
            ++config.rule_count;
        }
    }
    return config;
}

}  // namespace tally::fuzz
