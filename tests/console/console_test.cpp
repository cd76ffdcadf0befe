// The console's operations: the set-up screen, the error window, the
// tear-down, and plain mode, the log a redirected run writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include "console/console.h"
#include "console/cp437.h"
#include "console_fixture.h"
#include "support/fixtures.h"

namespace tally {
namespace {

using test::plain_console;
using test::screen_text;
using test::terminal_console;

// The cast turns a negative count into a huge length, on which std::string throws, so the count
// must be 0 or more.
std::string repeat(char c, int count) {
    return std::string(static_cast<std::size_t>(count), c);
}

// A frame glyph such as "─" takes three bytes in UTF-8 and does not fit the char overload, so the
// whole string is repeated. The count is in glyphs, not bytes, and 0 or less gives an empty
// string.
std::string repeat(const std::string& glyph, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += glyph;
    return out;
}

// The width is measured in bytes, which equal screen cells only for ASCII text, so glyphs must be
// added outside this call. Text longer than the width makes the count negative, and repeat throws.
std::string padded(const std::string& text, int width) {
    return text + repeat(' ', width - static_cast<int>(text.size()));
}

// A pipe and the null device as each system names them.
int make_pipe(int ends[2]) {
#ifdef _WIN32
    return ::_pipe(ends, 4096, _O_BINARY);
#else
    return ::pipe(ends);
#endif
}
#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#endif

// LOCAL mode with the report on. The golden frame below spells out these texts, so a change here
// must be made there too.
const ScreenTexts kTexts = make_screen_texts(false, "/bbs/PCB/USERS", true, "/bbs/RATIO.RPT");

TEST(SetUpScreen, GoldenFrameCellByCell) {
    test::CapturedConsole c = terminal_console();
    set_up_screen(c.console, kTexts);
    const std::vector<std::string> expected = {
        "╔══════════════════════════════════════════════════════════════════════════════╗",
        "║                                                                              ║",
        "║                    Tally Upload/Download Ratio Manager                       ║",
        "║                     LOCAL mode: the users file is not changed                ║",
        "║                                                                              ║",
        "║     ┌───────────────────────────────────────────────────────────────────┐    ║",
        "║     │                                                                   │    ║",
        "║     │                                                                   │    ║",
        "║     │                                                                   │    ║",
        "║     │                                                                   │    ║",
        "║     │                                                                   │    ║",
        "║     │                                                                   │    ║",
        "║     │                                                                   │    ║",
        "║     │                                                                   │    ║",
        "║     │                                                                   │    ║",
        "║     │                                                                   │    ║",
        "║     │                                                                   │    ║",
        "║     │                                                                   │    ║",
        "║     │                                                                   │    ║",
        "║     └───────────────────────────────────────────────────────────────────┘    ║",
        "║                                                                              ║",
        "║                Users file: /bbs/PCB/USERS                                    ║",
        "║                Report: /bbs/RATIO.RPT                                        ║",
        "║                                                                              ║",
        "╚══════════════════════════════════════════════════════════════════════════════╝",
    };
    const std::string main_row = "B" + repeat('W', 78) + "B";
    const std::string list_edge = "BWWWWWR" + repeat('R', 67) + "RWWWWB";
    const std::string list_row = "BWWWWWR" + repeat('G', 67) + "RWWWWB";
    std::vector<std::string> attributes(25, main_row);
    attributes[0] = attributes[24] = repeat('B', 80);
    attributes[5] = attributes[19] = list_edge;
    for (int row = 6; row <= 18; ++row) attributes[static_cast<std::size_t>(row)] = list_row;

    std::vector<std::string> shown = screen_text(shown_screen(c.console));
    std::vector<std::string> shown_attributes = test::screen_attributes(shown_screen(c.console));
    ASSERT_EQ(shown.size(), 25u);
    for (std::size_t row = 0; row < 25; ++row) {
        EXPECT_EQ(shown[row], expected[row]) << "row " << row;
        EXPECT_EQ(shown_attributes[row], attributes[row]) << "row " << row;
    }
    // The list window is current, its cursor at (1, 1), the text cursor off.
    EXPECT_EQ(shown_screen(c.console).current, list_window_index(c.console));
    int column = 0, row = 0;
    EXPECT_FALSE(text_cursor(shown_screen(c.console), column, row));
}

TEST(SetUpScreen, ContactLinesAreCutAtTheWindowsEdge) {
    test::CapturedConsole c = terminal_console();
    std::string path = "/" + repeat('p', 99);
    set_up_screen(c.console, make_screen_texts(true, path, true, path));
    std::vector<std::string> rows = screen_text(shown_screen(c.console));
    // Column 17 of the 78-column interior leaves 62 columns.
    std::string visible = ("Users file: " + path).substr(0, 62);
    EXPECT_EQ(rows[21], "║" + repeat(' ', 16) + visible + "║");
    EXPECT_EQ(rows[22], "║" + repeat(' ', 16) + ("Report: " + path).substr(0, 62) + "║");
    EXPECT_NE(rows[3].find("ADJUST mode: changed levels are written back"), std::string::npos);
}

// Runs through the four combinations of the two switches, since the notice depends only on the
// first and the report line only on the second.
TEST(ScreenTexts, TellTheModeAndTheFilesInUse) {
    struct Case {
        bool adjust, report_on;
        const char* notice;
        const char* report_line;
    };
    const Case cases[] = {
        {false, true, "LOCAL mode: the users file is not changed", "Report: C:\\RATIO.RPT"},
        {true, true, "ADJUST mode: changed levels are written back", "Report: C:\\RATIO.RPT"},
        {false, false, "LOCAL mode: the users file is not changed", "Report: off"},
        {true, false, "ADJUST mode: changed levels are written back", "Report: off"},
    };
    for (const Case& c : cases) {
        // The report's path is passed even when the report is off; the line must then say "off"
        // and leave the path out.
        ScreenTexts texts = make_screen_texts(c.adjust, "C:\\PCB\\USERS", c.report_on, "C:\\RATIO.RPT");
        EXPECT_EQ(texts.notice, c.notice);
        EXPECT_EQ(texts.users_line, "Users file: C:\\PCB\\USERS");
        EXPECT_EQ(texts.report_line, c.report_line);
    }
}

TEST(SetUpScreen, CallerLinesThroughThePrintfFormat) {
    test::CapturedConsole c = terminal_console();
    set_up_screen(c.console, kTexts);
    window_print(c.console, "%25.25s", "JOHN DOE");
    window_write(c.console, "Bad Ratio (Security Adjusted)\r\n");
    window_print(c.console, "%25.25s", "A NAME OF MORE THAN TWENTY-FIVE LETTERS");
    window_write(c.console, "\r\n");
    std::vector<std::string> rows = screen_text(shown_screen(c.console));
    EXPECT_EQ(rows[6], "║     │" + padded("                 JOHN DOEBad Ratio (Security Adjusted)", 67) + "│    ║");
    EXPECT_EQ(rows[7], "║     │" + padded("A NAME OF MORE THAN TWENT", 67) + "│    ║");
}

// The window cuts the 1000 letters at 67 columns, so the row alone cannot show whether the format
// buffer was long enough. The line end behind them can: were it lost, the next text would stay on
// the same row, past the edge, and "50% done" would not start a line of its own.
TEST(WindowPrint, LongFormattedTextIsNotTruncatedByTheFormatBuffer) {
    test::CapturedConsole c = plain_console();
    set_up_screen(c.console, kTexts);
    std::string long_text = repeat('q', 1000);
    window_print(c.console, "%s|%d\r\n", long_text.c_str(), 7);
    // The percent sign is in the argument, not in the format, so it must come out unchanged.
    window_print(c.console, "%s", "50% done\r\n");
    tear_down_screen(c.console);
    EXPECT_NE(c.out->find(repeat('q', 67) + "\n"), std::string::npos);
    EXPECT_NE(c.out->find("\n50% done\n"), std::string::npos);
}

// Text through the format acts on its control bytes; a caller's name goes
// through window_write_glyphs instead, which shows them.
TEST(WindowPrint, ControlBytesThroughTheCallerFormatAct) {
    struct Case {
        const char* name;
        std::string caller;
        std::vector<std::string> rows;  // list interior rows 1-2
        int beeps;
    };
    const std::string pad = repeat(' ', 20);
    const Case cases[] = {
        {"BEL beeps, no cell", "AB\aCD", {pad + "ABCD", ""}, 1},
        {"BS erases", "AB\bCD", {pad + "ACD", ""}, 0},
        {"TAB is four spaces", "AB\tCD", {pad + "AB    CD", ""}, 0},
        {"LF starts the next row", "AB\nCD", {pad + "AB", "CD"}, 0},
        {"FF clears the window", "AB\fCD", {"CD", ""}, 0},
        {"CR goes back to column 1", "AB\rCD", {"CD" + repeat(' ', 18) + "AB", ""}, 0},
        {"VT is a glyph", "AB\vCD", {pad + "AB" + test::utf8_of(U'\u2642') + "CD", ""}, 0},
        {"ESC is a glyph", "AB\x1b" "CD", {pad + "AB" + test::utf8_of(U'\u2190') + "CD", ""}, 0},
        {"high bytes are CP437 glyphs", "AB\x8e\x99\x9a", {pad + "AB" + "ÄÖÜ", ""}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CapturedConsole t = terminal_console();
        set_up_screen(t.console, kTexts);
        window_print(t.console, "%25.25s", c.caller.c_str());
        const Window& list = shown_screen(t.console).windows[static_cast<std::size_t>(list_window_index(t.console))];
        EXPECT_EQ(test::interior_rows(list, 2), c.rows);
        EXPECT_EQ(shown_screen(t.console).beeps + static_cast<int>(std::count(t.out->begin(), t.out->end(), '\a')), c.beeps);
    }
}

// A caller's name is data: on a terminal and in the log alike, its control
// bytes are glyphs, so that a CR LF in it cannot make a second line (a
// forged caller) and FF or BS cannot wipe what is there. A BEL still
// beeps, once a frame at most, and takes no cell; it never reaches a log.
TEST(WindowWriteGlyphs, ControlBytesOfANameAreGlyphsOnTheTerminalAndInTheLog) {
    struct Case {
        const char* name;
        std::string caller;     // 25 bytes, as print_name gives them
        std::string row;        // list interior row 1, UTF-8 glyphs
        std::string ascii_row;  // the log without a UTF-8 locale
        int beeps;
    };
    const std::string pad = repeat(' ', 20);
    const Case cases[] = {
        {"CR LF forges no line", pad + "AB\r\nC", pad + "AB♪◙C", pad + "AB??C", 0},
        {"BS erases nothing", pad + "AB\bCD", pad + "AB◘CD", pad + "AB?CD", 0},
        {"TAB is one glyph", pad + "AB\tCD", pad + "AB○CD", pad + "AB?CD", 0},
        {"FF clears nothing", pad + "AB\fCD", pad + "AB♀CD", pad + "AB?CD", 0},
        {"ESC is a glyph", pad + "\x1b[2J" "X", pad + "←[2JX", pad + "?[2JX", 0},
        {"every byte below 0x20 and 0x7F", std::string("\x01\x02\x03\x04\x05\x06\x0e\x0f\x10\x11\x12\x13\x14\x15"
                                                       "\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f"),
         "☺☻♥♦♣♠♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼⌂", repeat('?', 25), 0},
        {"BEL beeps and takes no cell", pad + "AB\aCD", pad + "ABCD", pad + "ABCD", 1},
        {"high bytes are CP437 glyphs", pad + "AB\x8e\x99\x9a", pad + "ABÄÖÜ", pad + "AB???", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.caller.size(), 25u);
        test::CapturedConsole t = terminal_console();
        set_up_screen(t.console, kTexts);
        window_write_glyphs(t.console, c.caller);
        window_write(t.console, "Bad Ratio (Security Adjusted)\r\n");
        const Window& list = shown_screen(t.console).windows[static_cast<std::size_t>(list_window_index(t.console))];
        EXPECT_EQ(test::interior_rows(list, 2),
                  (std::vector<std::string>{c.row + "Bad Ratio (Security Adjusted)", ""}));
        tear_down_screen(t.console);
        EXPECT_EQ(std::count(t.out->begin(), t.out->end(), '\a'), c.beeps);

        for (bool utf8 : {true, false}) {
            SCOPED_TRACE(utf8 ? "log in UTF-8" : "log in ASCII");
            test::CapturedConsole log = plain_console(utf8);
            set_up_screen(log.console, kTexts);
            log.out->clear();
            window_write_glyphs(log.console, c.caller);
            window_write(log.console, "Bad Ratio (Security Adjusted)\r\n");
            tear_down_screen(log.console);
            const std::string& row = utf8 ? c.row : c.ascii_row;
            EXPECT_EQ(*log.out, row + "Bad Ratio (Security Adjusted)\n");
        }
    }
}

TEST(ShowOpenError, WindowTextsAndTheNameAsItStands) {
    struct Case {
        const char* name;
        std::string file;
        std::string shown;  // interior row 2 of the error window
    };
    const std::string forty = "C:\\PCB\\MAIN\\A-VERY-LONG-FOLDER\\USERS.DAT";
    const Case cases[] = {
        {"short name", "C:\\PCB\\USERS", "Cannot Open/Read C:\\PCB\\USERS"},
        {"a % stays a %", "C:\\%s%d%n\\USERS", "Cannot Open/Read C:\\%s%d%n\\USERS"},
        {"40 characters are cut after 30", forty, "Cannot Open/Read " + forty.substr(0, 30)},
        {"30 characters fit exactly", forty.substr(0, 30), "Cannot Open/Read " + forty.substr(0, 30)},
    };
    ASSERT_EQ(forty.size(), 40u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CapturedConsole t = terminal_console();
        const Screen& screen = shown_screen(t.console);
        show_open_error(t.console, c.file, "why");
        // After the wait the screen is blank; the window itself is still
        // in the model, behind the base window.
        ASSERT_EQ(screen.windows.size(), 2u);
        const Window& error = screen.windows[1];
        EXPECT_EQ(interior_row_text(error, 1, true), "");
        EXPECT_EQ(interior_row_text(error, 2, true), c.shown);
        EXPECT_EQ(interior_row_text(error, 3, true), "Press Any Key To Continue");
        EXPECT_EQ(interior_row_text(error, 4, true), "");
        EXPECT_EQ(interior_row_text(error, 5, true), "why");
        for (int y = 6; y <= 12; ++y) EXPECT_EQ(interior_row_text(error, y, true), "");
        for (const std::string& row : screen_text(screen)) EXPECT_EQ(row, "");
        EXPECT_EQ(screen.current, 0);
        int column = -1, row = -1;
        ASSERT_TRUE(text_cursor(screen, column, row));
        EXPECT_EQ(column, 0);
        EXPECT_EQ(row, 0);
    }
}

TEST(ShowOpenError, TheTerminalShowsTheWindowBeforeTheScreenGoesBlank) {
    test::CapturedConsole c = terminal_console();
    show_open_error(c.console, "C:\\PCB\\USERS", "folder PCB not found below /dos");
    // Replay what the terminal got, up to the final clear.
    std::string::size_type last_clear = c.out->rfind("\x1b[2J");
    ASSERT_NE(last_clear, std::string::npos);
    test::VtTerminal before(80, 25);
    before.feed(c.out->substr(0, last_clear));
    std::vector<std::string> rows = before.text();
    EXPECT_EQ(rows[5], "      ┌" + repeat("─", 47) + "┐");
    EXPECT_EQ(rows[6], "      │" + repeat(' ', 47) + "│");
    EXPECT_EQ(rows[7], "      │" + padded("Cannot Open/Read C:\\PCB\\USERS", 47) + "│");
    EXPECT_EQ(rows[8], "      │" + padded("Press Any Key To Continue", 47) + "│");
    EXPECT_EQ(rows[9], "      │" + repeat(' ', 47) + "│");
    EXPECT_EQ(rows[10], "      │" + padded("folder PCB not found below /dos", 47) + "│");
    for (int row = 11; row <= 17; ++row) EXPECT_EQ(rows[static_cast<std::size_t>(row)], "      │" + repeat(' ', 47) + "│");
    EXPECT_EQ(rows[18], "      └" + repeat("─", 47) + "┘");
    EXPECT_EQ(rows[0], "");
    EXPECT_FALSE(before.cursor_visible);

    test::VtTerminal after(80, 25);
    after.feed(*c.out);
    for (const std::string& row : after.text()) EXPECT_EQ(row, "");
    EXPECT_TRUE(after.cursor_visible);
    EXPECT_EQ(after.cursor_column, 0);
    EXPECT_EQ(after.cursor_row, 0);
    EXPECT_TRUE(after.violations.empty());
    // The window is gone: the message and its reason stay on standard error.
    EXPECT_EQ(*c.err, "Cannot Open/Read C:\\PCB\\USERS: folder PCB not found below /dos\n");
}

// The reason stands below the window's two lines, wrapped at blanks inside
// the window (a word longer than a row cut), as far as the window has rows,
// at 80 x 25 and on a small terminal alike; host text in it keeps its
// letters, and its escapes stand for the bytes that are no text.
TEST(ShowOpenError, TheWindowShowsTheReasonWrappedInsideIt) {
    const std::string reason = "USERS not found in /home/sysop/B\xC3\xA4" "der/PCB/MAIN, nor any name that differs "
                               "only in case; /a/very/long/folder/name/that/fills/more/than/one/row/of/the/window "
                               "\x1b[2J and more words after it to fill the rows up to the end of the window and past";
    struct Case {
        int columns, rows;
        std::vector<std::string> lines;  // the interior's rows 5 on
    };
    const Case cases[] = {
        {80, 25,
         {"USERS not found in /home/sysop/Bäder/PCB/MAIN,", "nor any name that differs only in case;",
          "/a/very/long/folder/name/that/fills/more/than/o", "ne/row/of/the/window \\x1B[2J and more words",
          "after it to fill the rows up to the end of the", "window and past", "", ""}},
        {40, 14, {"USERS not found in", "/home/sysop/Bäder/PCB/MAIN, nor", "any name that differs only in"}},
        {40, 10, {}},  // no row left for it: the line after the window has it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
        test::CapturedConsole t = terminal_console(c.columns, c.rows);
        show_open_error(t.console, "C:\\PCB\\USERS", reason);
        const std::string::size_type last_clear = t.out->rfind("\x1b[2J");
        ASSERT_NE(last_clear, std::string::npos);
        test::VtTerminal before(c.columns, c.rows);
        before.feed(t.out->substr(0, last_clear));
        ASSERT_TRUE(before.violations.empty()) << before.violations.front();
        const std::vector<std::string> rows = before.text();
        const int inner = std::min(47, c.columns - 8);
        const std::string side = "│";
        // Padded to the window's width in cells, a letter of two bytes one.
        auto padded = [](const std::string& text, int width) {
            const auto cells = std::count_if(text.begin(), text.end(), [](char b) { return (b & 0xC0) != 0x80; });
            return text + repeat(' ', width - static_cast<int>(cells));
        };
        EXPECT_EQ(rows[7], "      │" + padded("Cannot Open/Read C:\\PCB\\USERS", inner) + side);
        EXPECT_EQ(rows[8], "      │" + padded("Press Any Key To Continue", inner) + side);
        if (c.rows > 10) {
            EXPECT_EQ(rows[9], "      │" + repeat(' ', inner) + side);
        }
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(rows[10 + i], "      │" + padded(c.lines[i], inner) + side) << i;
        // The frame's bottom edge is drawn whole, where it is on the screen.
        const int bottom = std::min(18, c.rows - 1);
        EXPECT_EQ(rows[static_cast<std::size_t>(bottom)], "      └" + repeat("─", inner) + "┘");
        // The line after the window has the reason whole.
        EXPECT_NE(t.err->find("C:\\PCB\\USERS: USERS not found in /home/sysop/Bäder/PCB/MAIN, nor any"), std::string::npos);
    }
}

TEST(ShowOpenError, PlainModeIsOneLineOnStandardErrorAndNothingElse) {
    const std::string forty = "C:\\PCB\\MAIN\\A-VERY-LONG-FOLDER\\USERS.DAT";
    struct Case {
        std::string name;
        std::string reason;
        std::string line;
    };
    const Case cases[] = {
        {forty, "it is the users file", "Cannot Open/Read " + forty + ": it is the users file\n"},  // not cut
        {"50%USERS", "50%USERS: No such file", "Cannot Open/Read 50%USERS: 50%USERS: No such file\n"},
        // Host text: its control bytes and bytes that are no UTF-8 escaped,
        // its letters as the system gave them.
        {"BAD\x1b[2J\nNAME\a", "R\r\n", "Cannot Open/Read BAD\\x1B[2J\\x0ANAME\\x07: R\\x0D\\x0A\n"},
        {"/b\xC3\xA4" "der/\xFF\xC3", "\xC2\x9B" "2J \xE2\x80\xAE" "x", "Cannot Open/Read /bäder/\\xFF\\xC3: \\xC2\\x9B2J \\xE2\\x80\\xAEx\n"},
        {"\xED\xA0\x80\xC0\xAF", "\xF4\x90\x80\x80", "Cannot Open/Read \\xED\\xA0\\x80\\xC0\\xAF: \\xF4\\x90\\x80\\x80\n"},
        {"", "line 3 of TALLY.CFG is empty", "Cannot Open/Read : line 3 of TALLY.CFG is empty\n"},
        {std::string(5000, 'N'), std::string(5000, 'R'),
         "Cannot Open/Read " + std::string(4096, 'N') + ": " + std::string(4096, 'R') + "\n"},
    };
    for (const Case& c : cases) {
        test::CapturedConsole t = plain_console();
        t.console = make_console(test::captured_options(t, ConsoleChoice{false, false, true, false, true}, 80, 25, 0));  // even with someone at the keyboard, no wait
        show_open_error(t.console, c.name, c.reason);
        EXPECT_EQ(*t.err, c.line);
        EXPECT_EQ(*t.out, "");
    }
}

TEST(ShowOpenError, ANonTerminalKeyInputDoesNotBlock) {
    test::CapturedConsole c = terminal_console();
    int fds[2];
    ASSERT_EQ(make_pipe(fds), 0);
    c.console = make_console(test::captured_options(c, ConsoleChoice{true, true, true}, 80, 25, fds[0]));  // a pipe nobody writes to: reading would hang
    show_open_error(c.console, "X", "X: Permission denied");
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(*c.err, "Cannot Open/Read X: X: Permission denied\n");
}

// The walk lets its locks go before a write that may keep it waiting (to
// a pipe or a terminal), standard error's lines included; a file or
// /dev/null takes what is written at once, and a log written to one keeps
// them.
TEST(BeforeOutput, ComesBeforeEveryWriteThatMayWaitAndOnlyThen) {
    enum class Sink { FILE, PIPE, NUL };
    struct Case {
        Sink out, err;
        bool before_log, before_note;
    };
    const Case cases[] = {
        {Sink::FILE, Sink::FILE, false, false},
        {Sink::PIPE, Sink::FILE, true, false},
        {Sink::FILE, Sink::PIPE, false, true},
        {Sink::PIPE, Sink::PIPE, true, true},
        {Sink::NUL, Sink::NUL, false, false},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        std::vector<int> fds;
        auto open_sink = [&](Sink sink, const char* name) {
            int fd = -1;
            if (sink == Sink::PIPE) {
                int ends[2];
                if (make_pipe(ends) != 0) return -1;
                fds.push_back(ends[0]);  // open, never read: the few bytes fit
                fd = ends[1];
            } else {
                fd = ::open(sink == Sink::NUL ? kNullDevice : dir.file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                            0644);
            }
            fds.push_back(fd);
            return fd;
        };
        ConsoleOptions options;
        options.out.fd = open_sink(c.out, "out");
        options.err.fd = open_sink(c.err, "err");
        Console console = make_console(options);
        int calls = 0;
        set_before_output(console, [&calls] { ++calls; });
        set_up_screen(console, kTexts);  // the log's first lines
        EXPECT_EQ(calls > 0, c.before_log) << static_cast<int>(c.out) << " " << static_cast<int>(c.err);
        calls = 0;
        console_note(console, "a note");
        EXPECT_EQ(calls > 0, c.before_note) << static_cast<int>(c.out) << " " << static_cast<int>(c.err);
        for (int fd : fds) ::close(fd);
    }
}

TEST(PlainMode, TitleNoticeThenOneLinePerListRow) {
    test::CapturedConsole c = plain_console();
    // Text written before the set-up is dropped, not kept for later: it is missing here and also
    // from the exact comparison after the set-up.
    window_write(c.console, "before the set-up\r\n");
    EXPECT_EQ(*c.out, "");
    // With the report off, the empty path does not matter. The four heading lines go out during
    // the call, without waiting for a later write or the tear-down.
    set_up_screen(c.console, make_screen_texts(true, "U", false, ""));
    EXPECT_EQ(*c.out,
              "Tally Upload/Download Ratio Manager\nADJUST mode: changed levels are written back\n"
              "Users file: U\nReport: off\n");
    c.out->clear();
    window_print(c.console, "%25.25s", "JOHN DOE");
    window_write(c.console, "Bad Ratio (Security Adjusted)\r\n");
    window_print(c.console, "%25.25s", "JANE ROE");
    window_write(c.console, "\r\n");
    window_write(c.console, "\r\n");                   // an empty row is an empty line
    // CR returns to column 1 without erasing, so "FIX" replaces "fir" and "FIXst" is left.
    window_write(c.console, "first\rFIX\r\n");         // the row as it is when the LF leaves it
    window_write(c.console, "tab\there   \r\n");       // trailing blanks go
    window_write(c.console, repeat('w', 70) + "\r\n");  // cut at the window's edge
    window_write(c.console, "\x1b[31mred\x7f\x80\xdb\r\n");
    // The four backspaces take away "back", after which "space" is written in its place. The BEL
    // leaves neither a cell nor a byte.
    window_write(c.console, "bell\a and back\b\b\b\bspace\r\n");
    // No line end follows, so the row is still in the window; the tear-down has to write it and
    // end it with a newline.
    window_write(c.console, "unfinished");
    tear_down_screen(c.console);
    EXPECT_EQ(*c.out,
              "                 JOHN DOEBad Ratio (Security Adjusted)\n"
              "                 JANE ROE\n"
              "\n"
              "FIXst\n"
              "tab    here\n" +
                  repeat('w', 67) +
                  "\n"
                  "←[31mred⌂Ç█\n"
                  "bell and space\n"
                  "unfinished\n");
    EXPECT_EQ(c.out->find('\x1b'), std::string::npos);
    EXPECT_EQ(c.out->find('\a'), std::string::npos);
    EXPECT_EQ(*c.err, "");
}

TEST(PlainMode, WithoutAUtf8LocaleFramesAreAsciiAndTheRestQuestionMarks) {
    test::CapturedConsole c = plain_console(false);
    set_up_screen(c.console, kTexts);
    // The six frame bytes fall into three kinds: the horizontals, single and double, become "-",
    // the verticals "|" and the corners "+". The accented letter and the three control bytes have
    // no such form and become one "?" each.
    window_write(c.console, "caf\x82 \xc4\xcd\xb3\xba\xda\xbc \x1b\x01\x7f|\r\n");
    tear_down_screen(c.console);
    EXPECT_NE(c.out->find("\ncaf? --||++ ???|\n"), std::string::npos) << *c.out;
    // The cast is needed where char is signed: a byte of 0x80 or above would be negative there and
    // pass the comparison.
    for (char ch : *c.out) EXPECT_TRUE(static_cast<unsigned char>(ch) < 0x80) << *c.out;
}

TEST(PlainMode, ScrollingOverManyLinesKeepsEveryLine) {
    test::CapturedConsole c = plain_console();
    set_up_screen(c.console, kTexts);
    c.out->clear();
    const int lines = 200000;
    for (int n = 0; n < lines; ++n) window_print(c.console, "%25.25s%d\r\n", "CALLER", n);
    tear_down_screen(c.console);
    EXPECT_EQ(std::count(c.out->begin(), c.out->end(), '\n'), lines);
    EXPECT_EQ(c.out->substr(0, 26), repeat(' ', 19) + "CALLER0");
    EXPECT_NE(c.out->find("CALLER199999\n"), std::string::npos);
    // The window itself holds the last 12 lines and a blank row.
    const Window& list = shown_screen(c.console).windows[static_cast<std::size_t>(list_window_index(c.console))];
    EXPECT_EQ(interior_row_text(list, 12, true), repeat(' ', 19) + "CALLER199999");
    EXPECT_EQ(interior_row_text(list, 1, true), repeat(' ', 19) + "CALLER199988");
}

TEST(PlainMode, LogIsWrittenInLargePiecesNotPerLine) {
    test::CapturedConsole c = plain_console();
    set_up_screen(c.console, kTexts);
    // The set-up's own lines are already out; the checks below count from here.
    std::size_t after_set_up = c.out->size();
    for (int n = 0; n < 100; ++n) window_write(c.console, "a line\r\n");
    EXPECT_EQ(c.out->size(), after_set_up);  // still buffered: no time has passed
    *c.now += 1000;
    window_write(c.console, "a line\r\n");
    // Each line is 7 bytes in the log, "a line" and one newline, as the CR is not written. The
    // factor 101 includes the line that noticed the time, so it is added before the log is sent.
    EXPECT_EQ(c.out->size(), after_set_up + 101 * 7);  // a second later it is out
}

// A console whose clock counts how often it is looked at, and which looks
// at it as the system's clock is looked at: every kClockStride writes at
// most.
struct CountedClock {
    std::string out, err;
    std::shared_ptr<long long> now = std::make_shared<long long>(1000);
    std::shared_ptr<int> looks = std::make_shared<int>(0);
    Console console;
    // Brings a console to the point where the tests begin: screen set up, output emptied and looks
    // back at 0, so that the set-up's own looks and bytes do not count.
    explicit CountedClock(bool terminal) {
        ConsoleOptions options;
        options.choice = ConsoleChoice{terminal, terminal, true, false};
        options.out.text = &out;
        options.err.text = &err;
        // The lambda holds its own copies of the two shared pointers, so it sees the time a test
        // sets through now, and its count is visible through looks.
        options.clock = [now = now, looks = looks] {
            ++*looks;
            return *now;
        };
        options.clock_stride = kClockStride;
        console = make_console(options);
        set_up_screen(console, kTexts);
        out.clear();
        *looks = 0;
    }
    // The console writes to this object's out and err by address; a copy's console would go on
    // writing into the strings of the original.
    CountedClock(const CountedClock&) = delete;
    CountedClock& operator=(const CountedClock&) = delete;
};

// 29 characters and CR LF. In a log the line end is a single newline, so after a 25-byte name a
// full line takes 25 + 31 - 1 = 55 bytes.
const std::string kLine = "Bad Ratio (Security Adjusted)\r\n";

TEST(PlainMode, FastLinesLookAtTheClockSeldomAndTheLogGoesOutWithinTheStrideOfASecond) {
    CountedClock c(false);
    const std::string name = padded("CALLER", 25);
    for (int n = 0; n < 10000; ++n) window_write_line(c.console, name, kLine);
    // Besides the stride's looks, one when a piece of the log goes out.
    EXPECT_LE(*c.looks, 10000 / kClockStride + 20);
    EXPECT_GE(*c.looks, 10000 / kClockStride);
    // 10,000 lines are more than 64 KB: what went out went in 64 KB pieces.
    const std::size_t out_before = c.out.size();
    EXPECT_GE(out_before, 64u * 1024);
    // A piece ends at the end of a line: 65,536 is not a multiple of 55, so a cut at exactly 64 KB
    // would leave a remainder here.
    EXPECT_EQ(c.out.size() % (25 + kLine.size() - 1), 0u);
    *c.now += 1000;
    int lines = 0;
    // The clock stands still again after the jump, so only the number of writes can bring about
    // the next look. The limit of 1000 ends the loop if the log does not go out at all.
    while (c.out.size() == out_before && lines < 1000) {
        window_write_line(c.console, name, kLine);
        ++lines;
    }
    EXPECT_LE(lines, kClockStride) << "a second later the log went out only after " << lines << " lines";
}

TEST(PlainMode, SlowLinesLookAtTheClockEveryTimeAndGoOutWithinASecond) {
    CountedClock c(false);
    const std::string name = padded("CALLER", 25);
    for (int n = 0; n < 1000; ++n) window_write_line(c.console, name, kLine);  // the stride at its longest
    // 1000 lines are 55,000 bytes, less than a 64 KB piece, and no time passes, so neither size
    // nor age sends the log out yet.
    ASSERT_EQ(c.out, "");
    const std::size_t line_bytes = 25 + kLine.size() - 1;
    std::size_t lines = 1000;
    // The lines slow down to one every 100 ms: the log goes out within the
    // stride, and from then on at most a second after a line came.
    long long out_at = -1;
    for (int n = 0; n < 100; ++n) {
        *c.now += 100;
        window_write_line(c.console, name, kLine);
        ++lines;
        if (out_at < 0 && !c.out.empty()) out_at = n;
        if (out_at >= 0) {
            // At one line every 100 ms, a second holds 10 lines, so at most the latest 10 may
            // still be waiting. This is checked only once the log has first gone out, because
            // until then the long stride may delay the look.
            EXPECT_GE(c.out.size(), (lines - 10) * line_bytes) << "line " << n;
        }
    }
    ASSERT_GE(out_at, 0);
    EXPECT_LT(out_at, kClockStride);
    // Up to kClockStride of the slow lines may pass before the first look; after that each one
    // must look, or this total is not reached.
    EXPECT_GE(*c.looks, 100 - kClockStride);
}

// The walk's usual line through window_write_printable_line, against
// window_write_line on a console of its own: the same bytes go out at the
// same lines, the clock looked at as often, whether the lines come fast or
// slowly, in a log (out in 64 KB pieces and at least once a second) and on
// a terminal (a frame when one is due).
TEST(PrintableLine, GoesOutAtTheSameLinesAsWindowWriteLine) {
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "log");
        CountedClock usual(terminal), reference(terminal);
        // The line's text is prepared once, outside the loop, and used again for each name.
        const LineText bad = line_text(kLine);
        // A fixed seed gives the same delays on each run, so a failing line number can be
        // reproduced.
        std::mt19937 random(20240517);
        for (int n = 0; n < 20000; ++n) {
            // Most steps are 0 to 2 ms, the fast case; about one in 64 is anything up to 1499 ms,
            // enough to pass the one-second limit. Both clocks get the same step, or the consoles
            // would differ for that reason alone.
            const auto ms = static_cast<long long>(random() % 64 == 0 ? random() % 1500 : random() % 3);
            *usual.now += ms;
            *reference.now += ms;
            const std::string name = padded("CALLER " + std::to_string(n % 977), 25);
            ASSERT_TRUE(window_write_printable_line(usual.console, name, bad));
            window_write_line(reference.console, name, kLine);
            // Comparing sizes and looks after each line names the first line at which the two
            // part. The full text is compared once, at the end, since doing it for each line would
            // be slow.
            ASSERT_EQ(usual.out.size(), reference.out.size()) << "line " << n;
            ASSERT_EQ(*usual.looks, *reference.looks) << "line " << n;
        }
        EXPECT_EQ(usual.out, reference.out);
        // Guards against an empty success: two consoles that had sent nothing would also be equal.
        EXPECT_GT(usual.out.size(), 64u * 1024);
    }
}

TEST(ConsoleNote, GoesToStandardErrorWithControlBytesEscaped) {
    test::CapturedConsole c = plain_console();
    set_up_screen(c.console, kTexts);
    window_write(c.console, "caller\r\n");
    console_note(c.console, "Cannot write the report: \x1b]0;x\a\r\n");
    // Board text in a note (a caller's name) shows its glyphs.
    console_note(c.console, "Left alone: " + board_text("JOS\x90 M\x9ALLER\x1b"));
    EXPECT_EQ(*c.err, "Cannot write the report: \\x1B]0;x\\x07\\x0D\\x0A\nLeft alone: JOSÉ MÜLLER←\n");
    EXPECT_EQ(c.out->find("Cannot"), std::string::npos);
    // The log written so far went out before the note.
    EXPECT_NE(c.out->find("caller\n"), std::string::npos);
}

// The waiting line: on the terminal's last row, centred over the main
// window's interior, inside the corners of the bottom edge where that is
// the last row; drawn at once, gone once the wait is over.
TEST(ShowWaiting, TheLastRowSaysWhomTheRunWaitsForAtOnceAndClearWaitingTakesItAway) {
    struct Case {
        int columns, rows;
        std::string last_row;  // while waiting
        std::string after;     // once the wait is over
    };
    const std::string text = " Waiting for JOHN DOE: record locked by another program ";  // 56 cells
    const Case cases[] = {
        {80, 25, "╚" + repeat("═", 10) + text + repeat("═", 12) + "╝", "╚" + repeat("═", 78) + "╝"},
        {100, 40, repeat(' ', 11) + text.substr(0, 55), ""},  // below the main window
        {60, 20, "╚" + text + repeat("═", 2) + "╝", "╚" + repeat("═", 58) + "╝"},
        {40, 10, "╚" + text.substr(0, 38) + "╝", "╚" + repeat("═", 38) + "╝"},  // cut inside the corners
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
        test::CapturedConsole t = terminal_console(c.columns, c.rows);
        set_up_screen(t.console, kTexts);
        window_write(t.console, "caller before\r\n");
        const std::size_t set_up_bytes = t.out->size();
        show_waiting(t.console, "JOHN DOE" + repeat(' ', 17));
        // No time has passed since the set-up: only a frame drawn at once
        // shows the line, and the walk's latest line with it.
        EXPECT_NE(t.out->find("caller before", set_up_bytes), std::string::npos);
        test::VtTerminal vt(c.columns, c.rows);
        vt.feed(*t.out);
        EXPECT_TRUE(vt.violations.empty()) << vt.violations.front();
        EXPECT_EQ(vt.text().back(), c.last_row);
        EXPECT_EQ(vt.at(12, c.rows - 1).fg, 97) << "white";

        clear_waiting(t.console);
        test::VtTerminal after(c.columns, c.rows);
        after.feed(*t.out);
        EXPECT_EQ(after.text().back(), c.after);
        // The output goes on into the list window.
        EXPECT_EQ(shown_screen(t.console).current, list_window_index(t.console));
        window_write(t.console, "caller after\r\n");
        const Window& list = shown_screen(t.console).windows[static_cast<std::size_t>(list_window_index(t.console))];
        EXPECT_EQ(interior_row_text(list, list.cursor_y - 1, true), "caller after");
    }
}

TEST(ShowWaiting, TheNameIsDataAndAResizeMovesTheLineToTheNewLastRow) {
    test::CapturedConsole t = terminal_console(80, 25);
    set_up_screen(t.console, kTexts);
    show_waiting(t.console, "\x1b[2J\r\nEVIL   ");
    test::VtTerminal vt(80, 25);
    vt.feed(*t.out);
    EXPECT_TRUE(vt.violations.empty()) << vt.violations.front();
    EXPECT_NE(vt.text()[24].find(" Waiting for ←[2J♪◙EVIL: record locked by another program "), std::string::npos)
        << vt.text()[24];
    t.out->clear();
    console_resized(t, 100, 40);
    test::VtTerminal bigger(100, 40);
    bigger.feed(*t.out);
    EXPECT_NE(bigger.text()[39].find("Waiting for ←[2J♪◙EVIL"), std::string::npos) << bigger.text()[39];
    EXPECT_EQ(bigger.text()[25], "╚" + repeat("═", 78) + "╝");
}

TEST(ShowWaiting, NothingInPlainModeOrBeforeTheScreenIsSetUp) {
    test::CapturedConsole early = terminal_console();
    // A terminal alone is not enough: until the screen is set up there is no window to draw over,
    // and both calls must leave the output empty.
    show_waiting(early.console, "JOHN DOE");
    clear_waiting(early.console);
    EXPECT_EQ(*early.out, "");

    test::CapturedConsole c = plain_console();
    set_up_screen(c.console, kTexts);
    window_write(c.console, "caller\r\n");
    show_waiting(c.console, "JOHN DOE");
    clear_waiting(c.console);
    tear_down_screen(c.console);
    EXPECT_EQ(c.out->find("Waiting"), std::string::npos) << *c.out;
    EXPECT_EQ(*c.err, "");
}

// The tear-down may run on an early exit, so it must not add an empty line to a log that was never
// begun.
TEST(TearDown, PlainModeWritesNothingWhenNothingWasSetUp) {
    test::CapturedConsole c = plain_console();
    tear_down_screen(c.console);
    EXPECT_EQ(*c.out, "");
    EXPECT_EQ(*c.err, "");
}

}  // namespace
}  // namespace tally

