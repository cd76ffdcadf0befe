#include "policy/ratio_tests.h"

#include "users/mbf.h"

namespace tally {

namespace {

// Whether numerator / denominator, as an exact fraction, exceeds the limit:
// the whole quotient decides, a remainder breaks a tie. 64-bit, so that no
// pair of 32-bit operands can overflow.
bool quotient_exceeds(std::int64_t numerator, std::int64_t denominator, std::int32_t limit) {
    const std::int64_t quotient = numerator / denominator;  // truncated toward zero
    const std::int64_t remainder = numerator - quotient * denominator;
    return quotient > limit || (quotient == limit && remainder != 0);
}

}  // namespace

bool files_ratio_is_bad(const RatioRule& rule, std::uint16_t uploads, std::uint16_t downloads) {
    // Equal counts first, so a caller who has moved no files is never bad.
    if (uploads == downloads) return false;
    // The minimum's 16 bits as a count: a negative minimum asks for very
    // many downloads before the test goes on.
    if (downloads < static_cast<std::uint16_t>(rule.minimum)) return false;
    if (uploads > downloads) return false;
    // Without uploads the limit is an allowance of downloads.
    if (uploads == 0) return std::int32_t{downloads} >= rule.limit;
    return quotient_exceeds(downloads, uploads, rule.limit);
}

bool files_ratio_is_bad(const RatioRule& rule, UserView user) {
    return files_ratio_is_bad(rule, user.uploads(), user.downloads());
}

bool bytes_ratio_is_bad(const RatioRule& rule, std::int32_t uploaded, std::int32_t downloaded) {
    // The minimum first: below it nobody is bad, not even without uploads.
    if (downloaded < std::int32_t{rule.minimum}) return false;
    if (uploaded == 0) return downloaded >= rule.limit;
    if (uploaded >= downloaded) return false;
    return quotient_exceeds(downloaded, uploaded, rule.limit);
}

bool bytes_ratio_is_bad(const RatioRule& rule, UserView user) {
    return bytes_ratio_is_bad(rule, mbf_to_long(user.total_bytes_uploaded()),
                              mbf_to_long(user.total_bytes_downloaded()));
}

}  // namespace tally
