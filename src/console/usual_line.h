#pragma once

// The walk's usual line into the list window's rows (see list_rows.h),
// inline for console.cpp alone: each is a few sixteen-byte loads and
// stores (os/fast_bytes.h), where the general writes of list_rows.cpp
// look at every byte. Private to the console room: no public header
// includes this one. always_inline throughout: the usual line is then
// one function of the console's, without calls (3% of LOCAL, 5% on a
// terminal, at 1,000,000 callers).

#include <cstddef>
#include <string_view>

#include "console/list_rows.h"
#include "console/list_text.h"
#include "os/fast_bytes.h"

namespace tally {

// A line feed on the rows' last row: the ring moves on and the row that
// comes up at the bottom is blanked up to its extent, in four stores of
// sixteen blanks where it has 16 to 64 bytes.
[[gnu::always_inline]] inline void rows_scroll_up(ListRows& rows) {
    using namespace fast_bytes;
    const int next = rows.first_row + 1 < rows.height ? rows.first_row + 1 : 0;
    const auto bottom = static_cast<std::size_t>(rows.first_row);  // the old top row comes up last
    int& extent = rows.row_extent[bottom];
    const auto used = static_cast<std::size_t>(extent < rows.width ? extent : rows.width);
    if (used < 16 || used > 64) {
        rows_scroll(rows);
        return;
    }
    char* row = reinterpret_cast<char*>(rows.bytes.data()) + static_cast<std::size_t>(bottom) * static_cast<std::size_t>(rows.width);
    blank_16_to_64(row, used);
    extent = 0;
    rows.first_row = next;
}

// Whether the rows' cursor stands at the start of their bottom row, and
// the row is blank: where usual lines are written one after the other,
// each leaving it blank again (and noted, where there are no more rows
// than noted lines are kept).
[[gnu::always_inline]] inline bool rows_at_blank_bottom(const ListRows& rows) {
    if (rows.cursor_x != 1 || rows.cursor_y != rows.height || rows.height < 1 ||
        static_cast<std::size_t>(rows.height) > ListRows::kLogLines)
        return false;
    const int bottom = rows.first_row + rows.height - 1;
    return rows.row_extent[static_cast<std::size_t>(bottom >= rows.height ? bottom - rows.height : bottom)] == 0;
}

// Whether the line is one rows_write_usual_line writes at once, as far as
// its own bytes and the rows' width (never below 0) tell: it fits a row,
// and a row there is.
[[gnu::always_inline]] inline bool rows_usual_size(const ListRows& rows, std::size_t name, const LineText& text) {
    const std::size_t room = name + text.body;
    return (name == 0 || (name >= 16 && name <= 48)) && (room > 1 ? room : 1) <= static_cast<std::size_t>(rows.width);
}

// The line's text into the log, without the blanks it ends in (printable
// ASCII is its own log text); returns its count of bytes there. The
// pieces are loaded again here: held from where they were looked at, they
// would wait on the stack.
[[gnu::always_inline]] inline std::size_t rows_log_line(ListRows& rows, std::string_view name_field,
                                                        const LineText& text) {
    using namespace fast_bytes;
    const std::size_t name = name_field.size();
    const std::size_t count = text.body_length != 0 ? name + text.body_length
                              : name != 0            ? printable_length(name_field.data(), name)
                                                     : 0;
    char* out =
        rows.log.size() - rows.log_used > name + text.body ? rows.log.data() + rows.log_used : rows_log_room(rows);
    if (name != 0) put(out, piece(name_field.data(), name));
    if (text.body != 0) put(out + name, piece(text.text.data(), text.body));
    out[count] = '\n';
    return count;
}

// The walk's usual line, written at once where it is one: a name field and
// a message of printable ASCII, each empty or of 16 to 48 bytes, the text
// ending with CR LF (see LineText), at the start of the row the last line
// feed left blank (and fitting it). Then it does what rows_write_line does
// and returns true; otherwise it writes nothing and returns false.
//
// At the bottom row the line goes alone to the log (or, without a log, to
// its slot) and is noted, and the rows are settled later (see
// ListRows::log_lines): after the first such line, each of the others
// costs its copy and its note.
[[gnu::always_inline]] inline bool rows_write_usual_line(ListRows& rows, std::string_view name_field,
                                                    const LineText& text) {
    using namespace fast_bytes;
    const std::size_t name = name_field.size();
    const std::size_t body = text.body;
    if (!rows_usual_size(rows, name, text)) return false;
    const bool noted = rows.unsettled != 0 || rows_at_blank_bottom(rows);
    std::size_t ring = 0;
    if (!noted) {
        if (rows.cursor_x != 1 || rows.cursor_y < 1 || rows.cursor_y > rows.height) return false;
        const int at = rows.first_row + rows.cursor_y - 1;
        ring = static_cast<std::size_t>(at >= rows.height ? at - rows.height : at);
        if (rows.row_extent[ring] != 0) return false;
    }
    if (name != 0 && !printable(piece(name_field.data(), name))) return false;

    if (noted && !rows.logged) {
        // The row's bytes up to its extent: its blanks too, as a copy of
        // them onto the blank row costs less than measuring them.
        const std::size_t slot = rows.unsettled++ % ListRows::kLogLines;
        char* out = rows.line_slots.data() + slot * ListRows::kSlotBytes;
        if (name != 0) put(out, piece(name_field.data(), name));
        if (body != 0) put(out + name, piece(text.text.data(), text.body));
        const int extent = static_cast<int>(name + body);
        rows.log_lines[slot] = {0, extent, extent};
        return true;
    }
    if (noted) {
        const std::size_t count = rows_log_line(rows, name_field, text);
        rows.log_lines[rows.unsettled++ % ListRows::kLogLines] = {rows.log_used, static_cast<int>(count),
                                                                 static_cast<int>(name + body)};
        rows.log_used += count + 1;
        return true;
    }
    if (rows.logged) rows.log_used += rows_log_line(rows, name_field, text) + 1;
    char* row = reinterpret_cast<char*>(rows.bytes.data()) + ring * static_cast<std::size_t>(rows.width);
    if (name != 0) put(row, piece(name_field.data(), name));
    if (body != 0) put(row + name, piece(text.text.data(), text.body));
    rows.row_extent[ring] = static_cast<int>(name + body);
    rows.row_written = false;
    rows.cursor_x = 1;
    if (rows.cursor_y < rows.height) {
        ++rows.cursor_y;
    } else {
        rows_scroll_up(rows);
    }
    return true;
}

}  // namespace tally

namespace tally {

inline bool ListText::write_usual_line(std::string_view name_field, const LineText& text) {
    if (!in_rows_ || !rows_write_usual_line(rows_, name_field, text)) return false;
    cells_behind_ = true;
    return true;
}

}  // namespace tally
