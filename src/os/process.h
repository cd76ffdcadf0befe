#pragma once

// The process's own surroundings as it was started. A port to another
// system replaces process_posix.cpp and nothing else.

#include <string_view>

namespace tally::os {

// How lines of text for a person end on this system: "\n" here.
std::string_view text_line_end();

// Opens /dev/null on each of descriptors 0, 1 and 2 that is not open (0
// for reading, 1 and 2 for writing). A run started with one of them closed
// (`>&-` on a cron line, a daemon) would otherwise get it as the next file
// it opens, the users file for one, and the console would write into that
// file. Called before anything else is opened. False when /dev/null cannot
// be opened; the reason is then os::last_error_text() (file.h).
bool open_standard_descriptors();

}  // namespace tally::os
