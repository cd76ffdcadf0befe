/*
 * Draws a frame as the bytes that bring the terminal from the cells it was last sent to the newly
 * composed ones. render_frame composes, hides the cursor if need be, clears, sends the changed
 * cells and places the cursor, in that order. The steps share the Renderer, which mirrors the
 * terminal's cells, attribute in force, and cursor place and visibility. Output that alters one of
 * these needs the matching update there, or later frames leave out bytes the terminal needs.
 */
#include "console/render.h"

#include <algorithm>
#include <charconv>

#include "console/cp437.h"

namespace tally {

namespace {

void append_number(std::string& out, int value) {
    // Room for the longest 32-bit int, -2147483648 with its 11 characters, so to_chars does not
    // run out of space.
    char digits[12];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

int ansi_colour(std::uint8_t pc_colour) {
    // Bits 0 and 2 change places and bit 1 stays: 1 becomes 4, and 6 (binary 110) becomes 3 (011).
    return ((pc_colour & 1) << 2) | (pc_colour & 2) | ((pc_colour & 4) >> 2);
}

// Unchanged cells between two changes that are sent again instead of
// moving the cursor over them (a cursor move takes at least 6 bytes).
constexpr int kShortGap = 4;

// A blank in any other attribute does not count, since its background may be visible.
bool is_blank(const Cell& cell) {
    return (cell.ch == ' ' || cell.ch == 0) && cell.attr == kBaseAttribute;
}

}  // namespace

namespace vt {
void move_to(std::string& out, int column, int row) {
    out += "\x1b[";
    // The sequence takes the row first and counts from 1: column 4, row 2 gives ESC[3;5H.
    append_number(out, row + 1);
    out.push_back(';');
    append_number(out, column + 1);
    out.push_back('H');
}
}  // namespace vt

int ansi_foreground(std::uint8_t pc_colour) {
    return ((pc_colour & 8) != 0 ? 90 : 30) + ansi_colour(pc_colour);
}

int ansi_background(std::uint8_t pc_colour) {
    return ((pc_colour & 8) != 0 ? 100 : 40) + ansi_colour(pc_colour);
}

void append_attribute(std::string& out, std::uint8_t attr, bool colour) {
    if (!colour || attr == kBaseAttribute) {
        out += vt::kResetAttributes;
        return;
    }
    // Both colours are sent each time, so nothing of the attribute before remains. Attribute 0x1F
    // gives foreground 97 (90 + 7) and background 44 (40 + 4).
    out += "\x1b[";
    append_number(out, ansi_foreground(attr & 0x0F));
    out.push_back(';');
    append_number(out, ansi_background(static_cast<std::uint8_t>(attr >> 4)));
    out.push_back('m');
}

void invalidate_terminal(Renderer& r, int columns, int rows) {
    r.columns = columns > 0 ? columns : kScreenColumns;
    r.rows = rows > 0 ? rows : kDefaultScreenRows;
    // This flag is enough to forget the rest: clear_when_blank then resets the attribute, the
    // shown cells and the cursor column.
    r.shown_valid = false;
}

namespace {

std::size_t cell_index(const Screen& screen, int column, int row) {
    // The stride is the screen's width, as compose lays the cells out, even where the terminal is
    // narrower.
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(screen.columns) + static_cast<std::size_t>(column);
}

// A blank screen (set-up, tear-down) is one clear, not 2000 spaces; so is
// a terminal whose cells are not known.
void clear_when_blank(Renderer& r, const Screen& screen, int visible_rows, int visible_columns, std::string& out) {
    bool all_blank = true;
    for (int row = 0; row < visible_rows && all_blank; ++row) {
        for (int column = 0; column < visible_columns; ++column) {
            if (!is_blank(r.composed[cell_index(screen, column, row)])) {
                all_blank = false;
                break;
            }
        }
    }
    // Without this test a screen that stays blank would be cleared again on every frame.
    bool shown_blank = r.shown_valid && r.shown.size() == r.composed.size() &&
                       std::all_of(r.shown.begin(), r.shown.end(), is_blank);
    if (!r.shown_valid || r.shown.size() != r.composed.size() || (all_blank && !shown_blank)) {
        // The reset comes first because many terminals erase with the background colour in force.
        out += vt::kResetAttributes;
        out += vt::kClearScreen;
        r.attr_in_force = kBaseAttribute;
        r.shown.assign(r.composed.size(), Cell{});
        r.shown_valid = true;
        // Erasing does not move the cursor; the unknown column makes the next cell sent start with
        // a move.
        r.cursor_column = -1;
    }
}

// Every cell that differs from what the terminal shows, sent.
void send_changed_cells(Renderer& r, const Screen& screen, int visible_rows, int visible_columns, std::string& out) {
    auto at = [&screen](int column, int row) { return cell_index(screen, column, row); };
    for (int row = 0; row < visible_rows; ++row) {
        for (int column = 0; column < visible_columns; ++column) {
            const Cell& want = r.composed[at(column, row)];
            Cell& have = r.shown[at(column, row)];
            if (want == have) continue;
            if (r.cursor_row == row && r.cursor_column >= 0 && r.cursor_column < column &&
                column - r.cursor_column <= kShortGap) {
                // A short run of unchanged cells costs less sent again than
                // a cursor move, when it needs no change of colour.
                bool same_attr = true;
                // The cells passed over equal the composed ones, so sending them again changes
                // nothing on the terminal. With the cursor at column 10 and the next change at 13,
                // columns 10 to 12 are sent again.
                for (int c = r.cursor_column; c < column; ++c) same_attr = same_attr && r.shown[at(c, row)].attr == r.attr_in_force;
                if (same_attr) {
                    for (int c = r.cursor_column; c < column; ++c) append_glyph(out, r.shown[at(c, row)].ch, r.utf8);
                    // The cursor now stands at the changed cell, so the move below is left out.
                    r.cursor_column = column;
                }
            }
            if (r.cursor_column != column || r.cursor_row != row) vt::move_to(out, column, row);
            if (r.attr_in_force != want.attr) {
                append_attribute(out, want.attr, r.colour);
                r.attr_in_force = want.attr;
            }
            append_glyph(out, want.ch, r.utf8);
            have = want;
            // After the terminal's last column the cursor waits to wrap:
            // its position is not known until the next move.
            r.cursor_column = column + 1 < r.columns ? column + 1 : -1;
            r.cursor_row = row;
        }
    }
}

// The text cursor where the screen has it, shown.
void show_cursor_at(Renderer& r, int cursor_column, int cursor_row, std::string& out) {
    // With the cursor shown, the frame ends in the default colours, so the next one starts from a
    // known attribute.
    if (r.attr_in_force != kBaseAttribute) {
        out += vt::kResetAttributes;
        r.attr_in_force = kBaseAttribute;
    }
    if (r.cursor_column != cursor_column || r.cursor_row != cursor_row) {
        if (cursor_column == 0 && cursor_row == 0) {
            out += vt::kCursorHome;
        } else {
            vt::move_to(out, cursor_column, cursor_row);
        }
        r.cursor_column = cursor_column;
        r.cursor_row = cursor_row;
    }
    // Unknown (-1) counts as not shown, so the first frame with a cursor sends the sequence.
    if (r.cursor_visible != 1) {
        out += vt::kShowCursor;
        r.cursor_visible = 1;
    }
}

}  // namespace

void render_frame(Renderer& r, const Screen& screen, std::string& out) {
    compose(screen, r.composed);
    if (!r.colour) {
        // Flattened before anything is compared, so that without colour a cell whose attribute
        // alone changed is not sent again.
        for (Cell& cell : r.composed) cell.attr = kBaseAttribute;
    }
    const int visible_rows = std::min(screen.rows, r.rows);
    const int visible_columns = std::min(screen.columns, r.columns);

    int cursor_column = 0, cursor_row = 0;
    // A cursor in the part of the screen that the terminal cuts off is treated as hidden.
    bool cursor_shown = text_cursor(screen, cursor_column, cursor_row) && cursor_column < visible_columns &&
                        cursor_row < visible_rows;
    // Hidden before the cells are sent, so that it is not seen running along with them; showing it
    // waits until after the last cell.
    if (!cursor_shown && r.cursor_visible != 0) {
        out += vt::kHideCursor;
        r.cursor_visible = 0;
    }
    clear_when_blank(r, screen, visible_rows, visible_columns, out);
    send_changed_cells(r, screen, visible_rows, visible_columns, out);
    if (cursor_shown) show_cursor_at(r, cursor_column, cursor_row, out);
}

}  // namespace tally
