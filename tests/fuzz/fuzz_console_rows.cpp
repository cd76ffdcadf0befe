// The list window's rows of bytes against its cells, for any writes: two
// consoles get the same writes, one as a run makes them (lines into rows
// of bytes), one with cells_only (every byte through the window model's
// cells). Their log or terminal bytes must be the same after every write,
// and their list windows whenever the cells are asked for.
//
// Input: a byte for the console (bit 0 terminal, bit 1 UTF-8), then
// writes, each a byte whose low three bits say which (window_write,
// window_write_glyphs, window_write_line twice as often, flush_screen, a
// new size of the terminal, the clock moving on, a usual line of the
// walk) followed by what it needs: a length byte and that many bytes for a text (a name
// field, then the text, for a line), two bytes for a terminal's size, one
// for the milliseconds (times 8).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "console/console.h"
#include "fuzz_support.h"

namespace {

using namespace tally;

struct Side {
    std::string out, err;
    // The terminal's new size, for the console's next flush.
    std::shared_ptr<std::pair<int, int>> resized = std::make_shared<std::pair<int, int>>(0, 0);
    Console console;
};

void set_up(Side& side, bool terminal, bool utf8, bool cells_only, const std::shared_ptr<long long>& now) {
    ConsoleOptions options;
    options.choice = ConsoleChoice{terminal, terminal, utf8, false};
    options.out.text = &side.out;
    options.err.text = &side.err;
    options.clock = [now] { return *now; };
    options.cells_only = cells_only;
    options.terminal_resized = [resized = side.resized](int& columns, int& rows) {
        if (resized->first == 0) return false;
        columns = resized->first;
        rows = resized->second;
        *resized = {0, 0};
        return true;
    };
    side.console = make_console(options);
    set_up_screen(side.console, make_screen_texts(false, "/bbs/USERS", true, "/bbs/TALLY.RPT"));
}

void check_same_window(Console& rows, Console& cells) {
    const Window& a = shown_screen(rows).windows[static_cast<std::size_t>(list_window_index(rows))];
    const Window& b = shown_screen(cells).windows[static_cast<std::size_t>(list_window_index(cells))];
    FUZZ_CHECK(a.width == b.width && a.height == b.height, "the list windows' sizes differ");
    FUZZ_CHECK(a.interior == b.interior, "the list windows' cells differ");
    FUZZ_CHECK(a.row_extent == b.row_extent && a.first_row == b.first_row, "the list windows' rows differ");
    FUZZ_CHECK(a.cursor_x == b.cursor_x && a.cursor_y == b.cursor_y, "the list windows' cursors differ");
    FUZZ_CHECK(a.row_written == b.row_written, "the list windows' unfinished rows differ");
    FUZZ_CHECK(shown_screen(rows).beeps == shown_screen(cells).beeps, "the beeps differ");
}

void check_same_output(const Side& rows, const Side& cells) {
    if (rows.out == cells.out) return;
    std::size_t at = 0;
    while (at < rows.out.size() && at < cells.out.size() && rows.out[at] == cells.out[at]) ++at;
    const std::size_t from = at < 40 ? 0 : at - 40;
    FUZZ_CHECK(false, "at byte " + std::to_string(at) + ": rows " +
                          fuzz::printable(std::string_view(rows.out).substr(from, 100)) + " cells " +
                          fuzz::printable(std::string_view(cells.out).substr(from, 100)));
}

// A name field or message as the walk writes them, from two bytes.
std::string usual_name(std::uint8_t pick) {
    std::string name = "CALLER " + std::to_string(pick);
    name.resize(25, ' ');
    return name;
}

std::string_view usual_message(std::uint8_t pick) {
    constexpr std::string_view kMessages[] = {
        "Bad Ratio (Security Adjusted)\r\n",    "Previous Good Ratio (Nothing Done)\r\n",
        "Good Ratio (Security Adjusted)\r\n",   "Previous Bad Ratio (Nothing Done)\r\n",
        "Config File Incorrect (Check It Please)\r\n", "Left Alone (Record Locked)\r\n",
        "\r\n",
    };
    return kMessages[pick % (sizeof kMessages / sizeof kMessages[0])];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::uint8_t mode = fuzz::take_byte(input);
    const bool terminal = (mode & 1) != 0;
    const bool utf8 = (mode & 2) != 0;
    auto now = std::make_shared<long long>(1000);
    Side rows, cells;
    set_up(rows, terminal, utf8, false, now);
    set_up(cells, terminal, utf8, true, now);
    check_same_output(rows, cells);

    for (int step = 0; !input.empty() && step < 2000; ++step) {
        const std::uint8_t op = fuzz::take_byte(input) & 7;
        bool window_now = false;
        if (op == 0 || op == 1) {
            const std::string_view text = fuzz::take(input, fuzz::take_byte(input));
            for (Side* side : {&rows, &cells}) {
                if (op == 0) window_write(side->console, text);
                else window_write_glyphs(side->console, text);
            }
            window_now = terminal;  // the cells show it at once on a terminal
        } else if (op == 2 || op == 3) {
            const std::string_view name = fuzz::take(input, fuzz::take_byte(input));
            const std::string_view text = fuzz::take(input, fuzz::take_byte(input));
            for (Side* side : {&rows, &cells}) window_write_line(side->console, name, text);
        } else if (op == 4) {
            for (Side* side : {&rows, &cells}) flush_screen(side->console);
            window_now = true;
        } else if (op == 5) {
            const int columns = 1 + fuzz::take_byte(input) % 140;
            const int screen_rows = 1 + fuzz::take_byte(input) % 60;
            for (Side* side : {&rows, &cells}) {
                *side->resized = {columns, screen_rows};
                flush_screen(side->console);
            }
            window_now = true;
        } else if (op == 6) {
            *now += 8 * fuzz::take_byte(input);
        } else {
            const std::uint8_t pick = fuzz::take_byte(input);
            const std::string name = usual_name(pick);
            const bool repeat = terminal && (pick & 0x80) != 0;  // a later message of the same caller
            for (Side* side : {&rows, &cells})
                window_write_line(side->console, repeat ? std::string_view() : std::string_view(name), usual_message(pick));
        }
        check_same_output(rows, cells);
        if (window_now) check_same_window(rows.console, cells.console);
    }
    for (Side* side : {&rows, &cells}) flush_screen(side->console);
    check_same_output(rows, cells);
    check_same_window(rows.console, cells.console);
    for (Side* side : {&rows, &cells}) tear_down_screen(side->console);
    check_same_output(rows, cells);
    check_same_window(rows.console, cells.console);
    return 0;
}
