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
// The walk's usual line (rows_write_usual_line, inline below: a printable
// name field and message on a fresh row) is a few sixteen-byte loads and
// stores; in a log it is copied into the log alone, and its row only says
// where it is there until the rows are settled.

#include <cstdint>
#include <cstring>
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
    // A usual line in a log (rows_write_usual_line) is copied into the
    // log alone: its row's bytes stay blank and say where in the log its
    // text is, until anything else looks at the row or the log goes out
    // (rows_settle).
    struct InLog {
        std::size_t at = 0;
        std::size_t count = 0;  // 0: the row holds its own bytes
    };
    std::vector<InLog> in_log;  // per row of the ring
    int rows_in_log = 0;
    int beeps = 0;  // BELs written and not yet passed on to the screen
};

// The rows of a window without wrap, as its cells hold them.
void rows_from_window(ListRows& rows, const Window& window, bool log_utf8);

// The window's interior and cursor as the rows hold them; the window has
// the rows' size (nothing changed its size since rows_from_window).
void rows_to_window(ListRows& rows, Window& window);

// Every row's bytes its own again (see ListRows::in_log): before the log
// is written out, and before anything but rows_write_usual_line.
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

// For rows_write_usual_line.
namespace rows_detail {

// Sixteen bytes as one value: g++ and clang++ work on them lane by lane
// (SSE2 on x86-64, plain code elsewhere). Through Unaligned16 they are
// read and written anywhere in memory, as char is.
using Bytes16 = signed char __attribute__((vector_size(16)));
using Unsigned16 = unsigned char __attribute__((vector_size(16)));
using Words16 = std::uint64_t __attribute__((vector_size(16)));
struct [[gnu::packed, gnu::may_alias]] Unaligned16 {
    Bytes16 bytes;
};

[[gnu::always_inline]] inline Bytes16 load16(const char* sixteen) {
    return reinterpret_cast<const Unaligned16*>(sixteen)->bytes;
}

[[gnu::always_inline]] inline void store16(char* sixteen, Bytes16 bytes) {
    reinterpret_cast<Unaligned16*>(sixteen)->bytes = bytes;
}

// Lanes of the bytes outside printable ASCII (0x20-0x7E) set: moved up by
// 0x60, those bytes are the signed numbers from -33 on.
[[gnu::always_inline]] inline Bytes16 odd_lanes(Bytes16 bytes) {
    return reinterpret_cast<Bytes16>(reinterpret_cast<Unsigned16>(bytes) + 0x60) > -34;
}

[[gnu::always_inline]] inline bool no_lane(Bytes16 lanes) {
    const auto words = reinterpret_cast<Words16>(lanes);
    return (words[0] | words[1]) == 0;
}

// A piece of 16 to 48 bytes as three loads, the later ones overlapping
// the earlier ones where it is shorter.
struct Piece {
    Bytes16 head, middle, tail;
    std::size_t size;
};

[[gnu::always_inline]] inline std::size_t middle_at(std::size_t size) {
    return size - 16 < 16 ? size - 16 : 16;
}

[[gnu::always_inline]] inline Piece piece(const char* text, std::size_t size) {
    return {load16(text), load16(text + middle_at(size)), load16(text + size - 16), size};
}

[[gnu::always_inline]] inline Bytes16 odd_lanes(const Piece& piece) {
    return odd_lanes(piece.head) | odd_lanes(piece.middle) | odd_lanes(piece.tail);
}

[[gnu::always_inline]] inline void put(char* out, const Piece& piece) {
    store16(out, piece.head);
    store16(out + middle_at(piece.size), piece.middle);
    store16(out + piece.size - 16, piece.tail);
}

}  // namespace rows_detail

// The text's length without the blanks (and NULs) it ends in.
std::size_t rows_text_length(std::string_view text);

// Whether every byte of text is printable ASCII (0x20-0x7E).
bool rows_printable(std::string_view text);

// A text of the walk's lines (a rule's message, a bare line end) as
// rows_write_usual_line takes it: looked at once, so that the many lines
// that end with the same text do not look at it again.
struct LineText {
    std::string_view text;
    bool usual = false;           // printable ASCII, none or 16 to 48 bytes of it, then CR LF
    std::size_t body = 0;         // usual: the bytes before the CR LF
    std::size_t body_length = 0;  // usual: those without the blanks they end in
};

