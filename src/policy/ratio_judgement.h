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
//
// A judgement is in two halves, so that the rule index (decision.h)
// works out a caller's half once per caller and a rule's half once per
// run: the caller's figures (RatioFigures) and the rule's limit and least
// downloads judged (ratio_exceeds).

#include <cstdint>

#include "config/run_config.h"
#include "users/user_record.h"

namespace tally {

namespace ratio_detail {

// numerator / denominator truncated toward zero; 64-bit, so that no pair
// of 32-bit operands can overflow.
inline bool quotient_exceeds(std::int64_t numerator, std::int64_t denominator, std::int64_t limit) {
    const std::int64_t quotient = numerator / denominator;
    const std::int64_t remainder = numerator - quotient * denominator;
    return quotient > limit || (quotient == limit && remainder != 0);
}

}  // namespace ratio_detail

// A caller's downloads and uploads (files or bytes) as they compare with
// any limit. Without uploads the limit is an allowance of downloads, more
// than limit - 1 is bad: so "more than limit * uploads" is
// downloads_and_none > limit * uploads_or_one, without a branch.
struct RatioFigures {
    std::int64_t downloads;
    std::int64_t uploads_or_one;      // the uploads, or 1 without any
    std::int64_t downloads_and_none;  // the downloads, plus 1 without uploads
    bool judged;                      // the uploads leave the ratio to be judged at all
};

// Files (unsigned 16-bit counts): judged only with more downloads than
// uploads, so a caller who has moved no files is never bad.
inline RatioFigures file_figures(std::uint16_t uploads, std::uint16_t downloads) {
    const bool none = uploads == 0;
    return {downloads, std::int64_t{uploads} | std::int64_t{none}, std::int64_t{downloads} + std::int64_t{none},
            uploads < downloads};
}

// Bytes (signed 32-bit totals from mbf_to_long), uploads of 0 or more:
// judged without uploads, and with uploads only with more downloads than
// uploads.
inline RatioFigures byte_figures(std::int32_t uploaded, std::int32_t downloaded) {
    const bool none = uploaded == 0;
    return {downloaded, std::int64_t{uploaded} | std::int64_t{none}, std::int64_t{downloaded} + std::int64_t{none},
            none || uploaded < downloaded};
}

// Whether figures are bad under limit; below least downloads nobody is.
inline bool ratio_exceeds(const RatioFigures& figures, std::int64_t limit, std::int64_t least) {
    return figures.judged & (figures.downloads >= least) &
           (figures.downloads_and_none > limit * figures.uploads_or_one);
}

// Bytes with a negative upload total (a corrupt record): the quotient.
inline bool negative_uploads_ratio_exceeds(std::int32_t uploaded, std::int32_t downloaded, std::int64_t limit,
                                           std::int64_t least) {
    if (downloaded < least || uploaded >= downloaded) return false;
    return ratio_detail::quotient_exceeds(downloaded, uploaded, limit);
}

// By numbers of files. At least the minimum's 16 bits as a count are
// judged (a negative minimum asks for very many downloads).
inline bool files_ratio_is_bad(const RatioRule& rule, std::uint16_t uploads, std::uint16_t downloads) {
    return ratio_exceeds(file_figures(uploads, downloads), rule.limit, static_cast<std::uint16_t>(rule.minimum));
}

// By numbers of bytes. Below the minimum nobody is bad, not even without
// uploads.
inline bool bytes_ratio_is_bad(const RatioRule& rule, std::int32_t uploaded, std::int32_t downloaded) {
    if (uploaded < 0) [[unlikely]]
        return negative_uploads_ratio_exceeds(uploaded, downloaded, rule.limit, rule.minimum);
    return ratio_exceeds(byte_figures(uploaded, downloaded), rule.limit, rule.minimum);
}

inline bool files_ratio_is_bad(const RatioRule& rule, UserView user) {
    return files_ratio_is_bad(rule, user.uploads(), user.downloads());
}

inline bool bytes_ratio_is_bad(const RatioRule& rule, UserView user) {
    return bytes_ratio_is_bad(rule, mbf_to_long(user.total_bytes_uploaded()),
                              mbf_to_long(user.total_bytes_downloaded()));
}

}  // namespace tally
