#pragma once

// Whether a caller's download-to-upload ratio is bad under one rule.
// Integer arithmetic only: the whole quotient decides, and on a tie with
// the limit a non-zero remainder makes the ratio bad.
//
// Inline, and without a division where the operands allow it: every
// caller at a rule's level is judged. For a positive numerator n and
// denominator m, "n / m above the limit, or equal to it with a
// remainder" is exactly n > limit * m (64-bit, so no product overflows);
// only a negative byte total (a corrupt record) divides.

#include <cstdint>

#include "config/run_config.h"
#include "users/user_record.h"

namespace tally {

namespace ratio_detail {

// numerator / denominator truncated toward zero; 64-bit, so that no pair
// of 32-bit operands can overflow.
inline bool quotient_exceeds(std::int64_t numerator, std::int64_t denominator, std::int32_t limit) {
    const std::int64_t quotient = numerator / denominator;
    const std::int64_t remainder = numerator - quotient * denominator;
    return quotient > limit || (quotient == limit && remainder != 0);
}

}  // namespace ratio_detail

// By numbers of files (unsigned 16-bit counts).
inline bool files_ratio_is_bad(const RatioRule& rule, std::uint16_t uploads, std::uint16_t downloads) {
    // Judged only with more downloads than uploads (so a caller who has
    // moved no files is never bad) and at least the minimum's 16 bits as a
    // count (a negative minimum asks for very many downloads).
    const bool judged = (uploads < downloads) & (downloads >= static_cast<std::uint16_t>(rule.minimum));
    // Without uploads the limit is an allowance of downloads: more than
    // limit - 1 is bad. Worked out without a branch on the uploads.
    const bool none = uploads == 0;
    const std::int64_t most = std::int64_t{rule.limit} * (uploads | std::uint16_t{none}) - std::int64_t{none};
    return judged & (downloads > most);
}

// By numbers of bytes (signed 32-bit totals from mbf_to_long).
inline bool bytes_ratio_is_bad(const RatioRule& rule, std::int32_t uploaded, std::int32_t downloaded) {
    // Below the minimum nobody is bad, not even without uploads; with
    // uploads only more downloads than uploads can be.
    if (uploaded < 0) [[unlikely]] {
        if (downloaded < std::int32_t{rule.minimum} || uploaded >= downloaded) return false;
        return ratio_detail::quotient_exceeds(downloaded, uploaded, rule.limit);
    }
    const bool none = uploaded == 0;
    const bool judged = (downloaded >= std::int32_t{rule.minimum}) & (none | (uploaded < downloaded));
    const std::int64_t most = std::int64_t{rule.limit} * (uploaded | std::int32_t{none}) - std::int64_t{none};
    return judged & (downloaded > most);
}

inline bool files_ratio_is_bad(const RatioRule& rule, UserView user) {
    return files_ratio_is_bad(rule, user.uploads(), user.downloads());
}

inline bool bytes_ratio_is_bad(const RatioRule& rule, UserView user) {
    return bytes_ratio_is_bad(rule, mbf_to_long(user.total_bytes_uploaded()),
                              mbf_to_long(user.total_bytes_downloaded()));
}

}  // namespace tally
