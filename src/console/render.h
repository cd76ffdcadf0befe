#pragma once

// Turns the composed screen into VT/ANSI bytes: the difference between
// what the terminal shows and what it should show, nothing more. This is
// the only code that knows escape sequences.
//
// Colours: the PC numbers its colours blue 1, green 2, red 4; ANSI has red
// 1 and blue 4, so the two outer bits change places. Bit 3 (bright) picks
// the 90-97 and 100-107 colours. Light grey on black, the base window's
// attribute, is drawn in the terminal's own default colours (SGR 0), so
// the blank screen left behind (on a terminal without an alternate
// screen) is the user's normal one.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"

namespace tally {

namespace vt {
inline constexpr std::string_view kResetAttributes = "\x1b[0m";
inline constexpr std::string_view kClearScreen = "\x1b[2J";
inline constexpr std::string_view kCursorHome = "\x1b[H";
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
// The terminal's alternate screen (xterm's mode 1049): entering it keeps
// the shell's screen and cursor aside, leaving it brings them back.
inline constexpr std::string_view kEnterAlternateScreen = "\x1b[?1049h";
inline constexpr std::string_view kLeaveAlternateScreen = "\x1b[?1049l";
// CAN: ends any escape sequence the terminal may be in the middle of.
inline constexpr std::string_view kCancel = "\x18";
inline constexpr std::string_view kBell = "\x07";

// Cursor to a 0-based screen position.
void move_to(std::string& out, int column, int row);
}  // namespace vt

// The SGR parameters of a PC colour: 30-37 / 90-97 for the foreground,
// 40-47 / 100-107 for the background.
int ansi_foreground(std::uint8_t pc_colour);
int ansi_background(std::uint8_t pc_colour);

// The sequence that sets an attribute.
void append_attribute(std::string& out, std::uint8_t attr, bool colour);

// What the terminal is known to show.
struct Renderer {
    bool colour = true;
    bool utf8 = true;
    int columns = kScreenColumns;  // the terminal's size
    int rows = kDefaultScreenRows;
    std::vector<Cell> shown;  // screen rows x 80, only the part inside the terminal counts
    bool shown_valid = false;
    int attr_in_force = -1;  // -1: not known
    int cursor_column = -1;  // -1: not known (also after the last column was written)
    int cursor_row = -1;
    int cursor_visible = -1;  // -1: not known, 0 hidden, 1 shown
    std::vector<Cell> composed;
};

// The terminal's contents are unknown (first frame, a resize): the next
// frame clears the terminal and draws everything.
void invalidate_terminal(Renderer& renderer, int columns, int rows);

// Appends the bytes that make the terminal show the screen.
void render_frame(Renderer& renderer, const Screen& screen, std::string& out);

}  // namespace tally
