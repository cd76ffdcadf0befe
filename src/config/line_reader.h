#pragma once

// Reading a configuration file (the ratio configuration, the board's own)
// one line at a time, within limits that no file a sysop wrote reaches.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "os/file.h"

namespace tally {

// A configuration file is a few hundred bytes of short lines. Anything
// far bigger is no file a sysop wrote, and reading it whole would cost
// memory without bound: more than this read for the lines a reader needs,
// or one of them longer than that (its line feed, and a carriage return
// before it, not counted), is a file that cannot be read. What lies after
// the lines a reader needs is never looked at for this: a file may end in
// anything there.
inline constexpr std::uint64_t kMaxConfigFileBytes = std::uint64_t{1024} * 1024;
inline constexpr std::size_t kMaxConfigLineBytes = 4096;

// Reads an open configuration file one line at a time; no line it builds
// is longer than kMaxConfigLineBytes + 1.
struct LineReader {
    os::File file;
    std::string path;  // as given to open_line_reader, for the reasons
    std::array<char, 4096> buffer{};
    std::size_t begin = 0;
    std::size_t end = 0;
    std::uint64_t bytes_read = 0;     // for the lines read_config_line gave
    std::uint64_t bytes_skimmed = 0;  // by skim_config_line
    int lines = 0;      // lines returned so far
    bool done = false;  // the end of the file reached
    // Why the file cannot be opened or read, in words ("PATH: system error
    // text", "PATH is larger than 1 MiB", "line N of PATH is longer than
    // 4096 bytes"); empty while it can.
    std::string failure;
};

// Opens path as a regular file for LineReader use; false, with failure
// set, when it cannot be opened.
bool open_line_reader(LineReader& reader, const std::string& path);

// The next line: everything up to the line feed, without the line feed and
// without one carriage return directly before it (or before the end of the
// file). False at the end of the file (nothing left to read), and once the
// file cannot be read: a read error, more than kMaxConfigFileBytes read, or
// this line too long; failure then says why, and no line comes after it.
bool read_config_line(LineReader& reader, std::string& line);

// The next line of the part of a file its format does not read, looked at
// for a note alone: its first kMaxConfigLineBytes bytes, the rest of it
// passed over, its line end dropped as read_config_line drops it. Never a
// reason to refuse the file: false at the end of the file, on a read error,
// or once kMaxConfigFileBytes have been passed over in all, and failure is
// left as it was.
bool skim_config_line(LineReader& reader, std::string& line);

}  // namespace tally