[[gnu::always_inline]] inline LineText line_text(std::string_view text) {
    using namespace rows_detail;
    LineText line{text};
    const std::size_t size = text.size();
    if (size < 2 || text[size - 2] != '\r' || text[size - 1] != '\n') return line;
    const std::size_t body = size - 2;
    if (body != 0 && (body < 16 || body > 48 || !no_lane(odd_lanes(piece(text.data(), body))))) return line;
    line.usual = true;
    line.body = body;
    line.body_length = body != 0 && text[body - 1] != ' ' ? body : rows_text_length(text.substr(0, body));
    return line;
}

// Room in the log for one more line; returns where it goes.
char* rows_log_room(ListRows& rows);

// A line feed on the rows' last row, for a row whose extent is more than
// 64 or less than 16.
void rows_scroll(ListRows& rows);

// A line feed on the rows' last row: the ring moves on and the row that
// comes up at the bottom is blanked up to its extent, in four stores of
// sixteen blanks where it has 16 to 64 bytes; a row whose text is in the
// log is blank already.
[[gnu::always_inline]] inline void rows_scroll_up(ListRows& rows) {
    using namespace rows_detail;
    const int next = rows.first_row + 1 < rows.height ? rows.first_row + 1 : 0;
    const auto bottom = static_cast<std::size_t>(rows.first_row);  // the old top row comes up last
    int& extent = rows.row_extent[bottom];
    ListRows::InLog& in_log = rows.in_log[bottom];
    if (in_log.count != 0) {
        in_log.count = 0;
        --rows.rows_in_log;
        extent = 0;
        rows.first_row = next;
        return;
    }
    const auto used = static_cast<std::size_t>(extent < rows.width ? extent : rows.width);
    if (used < 16 || used > 64) {
        rows_scroll(rows);
        return;
    }
    char* row = reinterpret_cast<char*>(rows.bytes.data()) + static_cast<std::size_t>(bottom) * static_cast<std::size_t>(rows.width);
    Bytes16 blanks = {};
    blanks += ' ';
    store16(row, blanks);
    store16(row + (used - 16 < 16 ? used - 16 : 16), blanks);
    store16(row + (used - 16 < 32 ? used - 16 : 32), blanks);
    store16(row + used - 16, blanks);
    extent = 0;
    rows.first_row = next;
}

// The walk's usual line, written at once where it is one: a name field and
// a message of printable ASCII, each empty or of 16 to 48 bytes, the text
// ending with CR LF (text.usual), at the start of the row the last line
// feed left blank (and fitting it). Then it does what rows_write_line does
// and returns true; otherwise it writes nothing and returns false.
[[gnu::always_inline]] inline bool rows_write_usual_line(ListRows& rows, std::string_view name_field,
                                                    const LineText& text) {
    using namespace rows_detail;
    const std::size_t name = name_field.size();
    const std::size_t body = text.body;
    if (!text.usual || (name != 0 && (name < 16 || name > 48))) return false;
    if (rows.cursor_x != 1 || rows.width < 1 || rows.cursor_y < 1 || rows.cursor_y > rows.height ||
        name + body > static_cast<std::size_t>(rows.width))
        return false;
    int at = rows.first_row + rows.cursor_y - 1;
    if (at >= rows.height) at -= rows.height;
    const auto ring = static_cast<std::size_t>(at);
    int& extent = rows.row_extent[ring];
    if (extent != 0) return false;
    Piece name_piece{}, body_piece{};
    if (name != 0) {
        name_piece = piece(name_field.data(), name);
        if (!no_lane(odd_lanes(name_piece))) return false;
    }
    if (body != 0) body_piece = piece(text.text.data(), body);

    const std::size_t total = name + body;
    extent = static_cast<int>(total);
    if (rows.logged) {
        // Printable ASCII is its own log text, without the blanks it ends
        // in; the row keeps where it is.
        const std::size_t count = text.body_length != 0 ? name + text.body_length : rows_text_length(name_field);
        char* out = rows.log.size() - rows.log_used > total ? rows.log.data() + rows.log_used : rows_log_room(rows);
        if (name != 0) put(out, name_piece);
        if (body != 0) put(out + name, body_piece);
        out[count] = '\n';
        if (count != 0) {
            rows.in_log[ring] = {rows.log_used, count};
            ++rows.rows_in_log;
        }
        rows.log_used += count + 1;
    } else {
        char* row = reinterpret_cast<char*>(rows.bytes.data()) + ring * static_cast<std::size_t>(rows.width);
        if (name != 0) put(row, name_piece);
        if (body != 0) put(row + name, body_piece);
    }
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
