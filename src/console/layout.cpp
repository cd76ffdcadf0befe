/*
 * Turns a terminal size into window rectangles and text positions by plain arithmetic, with no
 * state kept between calls. console_layout cuts the main window to the terminal first, then
 * derives the contact lines and the list window from it. waiting_place needs that finished layout,
 * while the column helpers and wrap_words work from a width alone.
 */
#include "console/layout.h"

#include <algorithm>

#include "console/screen.h"

namespace tally {

namespace {

// The main window at most, as drawn for 80 x 25 (its bottom edge on row
// 25 of a taller screen).
constexpr int kMainColumns = kScreenColumns;
constexpr int kMainRows = 26;
// The list window as drawn for 80 x 25.
constexpr int kListLeft = 6, kListTop = 5, kListRight = 74, kListBottom = 19;
constexpr int kListRightMargin = 5;  // from the main window's right edge
constexpr int kListGapAboveUsers = 2;
// The error window.
constexpr int kErrorLeft = 6, kErrorTop = 5, kErrorRight = 54, kErrorBottom = 18;
constexpr int kUsersLineY = 21;

// A framed window has an interior when it is at least 3 x 3.
bool has_interior(const WindowPlace& place) {
    // The edges are inclusive, so a difference of 2 means three cells: two of frame and one
    // inside.
    return place.right - place.left >= 2 && place.bottom - place.top >= 2;
}

}  // namespace

int centred_column(int width, std::size_t length) {
    if (length >= static_cast<std::size_t>(width)) return 1;
    return std::max(1, (width - static_cast<int>(length)) / 2);
}

int notice_column(int width, std::size_t length) {
    constexpr int kNoticeX = 22;
    // Without the clamp a negative width would turn into a huge unsigned number and no text would
    // count as too long.
    if (length >= static_cast<std::size_t>(std::max(width, 0))) return 1;
    // On 78 columns a notice of 60 starts at 78 - 60 + 1 = 19 and ends on column 78; up to 57 it
    // stays at 22.
    return std::min(kNoticeX, width - static_cast<int>(length) + 1);
}

std::vector<std::string> wrap_words(std::string_view text, int width, int max_lines) {
    std::vector<std::string> lines;
    if (width <= 0) return lines;
    const auto room = static_cast<std::size_t>(width);
    std::size_t at = 0;
    while (static_cast<int>(lines.size()) < max_lines) {
        while (at < text.size() && text[at] == ' ') ++at;
        if (at >= text.size()) break;
        std::size_t end = 0, next = 0;
        if (text.size() - at <= room) {
            end = next = text.size();
        } else {
            // The search includes the position just past the line, so words that fill it exactly
            // stay whole: "ab cd ef" at width 5 breaks at index 5 into "ab cd" and "ef".
            const std::size_t blank = text.rfind(' ', at + room);
            if (blank == std::string_view::npos || blank <= at) {
                end = next = at + room;  // a word longer than a line
            } else {
                end = blank;
                next = blank + 1;
            }
        }
        while (end > at && text[end - 1] == ' ') --end;
        lines.emplace_back(text.substr(at, end - at));
        at = next;
    }
    return lines;
}

ConsoleLayout console_layout(int columns, int rows) {
    columns = std::max(1, columns);
    rows = std::max(1, rows);
    ConsoleLayout layout;
    const int main_columns = std::min(columns, kMainColumns);
    const int main_rows = std::min(rows, kMainRows);
    layout.main = {0, 0, main_columns - 1, main_rows - 1, true};
    const int interior_rows = main_rows - 2;

    // With 25 rows this is min(21, 22) = 21; with 20 rows it is 17. On one or two rows it falls
    // below 1, which the branch below resets to 0.
    layout.users_y = std::min(kUsersLineY, interior_rows - 1);
    layout.report_y = layout.users_y + 1;
    // Interior rows count from the main window's first row inside the
    // frame: screen row y.
    layout.list = {kListLeft, kListTop, std::min(kListRight, layout.main.right - kListRightMargin),
                   std::min(kListBottom, layout.users_y - kListGapAboveUsers), true};
    if (!has_interior(layout.list)) {
        layout.users_y = 0;
        layout.report_y = 0;
        // With 11 rows the first try ends the list at row 6, too short from row 5; this moves its
        // bottom to row 9.
        layout.list.bottom = std::min(kListBottom, interior_rows);
    }
    layout.list.shown = has_interior(layout.list);

    layout.error = {kErrorLeft, kErrorTop, std::min(kErrorRight, columns - 1), std::min(kErrorBottom, rows - 1),
                    true};
    // One cell is enough here, unlike the list window, which needs an interior.
    layout.error.shown = layout.error.right >= layout.error.left && layout.error.bottom >= layout.error.top;
    layout.waiting_row = rows - 1;
    return layout;
}

WindowPlace waiting_place(const ConsoleLayout& layout, std::size_t length) {
    const int interior = layout.main.right - layout.main.left - 1;
    WindowPlace place;
    place.top = place.bottom = layout.waiting_row;
    // Columns count from 1 inside the frame, so adding the frame's own column gives the screen
    // column: 20 cells in 78 take columns 29 to 48.
    place.left = layout.main.left + centred_column(interior, length);
    place.right = place.left + std::min(static_cast<int>(length), interior) - 1;
    place.shown = interior > 0 && length > 0;
    return place;
}

}  // namespace tally
