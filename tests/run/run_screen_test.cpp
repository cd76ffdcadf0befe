// The run's own screen, drawn in-process on a terminal of 80 x 25 and
// replayed the way a terminal shows it: a caller's name as the list
// window shows it.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/console_fixture.h"
#include "support/fixtures.h"
#include "support/in_process.h"

namespace tally {
namespace {

// The rows the terminal shows after each escape sequence of bytes, and
// once after the last byte: every moment of the screen.
std::vector<std::vector<std::string>> moments(const std::string& bytes) {
    test::VtTerminal terminal(80, 25);
    std::vector<std::vector<std::string>> shown;
    std::size_t from = 0;
    for (std::size_t at = bytes.find('\x1b', 1); at != std::string::npos; at = bytes.find('\x1b', at + 1)) {
        terminal.feed(std::string_view(bytes).substr(from, at - from));
        shown.push_back(terminal.text());
        from = at;
    }
    terminal.feed(std::string_view(bytes).substr(from));
    shown.push_back(terminal.text());
    return shown;
}

bool ever_shown(const std::vector<std::vector<std::string>>& screens, std::size_t row, const std::string& text) {
    for (const std::vector<std::string>& rows : screens)
        if (row < rows.size() && rows[row] == text) return true;
    return false;
}

// A name field that ends at a NUL, with bytes after it that must never
// show: "SHORT" is shown right-aligned in the 25 columns of the name, as
// "%25.25s" prints the string the NUL ends, on the screen as in the log.
TEST(RunScreen, ANameEndingAtANulIsShownRightAlignedInItsColumns) {
    test::TempDir dir;
    test::write_file(dir.file("TALLY.CFG"),
                     test::ratio_config_text("PCBOARD.DAT", "N", "", {}, {{"20", "10", "F", "3", "0"}}));
    test::write_file(dir.file("PCBOARD.DAT"), test::board_config_text("USERS"));
    // The first caller is moved, the second concerns no rule.
    test::write_file(dir.file("USERS"), test::users_file_bytes({{std::string("SHORT\0HIDDEN\x1b[2J", 16), 20, 1, 9, 0, 0},
                                                                {std::string("SHORT\0HIDDEN", 12), 99, 0, 0, 0, 0}}));
    ConsoleChoice terminal;
    terminal.terminal = true;
    terminal.utf8 = true;
    const test::RunResult r = test::run_in_process({"TALLY.CFG"}, dir.path(), terminal);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::vector<std::string>> screens = moments(r.out);
    // The list window's first two rows: its frame, 67 columns, its frame.
    EXPECT_TRUE(ever_shown(screens, 6,
                           "║     │                    SHORTBad Ratio (Security Adjusted)             │    ║"))
        << "the moved caller's line";
    EXPECT_TRUE(ever_shown(screens, 7,
                           "║     │                    SHORT                                          │    ║"))
        << "the line of the caller no rule concerns";
    std::vector<std::string> after(25, "");
    after[0] = "Done: 2 callers, 1 moves down, 0 moves up, 0 left alone";
    EXPECT_EQ(screens.back(), after) << "the screen is given back, and the summary stands on it";
}

}  // namespace
}  // namespace tally
