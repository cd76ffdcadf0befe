// The layout rule: where the windows stand at each size of terminal, that
// no frame is ever drawn over another, and that a resize lays the windows
// out again as a run started at the new size would have them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/layout.h"
#include "console_fixture.h"

namespace tally {
namespace {

using test::terminal_console;
using test::VtTerminal;

const ScreenTexts kTexts = make_screen_texts(false, "/bbs/PCB/USERS", true, "/bbs/RATIO.RPT");

struct SizeCase {
    int columns, rows;
    WindowPlace main, list;
    int users_row;  // screen row of the users line; -1: the contact lines are left out
    int title_column, notice_column;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.columns << "x" << c.rows;
}

const SizeCase kSizes[] = {
    {80, 25, {0, 0, 79, 24}, {6, 5, 74, 19}, 21, 21, 22},  // as drawn for
    {80, 24, {0, 0, 79, 23}, {6, 5, 74, 19}, 21, 21, 22},  // the contact lines just fit
    {60, 20, {0, 0, 59, 19}, {6, 5, 54, 15}, 17, 11, 18},  // the list window gives way
    {40, 10, {0, 0, 39, 9}, {6, 5, 34, 8}, -1, 1, 1},      // the contact lines give way
    {100, 40, {0, 0, 79, 25}, {6, 5, 74, 19}, 21, 21, 22}, // the main window stays 80 x 26
};

// A row as text shows it, from glyph `column` on.
std::string from_column(const std::string& row, int column) {
    std::size_t at = 0;
    for (int c = 0; c < column && at < row.size(); ++c) {
        ++at;
        while (at < row.size() && (static_cast<unsigned char>(row[at]) & 0xC0) == 0x80) ++at;
    }
    return row.substr(std::min(at, row.size()));
}

// Every cell of a window's frame, inside the terminal, is a glyph of that
// frame in the frame's colour: nothing was drawn over it.
void expect_frame_intact(const VtTerminal& vt, const WindowPlace& place, int fg, const std::string& corners,
                         const std::string& horizontal, const std::string& vertical) {
    auto expect_cell = [&](int column, int row, const std::string& glyph) {
        if (column >= vt.columns || row >= vt.rows) return;
        EXPECT_EQ(vt.at(column, row).glyph, glyph) << column << "," << row;
        EXPECT_EQ(vt.at(column, row).fg, fg) << column << "," << row;
    };
    // The corners, 3 bytes each: top-left, top-right, bottom-left, bottom-right.
    expect_cell(place.left, place.top, corners.substr(0, 3));
    expect_cell(place.right, place.top, corners.substr(3, 3));
    expect_cell(place.left, place.bottom, corners.substr(6, 3));
    expect_cell(place.right, place.bottom, corners.substr(9, 3));
    for (int column = place.left + 1; column < place.right; ++column) {
        expect_cell(column, place.top, horizontal);
        expect_cell(column, place.bottom, horizontal);
    }
    for (int row = place.top + 1; row < place.bottom; ++row) {
        expect_cell(place.left, row, vertical);
        expect_cell(place.right, row, vertical);
    }
}

TEST(ConsoleLayout, TheRuleAtEachSize) {
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(testing::PrintToString(c));
        const ConsoleLayout layout = console_layout(c.columns, c.rows);
        EXPECT_EQ(layout.main, c.main);
        EXPECT_EQ(layout.list, c.list);
        EXPECT_TRUE(layout.list.shown);
        EXPECT_EQ(layout.users_y, c.users_row < 0 ? 0 : c.users_row);
        EXPECT_EQ(layout.report_y, c.users_row < 0 ? 0 : c.users_row + 1);
        EXPECT_EQ(layout.waiting_row, c.rows - 1);
        // The list window's frame stays inside the main window's interior,
        // above the contact lines and the blank row before them.
        EXPECT_GT(layout.list.left, layout.main.left);
        EXPECT_LT(layout.list.right, layout.main.right);
        EXPECT_LT(layout.list.bottom, layout.main.bottom);
        if (c.users_row >= 0) {
            EXPECT_LT(layout.list.bottom, c.users_row - 1);
        }
    }
}

TEST(ConsoleLayout, TextsAreCentredAsTheTitleAlwaysWas) {
    EXPECT_EQ(centred_column(78, kTitle.size()), 21);
    EXPECT_EQ(centred_column(78, kLocalNotice.size()), 18);
    EXPECT_EQ(centred_column(78, kAdjustNotice.size()), 17);
    EXPECT_EQ(centred_column(78, 78), 1);
    EXPECT_EQ(centred_column(38, kLocalNotice.size()), 1);  // too long: from the first column, cut
    EXPECT_EQ(centred_column(0, 5), 1);
}

// The notice stands at window column 22 of the main window on 80 columns,
// whichever mode it names; a narrower interior moves it left only as far
// as the whole notice needs.
TEST(ConsoleLayout, TheNoticeStandsAtColumnTwentyTwoOrAsFarLeftAsItNeeds) {
    struct Case {
        int width;
        std::size_t length;
        int column;
    };
    const Case cases[] = {
        {78, kLocalNotice.size(), 22}, {78, kAdjustNotice.size(), 22}, {78, 57, 22}, {78, 58, 21},
        {58, kLocalNotice.size(), 18}, {58, kAdjustNotice.size(), 15}, {41, 41, 1},  {38, kLocalNotice.size(), 1},
        {0, 5, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(notice_column(c.width, c.length), c.column) << c.width << " " << c.length;
}

TEST(ConsoleLayout, NoFrameIsDrawnOverAnotherAndEveryTextStandsWhereTheRuleSays) {
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(testing::PrintToString(c));
        test::CapturedConsole t = terminal_console(c.columns, c.rows);
        set_up_screen(t.console, kTexts);
        for (int n = 1; n <= 20; ++n) window_print(t.console, "CALLER %d\r\n", n);
        flush_screen(t.console);
        VtTerminal vt(c.columns, c.rows);
        vt.feed(*t.out);
        ASSERT_TRUE(vt.violations.empty()) << vt.violations.front();
        expect_frame_intact(vt, c.main, 34, "╔╗╚╝", "═", "║");
        expect_frame_intact(vt, c.list, 31, "┌┐└┘", "─", "│");
        const std::vector<std::string> rows = vt.text();
        const int interior = c.main.right - c.main.left - 1;
        EXPECT_EQ(from_column(rows[2], c.title_column).substr(0, kTitle.size()), kTitle);
        EXPECT_EQ(from_column(rows[2], c.title_column - 1).substr(0, 1), c.title_column > 1 ? " " : "\xE2");
        const std::size_t notice_fits = std::min(kLocalNotice.size(), static_cast<std::size_t>(interior));
        EXPECT_EQ(from_column(rows[3], c.notice_column).substr(0, notice_fits), kLocalNotice.substr(0, notice_fits));
        // Blank up to it: nothing else on the notice's row.
        const auto before = static_cast<std::size_t>(c.notice_column - 1);
        EXPECT_EQ(from_column(rows[3], 1).substr(0, before), std::string(before, ' '));
        bool users_shown = false;
        for (std::size_t row = 0; row < rows.size(); ++row) {
            if (rows[row].find("Users file:") == std::string::npos) continue;
            users_shown = true;
            EXPECT_EQ(static_cast<int>(row), c.users_row);
            EXPECT_EQ(from_column(rows[row], 17).substr(0, 11), "Users file:");
            EXPECT_NE(rows[row + 1].find("Report: /bbs/"), std::string::npos);
        }
        EXPECT_EQ(users_shown, c.users_row >= 0);
        // The list window scrolled: its last line stands on the row above
        // its cursor's, the one the next line is written on.
        const int last_line_row = c.list.bottom - 2;
        EXPECT_NE(rows[static_cast<std::size_t>(last_line_row)].find("CALLER 20"), std::string::npos)
            << rows[static_cast<std::size_t>(last_line_row)];
    }
}

// Too small for the list window: it is left out, never drawn across the
// main window's frame.
TEST(ConsoleLayout, TinyScreensLeaveTheListWindowOutAndKeepTheMainFrame) {
    struct Tiny {
        int columns, rows;
    };
    for (const Tiny& size : {Tiny{80, 7}, Tiny{80, 3}, Tiny{13, 25}, Tiny{8, 8}, Tiny{1, 1}}) {
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
        const ConsoleLayout layout = console_layout(size.columns, size.rows);
        EXPECT_FALSE(layout.list.shown);
        EXPECT_EQ(layout.users_y, 0);
        test::CapturedConsole t = terminal_console(size.columns, size.rows);
        set_up_screen(t.console, kTexts);
        for (int n = 1; n <= 20; ++n) window_print(t.console, "CALLER %d\r\n", n);
        flush_screen(t.console);
        VtTerminal vt(size.columns, size.rows);
        vt.feed(*t.out);
        EXPECT_TRUE(vt.violations.empty()) << vt.violations.front();
        for (const std::string& row : vt.text()) {
            EXPECT_EQ(row.find("CALLER"), std::string::npos) << row;
            EXPECT_EQ(row.find("┌"), std::string::npos) << row;
        }
        if (size.columns >= 3 && size.rows >= 3) expect_frame_intact(vt, layout.main, 34, "╔╗╚╝", "═", "║");
    }
}

// After a resize the windows stand as on a run started at the new size;
// only the list window's interior differs: it keeps its last lines.
TEST(ConsoleLayout, AResizeLaysTheWindowsOutAsAtTheNewSizeAndTheListKeepsItsLastLines) {
    struct Resize {
        int from_columns, from_rows, to_columns, to_rows;
    };
    const Resize cases[] = {{80, 10, 80, 25}, {80, 25, 60, 20}, {60, 20, 100, 40}, {80, 25, 40, 10},
                            {100, 40, 80, 24}, {40, 10, 80, 25}};
    for (const Resize& r : cases) {
        SCOPED_TRACE(std::to_string(r.from_columns) + "x" + std::to_string(r.from_rows) + " to " +
                     std::to_string(r.to_columns) + "x" + std::to_string(r.to_rows));
        test::CapturedConsole t = terminal_console(r.from_columns, r.from_rows);
        set_up_screen(t.console, kTexts);
        for (int n = 1; n <= 30; ++n) window_print(t.console, "CALLER %d\r\n", n);
        flush_screen(t.console);
        t.out->clear();
        console_resized(t, r.to_columns, r.to_rows);
        VtTerminal vt(r.to_columns, r.to_rows);
        vt.feed(*t.out);
        EXPECT_TRUE(vt.violations.empty()) << vt.violations.front();
        EXPECT_EQ(vt.clears, 1);

        test::CapturedConsole fresh = terminal_console(r.to_columns, r.to_rows);
        set_up_screen(fresh.console, kTexts);
        VtTerminal expected(r.to_columns, r.to_rows);
        expected.feed(*fresh.out);
        const ConsoleLayout layout = console_layout(r.to_columns, r.to_rows);
        for (int row = 0; row < r.to_rows; ++row) {
            for (int column = 0; column < r.to_columns; ++column) {
                const bool in_list = column > layout.list.left && column < layout.list.right &&
                                     row > layout.list.top && row < layout.list.bottom;
                if (in_list) continue;
                EXPECT_EQ(vt.at(column, row).glyph, expected.at(column, row).glyph) << column << "," << row;
                EXPECT_EQ(vt.at(column, row).fg, expected.at(column, row).fg) << column << "," << row;
            }
        }
        // The last line is still on the row above the cursor's, and the
        // next one follows it.
        const Window& list = shown_screen(t.console).windows[static_cast<std::size_t>(list_window_index(t.console))];
        ASSERT_GE(list.cursor_y, 2);
        EXPECT_NE(interior_row_text(list, list.cursor_y - 1, true).find("CALLER 30"), std::string::npos);
        window_print(t.console, "CALLER %d\r\n", 31);
        EXPECT_NE(interior_row_text(list, list.cursor_y - 1, true).find("CALLER 31"), std::string::npos);
        if (list.cursor_y >= 3) {
            EXPECT_NE(interior_row_text(list, list.cursor_y - 2, true).find("CALLER 30"), std::string::npos);
        }
    }
}

// The error window is alone on the screen: cut at the terminal's edge.
TEST(ConsoleLayout, TheErrorWindowIsCutAtTheTerminalsEdge) {
    struct Case {
        int columns, rows;
        WindowPlace error;
    };
    const Case cases[] = {{80, 25, {6, 5, 54, 18, true}},
                          {40, 10, {6, 5, 39, 9, true}},
                          {100, 40, {6, 5, 54, 18, true}},
                          {80, 5, {6, 5, 54, 4, false}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
        EXPECT_EQ(console_layout(c.columns, c.rows).error, c.error);
    }
}

}  // namespace
}  // namespace tally