namespace tally {
namespace {

// What a plain run writes to standard output and standard error, from a
// console whose lines end in line_end.
std::pair<std::string, std::string> plain_run_text(std::string_view line_end) {
    test::CapturedConsole c;
    ConsoleOptions options = test::captured_options(c, ConsoleChoice{false, false, true, false, true}, 80, 25);
    options.line_end = line_end;
    c.console = make_console(options);
    set_up_screen(c.console, make_screen_texts(true, "/bbs/USERS", true, "/bbs/TALLY.RPT"));
    for (int i = 0; i < 3000; ++i)
        window_write(c.console, "CALLER " + std::to_string(i) + "   Bad Ratio (Security Adjusted)\r\n");
    show_open_error(c.console, "C:\\PCB\\TALLY.RPT", "Access is denied");
    console_note(c.console, "TALLY.CFG:22: a note");
    console_summary(c.console, "Done: 3000 callers");
    return {*c.out, *c.err};
}

std::string with_crlf(const std::string& text) {
    std::string crlf;
    for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return crlf;
}

TEST(PlainLog, EveryLineOfTheLogMessagesAndSummaryTakesTheLineEndAsked) {
    const auto [out, err] = plain_run_text("\n");
    EXPECT_EQ(out.find('\r'), std::string::npos);
    EXPECT_NE(out.find("CALLER 2999   Bad Ratio (Security Adjusted)\n"), std::string::npos);
    EXPECT_EQ(err, "Cannot Open/Read C:\\PCB\\TALLY.RPT: Access is denied\nTALLY.CFG:22: a note\n");
    // The same bytes with CR LF for each LF, and nothing else changed.
    const auto [crlf_out, crlf_err] = plain_run_text("\r\n");
    EXPECT_EQ(crlf_out, with_crlf(out));
    EXPECT_EQ(crlf_err, with_crlf(err));
}

}  // namespace
}  // namespace tally
