#pragma once

// The one configuration of a run, as read from the ratio configuration
// file and completed by the board configuration's users-file line.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tally {

enum class RunMode { LOCAL, ADJUST };

// Which ratio a rule judges. Any other letter read from the file is kept
// as it is and answered per caller as a configuration error.
using RuleKind = char;
inline constexpr RuleKind kKindFiles = 'F';
inline constexpr RuleKind kKindBytes = 'B';
inline constexpr RuleKind kKindEither = 'A';

struct RatioRule {
    std::uint8_t good_level = 0;
    std::uint8_t bad_level = 0;
    RuleKind kind = '\0';
    std::int32_t limit = 0;    // N stands for N:1
    std::int16_t minimum = 0;  // downloads (files or bytes) below which nobody is judged
    friend bool operator==(const RatioRule&, const RatioRule&) = default;
};

// A text the report inserts exactly as it stands (a colour code sequence).
using ColourCode = std::string;

inline constexpr std::size_t kColourCodeCount = 10;  // lines 4 to 13: C4 to C13
inline constexpr std::size_t kRuleSlots = 25;
inline constexpr std::size_t kMaxRules = 10;

struct RunConfig {
    std::string board_config_path;
    char report_flag = '\0';
    std::string report_path;
    std::array<ColourCode, kColourCodeCount> colour_codes;  // [0] is C4
    std::uint8_t rule_count = 0;
    std::array<RatioRule, kRuleSlots> rules{};
    std::string users_path;
    friend bool operator==(const RunConfig&, const RunConfig&) = default;
};

inline bool report_enabled(const RunConfig& config) {
    return config.report_flag == 'Y';
}

// Cn for n in 4..13.
inline const ColourCode& colour_code(const RunConfig& config, int n) {
    return config.colour_codes[static_cast<std::size_t>(n - 4)];
}

}  // namespace tally
