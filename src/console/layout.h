#pragma once

// Where the console's windows stand on a terminal of a given size. The
// windows were drawn for 80 x 25; on any other size the rule is:
//
// - The main window fills the terminal up to 80 columns and 26 rows, from
//   the top-left corner, so its frame stays on the screen.
// - The title stands on its interior row 2, centred in the interior's
//   width (see centred_column); the mode notice on row 3 at column 22,
//   or as far left as it then fits (see notice_column).
// - The contact lines (users file, report) stand at interior column 17 on
//   interior rows 21 and 22; on a main window with fewer rows, on its last
//   two interior rows.
// - The list window starts at column 6, row 5, and ends 4 columns inside
//   the main window's right edge (column 74 at most) and 2 rows above the
//   users line (row 19 at most): its frame stays inside the main window's
//   interior, clear of the contact lines and of the blank row between.
// - When that leaves the list window no interior row, the list window is
//   worth more than the contact lines: they are left out and the list
//   window reaches down to the main window's last interior row. When even
//   that leaves it no interior, the list window is not shown at all.
//
// So no frame is ever drawn over another: a window is cut, or left out,
// never drawn across the main window's frame. Texts longer than the room
// they have are cut at the window's edge.
//
// The error window stands alone on the screen: at columns 6-54, rows 5-18,
// cut at the terminal's edge. The waiting line (a record lock) stands on
// the terminal's last row, centred over the main window's interior, inside
// the corners of its frame.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tally {

// A window's rectangle on the screen, frame included, inclusive.
struct WindowPlace {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool shown = true;
    friend bool operator==(const WindowPlace&, const WindowPlace&) = default;
};

struct ConsoleLayout {
    WindowPlace main;
    WindowPlace list;
    WindowPlace error;
    // Window rows (from 1) of the main window's texts; 0: left out.
    int title_y = 2;
    int notice_y = 3;
    int contact_x = 17;
    int users_y = 21;
    int report_y = 22;
    int waiting_row = 24;  // screen row of the waiting line
};

ConsoleLayout console_layout(int columns, int rows);

// The window column (from 1) at which a text stands centred in an interior
// `width` columns wide: (width - length) / 2, the rule that has always put
// the title at column 21 of the 78 columns; 1 for a text that does not fit.
int centred_column(int width, std::size_t length);

// The window column (from 1) of the notice line, `length` columns long, in
// an interior `width` columns wide: column 22, where the notice has always
// stood on 78 columns; to the left of it as far as a narrower interior
// needs for the whole notice to show; 1 for a notice that does not fit.
int notice_column(int width, std::size_t length);

// Text cut into lines of at most `width` columns, at most `max_lines` of
// them: broken at blanks (the blanks at a break left out), a word longer
// than a line cut at the line's end.
std::vector<std::string> wrap_words(std::string_view text, int width, int max_lines);

// The waiting line of `length` cells on this layout.
WindowPlace waiting_place(const ConsoleLayout& layout, std::size_t length);

}  // namespace tally
