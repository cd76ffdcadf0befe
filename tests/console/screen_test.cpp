// The window model: geometry of the three windows and every rule of
// writing characters into a window, independent of any terminal.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/screen.h"
#include "console_fixture.h"

namespace tally {
namespace {

using test::interior_rows;
using test::utf8_of;

// Most tests below start here: a 25-row screen whose current window is the list window, 67 columns
// by 13 rows inside its frame. They feed it characters through write_text or write_glyphs, then
// read back the interior rows, the cursor and the count of beeps. No terminal is needed, since the
// whole state sits in the Screen. Interior columns and rows count from 1, screen columns and rows
// from 0.
struct ListScreen {
    Screen screen;
    int list = 0;
    ListScreen() {
        init_screen(screen, 25);
        // init_screen must come first: it makes the base window, number 0, and the list window is
        // added after it as number 1. Opening a window also makes it the current one, so text
        // written next lands in it.
        list = open_window(screen, kListWindow);
    }
    // The window is looked up by its number at every call, so a test sees its present state after
    // each write or move.
    const Window& window() const { return screen.windows[static_cast<std::size_t>(list)]; }
};

TEST(WindowGeometry, TheThreeWindowsOnAnEightyByTwentyFiveScreen) {
    // The edges are screen columns and rows and belong to the window. The interior is what the
    // frame leaves: for the list window 74 - 6 - 1 = 67 columns and 19 - 5 - 1 = 13 rows.
    struct Case {
        const char* name;
        WindowSpec layout;
        int left, top, right, bottom, inner_left, inner_top, width, height;
    };
    const Case cases[] = {
        {"main", kMainWindow, 0, 0, 79, 24, 1, 1, 78, 23},
        {"list", kListWindow, 6, 5, 74, 19, 7, 6, 67, 13},
        {"error", kErrorWindow, 6, 5, 54, 18, 7, 6, 47, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen;
        init_screen(screen, 25);
        // The element is picked after open_window has returned, so the reference is taken once the
        // new window is in place.
        const Window& w = screen.windows[static_cast<std::size_t>(open_window(screen, c.layout))];
        EXPECT_EQ(w.left, c.left);
        EXPECT_EQ(w.top, c.top);
        EXPECT_EQ(w.right, c.right);
        EXPECT_EQ(w.bottom, c.bottom);
        EXPECT_EQ(w.inner_left, c.inner_left);
        EXPECT_EQ(w.inner_top, c.inner_top);
        EXPECT_EQ(w.width, c.width);
        EXPECT_EQ(w.height, c.height);
        // The cursor starts in the interior's first cell, counted from 1, whatever the window's
        // place on the screen.
        EXPECT_EQ(w.cursor_x, 1);
        EXPECT_EQ(w.cursor_y, 1);
        EXPECT_FALSE(w.cursor_on);
        // A window's number is its index in windows. The newest one has the last index, is
        // current, and stands at the front of the drawing order.
        EXPECT_EQ(screen.current, static_cast<int>(screen.windows.size()) - 1);
        EXPECT_EQ(screen.order.front(), screen.current);
    }
}

// Later tests lean on these values: they look for 0xB3 at the list window's sides and 0xC0 at its
// lower left corner, and they expect its text in light green on black.
TEST(WindowGeometry, WindowSpecsAsTabled) {
    EXPECT_STREQ(kMainWindow.frame_chars, "\xC9\xCD\xBB\xBA\xBA\xC8\xCD\xBC");
    EXPECT_STREQ(kListWindow.frame_chars, "\xDA\xC4\xBF\xB3\xB3\xC0\xC4\xD9");
    EXPECT_STREQ(kErrorWindow.frame_chars, kListWindow.frame_chars);
    for (const WindowSpec& layout : {kMainWindow, kListWindow, kErrorWindow}) {
        EXPECT_TRUE(layout.framed);
        EXPECT_FALSE(layout.cursor_on);
        EXPECT_FALSE(layout.wrap_on);
        EXPECT_FALSE(layout.hidden);
        EXPECT_EQ(layout.text_bg, kBlack);
        EXPECT_EQ(layout.frame_bg, kBlack);
    }
    EXPECT_EQ(kMainWindow.text_fg, kWhite);
    EXPECT_EQ(kMainWindow.frame_fg, kBlue);
    EXPECT_EQ(kListWindow.text_fg, kLightGreen);
    EXPECT_EQ(kListWindow.frame_fg, kRed);
    EXPECT_EQ(kErrorWindow.text_fg, kLightGreen);
    EXPECT_EQ(kErrorWindow.frame_fg, kRed);
}

TEST(WindowGeometry, BaseWindowCoversTheWholeScreenWithCursorAndWrap) {
    Screen screen;
    init_screen(screen, 40);
    // ASSERT stops the test here, because the next line indexes windows and needs the element to
    // exist.
    ASSERT_EQ(screen.windows.size(), 1u);
    const Window& base = screen.windows[0];
    EXPECT_EQ(base.width, 80);
    EXPECT_EQ(base.height, 40);
    EXPECT_TRUE(base.cursor_on);
    // Wrapping sets the base window apart from the three tabled ones, which cut text at the right
    // edge. The wrap tests therefore write on a fresh screen without opening a window.
    EXPECT_TRUE(base.layout.wrap_on);
    EXPECT_FALSE(base.layout.framed);
    EXPECT_EQ(interior_cell(base, 1, 1).attr, make_attribute(kLightGrey, kBlack));
}

TEST(WindowGeometry, MainWindowBottomFollowsTheScreenUpToRowTwentyFive) {
    struct Case {
        // A window's bottom is the smaller of its laid-out row and the screen's last row. With 15
        // rows the list window ends at 14 instead of 19, which leaves 14 - 5 - 1 = 8 rows. With 3
        // rows the same sum gives 2 - 5 - 1 = -4, and the height must come out as 0.
        int screen_rows;
        int main_bottom, list_bottom, list_height;
    };
    // Taller screens keep the main window on rows 0-25; shorter ones cut
    // every window at the last row, so the list window still scrolls.
    const Case cases[] = {{25, 24, 19, 13}, {26, 25, 19, 13}, {50, 25, 19, 13}, {20, 19, 19, 13},
                          {15, 14, 14, 8},  {7, 6, 6, 0},     {3, 2, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen_rows);
        Screen screen;
        init_screen(screen, c.screen_rows);
        int main_number = open_window(screen, kMainWindow);
        // The list window is opened last and is thus current, so the text written below goes to
        // the window that may have no rows at all.
        int list_number = open_window(screen, kListWindow);
        // Both references are taken after both windows are open, so adding the second cannot
        // invalidate the first.
        const Window& main = screen.windows[static_cast<std::size_t>(main_number)];
        const Window& list = screen.windows[static_cast<std::size_t>(list_number)];
        EXPECT_EQ(main.bottom, c.main_bottom);
        EXPECT_EQ(list.bottom, c.list_bottom);
        EXPECT_EQ(list.height, c.list_height);
        // Writing into a window that has no room must not fail.
        write_text(screen, "AB\r\nCD\r\n");
        std::vector<Cell> cells;
        compose(screen, cells);
        // The composed picture has 80 cells for each screen row, however the windows were cut: 240
        // for the 3-row screen.
        EXPECT_EQ(cells.size(), static_cast<std::size_t>(80 * c.screen_rows));
    }
}

// The count must not be negative, as the cast would turn it into a huge length.
std::string repeat(char c, int count) {
    return std::string(static_cast<std::size_t>(count), c);
}

TEST(WindowPrint, CharacterRules) {
    // Each case starts from an empty list window. The expected rows leave out trailing blanks, so
    // "AB" stands for a row of 67 columns.
    struct Case {
        const char* name;
        // A std::string rather than a C string, so that a case can carry a NUL byte. That case
        // gives its length, 3, because the literal alone would end at the NUL.
        std::string text;
        std::vector<std::string> rows;  // interior rows 1-3
        // 68 is the column just past the last one, 67. The cursor waits there while further text
        // is dropped, until CR, LF, BS or FF takes it back.
        int cursor_x, cursor_y;
        int beeps;
    };
    const std::string x70 = repeat('x', 70);
    // Three cases traced: "ABC" leaves the cursor at 4, two BS take it to 2, and "XY" fills
    // columns 2 and 3. After 65 letters a TAB has room for columns 66 and 67 alone, so the cursor
    // stops at 68 and the Z is lost. After 70 letters the cursor is at 68, not 71, so one BS
    // erases column 67 and the Y takes its place.
    const Case cases[] = {
        {"printable text", "ABC", {"ABC", "", ""}, 4, 1, 0},
        {"CR returns to column 1 and overwrites", "ABCDE\rxy", {"xyCDE", "", ""}, 3, 1, 0},
        {"LF goes to column 1 of the next row", "AB\nCD", {"AB", "CD", ""}, 3, 2, 0},
        {"CR LF", "AB\r\nCD\r\n", {"AB", "CD", ""}, 1, 3, 0},
        {"TAB is four spaces, not a tab stop", "A\tB", {"A    B", "", ""}, 7, 1, 0},
        {"TAB from column 3", "AB\tC", {"AB    C", "", ""}, 8, 1, 0},
        {"BS in column 1 does nothing", "\bA", {"A", "", ""}, 2, 1, 0},
        {"BS on the next row's column 1 stays there", "AB\r\n\bC", {"AB", "C", ""}, 2, 2, 0},
        {"BS erases the column before", "ABC\b", {"AB", "", ""}, 3, 1, 0},
        {"BS then text overwrites", "ABC\b\bXY", {"AXY", "", ""}, 4, 1, 0},
        {"cut at the right edge", x70, {repeat('x', 67), "", ""}, 68, 1, 0},
        {"67 columns fit exactly", repeat('y', 67), {repeat('y', 67), "", ""}, 68, 1, 0},
        {"dropped until CR", repeat('a', 67) + "bbb\rZ", {"Z" + repeat('a', 66), "", ""}, 2, 1, 0},
        {"dropped until LF", repeat('a', 67) + "bbb\nC", {repeat('a', 67), "C", ""}, 2, 2, 0},
        {"a TAB past the edge is dropped too", repeat('a', 65) + "\tZ", {repeat('a', 65), "", ""}, 68, 1, 0},
        {"BS past the edge erases the last column", x70 + "\bY", {repeat('x', 66) + "Y", "", ""}, 68, 1, 0},
        {"BEL writes nothing and beeps", "A\aB\a", {"AB", "", ""}, 3, 1, 2},
        {"FF clears the window", "AB\r\nCD\fE", {"E", "", ""}, 2, 1, 0},
        {"VT (0x0B) shows its glyph", "\x0b", {utf8_of(U'\u2642'), "", ""}, 2, 1, 0},
        {"ESC shows its glyph", "\x1b[2J", {utf8_of(U'\u2190') + "[2J", "", ""}, 5, 1, 0},
        {"NUL is blank", std::string("A\0B", 3), {"A B", "", ""}, 4, 1, 0},
        {"high bytes are CP437", "\x80\xC9\xE1\xFE", {utf8_of(U'\u00C7') + utf8_of(U'\u2554') + utf8_of(U'\u00DF') + utf8_of(U'\u25A0'), "", ""}, 5, 1, 0},
        {"DEL shows the house", "\x7f", {utf8_of(U'\u2302'), "", ""}, 2, 1, 0},
        {"a percent sign is a character", "100%\r\n", {"100%", "", ""}, 1, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new screen for each case, so neither text, cursor nor beeps carry over.
        ListScreen s;
        write_text(s.screen, c.text);
        EXPECT_EQ(interior_rows(s.window(), 3), c.rows);
        EXPECT_EQ(s.window().cursor_x, c.cursor_x);
        EXPECT_EQ(s.window().cursor_y, c.cursor_y);
        EXPECT_EQ(s.screen.beeps, c.beeps);
        // Nothing reaches the frame or outside the window.
        EXPECT_EQ(window_cell(s.window(), 74, 6).ch, 0xB3);
        // window_cell takes screen coordinates, unlike interior_cell. Columns 6 and 74 on row 6
        // are the frame on both sides of interior row 1, the row that the overlong cases fill.
        EXPECT_EQ(window_cell(s.window(), 6, 6).ch, 0xB3);
    }
}

// Data, not text: every byte is a cell (BEL alone beeps instead), the
// cursor only moves on, and what is cut at the edge stays cut.
TEST(WriteGlyphs, EveryByteIsACellButBel) {
    struct Case {
        const char* name;
        std::string text;
        // The second row is there to stay empty: it shows that an LF written as a glyph does not
        // move the cursor down.
        std::vector<std::string> rows;  // interior rows 1-2
        int cursor_x, cursor_y;
        int beeps;
    };
    // Each byte but BEL moves the cursor by one: "AB", CR, LF and "CD" are six cells and leave it
    // at 7. In the last case the y takes column 67, and the LF after it is dropped like the z,
    // where write_text would have started a new row.
    const Case cases[] = {
        {"CR LF stay on the row", "AB\r\nCD", {"AB" + utf8_of(U'\u266A') + utf8_of(U'\u25D9') + "CD", ""}, 7, 1, 0},
        {"BS, TAB and FF are glyphs", "A\bB\tC\fD",
         {"A" + utf8_of(U'\u25D8') + "B" + utf8_of(U'\u25CB') + "C" + utf8_of(U'\u2640') + "D", ""}, 8, 1, 0},
        {"BEL beeps and takes no cell", "\aA\a\aB\a", {"AB", ""}, 3, 1, 4},
        {"NUL is blank", std::string("A\0B", 3), {"A B", ""}, 4, 1, 0},
        {"cut at the right edge, LF and all", repeat('x', 66) + "y\nz", {repeat('x', 66) + "y", ""}, 68, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListScreen s;
        write_glyphs(s.screen, c.text);
        EXPECT_EQ(interior_rows(s.window(), 2), c.rows);
        EXPECT_EQ(s.window().cursor_x, c.cursor_x);
        EXPECT_EQ(s.window().cursor_y, c.cursor_y);
        EXPECT_EQ(s.screen.beeps, c.beeps);
        EXPECT_EQ(window_cell(s.window(), 74, 6).ch, 0xB3);
    }
    // In a window that wraps, the glyphs wrap like any others.
    Screen screen;
    // With no window opened, the base window is current, and it wraps at column 80.
    init_screen(screen, 25);
    // The 79 letters leave one column free: the CR's glyph takes column 80 and the LF's glyph
    // wraps to column 1 of row 2.
    write_glyphs(screen, repeat('a', 79) + "\r\n");
    EXPECT_EQ(interior_row_text(screen.windows[0], 1, true), repeat('a', 79) + utf8_of(U'\u266A'));
    EXPECT_EQ(interior_row_text(screen.windows[0], 2, true), utf8_of(U'\u25D9'));
}

TEST(WindowPrint, WrittenCellsTakeTheWindowsTextColours) {
    ListScreen s;
    // This puts the A in column 1, the TAB's blanks in 2 to 5 and the B in 6, which BS then
    // erases. Column 7 is never written. All four kinds of cell must have the same colours.
    write_text(s.screen, "A\tB\b");
    for (int x = 1; x <= 7; ++x) EXPECT_EQ(interior_cell(s.window(), x, 1).attr, make_attribute(kLightGreen, kBlack));
}

// The line end is part of the text, so after each call the cursor stands in column 1 of the
// following row.
std::string numbered_line(int n) {
    return "L" + std::to_string(n) + "\r\n";
}

TEST(WindowPrint, TheThirteenthLineEndScrollsTheFirstRowAway) {
    ListScreen s;
    // Twelve line ends bring the cursor to row 13, the last one, without scrolling.
    for (int n = 1; n <= 12; ++n) write_text(s.screen, numbered_line(n));
    std::vector<std::string> before = interior_rows(s.window(), 13);
    EXPECT_EQ(before.front(), "L1");
    EXPECT_EQ(before[11], "L12");
    EXPECT_EQ(before[12], "");
    EXPECT_EQ(s.window().cursor_y, 13);

    // The text and its line end are written separately to show which of them scrolls: L13 fits on
    // the last row, and the CR LF after it moves everything up.
    write_text(s.screen, "L13");
    EXPECT_EQ(interior_rows(s.window(), 13)[12], "L13");
    write_text(s.screen, "\r\n");
    std::vector<std::string> after = interior_rows(s.window(), 13);
    EXPECT_EQ(after.front(), "L2");
    EXPECT_EQ(after[11], "L13");
    EXPECT_EQ(after[12], "");
    EXPECT_EQ(s.window().cursor_x, 1);
    EXPECT_EQ(s.window().cursor_y, 13);

    // From now on every line is written on the last row.
    for (int n = 14; n <= 40; ++n) {
        // Split again, so that the cursor's row can be checked between the text and the line end
        // that scrolls.
        write_text(s.screen, "L" + std::to_string(n));
        EXPECT_EQ(s.window().cursor_y, 13);
        write_text(s.screen, "\r\n");
    }
    std::vector<std::string> expected;
    for (int n = 28; n <= 40; ++n) expected.push_back("L" + std::to_string(n));
    std::vector<std::string> rows = interior_rows(s.window(), 13);
    // The list of 13 starts at L28, but the row below L40 is blank, so the window shows just L29
    // to L40. Hence the first expected entry is skipped, and so is the last row.
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 12),
              std::vector<std::string>(expected.begin() + 1, expected.end()));
    EXPECT_EQ(rows[12], "");
    // The scrolled-in row is blank in the text colours, not the base's.
    EXPECT_EQ(interior_cell(s.window(), 67, 13).attr, make_attribute(kLightGreen, kBlack));
}

TEST(WindowPrint, ClearAfterScrollingStartsAgainAtTheTop) {
    ListScreen s;
    // Twenty line ends in 13 rows scroll eight times, from the 13th to the 20th.
    for (int n = 1; n <= 20; ++n) write_text(s.screen, numbered_line(n));
    // The FF has to send the cursor back from row 13 as well as blank the rows, or the A would
    // land at the bottom.
    write_text(s.screen, "\fA\r\nB");
    std::vector<std::string> rows = interior_rows(s.window(), 13);
    EXPECT_EQ(rows[0], "A");
    EXPECT_EQ(rows[1], "B");
    for (int y = 3; y <= 13; ++y) EXPECT_EQ(rows[static_cast<std::size_t>(y - 1)], "");
}

TEST(WindowPrint, WrapInAWindowThatHasIt) {
    Screen screen;
    init_screen(screen, 25);
    // The 80 letters fill row 1 exactly. The b goes to column 1 of row 2, and the cursor ends at
    // 2, 2.
    write_text(screen, repeat('a', 80) + "b");
    const Window& base = screen.windows[0];
    EXPECT_EQ(interior_row_text(base, 1, true), repeat('a', 80));
    EXPECT_EQ(interior_row_text(base, 2, true), "b");
    EXPECT_EQ(base.cursor_x, 2);
    EXPECT_EQ(base.cursor_y, 2);
}

TEST(WindowPrint, MoveCursorOutsideTheInteriorDropsTheText) {
    ListScreen s;
    // Row 20 lies below the 13 rows, and the position is not pulled back inside: if it were,
    // "lost" would appear on the last row.
    move_cursor(s.screen, 3, 20);
    write_text(s.screen, "lost");
    // From column 66 there is room for two characters, so the c is dropped at the edge.
    move_cursor(s.screen, 66, 2);
    write_text(s.screen, "abc");
    std::vector<std::string> rows = interior_rows(s.window(), 13);
    for (int y = 1; y <= 13; ++y) {
        EXPECT_EQ(rows[static_cast<std::size_t>(y - 1)], y == 2 ? repeat(' ', 65) + "ab" : "") << y;
    }
}

// A window moved to another rectangle keeps its text where it was in the
// window; a shorter one keeps its last rows up to the cursor's, so a list
// that scrolled still shows its latest lines and writes on where it was.
TEST(PlaceWindow, TheTextStaysAndAShorterWindowKeepsItsLastRows) {
    struct Case {
        const char* name;
        int lines;  // numbered lines written first
        int right, bottom;  // the list window's new edges (left 6, top 5 stay)
        std::vector<std::string> rows;  // the interior afterwards
        int cursor_y;
    };
    // Fills the expected rows up to the new interior height, since the test takes that height from
    // the number of rows in the case.
    auto with_blanks = [](std::vector<std::string> rows, std::size_t count) {
        rows.resize(rows.size() + count, "");
        return rows;
    };
    // After 20 lines, rows 1 to 12 hold L9 to L20 and the cursor is on row 13. With the bottom at
    // 14 there are 8 rows, so old rows 6 to 13 stay: L14 to L20 and the blank one. After 3 lines
    // the cursor is on row 4, which fits in 8, so no row is given up. With the right edge at 8 a
    // single column is left, and only the L of each label shows.
    const Case cases[] = {
        {"a scrolled window, shorter", 20, 74, 14, {"L14", "L15", "L16", "L17", "L18", "L19", "L20", ""}, 8},
        {"a window not yet full, shorter: nothing goes", 3, 74, 14, {"L1", "L2", "L3", "", "", "", "", ""}, 4},
        {"the cursor's row is kept down to one row", 20, 74, 7, {""}, 1},
        {"taller: blank rows below", 3, 74, 22, with_blanks({"L1", "L2", "L3"}, 13), 4},
        {"narrower: cut at the new edge", 3, 8, 19, with_blanks({"L", "L", "L"}, 10), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListScreen s;
        for (int n = 1; n <= c.lines; ++n) write_text(s.screen, numbered_line(n));
        place_window(s.screen, s.list, 6, 5, c.right, c.bottom);
        EXPECT_EQ(s.window().height, static_cast<int>(c.rows.size()));
        EXPECT_EQ(interior_rows(s.window(), s.window().height), c.rows);
        EXPECT_EQ(s.window().cursor_y, c.cursor_y);
        EXPECT_EQ(window_cell(s.window(), 6, c.bottom).ch, 0xC0) << "the frame moves with the window";
    }
}

TEST(PlaceWindow, AWindowMovedBackAndForthWritesOnAndScrollsAsBefore) {
    ListScreen s;
    for (int n = 1; n <= 20; ++n) write_text(s.screen, numbered_line(n));
    place_window(s.screen, s.list, 6, 5, 74, 9);  // three rows: L20, blank
    EXPECT_EQ(interior_rows(s.window(), 3), (std::vector<std::string>{"L19", "L20", ""}));
    // The three rows are full up to the cursor's, so this one line end already scrolls L19 away.
    write_text(s.screen, numbered_line(21));
    EXPECT_EQ(interior_rows(s.window(), 3), (std::vector<std::string>{"L20", "L21", ""}));
    place_window(s.screen, s.list, 6, 5, 74, 19);
    // The cursor stays on row 3 when the window grows, so L22 is written there. L32 reaches row
    // 13, and the nine line ends from L32 to L40 scroll L29 up to the top row.
    for (int n = 22; n <= 40; ++n) write_text(s.screen, numbered_line(n));
    std::vector<std::string> expected;
    for (int n = 29; n <= 40; ++n) expected.push_back("L" + std::to_string(n));
    expected.push_back("");
    EXPECT_EQ(interior_rows(s.window(), 13), expected);
    // Scrolled-in rows and rows that came with the move are blank in the
    // window's colours.
    EXPECT_EQ(interior_cell(s.window(), 67, 13).attr, make_attribute(kLightGreen, kBlack));
}

TEST(ResizeScreen, TheBaseWindowFollowsAndTheOthersAreCutAtTheNewEdge) {
    Screen screen;
    init_screen(screen, 25);
    // Written before the list window is opened, while the base window is still current.
    write_text(screen, "base text");
    const int list = open_window(screen, kListWindow);
    write_text(screen, "L1\r\n");
    resize_screen(screen, 10);
    EXPECT_EQ(screen.windows[0].height, 10);
    EXPECT_EQ(interior_row_text(screen.windows[0], 1, true), "base text");
    EXPECT_EQ(screen.windows[static_cast<std::size_t>(list)].bottom, 9);
    EXPECT_EQ(interior_row_text(screen.windows[static_cast<std::size_t>(list)], 1, true), "L1");
    // Growing past the first size shows that the cut was temporary: the bottom returns to 19, so
    // the laid-out edge has to be remembered apart from the cut one.
    resize_screen(screen, 40);
    EXPECT_EQ(screen.windows[0].height, 40);
    EXPECT_EQ(screen.windows[static_cast<std::size_t>(list)].bottom, 19) << "back to where it was laid out";
    std::vector<Cell> cells;
    compose(screen, cells);
    EXPECT_EQ(cells.size(), 80u * 40u);
}

TEST(Composition, FrontWindowCoversTheOnesBehindAndBringToFrontChangesTheOrder) {
    Screen screen;
    init_screen(screen, 25);
    int main = open_window(screen, kMainWindow);
    write_text(screen, repeat('M', 78));
    int list = open_window(screen, kListWindow);
    write_text(screen, "list");
    std::vector<std::string> rows = test::screen_text(screen);
    EXPECT_EQ(rows[1], utf8_of(U'\u2551') + repeat('M', 78) + utf8_of(U'\u2551'));
    // substr counts bytes, not columns: each frame glyph takes 3 bytes in UTF-8, so 3 + 5 + 3 + 4
    // = 15 covers the main frame, five blanks, the list frame and "list".
    EXPECT_EQ(rows[6].substr(0, 15), utf8_of(U'\u2551') + "     " + utf8_of(U'\u2502') + "list");

    // Raising a window makes it current too. The covered window keeps its text, which is back
    // unchanged once it is raised again.
    bring_to_front(screen, main);
    EXPECT_EQ(screen.current, main);
    rows = test::screen_text(screen);
    EXPECT_EQ(rows[6], utf8_of(U'\u2551') + repeat(' ', 78) + utf8_of(U'\u2551'));
    bring_to_front(screen, list);
    EXPECT_EQ(test::screen_text(screen)[6].substr(0, 15), utf8_of(U'\u2551') + "     " + utf8_of(U'\u2502') + "list");
}

TEST(Composition, HiddenWindowsAreNotShown) {
    Screen screen;
    init_screen(screen, 25);
    WindowSpec hidden = kListWindow;
    hidden.hidden = true;
    // A hidden window still becomes current and takes text. It is left out when the screen is
    // composed, so the blank base window is what shows.
    open_window(screen, hidden);
    write_text(screen, "secret");
    for (const std::string& row : test::screen_text(screen)) EXPECT_EQ(row, "");
}

TEST(Composition, TextCursorOnlyWhenTheCurrentWindowHasItOn) {
    Screen screen;
    init_screen(screen, 25);
    // Values that no position can have, so that the zeros expected next must come from
    // text_cursor.
    int column = -1, row = -1;
    ASSERT_TRUE(text_cursor(screen, column, row));
    EXPECT_EQ(column, 0);
    EXPECT_EQ(row, 0);
    // This acts on the current window alone: the list window opened next has its own setting,
    // which is off from the start.
    set_cursor(screen, false);
    EXPECT_FALSE(text_cursor(screen, column, row));
    open_window(screen, kListWindow);
    write_text(screen, "abc");
    EXPECT_FALSE(text_cursor(screen, column, row));
    set_cursor(screen, true);
    ASSERT_TRUE(text_cursor(screen, column, row));
    // Screen coordinates from 0: interior column 1 is screen column 7, and three characters moved
    // the cursor three further, to 10.
    EXPECT_EQ(column, 7 + 3);
    EXPECT_EQ(row, 6);
    // Past the right edge the cursor has no cell to stand in.
    write_text(screen, repeat('z', 70));
    EXPECT_FALSE(text_cursor(screen, column, row));
}

}  // namespace
}  // namespace tally
