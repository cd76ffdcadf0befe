// What the Windows console's control events do to a run (signals.h): a
// decision alone, so that it is held on every system; the Windows test of
// the handler itself (console_win32_test.cpp) checks that it acts on it.

#include <gtest/gtest.h>

#include "os/signals.h"

namespace tally {
namespace {

using os::ConsoleEvent;

struct EventCase {
    ConsoleEvent event;
    bool users_own_console;
    int signal;           // 0: passed on, the run goes on
    bool holds_for_walk;  // the handler holds the process while the walk ends
};

TEST(ConsoleEvents, EachEventStopsTheRunOrIsPassedOnByWhoseConsoleItIs) {
    const EventCase cases[] = {
        {ConsoleEvent::CTRL_C, true, 2, false},
        {ConsoleEvent::CTRL_C, false, 2, false},
        {ConsoleEvent::CTRL_BREAK, true, 15, false},
        {ConsoleEvent::CTRL_BREAK, false, 15, false},
        // The window closed, or the system going down: whoever's console
        // it is, the walk ends in the grace the system gives.
        {ConsoleEvent::CLOSE, true, 15, true},
        {ConsoleEvent::CLOSE, false, 15, true},
        {ConsoleEvent::SHUTDOWN, true, 15, true},
        {ConsoleEvent::SHUTDOWN, false, 15, true},
        // The user of this console logging off ends the run in order; a
        // service or a task out of sight is told of anybody's logoff.
        {ConsoleEvent::LOGOFF, true, 15, true},
        {ConsoleEvent::LOGOFF, false, 0, false},
        {ConsoleEvent::OTHER, true, 0, false},
        {ConsoleEvent::OTHER, false, 0, false},
    };
    for (const EventCase& c : cases) {
        const os::ConsoleEventAction action = os::console_event_action(c.event, c.users_own_console);
        SCOPED_TRACE(testing::Message() << "event " << static_cast<int>(c.event) << ", own console "
                                        << c.users_own_console);
        EXPECT_EQ(action.signal, c.signal);
        EXPECT_EQ(action.holds_for_walk, c.holds_for_walk);
    }
}

}  // namespace
}  // namespace tally
