#pragma once

// The list window's text as rows of bytes, for the walk's lines: a line
// written here costs a copy of its bytes, where the window's cells (two
// bytes each) cost a store per cell and, in a log, a conversion of the row
// back to bytes when it leaves.
//
// The rows are the window's interior without its attribute, which is the
// same for every cell of a window's interior: the same ring from first_row,
// the same row extents, cursor and row_written, so that they pass to and
// from the cells by copying (rows_from_window, rows_to_window). Writing
// here acts as write_text and write_glyphs do in a window without wrap,
// byte for byte: a row that leaves with a line feed goes to the log as
// append_interior_row makes it, and what the rows hold afterwards is what
// the cells would hold. tests/console/list_rows_test.cpp holds the two
// side by side.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"

namespace tally {

struct ListRows {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bytes;  // height rows of width bytes, a ring from first_row
    std::vector<int> row_extent;      // as Window::row_extent
    int first_row = 0;
    int cursor_x = 1, cursor_y = 1;
    bool row_written = false;
    bool logged = false;  // rows leaving with a line feed go to the log
    bool log_utf8 = false;
    int beeps = 0;  // BELs written and not yet passed on to the screen
};

// The rows of a window without wrap, as its cells hold them.
void rows_from_window(ListRows& rows, const Window& window, bool log_utf8);

// The window's interior and cursor as the rows hold them; the window has
// the rows' size (nothing changed its size since rows_from_window).
void rows_to_window(const ListRows& rows, Window& window);

// write_text into the rows; rows leaving with a line feed are appended to
// log (one line each) when the rows are logged.
void rows_write_text(ListRows& rows, std::string_view text, std::string& log);

// write_glyphs into the rows.
void rows_write_glyphs(ListRows& rows, std::string_view text);

// rows_write_glyphs of the name field, then rows_write_text of text.
void rows_write_line(ListRows& rows, std::string_view name_field, std::string_view text, std::string& log);

}  // namespace tally
