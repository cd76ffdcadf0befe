#pragma once

// The users file's location, taken from the board's own configuration.

#include <string>

#include "config/run_config.h"

namespace tally {

struct Console;

// Reads the board configuration at board_config_file (the path the lookup
// found for config.board_config_path, or that path itself) as far as its
// users-file line and keeps that line, exactly as read, in
// config.users_path. When the file cannot be opened, or ends before that
// line, the error window names config.board_config_path as stored and the
// result is false.
bool find_users_path(RunConfig& config, const std::string& board_config_file, Console& console);

}  // namespace tally
