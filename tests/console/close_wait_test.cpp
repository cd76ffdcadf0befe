// Whether the window waits for a key before the process ends (console.h):
// the decision over every combination of what the system tells, held on
// every system. Wine cannot show the waiting case itself (its console has
// no window on the screen, and nothing double-clicks): a real Windows
// does, where a double-click on tallyman.exe leaves the usage text and
// the line below until a key.

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"

namespace tally {
namespace {

TEST(CloseWait, OnlyAWindowOfTheProcessesOwnThatSomeoneSeesWaits) {
    // Every combination: only the one with all four true waits.
    for (int bits = 0; bits < 16; ++bits) {
        os::ConsoleAtClose console;
        console.console_alone = (bits & 1) != 0;       // false: started from cmd, whose window stays
        console.standard_handles = (bits & 2) != 0;    // false: output to a file or a pipe
        console.window_shown = (bits & 4) != 0;        // false: a hidden console, or none
        console.interactive_station = (bits & 8) != 0; // false: a service's or a task's station, shown to nobody
        SCOPED_TRACE(testing::Message() << "alone " << console.console_alone << ", console handles "
                                        << console.standard_handles << ", shown " << console.window_shown
                                        << ", interactive " << console.interactive_station);
        EXPECT_EQ(window_waits_at_close(console), bits == 15);
    }
}

TEST(CloseWait, TheLineSaysHowToCloseTheWindowAndWhenItClosesByItself) {
    EXPECT_EQ(close_wait_line(kCloseWaitMs), "Press any key to close this window (it closes by itself in 60 s)");
    EXPECT_EQ(kCloseWaitMs, 60000);
    EXPECT_EQ(close_wait_line(1500), "Press any key to close this window (it closes by itself in 2 s)");
}

#ifndef _WIN32
// (What Windows tells is tested against its console: console_win32_test.cpp.)
TEST(CloseWait, NothingWaitsOnPosix) {
    // A terminal outlives the program shown in it.
    EXPECT_EQ(os::console_at_close(), os::ConsoleAtClose{});
}
#endif

}  // namespace
}  // namespace tally
