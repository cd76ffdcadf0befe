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

// A configuration file is a few hundred bytes of short lines. Anything
// far bigger is no file a sysop wrote, and reading it whole would cost
// memory without bound: a file larger than this, or a line longer than
// that (its line feed, and a carriage return before it, not counted) among
// the lines a reader needs, is a file that cannot be read.
inline constexpr std::uint64_t kMaxConfigFileBytes = 1024 * 1024;
inline constexpr std::size_t kMaxConfigLineBytes = 4096;

// Reads an open configuration file one line at a time; no line it builds
// is longer than kMaxConfigLineBytes + 1.
struct LineReader {
    os::File file;
    std::string path;  // as given to open_line_reader, for the reasons
    std::array<char, 4096> buffer{};
    std::size_t begin = 0;
    std::size_t end = 0;
    std::uint64_t bytes_read = 0;
    int lines = 0;      // lines returned so far
    bool done = false;  // the end of the file reached
    // Why the file cannot be opened or read, in words ("PATH: system error
    // text", "PATH is larger than 1 MiB", "line N of PATH is longer than
    // 4096 bytes"); empty while it can.
    std::string failure;
};

// Opens path as a regular file for LineReader use; false, with failure
// set, when it cannot be opened. A file already larger than
// kMaxConfigFileBytes is opened but gives no line: failure says so.
bool open_line_reader(LineReader& reader, const std::string& path);

// The next line: everything up to the line feed, without the line feed and
// without one carriage return directly before it. False at the end of the
// file (nothing left to read), and once the file cannot be read: a read
// error, more than kMaxConfigFileBytes read, or this line too long; failure
// then says why, and no line comes after it.
bool read_config_line(LineReader& reader, std::string& line);

// Reads the ratio configuration at path into config. False when the file
// cannot be opened or read (see LineReader); config is then unchanged and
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

}  // namespace tally
