#pragma once

// The users file's location, taken from the board's own configuration.

#include <string>

#include "config/run_config.h"

namespace tally {

// The board configuration names its users file on this line.
inline constexpr int kUsersPathLine = 29;

enum class UsersLine {
    FOUND,          // users_path holds the line as read
    CANNOT_OPEN,    // missing, unreadable or not a regular file
    TOO_FEW_LINES,  // the file ends before the users-file line
    UNREADABLE,     // a read error, or over the limits of LineReader
};

// Reads the board configuration at board_config_file as far as its
// users-file line and stores that line exactly as read (letter case and
// blanks kept). Nothing after that line is read. users_path is changed only
// on FOUND; on any other result why says what is wrong, in words:
// "PATH: system error text", "only 20 lines, and line 29 names the users
// file", or a reason of LineReader.
UsersLine read_users_line(const std::string& board_config_file, std::string& users_path, std::string& why);

// Reads the board configuration at board_config_file (the path the lookup
// found for config.board_config_path) as far as its users-file line and
// keeps that line, exactly as read, in config.users_path. False, with the
// reason in why, when the file cannot be opened or read, or ends before
// that line.
bool find_users_path(RunConfig& config, const std::string& board_config_file, std::string& why);

}  // namespace tally
