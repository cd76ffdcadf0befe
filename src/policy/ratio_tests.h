#pragma once

// Whether a caller's download-to-upload ratio is bad under one rule.
// Integer arithmetic only: the whole quotient decides, and on a tie with
// the limit a non-zero remainder makes the ratio bad.

#include "config/run_config.h"
#include "users/user_record.h"

namespace tally {

// By numbers of files (unsigned 16-bit counts).
bool files_ratio_is_bad(const RatioRule& rule, UserView user);
bool files_ratio_is_bad(const RatioRule& rule, std::uint16_t uploads, std::uint16_t downloads);

// By numbers of bytes (signed 32-bit totals from mbf_to_long).
bool bytes_ratio_is_bad(const RatioRule& rule, UserView user);
bool bytes_ratio_is_bad(const RatioRule& rule, std::int32_t uploaded, std::int32_t downloaded);

}  // namespace tally
