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
// byte for byte: a row that leaves with a line feed goes to the rows' log
// as append_interior_row makes it, and what the rows hold afterwards is
// what the cells would hold. tests/console/list_rows_test.cpp holds the two
// side by side.
//
// The walk's usual line (rows_write_usual_line in usual_line.h: a
// printable name field and message on a fresh row) is a few sixteen-byte
// loads and stores. Once the lines reach the bottom row, each is copied alone (into
// the log, or on a terminal into a slot of its own) and noted, and the
// rows move on for all of them at once when they are settled.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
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
    // The log lines of rows that left, not yet written out: the first
    // log_used bytes.
    std::vector<char> log;
    std::size_t log_used = 0;
    std::string glyphs;  // a row's glyphs on their way to the log
    // Usual lines written one after the other at the bottom row
    // (rows_write_usual_line) are copied alone, into the log or, where
    // there is none (a terminal), into line_slots: the rows, their cursor
    // and their ring stay as they were before the first of them, until
    // anything else looks at the rows or the log goes out (rows_settle),
    // which moves them on for all of them at once. The last kLogLines of
    // them are kept, the n-th at n % kLogLines: the list window's rows
    // (13 at most, whatever the terminal's size) are fewer.
    static constexpr std::size_t kLogLines = 64;
    struct LogLine {
        std::size_t at = 0;  // where its text is in the log
        int count = 0;       // the bytes of its text there (or in its slot)
        int extent = 0;      // its row's extent
    };
    std::array<LogLine, kLogLines> log_lines{};
    // Without a log, the n-th noted line's row as it would hold it, up to
    // its extent, at slot n % kLogLines: a usual line's name field and
    // body of 48 bytes at most each.
    static constexpr std::size_t kSlotBytes = 96;
    std::array<char, kLogLines * kSlotBytes> line_slots{};
    std::size_t unsettled = 0;  // the lines since the rows were settled
    int beeps = 0;  // BELs written and not yet passed on to the screen
};

// The rows of a window without wrap, as its cells hold them.
void rows_from_window(ListRows& rows, const Window& window, bool log_utf8);

// The window's interior and cursor as the rows hold them; the window has
// the rows' size (nothing changed its size since rows_from_window).
void rows_to_window(ListRows& rows, Window& window);

// The rows as the lines noted since they were last settled leave them
// (see ListRows::log_lines): before the log is written out, and before
// anything but rows_write_usual_line looks at them.
void rows_settle(ListRows& rows);

// write_text into the rows; rows leaving with a line feed go to the rows'
// log (one line each) when the rows are logged.
void rows_write_text(ListRows& rows, std::string_view text);

// write_glyphs into the rows.
void rows_write_glyphs(ListRows& rows, std::string_view text);

// rows_write_glyphs of the name field, then rows_write_text of text.
void rows_write_line(ListRows& rows, std::string_view name_field, std::string_view text);

// The log lines not yet written out (cleared by setting log_used to 0).
std::string_view rows_log(const ListRows& rows);

// Whether every byte of text is printable ASCII (0x20-0x7E).
bool rows_printable(std::string_view text);

// More than any row holds (a row's width is an int), and small enough
// that a name field's size added to it stays a size on 32-bit machines.
inline constexpr std::size_t kUnusualBody = static_cast<std::size_t>(std::numeric_limits<int>::max()) + 1;

// A text of the walk's lines (a rule's message, a bare line end) as
// rows_write_usual_line takes it: looked at once, so that the many lines
// that end with the same text do not look at it again.
struct LineText {
    std::string_view text;
    // Where the line is usual (printable ASCII, none or 16 to 48 bytes of
    // it, then CR LF): its bytes before the CR LF; kUnusualBody where it is
    // not, so that it fits no row.
    std::size_t body = kUnusualBody;
    std::size_t body_length = 0;  // usual: those without the blanks they end in
};

LineText line_text(std::string_view text);

// Room in the log for one more line; returns where it goes.
char* rows_log_room(ListRows& rows);

// A line feed on the rows' last row, for a row whose extent is more than
// 64 or less than 16.
void rows_scroll(ListRows& rows);

}  // namespace tally
