#include "console/screen.h"

#include <algorithm>

#include "console/cp437.h"

namespace tally {

namespace {

constexpr std::uint8_t kBel = 0x07;
constexpr std::uint8_t kBs = 0x08;
constexpr std::uint8_t kTab = 0x09;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kFf = 0x0C;
constexpr std::uint8_t kCr = 0x0D;
constexpr int kTabWidth = 4;

std::uint8_t text_attribute(const Window& w) {
    return make_attribute(w.spec.text_fg, w.spec.text_bg);
}

std::size_t slot(const Window& w, int x, int y) {
    int ring_row = (w.first_row + y - 1) % w.height;
    return static_cast<std::size_t>(ring_row) * static_cast<std::size_t>(w.width) + static_cast<std::size_t>(x - 1);
}

bool inside_interior(const Window& w, int x, int y) {
    return x >= 1 && x <= w.width && y >= 1 && y <= w.height;
}

void blank_row(Window& w, int y) {
    auto begin = w.interior.begin() + static_cast<std::ptrdiff_t>(slot(w, 1, y));
    std::fill(begin, begin + w.width, Cell{' ', text_attribute(w)});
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
        w.first_row = (w.first_row + 1) % w.height;
        blank_row(w, w.height);
    }
}

void put_glyph(Screen& screen, Window& w, std::uint8_t byte) {
    if (!inside_interior(w, w.cursor_x, w.cursor_y)) return;
    w.interior[slot(w, w.cursor_x, w.cursor_y)] = Cell{byte, text_attribute(w)};
    w.row_written = true;
    if (w.cursor_x < w.width || !w.spec.wrap_on) {
        ++w.cursor_x;  // past the last column when there is no wrap
    } else {
        line_feed(screen, w);
    }
}

void clear(Window& w) {
    std::fill(w.interior.begin(), w.interior.end(), Cell{' ', text_attribute(w)});
    w.first_row = 0;
    w.cursor_x = 1;
    w.cursor_y = 1;
    w.row_written = false;
}

}  // namespace

void init_screen(Screen& screen, int rows) {
    screen.rows = rows > 0 ? rows : kDefaultScreenRows;
    screen.windows.clear();
    screen.order.clear();
    WindowSpec base{};
    base.right = static_cast<std::uint16_t>(screen.columns - 1);
    base.bottom = static_cast<std::uint16_t>(screen.rows - 1);
    base.text_fg = kLightGrey;
    base.text_bg = kBlack;
    base.cursor_on = true;
    base.wrap_on = true;
    open_window(screen, base);
}

int open_window(Screen& screen, const WindowSpec& spec) {
    Window w;
    w.spec = spec;
    w.left = std::min<int>(spec.left, screen.columns - 1);
    w.top = spec.top;
    w.right = std::max(w.left, std::min<int>(spec.right, screen.columns - 1));
    w.bottom = std::min<int>(spec.bottom, screen.rows - 1);
    int frame = spec.framed ? 1 : 0;
    w.inner_left = w.left + frame;
    w.inner_top = w.top + frame;
    w.width = std::max(0, w.right - w.left + 1 - 2 * frame);
    w.height = std::max(0, w.bottom - w.top + 1 - 2 * frame);
    w.cursor_on = spec.cursor_on;
    w.interior.assign(static_cast<std::size_t>(w.width) * static_cast<std::size_t>(w.height),
                      Cell{' ', text_attribute(w)});
    int number = static_cast<int>(screen.windows.size());
    screen.windows.push_back(std::move(w));
    screen.order.insert(screen.order.begin(), number);
    screen.current = number;
    return number;
}

Window& current_window(Screen& screen) {
    return screen.windows[static_cast<std::size_t>(screen.current)];
}

void move_cursor(Screen& screen, int x, int y) {
    Window& w = current_window(screen);
    w.cursor_x = std::max(1, x);
    w.cursor_y = std::max(1, y);
}

void write_text(Screen& screen, std::string_view text) {
    Window& w = current_window(screen);
    for (char c : text) {
        auto byte = static_cast<std::uint8_t>(c);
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

Cell interior_cell(const Window& w, int x, int y) {
    if (!inside_interior(w, x, y)) return Cell{' ', text_attribute(w)};
    return w.interior[slot(w, x, y)];
}

Cell window_cell(const Window& w, int column, int row) {
    int x = column - w.inner_left + 1;
    int y = row - w.inner_top + 1;
    if (inside_interior(w, x, y)) return w.interior[slot(w, x, y)];
    const WindowSpec& s = w.spec;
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

std::string interior_row_text(const Window& w, int y, bool utf8) {
    std::string text;
    append_interior_row(text, w, y, utf8);
    return text;
}

void append_interior_row(std::string& text, const Window& w, int y, bool utf8) {
    if (y < 1 || y > w.height) return;
    std::size_t start = slot(w, 1, y);
    int used = w.width;
    while (used > 0) {
        std::uint8_t ch = w.interior[start + static_cast<std::size_t>(used - 1)].ch;
        if (ch != ' ' && ch != 0) break;
        --used;
    }
    for (int x = 0; x < used; ++x) append_glyph(text, w.interior[start + static_cast<std::size_t>(x)].ch, utf8);
}

void compose(const Screen& screen, std::vector<Cell>& cells) {
    cells.assign(static_cast<std::size_t>(screen.columns) * static_cast<std::size_t>(screen.rows), Cell{});
    // Back to front: what a window in front covers is painted last.
    for (auto it = screen.order.rbegin(); it != screen.order.rend(); ++it) {
        const Window& w = screen.windows[static_cast<std::size_t>(*it)];
        if (w.spec.hidden) continue;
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
    if (!w.cursor_on || w.spec.hidden || !inside_interior(w, w.cursor_x, w.cursor_y)) return false;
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
