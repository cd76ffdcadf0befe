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
// stores. Once the lines reach the bottom row, each is copied alone (into
// the log, or on a terminal into a slot of its own) and noted, and the
// rows move on for all of them at once when they are settled.

#include <array>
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

// For rows_write_usual_line.
namespace rows_detail {

// Sixteen bytes as one value: g++ and clang++ work on them lane by lane
// (SSE2 on x86-64, plain code elsewhere). Through Unaligned16 they are
// read and written anywhere in memory, as char is.
using Bytes16 = signed char __attribute__((vector_size(16)));
using Unsigned16 = unsigned char __attribute__((vector_size(16)));
using Words16 = std::uint64_t __attribute__((vector_size(16)));
using Chars16 = char __attribute__((vector_size(16)));
struct [[gnu::packed, gnu::may_alias]] Unaligned16 {
    Bytes16 bytes;
};

[[gnu::always_inline]] inline Bytes16 load16(const char* sixteen) {
    return reinterpret_cast<const Unaligned16*>(sixteen)->bytes;
}

[[gnu::always_inline]] inline void store16(char* sixteen, Bytes16 bytes) {
    reinterpret_cast<Unaligned16*>(sixteen)->bytes = bytes;
}

// Lanes of printable ASCII (0x20-0x7E) set: moved up by 0x60, those bytes
// are the signed numbers up to -34.
[[gnu::always_inline]] inline Bytes16 printable_lanes(Bytes16 bytes) {
    return reinterpret_cast<Bytes16>(reinterpret_cast<Unsigned16>(bytes) + 0x60) < -33;
}

[[gnu::always_inline]] inline bool every_lane(Bytes16 lanes) {
#if defined(__SSE2__)
    // The lanes' top bits in one instruction.
    return __builtin_ia32_pmovmskb128(reinterpret_cast<Chars16>(lanes)) == 0xFFFF;
#else
    const auto words = reinterpret_cast<Words16>(lanes);
    return (words[0] & words[1]) == ~std::uint64_t{0};
#endif
}

// A piece of 16 to 48 bytes as three loads, the later ones overlapping
// the earlier ones where it is shorter, and where they lie in it.
struct Piece {
    Bytes16 head, middle, tail;
    std::size_t middle_at, tail_at;
};

[[gnu::always_inline]] inline std::size_t middle_at(std::size_t size) {
    return size - 16 < 16 ? size - 16 : 16;
}

[[gnu::always_inline]] inline Piece piece(const char* text, std::size_t size) {
    return {load16(text), load16(text + middle_at(size)), load16(text + size - 16), middle_at(size), size - 16};
}

[[gnu::always_inline]] inline bool printable(const Piece& piece) {
    return every_lane(printable_lanes(piece.head) & printable_lanes(piece.middle) & printable_lanes(piece.tail));
}

[[gnu::always_inline]] inline void put(char* out, const Piece& piece) {
    store16(out, piece.head);
    store16(out + piece.middle_at, piece.middle);
    store16(out + piece.tail_at, piece.tail);
}

}  // namespace rows_detail

// The text's length without the blanks (and NULs) it ends in.
std::size_t rows_text_length(std::string_view text);

// Whether every byte of text is printable ASCII (0x20-0x7E).
bool rows_printable(std::string_view text);

inline constexpr std::size_t kUnusualBody = std::size_t{1} << 40;  // more than any row holds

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
    rows_detail::Piece body_piece{};  // usual and not empty: the body as put writes it
};

[[gnu::always_inline]] inline LineText line_text(std::string_view text) {
    using namespace rows_detail;
    LineText line{text};
    const std::size_t size = text.size();
    if (size < 2 || text[size - 2] != '\r' || text[size - 1] != '\n') return line;
    const std::size_t body = size - 2;
    if (body != 0 && (body < 16 || body > 48 || !printable(piece(text.data(), body)))) return line;
    line.body = body;
    line.body_length = body != 0 && text[body - 1] != ' ' ? body : rows_text_length(text.substr(0, body));
    if (body != 0) line.body_piece = piece(text.data(), body);
    return line;
}

// Room in the log for one more line; returns where it goes.
char* rows_log_room(ListRows& rows);

// A line feed on the rows' last row, for a row whose extent is more than
// 64 or less than 16.
void rows_scroll(ListRows& rows);

// A line feed on the rows' last row: the ring moves on and the row that
// comes up at the bottom is blanked up to its extent, in four stores of
// sixteen blanks where it has 16 to 64 bytes.
[[gnu::always_inline]] inline void rows_scroll_up(ListRows& rows) {
    using namespace rows_detail;
    const int next = rows.first_row + 1 < rows.height ? rows.first_row + 1 : 0;
    const auto bottom = static_cast<std::size_t>(rows.first_row);  // the old top row comes up last
    int& extent = rows.row_extent[bottom];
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

// The length without the blanks it ends in of a text of 16 to 48 bytes of
// printable ASCII (no NULs): with SSE2, its bytes that are not blank as
// one mask, a bit a byte, whose highest bit is the last of them.
[[gnu::always_inline]] inline std::size_t rows_printable_length(std::string_view text) {
#if defined(__SSE2__)
    using namespace rows_detail;
    const Piece pieces = piece(text.data(), text.size());
    auto not_blank = [](Bytes16 bytes) -> std::uint64_t {
        const Bytes16 blanks = Bytes16{} + ' ';
        return static_cast<std::uint16_t>(~__builtin_ia32_pmovmskb128(reinterpret_cast<Chars16>(bytes == blanks)));
    };
    const std::uint64_t bits = not_blank(pieces.head) | not_blank(pieces.middle) << pieces.middle_at |
                               not_blank(pieces.tail) << pieces.tail_at;
    return bits == 0 ? 0 : 64 - static_cast<std::size_t>(__builtin_clzll(bits));
#else
    return rows_text_length(text);
#endif
}

// The line's text into the log, without the blanks it ends in (printable
// ASCII is its own log text); returns its count of bytes there. The
// name's pieces are loaded again here: held from where they were looked
// at, they would wait on the stack.
[[gnu::always_inline]] inline std::size_t rows_log_line(ListRows& rows, std::string_view name_field,
                                                        const LineText& text) {
    using namespace rows_detail;
    const std::size_t name = name_field.size();
    const std::size_t count = text.body_length != 0 ? name + text.body_length
                              : name != 0            ? rows_printable_length(name_field)
                                                     : 0;
    char* out =
        rows.log.size() - rows.log_used > name + text.body ? rows.log.data() + rows.log_used : rows_log_room(rows);
    if (name != 0) put(out, piece(name_field.data(), name));
    if (text.body != 0) put(out + name, text.body_piece);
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
    using namespace rows_detail;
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
        if (body != 0) put(out + name, text.body_piece);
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
    if (body != 0) put(row + name, text.body_piece);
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
