#pragma once

// Reading the ratio configuration file (TALLY.CFG): its 13 header lines
// and its rule groups, with or without notes on suspicious lines.

#include <cstdint>
#include <string>
#include <string_view>

#include "config/config_notes.h"
#include "config/run_config.h"

namespace tally {

// Reads the ratio configuration at path into config. False when the file
// cannot be opened or read (see line_reader.h); config is then unchanged and
// why holds the reason in words, naming path as given.
bool load_config(const std::string& path, RunConfig& config, std::string& why);

// The same load, and notes holds the file's suspicious lines afterwards
// (config_notes.h); both are unchanged when the load fails. config comes
// out exactly as without notes. Either load reads one line past the tenth
// rule, the one that tells whether more rules follow, so both accept and
// refuse the same files.
bool load_config(const std::string& path, RunConfig& config, ConfigNotes& notes, std::string& why);

// Decimal numbers of the rule section: leading white space, an optional
// sign, digits up to the first non-digit; built in the field's width with
// wrap-around, so 65536 gives 0 in 16 bits.
std::uint16_t parse_decimal_16(std::string_view text);
std::uint32_t parse_decimal_32(std::string_view text);

}  // namespace tally
