/*
 * Ties consoles to strings, a clock and a terminal size that the test holds, and turns what they
 * draw into text to compare. A console is built from options pointing into its CapturedConsole, so
 * output lands in those strings and a resize is a flag the console picks up at its next flush. The
 * screen can then be read in two ways: by composing the Screen's windows directly, or by feeding
 * the captured bytes to VtTerminal. The second replays them onto its own grid, and records a
 * violation and carries on where a byte is out of place.
 */
#include "console_fixture.h"

#include <cstdarg>
#include <cstdio>

#include "console/cp437.h"

namespace tally {

Cell interior_cell(const Window& window, int x, int y) {
    // Position (1, 1) is the cell at inner_left, inner_top, hence the - 1 on both axes.
    return window_cell(window, window.inner_left + x - 1, window.inner_top + y - 1);
}

std::string interior_row_text(const Window& window, int y, bool utf8) {
    std::string text;
    append_interior_row(text, window, y, utf8);
    return text;
}

void window_print(Console& console, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so a second pass for long text needs its own copy; each
    // return path must end that copy.
    va_copy(again, args);
    char small[256];
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    // A negative length is a formatting failure: nothing is written to the window.
    if (length < 0) {
        va_end(again);
        return;
    }
    const auto size = static_cast<std::size_t>(length);
    // vsnprintf returns the length without the closing NUL, so 255 characters still fit in the
    // buffer while 256 would be cut and take the second pass.
    if (size < sizeof small) {
        va_end(again);
        window_write(console, std::string_view(small, size));
        return;
    }
    // The extra byte holds the NUL that vsnprintf writes; the view passed on below leaves it out.
    std::string text(size + 1, '\0');
    std::vsnprintf(text.data(), size + 1, format, again);
    va_end(again);
    window_write(console, std::string_view(text.data(), size));
}

}  // namespace tally

