#pragma once

// The process's own surroundings as it was started. A port to another
// system replaces process_posix.cpp and nothing else (process_win32.cpp is
// the Windows one).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tally::os {

// How lines of text for a person end on this system: "\n" here, "\r\n" on
// Windows.
std::string_view text_line_end();

// text, whose lines end in "\n", with each line end as end: the one place
// where the program's text for standard output and standard error (the
// log, messages, the summary, --help) takes this system's line ends. text
// itself when nothing changes (POSIX: always, at no cost), else the text
// made in room. A "\n" never stands for anything else in such text: the
// control bytes of names and paths are shown escaped or as glyphs.
inline std::string_view with_line_ends(std::string_view text, std::string& room,
                                       std::string_view end = text_line_end()) {
    if (end == "\n" || text.find('\n') == std::string_view::npos) return text;
    room.clear();
    room.reserve(text.size() + text.size() / 16 + end.size());
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t lf = text.find('\n', from);
        if (lf == std::string_view::npos) {
            room.append(text.substr(from));
            break;
        }
        room.append(text.substr(from, lf - from));
        room.append(end);
        from = lf + 1;
    }
    return room;
}

// The arguments the process was started with, after the program's name,
// as UTF-8. POSIX: argv as it is. Windows: the wide command line, so that
// a name outside the ANSI code page arrives whole.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// The device that takes every write and reads as empty: "/dev/null", on
// Windows "NUL".
std::string_view null_device_name();

// Opens /dev/null on each of descriptors 0, 1 and 2 that is not open (0
// for reading, 1 and 2 for writing). A run started with one of them closed
// (`>&-` on a cron line, a daemon) would otherwise get it as the next file
// it opens, the users file for one, and the console would write into that
// file. Called before anything else is opened. False when /dev/null cannot
// be opened; the reason is then os::last_error_text() (file.h).
// Windows: NUL stands in for a missing standard handle, and standard
// output and standard error are put in binary mode, so that the C
// runtime does not turn each line end into CR CR LF.
bool open_standard_descriptors();

}  // namespace tally::os
