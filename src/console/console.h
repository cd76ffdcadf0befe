#pragma once

// The run's screen: framed text windows shown on a terminal, or a plain log
// of the list window's lines when there is no terminal.
//
// (Interface sketch: the console's owner fills in the Console struct and
// may add to this header, but keeps these operations and their meaning.)

#include <string>
#include <string_view>

namespace tally {

// What the main window says besides its title.
struct ScreenTexts {
    std::string notice;        // the run mode
    std::string users_line;    // the users file in use
    std::string report_line;   // the report file in use, or that it is off
};

struct Console;

// Clears the screen, opens the main window with its texts and the list
// window; the list window receives all later output.
void set_up_screen(Console& console, const ScreenTexts& texts);

// printf-style text into the current window.
void window_print(Console& console, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Bytes into the current window, without any format conversion.
void window_write(Console& console, std::string_view text);

// The error window for a file that cannot be opened; waits for a key when
// there is someone to press one, then leaves the screen blank.
void show_open_error(Console& console, std::string_view name);

// Leaves a blank screen with the cursor visible in its top-left corner.
void tear_down_screen(Console& console);

// A line for the operator after the run (standard error, never the log).
void console_note(Console& console, std::string_view line);

}  // namespace tally
