#include "console/screen.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "console/control_bytes.h"
#include "console/cp437.h"
#include "os/fast_bytes.h"

namespace tally {

namespace {

using namespace control;

std::uint8_t text_attribute(const Window& w) {
    return make_attribute(w.layout.text_fg, w.layout.text_bg);
}

// Window positions inside the interior only: first_row < height and
// 1 <= y <= height, so one subtraction takes the place of a division.
std::size_t ring_row(const Window& w, int y) {
    int row = w.first_row + y - 1;
    if (row >= w.height) row -= w.height;
    return static_cast<std::size_t>(row);
}

std::size_t slot(const Window& w, int x, int y) {
    return ring_row(w, y) * static_cast<std::size_t>(w.width) + static_cast<std::size_t>(x - 1);
}

// Cells up to column x (1-based) of row y may now differ from a blank row.
void extend_row(Window& w, int y, int x) {
    int& extent = w.row_extent[ring_row(w, y)];
    if (extent < x) extent = x;
}

bool inside_interior(const Window& w, int x, int y) {
    return x >= 1 && x <= w.width && y >= 1 && y <= w.height;
}

// Cells as 16-bit numbers: g++ turns loops that store those into vector
// code, where loops over the two-byte struct go through the stack for
// every few cells. bit_cast keeps the numbers right in any byte order.
static_assert(sizeof(Cell) == 2);
constexpr std::uint16_t kGlyphUnit = std::bit_cast<std::uint16_t>(Cell{1, 0});

std::uint16_t attribute_bits(std::uint8_t attr) {
    return std::bit_cast<std::uint16_t>(Cell{0, attr});
}

void store_cell(Cell* cell, std::uint16_t value) {
    static_assert(std::is_trivially_copyable_v<Cell>);
    std::memcpy(static_cast<void*>(cell), &value, sizeof value);
}

void blank_cells(Cell* cells, std::size_t count, std::uint8_t attr) {
    const auto blank = static_cast<std::uint16_t>(' ' * kGlyphUnit | attribute_bits(attr));
    for (std::size_t i = 0; i < count; ++i) store_cell(cells + i, blank);
}

void blank_row(Window& w, int y) {
    blank_cells(w.interior.data() + slot(w, 1, y), static_cast<std::size_t>(w.width), text_attribute(w));
    w.row_extent[ring_row(w, y)] = 0;
}

void log_row(Screen& screen, const Window& w) {
    append_interior_row(screen.line_log, w, w.cursor_y, screen.log_utf8);
    screen.line_log.push_back('\n');
}

void line_feed(Screen& screen, Window& w) {
    if (w.logged) log_row(screen, w);
    w.row_written = false;
    w.cursor_x = 1;
    if (w.cursor_y < w.height) {
        ++w.cursor_y;
    } else if (w.cursor_y == w.height) {
        w.first_row = w.first_row + 1 < w.height ? w.first_row + 1 : 0;
        blank_row(w, w.height);
    }
}

void put_glyph(Screen& screen, Window& w, std::uint8_t byte) {
    if (!inside_interior(w, w.cursor_x, w.cursor_y)) return;
    w.interior[slot(w, w.cursor_x, w.cursor_y)] = Cell{byte, text_attribute(w)};
    extend_row(w, w.cursor_y, w.cursor_x);
    w.row_written = true;
    if (w.cursor_x < w.width || !w.layout.wrap_on) {
        ++w.cursor_x;  // past the last column when there is no wrap
    } else {
        line_feed(screen, w);
    }
}

void clear(Window& w) {
    blank_cells(w.interior.data(), w.interior.size(), text_attribute(w));
    std::fill(w.row_extent.begin(), w.row_extent.end(), 0);
    w.first_row = 0;
    w.cursor_x = 1;
    w.cursor_y = 1;
    w.row_written = false;
}

// The window's rectangle from its layout, cut at the screen's edge.
void fit_to_screen(const Screen& screen, Window& w) {
    const WindowSpec& layout = w.layout;
    w.left = std::min<int>(layout.left, screen.columns - 1);
    w.top = layout.top;
    w.right = std::max(w.left, std::min<int>(layout.right, screen.columns - 1));
    w.bottom = std::min<int>(layout.bottom, screen.rows - 1);
    const int frame = layout.framed ? 1 : 0;
    w.inner_left = w.left + frame;
    w.inner_top = w.top + frame;
    w.width = std::max(0, w.right - w.left + 1 - 2 * frame);
    w.height = std::max(0, w.bottom - w.top + 1 - 2 * frame);
}

// Fits the window to its layout again, keeping its text (see place_window).
void refit(const Screen& screen, Window& w) {
    const int old_width = w.width, old_height = w.height;
    // The rows in their order, out of the ring.
    std::vector<Cell> old_cells(w.interior.size());
    std::vector<int> old_extent(w.row_extent.size());
    for (int y = 1; y <= old_height; ++y) {
        const auto at = static_cast<std::size_t>(y - 1);
        std::copy_n(w.interior.begin() + static_cast<std::ptrdiff_t>(slot(w, 1, y)), old_width,
                    old_cells.begin() + static_cast<std::ptrdiff_t>(at * static_cast<std::size_t>(old_width)));
        old_extent[at] = w.row_extent[ring_row(w, y)];
    }
    fit_to_screen(screen, w);
    // Fewer rows: the ones above the cursor's row go first.
    int drop = 0;
    if (w.height > 0) drop = std::max(0, std::min(w.cursor_y, old_height) - w.height);
    w.interior.assign(static_cast<std::size_t>(w.width) * static_cast<std::size_t>(w.height),
                      Cell{' ', text_attribute(w)});
    w.row_extent.assign(static_cast<std::size_t>(w.height), 0);
    w.first_row = 0;
    const int kept_rows = std::min(w.height, old_height - drop);
    const int kept_columns = std::min(w.width, old_width);
    for (int y = 1; y <= kept_rows; ++y) {
        const std::size_t old_row = static_cast<std::size_t>(y) - 1 + static_cast<std::size_t>(drop);
        const std::size_t from = old_row * static_cast<std::size_t>(old_width);
        std::copy_n(old_cells.begin() + static_cast<std::ptrdiff_t>(from), kept_columns,
                    w.interior.begin() + static_cast<std::ptrdiff_t>(slot(w, 1, y)));
        w.row_extent[static_cast<std::size_t>(y - 1)] =
            std::min(old_extent[old_row], kept_columns);
    }
    w.cursor_y = std::min(w.cursor_y - drop, std::max(1, w.height));
}

}  // namespace

void init_screen(Screen& screen, int rows) {
    screen.rows = rows > 0 ? rows : kDefaultScreenRows;
    screen.windows.clear();
    screen.order.clear();
    WindowSpec base{};
    // The whole screen, whatever its size.
    base.right = UINT16_MAX;
    base.bottom = UINT16_MAX;
    base.text_fg = kLightGrey;
    base.text_bg = kBlack;
    base.cursor_on = true;
    base.wrap_on = true;
    open_window(screen, base);
}

int open_window(Screen& screen, const WindowSpec& layout) {
    Window w;
    w.layout = layout;
    fit_to_screen(screen, w);
    w.cursor_on = layout.cursor_on;
    w.interior.assign(static_cast<std::size_t>(w.width) * static_cast<std::size_t>(w.height),
                      Cell{' ', text_attribute(w)});
    w.row_extent.assign(static_cast<std::size_t>(w.height), 0);
    int number = static_cast<int>(screen.windows.size());
    screen.windows.push_back(std::move(w));
    screen.order.insert(screen.order.begin(), number);
    screen.current = number;
    return number;
}

void place_window(Screen& screen, int window, int left, int top, int right, int bottom) {
    auto edge = [](int value) { return static_cast<std::uint16_t>(std::clamp(value, 0, int{UINT16_MAX})); };
    Window& w = screen.windows[static_cast<std::size_t>(window)];
    w.layout.left = edge(left);
    w.layout.top = edge(top);
    w.layout.right = edge(right);
    w.layout.bottom = edge(bottom);
    refit(screen, w);
}

void resize_screen(Screen& screen, int rows) {
    screen.rows = rows > 0 ? rows : kDefaultScreenRows;
    for (Window& w : screen.windows) refit(screen, w);
}

Window& current_window(Screen& screen) {
    return screen.windows[static_cast<std::size_t>(screen.current)];
}

void move_cursor(Screen& screen, int x, int y) {
    Window& w = current_window(screen);
    w.cursor_x = std::max(1, x);
    w.cursor_y = std::max(1, y);
}

namespace {

// The bytes write_text acts on rather than shows, as a bit set: the test
// is made for every byte of every caller's line.
constexpr std::uint32_t kControlBytes =
    1u << kCr | 1u << kLf | 1u << kTab | 1u << kBs | 1u << kBel | 1u << kFf;

bool is_control(std::uint8_t byte) {
    return byte < 32 && ((kControlBytes >> byte) & 1u) != 0;
}

// Whether any of eight bytes is below 0x20, as one word.
bool has_byte_below_space(const char* eight) {
    return fast_bytes::has_byte_below(fast_bytes::word_at(eight), 0x20);
}

// Where the run of glyphs that starts at text[from] ends. Text is mostly
// printable: eight bytes at a time are passed over while none of them is
// below 0x20, and only the rest is looked at byte by byte.
std::size_t glyph_run_end(std::string_view text, std::size_t from) {
    std::size_t end = from;
    while (text.size() - end >= 8 && !has_byte_below_space(text.data() + end)) end += 8;
    while (end < text.size() && !is_control(static_cast<std::uint8_t>(text[end]))) ++end;
    return end;
}

// A run of glyphs in a window without wrap: the part that fits is copied
// into the cursor's row at once, the rest is dropped, as put_glyph would
// do one byte at a time. Every caller's line passes through here. g++
// keeps it out of write_text by itself; inlined there, it spilled the
// attribute and reloaded it wider than it stored it, a stall that cost a
// third of the copy: should it ever be, bench/run.sh's terminal shows it.
void put_glyphs(Window& w, std::string_view run) {
    if (!inside_interior(w, w.cursor_x, w.cursor_y)) return;
    const auto fits = std::min(run.size(), static_cast<std::size_t>(w.width - w.cursor_x + 1));
    const std::uint16_t attr = attribute_bits(text_attribute(w));
    Cell* out = w.interior.data() + slot(w, w.cursor_x, w.cursor_y);
    for (std::size_t i = 0; i < fits; ++i)
        store_cell(out + i, static_cast<std::uint16_t>(static_cast<std::uint8_t>(run[i]) * kGlyphUnit | attr));
    w.row_written = true;
    w.cursor_x += static_cast<int>(fits);
    extend_row(w, w.cursor_y, w.cursor_x - 1);
}

}  // namespace

void write_text(Screen& screen, std::string_view text) {
    Window& w = current_window(screen);
    for (std::size_t at = 0; at < text.size(); ++at) {
        auto byte = static_cast<std::uint8_t>(text[at]);
        if (!w.layout.wrap_on && !is_control(byte)) {
            const std::size_t end = glyph_run_end(text, at);
            put_glyphs(w, text.substr(at, end - at));
            at = end - 1;
            continue;
        }
        switch (byte) {
            case kCr:
                w.cursor_x = 1;
                break;
            case kLf:
                line_feed(screen, w);
                break;
            case kTab:
                for (int i = 0; i < kTabWidth; ++i) put_glyph(screen, w, ' ');
                break;
            case kBs:
                if (w.cursor_x > 1) {
                    --w.cursor_x;
                    if (inside_interior(w, w.cursor_x, w.cursor_y)) {
                        w.interior[slot(w, w.cursor_x, w.cursor_y)] = Cell{' ', text_attribute(w)};
                    }
                }
                break;
            case kBel:
                ++screen.beeps;
                break;
            case kFf:
                clear(w);
                break;
            default:
                put_glyph(screen, w, byte);
                break;
        }
    }
}

void write_glyphs(Screen& screen, std::string_view text) {
    Window& w = current_window(screen);
    while (!text.empty()) {
        const std::size_t bel = text.find(static_cast<char>(kBel));
        const std::string_view run = text.substr(0, bel);
        if (!run.empty()) {
            if (w.layout.wrap_on) {
                for (char c : run) put_glyph(screen, w, static_cast<std::uint8_t>(c));
            } else {
                put_glyphs(w, run);
            }
        }
        if (bel == std::string_view::npos) break;
        ++screen.beeps;
        text.remove_prefix(bel + 1);
    }
}

void clear_window(Screen& screen) {
    clear(current_window(screen));
}

void set_cursor(Screen& screen, bool on) {
    current_window(screen).cursor_on = on;
}

void bring_to_front(Screen& screen, int window) {
    auto it = std::find(screen.order.begin(), screen.order.end(), window);
    if (it == screen.order.end()) return;
    screen.order.erase(it);
    screen.order.insert(screen.order.begin(), window);
    screen.current = window;
}

Cell window_cell(const Window& w, int column, int row) {
    int x = column - w.inner_left + 1;
    int y = row - w.inner_top + 1;
    if (inside_interior(w, x, y)) return w.interior[slot(w, x, y)];
    const WindowSpec& s = w.layout;
    auto frame = [&s](int index) {
        return Cell{static_cast<std::uint8_t>(s.frame_chars[index]), make_attribute(s.frame_fg, s.frame_bg)};
    };
    if (!s.framed) return Cell{' ', text_attribute(w)};
    bool at_top = row == w.top, at_bottom = row == w.bottom;
    bool at_left = column == w.left, at_right = column == w.right;
    if (at_top) return frame(at_left ? 0 : at_right ? 2 : 1);
    if (at_bottom) return frame(at_left ? 5 : at_right ? 7 : 6);
    if (at_left) return frame(3);
    if (at_right) return frame(4);
    return Cell{' ', text_attribute(w)};
}

void append_interior_row(std::string& text, const Window& w, int y, bool utf8) {
    if (y < 1 || y > w.height) return;
    const Cell* row = w.interior.data() + slot(w, 1, y);
    // Trailing blanks are left out: the cells past the row's extent are
    // blanks, the rest are looked at from its end.
    int used = std::min(w.width, w.row_extent[ring_row(w, y)]);
    while (used > 0 && (row[used - 1].ch & 0xDF) == 0) --used;  // ' ' and NUL
    // A row of printable ASCII, the usual one, is its own text: copied and
    // checked in one straight loop without an early exit, which the
    // compiler turns into vector code. Anything else goes glyph by glyph.
    const auto count = static_cast<std::size_t>(used);
    const std::size_t at = text.size();
    text.resize(at + count);
    char* __restrict out = text.data() + at;
    const Cell* __restrict in = row;
    std::uint8_t not_plain = 0;
    for (std::size_t x = 0; x < count; ++x) {
        const std::uint8_t ch = in[x].ch;
        not_plain |= static_cast<std::uint8_t>(static_cast<std::uint8_t>(ch - 0x20) >= 0x5F);
        out[x] = static_cast<char>(ch);
    }
    if (not_plain == 0) return;
    text.resize(at);
    for (std::size_t x = 0; x < count; ++x) append_glyph(text, row[x].ch, utf8);
}

void compose(const Screen& screen, std::vector<Cell>& cells) {
    cells.assign(static_cast<std::size_t>(screen.columns) * static_cast<std::size_t>(screen.rows), Cell{});
    // Back to front: what a window in front covers is painted last.
    for (auto it = screen.order.rbegin(); it != screen.order.rend(); ++it) {
        const Window& w = screen.windows[static_cast<std::size_t>(*it)];
        if (w.layout.hidden) continue;
        int last_row = std::min(w.bottom, screen.rows - 1);
        for (int row = w.top; row <= last_row; ++row) {
            for (int column = w.left; column <= w.right; ++column) {
                cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(screen.columns) +
                      static_cast<std::size_t>(column)] = window_cell(w, column, row);
            }
        }
    }
}

bool text_cursor(const Screen& screen, int& column, int& row) {
    const Window& w = screen.windows[static_cast<std::size_t>(screen.current)];
    if (!w.cursor_on || w.layout.hidden || !inside_interior(w, w.cursor_x, w.cursor_y)) return false;
    column = w.inner_left + w.cursor_x - 1;
    row = w.inner_top + w.cursor_y - 1;
    return true;
}

void log_unfinished_rows(Screen& screen) {
    for (Window& w : screen.windows) {
        if (w.logged && w.row_written) {
            log_row(screen, w);
            w.row_written = false;
        }
    }
}

}  // namespace tally
