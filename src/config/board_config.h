#pragma once

// The users file's location, taken from the board's own configuration.

#include <string>

#include "config/run_config.h"

namespace tally {

// Reads the board configuration at board_config_file (the path the lookup
// found for config.board_config_path) as far as its users-file line and
// keeps that line, exactly as read, in config.users_path. False, with the
// reason in why, when the file cannot be opened or read, or ends before
// that line.
bool find_users_path(RunConfig& config, const std::string& board_config_file, std::string& why);

}  // namespace tally
