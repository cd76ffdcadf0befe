// The terminal renderer: colours, glyphs, the bytes of a frame, the
// difference between frames, the frame rate, and that nothing written into
// a window can reach the terminal as a control sequence.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/render.h"
#include "console_fixture.h"

namespace tally {
namespace {

using test::terminal_console;
using test::VtTerminal;

// Built once and shared by the tests that set up a screen. It is const, so no test can change the
// texts another one sees.
const ScreenTexts kTexts = make_screen_texts(false, "/bbs/PCB/USERS", false, "");

std::string repeat(char c, int count) {
    return std::string(static_cast<std::size_t>(count), c);
}

// Here width must be at least text.size(). A negative difference, cast to size_t in repeat, would
// ask for an enormous string and throw. Bytes are counted, so the text must be ASCII for the width
// to mean columns.
std::string padded(const std::string& text, int width) {
    return text + repeat(' ', width - static_cast<int>(text.size()));
}

// The composed screen clipped to a terminal's size, as the terminal should
// show it.
std::vector<std::string> clipped_screen(const Screen& screen, int columns, int rows) {
    // Returns exactly `rows` lines whatever the height of the screen: extra screen rows are
    // dropped, and terminal rows below the screen come back empty.
    std::vector<std::string> full = test::screen_text(screen);
    std::vector<std::string> result;
    for (int row = 0; row < rows; ++row) {
        std::string line;
        if (row < static_cast<int>(full.size())) {
            // Cut after `columns` glyphs of UTF-8.
            int glyphs = 0;
            for (std::size_t i = 0; i < full[static_cast<std::size_t>(row)].size(); ++i) {
                auto byte = static_cast<unsigned char>(full[static_cast<std::size_t>(row)][i]);
                // Continuation bytes (10xxxxxx) are copied without being counted, so the loop
                // stops only at the first byte of glyph columns + 1 and never splits a glyph. With
                // columns = 2, "┌──" keeps its first six bytes and stops at the seventh, where
                // glyphs becomes 3.
                if ((byte & 0xC0) != 0x80 && ++glyphs > columns) break;
                line.push_back(static_cast<char>(byte));
            }
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        result.push_back(line);
    }
    return result;
}

// The PC numbering has blue in bit 0 and red in bit 2, ANSI the reverse; green is bit 1 in both.
// So 1 becomes 34 and 4 becomes 31, while 3 (blue and green) becomes 36. Adding 8 for the bright
// half moves the code up by 60, as in 12 to 91, and a background is its foreground plus 10.
TEST(Colours, PcColoursMapToAnsiWithRedAndBlueSwapped) {
    struct Case {
        std::uint8_t pc;
        int fg, bg;
    };
    const Case cases[] = {
        {0, 30, 40},  {1, 34, 44},  {2, 32, 42},  {3, 36, 46},  {4, 31, 41},   {5, 35, 45},
        {6, 33, 43},  {7, 37, 47},  {8, 90, 100}, {9, 94, 104}, {10, 92, 102}, {11, 96, 106},
        {12, 91, 101}, {13, 95, 105}, {14, 93, 103}, {15, 97, 107},
    };
    for (const Case& c : cases) {
        // The cast makes a failure print a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(ansi_foreground(c.pc), c.fg) << int(c.pc);
        EXPECT_EQ(ansi_background(c.pc), c.bg) << int(c.pc);
    }
}

// The low four bits of an attribute are the foreground and the high four the background: 0x1E is
// colour 14 on colour 1, hence 93;44. Coloured sequences name both halves, so they don't depend on
// the attribute sent before them. 0x07 is the exception and becomes a plain reset, which is also
// what 0x0A becomes without colour.
TEST(Colours, AttributeSequences) {
    struct Case {
        std::uint8_t attr;
        bool colour;
        const char* bytes;
    };
    const Case cases[] = {
        {0x07, true, "\x1b[0m"},      // light grey on black: the terminal's own colours
        {0x01, true, "\x1b[34;40m"},  // main frame
        {0x04, true, "\x1b[31;40m"},  // list frame
        {0x0A, true, "\x1b[92;40m"},  // list text
        {0x0F, true, "\x1b[97;40m"},  // main text
        {0x1E, true, "\x1b[93;44m"},  // yellow on blue
        {0x0A, false, "\x1b[0m"},     // no colour
    };
    for (const Case& c : cases) {
        std::string out;
        append_attribute(out, c.attr, c.colour);
        EXPECT_EQ(out, c.bytes) << int(c.attr);
    }
}

TEST(Renderer, ByteStreamOfASmallFrameAndOfTheNextOne) {
    Screen screen;
    init_screen(screen, 3);
    // A copy of the list window, so its red frame and green interior stay and only the rectangle
    // changes. The corners are inclusive: 0 to 4 and 0 to 2 give five columns by three rows, with
    // three cells inside.
    WindowSpec box = kListWindow;
    box.left = 0;
    box.top = 0;
    box.right = 4;
    box.bottom = 2;
    open_window(screen, box);
    Renderer renderer;
    invalidate_terminal(renderer, 80, 3);
    std::string out;
    render_frame(renderer, screen, out);
    // A colour is sent only when it changes: rows two and three open with a frame glyph and no
    // colour, because red is still in force from the row above. Cells right of the box are not
    // sent, as the clear has already blanked them. The reset precedes the clear because many
    // terminals erase with the current background.
    EXPECT_EQ(out,
              "\x1b[?25l"                                   // the window has no cursor
              "\x1b[0m\x1b[2J"                              // unknown terminal: clear
              "\x1b[1;1H\x1b[31;40m┌───┐"                    // red frame
              "\x1b[2;1H│\x1b[92;40m   \x1b[31;40m│"          // green interior
              "\x1b[3;1H└───┘");

    out.clear();
    write_text(screen, "Hi");
    render_frame(renderer, screen, out);
    // Terminal positions count from 1, so the first interior cell, column 1 and row 1 of the
    // screen, is addressed as 2;2. Green is sent again because the previous frame ended in red.
    // The cursor is already hidden, so that isn't repeated.
    EXPECT_EQ(out, "\x1b[2;2H\x1b[92;40mHi");

    out.clear();
    render_frame(renderer, screen, out);
    EXPECT_EQ(out, "");  // nothing changed, nothing sent
}

TEST(Renderer, SetUpScreenReplaysAsTheComposedScreenWithItsColours) {
    test::CapturedConsole c = terminal_console();
    set_up_screen(c.console, kTexts);
    VtTerminal vt(80, 25);
    vt.feed(*c.out);
    // The streamed message is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(vt.violations.empty()) << vt.violations.front();
    EXPECT_EQ(vt.text(), test::screen_text(shown_screen(c.console)));
    EXPECT_FALSE(vt.cursor_visible);
    struct Probe {
        int column, row, fg, bg;
    };
    // Columns and rows count from 0 here. The last probe is the right edge of the main frame, not
    // a corner: the window reaches down to row 25, one row past this terminal.
    const Probe probes[] = {
        {0, 0, 34, 40},   // main frame, blue
        {21, 2, 97, 40},  // title, white
        {1, 1, 97, 40},   // main interior, white on black
        {6, 5, 31, 40},   // list frame, red
        {7, 6, 92, 40},   // list interior, light green
        {79, 24, 34, 40},
    };
    for (const Probe& p : probes) {
        EXPECT_EQ(vt.at(p.column, p.row).fg, p.fg) << p.column << "," << p.row;
        EXPECT_EQ(vt.at(p.column, p.row).bg, p.bg) << p.column << "," << p.row;
    }
    // The cursor is hidden before anything is drawn.
    EXPECT_EQ(c.out->find("\x1b[?25l"), 0u);
}

TEST(Renderer, ALineOfTheWalkSendsOnlyWhatChanged) {
    test::CapturedConsole c = terminal_console();
    set_up_screen(c.console, kTexts);
    c.out->clear();
    window_print(c.console, "%25.25s", "JOHN DOE");
    window_write(c.console, "\r\n");
    flush_screen(c.console);
    // "%25.25s" puts 17 blanks before the 8 letters of the name. The list interior starts at
    // terminal column 8, so the first changed cell is 8 + 17 = 25; the blanks equal what is
    // already shown and are skipped.
    EXPECT_EQ(*c.out, "\x1b[7;25H\x1b[92;40mJOHN DOE");
}

TEST(Renderer, ScrollingRedrawsTheListWindowOnlyAndReplaysCorrectly) {
    test::CapturedConsole c = terminal_console();
    set_up_screen(c.console, kTexts);
    VtTerminal vt(80, 25);
    vt.feed(*c.out);
    c.out->clear();
    for (int n = 0; n < 40; ++n) {
        window_print(c.console, "%25.25s%d\r\n", "CALLER", n);
        *c.now += 50;  // every line its own frame
    }
    flush_screen(c.console);
    // These bytes hold only differences, so they must go to the terminal that already replayed the
    // set-up. A fresh one would lack the frames and titles.
    vt.feed(*c.out);
    EXPECT_TRUE(vt.violations.empty());
    EXPECT_EQ(vt.text(), test::screen_text(shown_screen(c.console)));
    // The one clear belongs to the set-up; scrolling must manage by rewriting cells.
    EXPECT_EQ(vt.clears, 1);
    // The list interior is 67 cells wide: 19 blanks of padding, 8 for CALLER39 and 40 blanks after
    // it.
    EXPECT_EQ(vt.text()[17], "║     │" + repeat(' ', 19) + "CALLER39" + repeat(' ', 40) + "│    ║");
}

TEST(Renderer, NamesCannotSendControlSequencesToTheTerminal) {
    // Every byte value, and sequences that would clear the screen, paint,
    // set the title, or use the 8-bit CSI, written as caller names.
    std::vector<std::string> names = {
        "\x1b[2J\x1b[H", "\x1b[31m\x1b[5mRED", "\x1b]0;pwned\x1b\\", "\x9b" "2J", "\x1b" "c", "\x1bP+q\x1b\\",
        "\x05\x0e\x0f\x1a\x7f\x90\x9d\x9f",
    };
    // Sixteen chunks of sixteen bytes cover 0 to 255. They are built with push_back into
    // std::string, so the zero byte is kept and doesn't end the name.
    for (int first = 0; first < 256; first += 16) {
        std::string chunk;
        for (int b = first; b < first + 16; ++b) chunk.push_back(static_cast<char>(b));
        names.push_back(chunk);
    }
    for (bool utf8 : {true, false}) {
        SCOPED_TRACE(utf8 ? "UTF-8" : "ASCII");
        test::CapturedConsole c = terminal_console(80, 25, true, utf8);
        set_up_screen(c.console, kTexts);
        VtTerminal vt(80, 25);
        for (const std::string& name : names) {
            window_write(c.console, name);
            window_write(c.console, "\r\n");
            *c.now += 40;
            // Writes nothing, but comes after the clock has moved 40 ms, so a frame that is due
            // can go out with this name in it before the next name is written.
            window_write(c.console, "");
            vt.feed(*c.out);
            c.out->clear();
        }
        tear_down_screen(c.console);
        vt.feed(*c.out);
        EXPECT_TRUE(vt.violations.empty()) << vt.violations.front();
        EXPECT_EQ(vt.clears, 2);  // the set-up's and the tear-down's, no other
        // The tear-down has blanked the screen by now. Text left on any row would mean that some
        // bytes were read as something other than what the renderer intended.
        for (const std::string& row : vt.text()) EXPECT_EQ(row, "");
        EXPECT_TRUE(vt.cursor_visible);
    }
}

TEST(Renderer, HostileNameIsShownAsGlyphs) {
    test::CapturedConsole c = terminal_console();
    set_up_screen(c.console, kTexts);
    window_print(c.console, "%25.25s", "\x1b[2J\x1b[31mEVIL");
    flush_screen(c.console);
    VtTerminal vt(80, 25);
    vt.feed(*c.out);
    EXPECT_TRUE(vt.violations.empty());
    // Each escape byte takes one cell, drawn as an arrow, so the name is 13 cells wide and the
    // format pads it with 12 blanks: 12 + 13 + 42 = 67, the full interior. The right-hand frame
    // therefore stays in line.
    EXPECT_EQ(vt.text()[6], "║     │" + repeat(' ', 12) + "←[2J←[31mEVIL" + repeat(' ', 42) + "│    ║");
}

TEST(Renderer, WithoutUtf8EveryByteIsAsciiAndFramesArePlusMinusBar) {
    test::CapturedConsole c = terminal_console(80, 25, true, false);
    set_up_screen(c.console, kTexts);
    window_write(c.console, "caf\x82\xe1\x1b\r\n");
    flush_screen(c.console);
    // Without the cast, a signed char of 0x80 or above would be negative and pass the comparison.
    // ASSERT stops at the first bad byte, where EXPECT would report each one.
    for (char ch : *c.out) ASSERT_LT(static_cast<unsigned char>(ch), 0x80);
    VtTerminal vt(80, 25);
    vt.feed(*c.out);
    EXPECT_EQ(vt.text()[0], "+" + repeat('-', 78) + "+");
    EXPECT_EQ(vt.text()[5], "|     +" + repeat('-', 67) + "+    |");
    // Each of the three bytes that has no ASCII form becomes one question mark, so the text fills
    // 6 cells and 61 blanks complete the 67.
    EXPECT_EQ(vt.text()[6], "|     |caf???" + repeat(' ', 61) + "|    |");
}

TEST(Renderer, NoColorDropsColoursButKeepsTheFrames) {
    test::CapturedConsole c = terminal_console(80, 25, false, true);
    set_up_screen(c.console, kTexts);
    window_write(c.console, "text\r\n");
    tear_down_screen(c.console);
    // The last clear is the tear-down's. Replaying only the bytes before it leaves the drawn
    // screen in place to be examined.
    std::string::size_type teardown = c.out->rfind("\x1b[2J");
    VtTerminal vt(80, 25);
    vt.feed(c.out->substr(0, teardown));
    EXPECT_TRUE(vt.violations.empty());
    for (int row = 0; row < 25; ++row) {
        for (int column = 0; column < 80; ++column) {
            // -1 stands for the terminal's own default colour, which is what remains when no
            // colour sequence has been sent.
            EXPECT_EQ(vt.at(column, row).fg, -1);
            EXPECT_EQ(vt.at(column, row).bg, -1);
        }
    }
    std::string main_top = "╔";
    for (int i = 0; i < 78; ++i) main_top += "═";
    EXPECT_EQ(vt.text()[0], main_top + "╗");
    // The substr length is in bytes: 3 for the double bar, 5 blanks, and 3 for each of the two
    // line glyphs.
    EXPECT_EQ(vt.text()[5].substr(0, 3 + 5 + 6), "║     ┌─");
    EXPECT_EQ(vt.text()[6].substr(0, 3 + 5 + 3 + 4), "║     │text");
}

TEST(Renderer, FramesAreLimitedToAboutThirtyASecondAndNothingIsLost) {
    test::CapturedConsole c = terminal_console();
    set_up_screen(c.console, kTexts);
    c.out->clear();
    // The captured clock moves only when the test moves it, so all thousand lines fall in the
    // instant of the set-up's frame and are held back.
    for (int n = 0; n < 1000; ++n) window_print(c.console, "%25.25s%d\r\n", "CALLER", n);
    EXPECT_EQ(*c.out, "");  // within the same instant: no frame
    *c.now += 20;
    window_write(c.console, "x");
    EXPECT_EQ(*c.out, "");  // 20 ms: still too soon
    *c.now += 15;
    window_write(c.console, "y\r\n");
    EXPECT_FALSE(c.out->empty());  // 35 ms: a frame
    // A frame shows the window as it stands when drawn. Lines that scrolled away between frames
    // are never sent, but the newest one must be there.
    EXPECT_NE(c.out->find("CALLER999"), std::string::npos);
    c.out->clear();
    // No time has passed since the last frame, so this text is still pending and only the
    // tear-down can bring it out.
    window_write(c.console, "LAST LINE");
    EXPECT_EQ(*c.out, "");
    tear_down_screen(c.console);
    // The final frame went out before the blank screen.
    std::string::size_type last = c.out->find("LAST LINE");
    std::string::size_type clear = c.out->find("\x1b[2J");
    ASSERT_NE(last, std::string::npos);
    ASSERT_NE(clear, std::string::npos);
    EXPECT_LT(last, clear);
}

// With the clock looked at every so many writes only (as the system's
// is), a frame still comes at most one stride of lines late, and lines
// that come slowly are drawn as soon as a frame is due.
TEST(Renderer, FramesComeWithinTheClocksStrideOfLines) {
    std::string out, err;
    // The clock function is copied into the options, so the time and the count of looks are held
    // through shared pointers; the test and every copy then see the same values.
    auto now = std::make_shared<long long>(1000);
    auto looks = std::make_shared<int>(0);
    ConsoleOptions options;
    options.choice = ConsoleChoice{true, true, true, false};
    // The console writes into these strings through plain pointers. They are declared before it
    // and so outlive it.
    options.out.text = &out;
    options.err.text = &err;
    options.clock = [now, looks] {
        ++*looks;
        return *now;
    };
    options.clock_stride = kClockStride;
    Console console = make_console(options);
    set_up_screen(console, kTexts);
    out.clear();
    *looks = 0;
    const std::string name(25, 'N');
    for (int n = 0; n < 3000; ++n) window_write_line(console, name, "Good Ratio (Security Adjusted)\r\n");
    EXPECT_EQ(out, "");  // no time has passed: no frame
    // One look per stride of lines, with a few to spare for looks made outside that rhythm.
    EXPECT_LE(*looks, 3000 / kClockStride + 8);
    *now += 40;
    int lines = 0;
    // The limit of 1000 ends the loop if no frame ever comes, so that the check below fails
    // instead of the test hanging.
    while (out.empty() && lines < 1000) {
        window_write_line(console, name, "LATE\r\n");
        ++lines;
    }
    EXPECT_LE(lines, kClockStride);
    // Slow lines: every one is drawn once its frame is due.
    VtTerminal vt(80, 25);
    for (int n = 0; n < 10; ++n) {
        *now += 40;
        window_write_line(console, name, "SLOW " + std::to_string(n) + "\r\n");
        // On the first pass `out` still holds the frame from the loop above, and this terminal
        // needs it: the 25 letters of the name are the same in successive rows, so later frames
        // need not send them again.
        vt.feed(out);
        out.clear();
        EXPECT_NE(vt.text()[17].find(name + "SLOW " + std::to_string(n)), std::string::npos) << vt.text()[17];
    }
}

TEST(Renderer, TearDownLeavesABlankScreenWithTheCursorHomeAndVisible) {
    test::CapturedConsole c = terminal_console();
    set_up_screen(c.console, kTexts);
    window_write(c.console, "caller\r\n");
    std::size_t before = c.out->size();
    tear_down_screen(c.console);
    const std::string tail = "\x1b[0m\x1b[2J\x1b[H\x1b[?25h";
    // ASSERT, because with shorter output the subtraction below would wrap round to a huge
    // position and substr would throw.
    ASSERT_GE(c.out->size(), tail.size());
    EXPECT_EQ(c.out->substr(c.out->size() - tail.size()), tail);
    // The cursor is never shown before the tear-down.
    EXPECT_EQ(c.out->substr(0, before).find("\x1b[?25h"), std::string::npos);
    VtTerminal vt(80, 25);
    vt.feed(*c.out);
    EXPECT_EQ(vt.fg, -1);
    EXPECT_EQ(vt.bg, -1);
    EXPECT_EQ(vt.cursor_column, 0);
    EXPECT_EQ(vt.cursor_row, 0);
    // A second tear-down sends nothing.
    c.out->clear();
    tear_down_screen(c.console);
    EXPECT_EQ(*c.out, "");
}

// What the shell showed before the run: two lines of output, a prompt and
// the cursor on the row below, where the run was started.
constexpr std::string_view kShellScreen = "\x1b[1;1H$ echo MARKER\x1b[2;1HMARKER\x1b[3;1H$ tallyman\x1b[4;1H";
const std::vector<std::string> kShellRows = {"$ echo MARKER", "MARKER", "$ tallyman"};

// The cursor is expected at column 0, row 3, which is the 4;1 that ends kShellScreen counted from
// 0. Rows beyond the three known ones must be blank, so anything the run left behind shows up
// here.
void expect_shell_screen(const VtTerminal& vt) {
    EXPECT_FALSE(vt.alternate);
    std::vector<std::string> rows = vt.text();
    for (std::size_t row = 0; row < rows.size(); ++row)
        EXPECT_EQ(rows[row], row < kShellRows.size() ? kShellRows[row] : "") << "row " << row;
    EXPECT_EQ(vt.cursor_column, 0);
    EXPECT_EQ(vt.cursor_row, 3);
    EXPECT_TRUE(vt.cursor_visible);
    EXPECT_EQ(vt.fg, -1);
    EXPECT_EQ(vt.bg, -1);
    EXPECT_TRUE(vt.violations.empty()) << vt.violations.front();
}

TEST(AlternateScreen, TheRunIsDrawnThereAndTheTearDownGivesTheShellsScreenBack) {
    test::CapturedConsole c = terminal_console(80, 25, true, true, true);
    VtTerminal vt(80, 25);
    // The terminal gets the shell's output before any byte of the run, so there is something to
    // restore when the alternate screen is left.
    vt.feed(kShellScreen);
    set_up_screen(c.console, kTexts);
    EXPECT_EQ(c.out->find(vt::kEnterAlternateScreen), 0u) << "entered before anything is drawn";
    for (int n = 0; n < 30; ++n) window_print(c.console, "%25.25s%d\r\n", "CALLER", n);
    flush_screen(c.console);
    vt.feed(*c.out);
    EXPECT_TRUE(vt.alternate);
    EXPECT_EQ(vt.text(), test::screen_text(shown_screen(c.console)));
    c.out->clear();

    tear_down_screen(c.console);
    const std::string tail = std::string(vt::kResetAttributes) + std::string(vt::kLeaveAlternateScreen) +
                             std::string(vt::kShowCursor);
    ASSERT_GE(c.out->size(), tail.size());
    EXPECT_EQ(c.out->substr(c.out->size() - tail.size()), tail);
    // The shell's screen comes back by leaving the alternate one. A clear sent after leaving would
    // wipe the very text that was restored.
    EXPECT_EQ(c.out->find(vt::kClearScreen), std::string::npos) << "nothing is cleared at the end";
    vt.feed(*c.out);
    expect_shell_screen(vt);
    EXPECT_EQ(vt.clears, 1);  // the alternate screen's first frame, no other

    c.out->clear();
    tear_down_screen(c.console);
    EXPECT_EQ(*c.out, "");
}

TEST(AlternateScreen, TheErrorWindowToo) {
    test::CapturedConsole c = terminal_console(80, 25, true, true, true);
    VtTerminal vt(80, 25);
    vt.feed(kShellScreen);
    show_open_error(c.console, "C:\\PCB\\USERS", "folder PCB not found below /dos");
    // A single call enters the alternate screen, draws the window and leaves again. Cutting the
    // bytes at the leave sequence lets a second terminal show the window as it was while open.
    const std::string::size_type left = c.out->rfind(vt::kLeaveAlternateScreen);
    ASSERT_NE(left, std::string::npos);
    VtTerminal during(80, 25);
    during.feed(c.out->substr(0, left));
    // The message is 29 characters, so padded adds 18 blanks to reach the 47 cells between the
    // frame's sides.
    EXPECT_EQ(during.text()[7], "      │" + padded("Cannot Open/Read C:\\PCB\\USERS", 47) + "│");
    vt.feed(*c.out);
    expect_shell_screen(vt);
    EXPECT_EQ(*c.err, "Cannot Open/Read C:\\PCB\\USERS: folder PCB not found below /dos\n");
}

TEST(Renderer, BellIsSentOncePerFrameAndNeverInPlainMode) {
    test::CapturedConsole c = terminal_console();
    set_up_screen(c.console, kTexts);
    window_write(c.console, "\a\a\a\a\a");
    flush_screen(c.console);
    EXPECT_EQ(std::count(c.out->begin(), c.out->end(), '\a'), 1);

    test::CapturedConsole p = test::plain_console();
    set_up_screen(p.console, kTexts);
    window_write(p.console, "ding\a\r\n");
    tear_down_screen(p.console);
    EXPECT_EQ(std::count(p.out->begin(), p.out->end(), '\a'), 0);
}

TEST(Renderer, SmallTerminalsShowWhatFitsAndResizeRedraws) {
    struct Case {
        int columns, rows;
    };
    // Sizes below the screen in one or both directions, one of them only three rows high, and one
    // larger than the screen both ways.
    const Case cases[] = {{40, 10}, {79, 24}, {80, 15}, {20, 3}, {120, 40}};
    for (const Case& size : cases) {
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
        test::CapturedConsole c = terminal_console(size.columns, size.rows);
        set_up_screen(c.console, kTexts);
        for (int n = 0; n < 20; ++n) window_print(c.console, "%25.25s%d\r\n", "CALLER", n);
        flush_screen(c.console);
        VtTerminal vt(size.columns, size.rows);
        vt.feed(*c.out);
        EXPECT_TRUE(vt.violations.empty()) << vt.violations.front();
        EXPECT_EQ(vt.text(), clipped_screen(shown_screen(c.console), size.columns, size.rows));

        // The terminal grows to 100 x 30: everything drawn again.
        c.out->clear();
        console_resized(c, 100, 30);
        // A new, blank terminal, so the comparison holds only if the resize sends the whole screen
        // and not just differences from the old size. For 120 x 40 the change is a shrink.
        VtTerminal bigger(100, 30);
        bigger.feed(*c.out);
        EXPECT_TRUE(bigger.violations.empty());
        EXPECT_EQ(bigger.clears, 1);
        EXPECT_EQ(bigger.text(), clipped_screen(shown_screen(c.console), 100, 30));
    }
}

TEST(Renderer, TallTerminalKeepsTheMainWindowOnRowsZeroToTwentyFive) {
    test::CapturedConsole c = terminal_console(80, 30);
    set_up_screen(c.console, kTexts);
    VtTerminal vt(80, 30);
    vt.feed(*c.out);
    std::vector<std::string> rows = vt.text();
    EXPECT_EQ(rows[24], "║" + repeat(' ', 78) + "║");
    // The bottom edge is on row 25, which a 25-row terminal cannot show. Three bytes make up the
    // one corner glyph.
    EXPECT_EQ(rows[25].substr(0, 3), "╚");
    for (int row = 26; row < 30; ++row) EXPECT_EQ(rows[static_cast<std::size_t>(row)], "");
}

}  // namespace
}  // namespace tally