namespace tally::test {

ConsoleOptions captured_options(CapturedConsole& c, ConsoleChoice choice, int columns, int rows, int key_fd) {
    ConsoleOptions options;
    options.key_fd = key_fd;
    options.choice = choice;
    // These raw pointers aim at strings held through unique_ptr, so they stay valid when the
    // CapturedConsole itself is moved, but not once it is destroyed.
    options.out.text = c.out.get();
    options.err.text = c.err.get();
    options.columns = columns;
    options.rows = rows;
    std::shared_ptr<long long> now = c.now;
    // The lambda holds a share of the clock value, so a test that changes *c.now changes what the
    // console reads next.
    options.clock = [now] { return *now; };
    options.terminal_resized = resizes_of(c.terminal);
    return options;
}

std::function<bool(int&, int&)> resizes_of(const std::shared_ptr<ResizableTerminal>& terminal) {
    return [terminal](int& columns, int& rows) {
        if (!terminal->changed) return false;
        // Each resize is reported once: taking it clears the flag, and until the next one the
        // callback returns false and leaves both arguments alone.
        terminal->changed = false;
        columns = terminal->columns;
        rows = terminal->rows;
        return true;
    };
}

void console_resized(Console& console, ResizableTerminal& terminal, int columns, int rows) {
    // The true sets changed, which the callback from resizes_of looks for; terminal must therefore
    // be the object this console's callback reads.
    terminal = {columns, rows, true};
    flush_screen(console);
}

void console_resized(CapturedConsole& c, int columns, int rows) {
    console_resized(c.console, *c.terminal, columns, rows);
}

namespace {

void trim(std::string& text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
}

}  // namespace

CapturedConsole plain_console(bool utf8) {
    CapturedConsole c;
    // The utf8 flag is passed twice, for standard output and for standard error.
    c.console = make_console(captured_options(c, ConsoleChoice{false, false, utf8, false, utf8}, 80, 25));
    return c;
}

CapturedConsole terminal_console(int columns, int rows, bool colour, bool utf8, bool alternate) {
    CapturedConsole c;
    c.console = make_console(captured_options(c, ConsoleChoice{true, colour, utf8, alternate, utf8}, columns, rows));
    return c;
}

std::vector<std::string> screen_text(const Screen& screen) {
    std::vector<Cell> cells;
    compose(screen, cells);
    std::vector<std::string> rows;
    for (int row = 0; row < screen.rows; ++row) {
        std::string line;
        for (int column = 0; column < screen.columns; ++column) {
            // Cells lie row after row: on 80 columns, row 2, column 5 is cell 165.
            append_glyph(line, cells[static_cast<std::size_t>(row * screen.columns + column)].ch, true);
        }
        trim(line);
        rows.push_back(line);
    }
    return rows;
}

std::vector<std::string> screen_attributes(const Screen& screen) {
    std::vector<Cell> cells;
    compose(screen, cells);
    std::vector<std::string> rows;
    for (int row = 0; row < screen.rows; ++row) {
        std::string line;
        for (int column = 0; column < screen.columns; ++column) {
            switch (cells[static_cast<std::size_t>(row * screen.columns + column)].attr) {
                case 0x01: line.push_back('B'); break;
                case 0x0F: line.push_back('W'); break;
                case 0x04: line.push_back('R'); break;
                case 0x0A: line.push_back('G'); break;
                case 0x07: line.push_back('.'); break;
                default: line.push_back('?'); break;
            }
        }
        // Not trimmed, unlike the text rows, so a letter's index is its column.
        rows.push_back(line);
    }
    return rows;
}

std::vector<std::string> interior_rows(const Window& window, int rows) {
    std::vector<std::string> result;
    for (int y = 1; y <= rows; ++y) result.push_back(interior_row_text(window, y, true));
    return result;
}

// Encodes up to three bytes, so cp must not exceed U+FFFF. For example U+00E9 gives C3 A9, and
// U+2500 gives E2 94 80.
std::string utf8_of(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return out;
}

VtTerminal::VtTerminal(int columns_, int rows_)
    : columns(columns_), rows(rows_), cells(static_cast<std::size_t>(columns_ * rows_)) {}

const VtTerminal::Cell& VtTerminal::at(int column, int row) const {
    return cells[static_cast<std::size_t>(row * columns + column)];
}

std::vector<std::string> VtTerminal::text() const {
    std::vector<std::string> result;
    for (int row = 0; row < rows; ++row) {
        std::string line;
        for (int column = 0; column < columns; ++column) line += at(column, row).glyph;
        trim(line);
        result.push_back(line);
    }
    return result;
}

// Cursor, colours and pending wrap carry over between calls, but a half-read sequence or character
// does not: one split across two calls is reported as a violation, so pass whole sequences.
void VtTerminal::feed(std::string_view bytes) {
    std::size_t i = 0;
    auto violation = [this](const std::string& what) { violations.push_back(what); };
    while (i < bytes.size()) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == 0x1B) {
            if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
                violation("ESC not followed by [");
                ++i;
                continue;
            }
            std::size_t j = i + 2;
            bool private_mode = j < bytes.size() && bytes[j] == '?';
            if (private_mode) ++j;
            std::vector<int> params;
            // -1 means no digit seen yet: ";5" gives {0, 5}, while "5;" gives just {5}.
            int value = -1;
            while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) {
                if (bytes[j] == ';') {
                    params.push_back(value < 0 ? 0 : value);
                    value = -1;
                } else {
                    value = (value < 0 ? 0 : value) * 10 + (bytes[j] - '0');
                }
                ++j;
            }
            if (value >= 0) params.push_back(value);
            if (j >= bytes.size()) {
                violation("unfinished CSI");
                break;
            }
            char final = bytes[j];
            i = j + 1;
            // Any completed sequence, a colour change included, cancels a wrap still pending from
            // the last column.
            pending_wrap = false;
            if (private_mode) {
                if (final == 'l' && params == std::vector<int>{25}) {
                    cursor_visible = false;
                } else if (final == 'h' && params == std::vector<int>{25}) {
                    cursor_visible = true;
                } else if (final == 'h' && params == std::vector<int>{1049}) {
                    if (alternate) violation("entered the alternate screen twice");
                    alternate = true;
                    kept_cells = cells;
                    kept_column = cursor_column;
                    kept_row = cursor_row;
                    // Blanked cells take the colours in force, not the defaults, here and in the
                    // clear below.
                    for (Cell& cell : cells) cell = Cell{" ", fg, bg};
                } else if (final == 'l' && params == std::vector<int>{1049}) {
                    if (!alternate) violation("left the alternate screen without entering it");
                    alternate = false;
                    cells = kept_cells;
                    cursor_column = kept_column;
                    cursor_row = kept_row;
                } else {
                    violation(std::string("private mode ") + final);
                }
            } else if (final == 'H') {
                // Row comes first, and a missing or zero parameter means 1: "3;7" puts the
                // zero-based cursor at row 2, column 6.
                int row = params.size() > 0 && params[0] > 0 ? params[0] : 1;
                int column = params.size() > 1 && params[1] > 0 ? params[1] : 1;
                if (row > rows || column > columns) violation("cursor moved off the terminal");
                // Clamped even after a violation, so later glyphs still index inside the grid.
                cursor_row = std::min(row, rows) - 1;
                cursor_column = std::min(column, columns) - 1;
            } else if (final == 'J' && params == std::vector<int>{2}) {
                for (Cell& cell : cells) cell = Cell{" ", fg, bg};
                ++clears;
            } else if (final == 'm') {
                // SGR without parameters is a reset, the same as 0.
                if (params.empty()) params.push_back(0);
                for (int p : params) {
                    if (p == 0) {
                        fg = bg = -1;
                    } else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) {
                        fg = p;
                    } else if ((p >= 40 && p <= 47) || (p >= 100 && p <= 107)) {
                        bg = p;
                    } else {
                        violation("SGR " + std::to_string(p));
                    }
                }
            } else {
                violation(std::string("CSI ") + final);
            }
            continue;
        }
        if (byte == 0x07) {
            ++bells;
            ++i;
            continue;
        }
        if (byte == 0x18) {
            ++i;
            continue;
        }
        // Carriage return, line feed and tab count as violations too: the stream has to place its
        // text by cursor moves.
        if (byte < 0x20 || byte == 0x7F) {
            char name[16];
            std::snprintf(name, sizeof name, "C0 0x%02X", byte);
            violation(name);
            ++i;
            continue;
        }
        // Zero marks a byte that cannot start a character, such as a stray continuation byte; only
        // that byte is skipped.
        std::size_t length = byte < 0x80 ? 1 : (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || i + length > bytes.size()) {
            violation("not UTF-8");
            ++i;
            continue;
        }
        // The shift keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four.
        char32_t cp = length == 1 ? byte : static_cast<char32_t>(byte & (0x7F >> length));
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) violation("not UTF-8");
            cp = (cp << 6) | (next & 0x3F);
        }
        // These code points are control characters even when properly encoded as two bytes, and
        // some terminals act on them.
        if (cp >= 0x80 && cp < 0xA0) violation("C1 control");
        // The wrap waits for the next glyph, so filling the bottom right cell is allowed; one more
        // glyph there would scroll, which is reported, and it lands in column 0 of the same row.
        if (pending_wrap) {
            cursor_column = 0;
            if (cursor_row + 1 < rows) {
                ++cursor_row;
            } else {
                violation("scrolled the terminal");
            }
            pending_wrap = false;
        }
        // Every code point takes exactly one column; wide and combining characters are not
        // modelled.
        cells[static_cast<std::size_t>(cursor_row * columns + cursor_column)] =
            Cell{std::string(bytes.substr(i, length)), fg, bg};
        if (cursor_column + 1 < columns) {
            ++cursor_column;
        } else {
            pending_wrap = true;
        }
        i += length;
    }
}

}  // namespace tally::test
