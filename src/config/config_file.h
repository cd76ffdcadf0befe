#pragma once

// Reading the ratio configuration file and the board configuration file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/config_notes.h"
#include "config/run_config.h"
#include "os/file.h"

namespace tally {

// Reads an open configuration file one line at a time.
struct LineReader {
    os::File file;
    std::array<char, 4096> buffer{};
    std::size_t begin = 0;
    std::size_t end = 0;
    bool done = false;  // end of file or a read error reached
};

// Opens path as a regular file for LineReader use.
bool open_line_reader(LineReader& reader, const std::string& path);

// The next line: everything up to the line feed, without the line feed and
// without one carriage return directly before it. False at the end of the
// file (nothing left to read) and on a read error.
bool read_config_line(LineReader& reader, std::string& line);

// Reads the ratio configuration at path into config. False when the file
// cannot be opened (config is then unchanged).
bool load_config(const std::string& path, RunConfig& config);

// The same load, and notes holds the file's suspicious lines afterwards
// (config_notes.h); both are unchanged when the file cannot be opened.
// config comes out exactly as without notes. To find out whether rules
// follow the tenth, this one reads on past it.
bool load_config(const std::string& path, RunConfig& config, ConfigNotes& notes);

// Decimal numbers of the rule section: leading white space, an optional
// sign, digits up to the first non-digit; built in the field's width with
// wrap-around, so 65536 gives 0 in 16 bits.
std::uint16_t parse_decimal_16(std::string_view text);
std::uint32_t parse_decimal_32(std::string_view text);

// The board configuration names its users file on this line.
inline constexpr int kUsersPathLine = 29;

enum class UsersLine {
    FOUND,          // users_path holds the line as read
    CANNOT_OPEN,    // missing, unreadable or not a regular file
    TOO_FEW_LINES,  // the file ends before the users-file line
};

// Reads the board configuration at board_config_file as far as its
// users-file line and stores that line exactly as read (letter case and
// blanks kept). Nothing after that line is read. users_path is changed only
// on FOUND.
UsersLine read_users_line(const std::string& board_config_file, std::string& users_path);

}  // namespace tally
