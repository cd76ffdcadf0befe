#include "os/signals.h"

namespace tally::os {

namespace {

constexpr int kSigint = 2;
constexpr int kSigterm = 15;

}  // namespace

ConsoleEventAction console_event_action(ConsoleEvent event, bool users_own_console) {
    switch (event) {
    case ConsoleEvent::CTRL_C:
        return {kSigint, false};
    case ConsoleEvent::CTRL_BREAK:
        return {kSigterm, false};
    case ConsoleEvent::LOGOFF:
        // Sent to every console process when any user logs off, and it
        // does not say whose logoff it is: a run out of the user's sight
        // (a service, a scheduled task with nobody logged on) is not
        // ended by someone else leaving.
        if (!users_own_console) return {};
        return {kSigterm, true};
    case ConsoleEvent::CLOSE:
    case ConsoleEvent::SHUTDOWN:
        return {kSigterm, true};
    case ConsoleEvent::OTHER:
        break;
    }
    return {};
}

}  // namespace tally::os
