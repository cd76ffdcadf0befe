#pragma once

// The window model of the console, independent of any terminal: a screen
// 80 columns wide, the base window underneath everything, framed windows
// opened in front of it, and one current window that receives all output.
//
// Screen positions are 0-based (column, row). Window positions are 1-based
// and count from the window's first inner cell: in a framed window (1, 1)
// is the cell just inside the top-left corner.
//
// A window keeps its interior as a ring of rows, so scrolling moves the
// ring's start and blanks one row instead of copying the window: a walk of
// a million lines costs one row's worth of work per line.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tally {

// The sixteen PC text colours by number; these are the ones in use.
inline constexpr std::uint8_t kBlack = 0;
inline constexpr std::uint8_t kBlue = 1;
inline constexpr std::uint8_t kRed = 4;
inline constexpr std::uint8_t kLightGrey = 7;
inline constexpr std::uint8_t kLightGreen = 10;
inline constexpr std::uint8_t kWhite = 15;

inline constexpr int kScreenColumns = 80;
inline constexpr int kDefaultScreenRows = 25;

// A PC text attribute: background * 16 + foreground.
constexpr std::uint8_t make_attribute(std::uint8_t fg, std::uint8_t bg) {
    return static_cast<std::uint8_t>(((bg & 0x0F) << 4) | (fg & 0x0F));
}

inline constexpr std::uint8_t kBaseAttribute = make_attribute(kLightGrey, kBlack);

struct WindowSpec {
    std::uint16_t left = 0;    // screen column of the left edge, frame included
    std::uint16_t top = 0;     // screen row of the top edge, frame included
    std::uint16_t right = 0;   // inclusive; 80 or more stands for column 79
    std::uint16_t bottom = 0;  // inclusive; the row count or more stands for the last row
    std::uint8_t text_fg = 0;
    std::uint8_t text_bg = 0;
    bool cursor_on = false;
    bool wrap_on = false;
    bool hidden = false;
    bool framed = false;
    // Top-left, top, top-right, left, right, bottom-left, bottom,
    // bottom-right, then NUL.
    char frame_chars[9] = {};
    std::uint8_t frame_fg = 0;
    std::uint8_t frame_bg = 0;
};

inline constexpr WindowSpec kMainWindow{
    0, 0, 80, 25, kWhite, kBlack, false, false, false, true, "\xC9\xCD\xBB\xBA\xBA\xC8\xCD\xBC", kBlue, kBlack};
inline constexpr WindowSpec kListWindow{
    6, 5, 74, 19, kLightGreen, kBlack, false, false, false, true, "\xDA\xC4\xBF\xB3\xB3\xC0\xC4\xD9", kRed, kBlack};
inline constexpr WindowSpec kErrorWindow{
    6, 5, 54, 18, kLightGreen, kBlack, false, false, false, true, "\xDA\xC4\xBF\xB3\xB3\xC0\xC4\xD9", kRed, kBlack};

struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = kBaseAttribute;
    friend bool operator==(const Cell&, const Cell&) = default;
};

struct Window {
    WindowSpec layout;
    // The rectangle on the screen, frame included, inclusive; a window
    // whose top lies below the screen has bottom < top.
    int left = 0, top = 0, right = 0, bottom = 0;
    // The interior: its first screen cell and its size.
    int inner_left = 0, inner_top = 0, width = 0, height = 0;
    std::vector<Cell> interior;  // height rows of width cells, a ring from first_row
    // Per row of the ring: the cells from this count on are as the row was
    // last blanked, so a row's text ends before it.
    std::vector<int> row_extent;
    int first_row = 0;
    int cursor_x = 1, cursor_y = 1;
    bool cursor_on = false;
    bool logged = false;       // rows leaving with a line feed go to the line log
    bool row_written = false;  // the cursor's row got text since its last line feed
};

struct Screen {
    int columns = kScreenColumns;
    int rows = kDefaultScreenRows;
    std::vector<Window> windows;  // [0] is the base window
    std::vector<int> order;       // window numbers, front first
    int current = 0;
    int beeps = 0;  // BELs written and not yet sounded
    // Plain mode: rows of logged windows, one text line each, as glyphs.
    std::string line_log;
    bool log_utf8 = false;
};

// A screen of the given rows with only the base window, which is current:
// light grey on black, cursor and wrap on, no frame.
void init_screen(Screen& screen, int rows);

// Opens a window in front of every other one and makes it current, its
// interior blank in the text colours and its cursor at (1, 1). Returns the
// window's number.
int open_window(Screen& screen, const WindowSpec& layout);

// Moves a window to another rectangle (screen cells, frame included,
// inclusive), cut at the screen's edge like any window. Its text stays
// where it was in the window: rows and columns that no longer fit are
// lost, new ones are blank. A window that gets fewer rows keeps the last
// ones, up to its cursor's row, so a scrolling list still shows its
// latest lines and goes on writing where it was.
void place_window(Screen& screen, int window, int left, int top, int right, int bottom);

// The screen gets another number of rows: the base window follows it and
// every other window is cut again at the new edge (see place_window).
void resize_screen(Screen& screen, int rows);

// Moves the current window's cursor to a window position. A position
// outside the interior is kept: what is written there is dropped.
void move_cursor(Screen& screen, int x, int y);

// Writes bytes at the current window's cursor: CR, LF (scrolling on the
// last row), TAB as four spaces, BS, BEL (a beep), FF (clear); every other
// byte as its glyph, dropped past the right edge until CR or LF in a
// window without wrap.
void write_text(Screen& screen, std::string_view text);

// Writes bytes at the current window's cursor as data, such as a caller's
// name: every byte is shown as its glyph (NUL blank) and none moves the
// cursor or clears anything, so the text cannot forge a row. A BEL alone
// still beeps and takes no cell.
void write_glyphs(Screen& screen, std::string_view text);

// The current window's interior becomes blank and its cursor (1, 1).
void clear_window(Screen& screen);

void set_cursor(Screen& screen, bool on);

// Brings a window in front of all others and makes it current.
void bring_to_front(Screen& screen, int window);

Window& current_window(Screen& screen);

// The cell of a window at a screen position inside its rectangle, frame
// included.
Cell window_cell(const Window& window, int column, int row);

// Row y (1-based) of a window's interior as glyphs, trailing blanks
// removed, appended to out.
void append_interior_row(std::string& out, const Window& window, int y, bool utf8);

// What the screen shows: rows * columns cells, row by row.
void compose(const Screen& screen, std::vector<Cell>& cells);

// Where the text cursor stands when it is visible (current window's cursor
// on and inside its interior); false when it is hidden.
bool text_cursor(const Screen& screen, int& column, int& row);

// Logs the current row of every logged window that has text not yet
// logged (the end of a run whose last line had no line feed).
void log_unfinished_rows(Screen& screen);

}  // namespace tally
