#pragma once

// Helpers for the console tests: consoles whose output goes into strings,
// a clock the test moves by hand, the composed screen as text, and a small
// VT interpreter that replays the renderer's bytes as a terminal would and
// reports every byte a well-behaved stream must not contain.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"

namespace tally {

// The cell of a window's interior at a window position (1-based, inside
// the interior).
Cell interior_cell(const Window& window, int x, int y);

// Row y (1-based) of a window's interior as glyphs, trailing blanks removed.
std::string interior_row_text(const Window& window, int y, bool utf8);

// printf-style text into the console's current window, through
// window_write: the tests' way to write a formatted line (the run formats
// its own lines, and a format engine costs more than the rest of a line).
void window_print(Console& console, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace tally

namespace tally::test {

// A terminal the test resizes by hand, as a console's terminal_resized.
struct ResizableTerminal {
    int columns = 0, rows = 0;
    bool changed = false;
};
std::function<bool(int&, int&)> resizes_of(const std::shared_ptr<ResizableTerminal>& terminal);

// The terminal has a new size: the windows are laid out for it and
// everything is drawn again, now (through flush_screen, which asks the
// terminal its size as a frame does).
void console_resized(Console& console, ResizableTerminal& terminal, int columns, int rows);

struct CapturedConsole {
    std::unique_ptr<std::string> out = std::make_unique<std::string>();
    std::unique_ptr<std::string> err = std::make_unique<std::string>();
    std::shared_ptr<long long> now = std::make_shared<long long>(1000);
    std::shared_ptr<ResizableTerminal> terminal = std::make_shared<ResizableTerminal>();
    Console console;
};

// console_resized of the captured console's terminal.
void console_resized(CapturedConsole& c, int columns, int rows);

// The options of a console into c's strings, on c's clock: of the given
// choice and size, its keys from key_fd (-1: nobody to press one).
ConsoleOptions captured_options(CapturedConsole& c, ConsoleChoice choice, int columns, int rows, int key_fd = -1);

// A console without a terminal (a redirected run).
CapturedConsole plain_console(bool utf8 = true);

// A console drawing on a terminal of the given size; with alternate, one
// that has an alternate screen.
CapturedConsole terminal_console(int columns = 80, int rows = 25, bool colour = true, bool utf8 = true,
                                 bool alternate = false);

// The composed screen, one UTF-8 string per row.
std::vector<std::string> screen_text(const Screen& screen);

// One row of the composed screen's attributes, by letter: B main frame
// (blue), W main text (white), R list frame (red), G list text (green),
// . base (light grey); '?' anything else.
std::vector<std::string> screen_attributes(const Screen& screen);

// Interior rows 1..rows of a window, trailing blanks removed.
std::vector<std::string> interior_rows(const Window& window, int rows);

// UTF-8 of one code point.
std::string utf8_of(char32_t cp);

// A terminal as far as the console uses one: CUP, ED 2, SGR, DECTCEM,
// the alternate screen (mode 1049: the screen and cursor kept aside, a
// blank screen, and both back when it is left), printable UTF-8 with the
// pending wrap after the last column, BEL, CAN.
struct VtTerminal {
    struct Cell {
        std::string glyph = " ";
        int fg = -1;  // SGR code in force when written, -1 default
        int bg = -1;
    };
    int columns;
    int rows;
    std::vector<Cell> cells;
    int cursor_column = 0;
    int cursor_row = 0;
    bool pending_wrap = false;
    bool cursor_visible = true;
    int fg = -1, bg = -1;
    int bells = 0;
    int clears = 0;
    bool alternate = false;  // on the alternate screen
    std::vector<Cell> kept_cells;  // the screen kept aside meanwhile
    int kept_column = 0, kept_row = 0;
    std::vector<std::string> violations;  // what a terminal would act on that it should not

    VtTerminal(int columns_, int rows_);
    void feed(std::string_view bytes);
    const Cell& at(int column, int row) const;
    std::vector<std::string> text() const;  // rows, trailing blanks removed
};

}  // namespace tally::test
