// Stands in for a run under the console control handler, for
// console_win32_test.cpp. Each case is a process of its own: a stop, once
// seen, is never cleared.
//
//   console_event_child own|other EVENT [twice]
//       installs the handler as a run on the logged-on user's console
//       (own) or out of sight (other) would, and hands it EVENT (c, break,
//       close, logoff, shutdown) on a thread of its own, as the system
//       does; with twice, once more while the first is pending. Prints
//       "passed on" or "stop N, handler returned" / "stop N, handler
//       holds", and exits 0 once it has (the run's walk ending while the
//       handler holds the process).
//   console_event_child wait
//       installs the handler as a run does, prints "ready", and prints
//       "stop N" once an event from outside arrives (10 s at most).

#include <cstdio>
#include <cstring>

#include <windows.h>

#include "os/signals.h"
#include "os/signals_win32.h"

namespace {

struct Call {
    tally::os::win32::ControlHandler handler;
    DWORD event;
    BOOL result;
};

DWORD WINAPI call_handler(void* data) {
    Call& call = *static_cast<Call*>(data);
    call.result = call.handler(call.event);
    return 0;
}

bool event_named(const char* name, DWORD& event) {
    const struct {
        const char* name;
        DWORD event;
    } events[] = {{"c", CTRL_C_EVENT},
                  {"break", CTRL_BREAK_EVENT},
                  {"close", CTRL_CLOSE_EVENT},
                  {"logoff", CTRL_LOGOFF_EVENT},
                  {"shutdown", CTRL_SHUTDOWN_EVENT}};
    for (const auto& known : events) {
        if (std::strcmp(name, known.name) != 0) continue;
        event = known.event;
        return true;
    }
    return false;
}

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// The handler returns at once, or holds the process for the walk (some
// seconds): a second is plenty for the one, and far below the other.
constexpr DWORD kReturnsAtOnceMs = 1000;
constexpr int kStopPolls = 1000;
constexpr DWORD kStopPollMs = 10;

bool wait_for_stop() {
    for (int i = 0; i < kStopPolls && tally::os::stop_signal() == 0; ++i) ::Sleep(kStopPollMs);
    return tally::os::stop_signal() != 0;
}

int wait_for_event() {
    tally::os::install_stop_signals();
    say("ready");
    if (!wait_for_stop()) {
        say("no event");
        return 1;
    }
    std::printf("stop %d\n", tally::os::stop_signal());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "wait") == 0) return wait_for_event();
    DWORD event = 0;
    if (argc < 3 || !event_named(argv[2], event)) {
        say("usage: console_event_child own|other EVENT [twice] | wait");
        return 2;
    }
    const bool own = std::strcmp(argv[1], "own") == 0;
    const bool twice = argc > 3 && std::strcmp(argv[3], "twice") == 0;
    Call call{tally::os::win32::install_control_handler(own), event, FALSE};
    const HANDLE thread = ::CreateThread(nullptr, 0, call_handler, &call, 0, nullptr);
    if (thread == nullptr) return 3;
    // Passed on: the handler returns FALSE at once, and nothing is stopped.
    if (::WaitForSingleObject(thread, kReturnsAtOnceMs) == WAIT_OBJECT_0 && call.result == FALSE) {
        say(tally::os::stop_signal() == 0 ? "passed on" : "passed on, yet stopped");
        return 0;
    }
    if (!wait_for_stop()) {
        say("no stop");
        return 4;
    }
    const bool returned = ::WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
    std::printf("stop %d, handler %s\n", tally::os::stop_signal(), returned ? "returned" : "holds");
    std::fflush(stdout);
    if (twice) {
        // A second event while the first is pending ends the process here.
        call.handler(event);
        say("the second event returned");
    }
    return 0;
}
