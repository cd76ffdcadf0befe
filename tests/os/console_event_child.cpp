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
//   console_event_child libraries
//       does what the run does before its walk (reads its arguments,
//       installs the handler, makes the console on the console's own
//       input and output) and prints whether USER32 is loaded then, and
//       once the window station has been asked for (as at the close
//       wait): "before the walk: no user32", "once asked: user32".

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "console/console.h"
#include "os/process.h"
#include "os/session_win32.h"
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

// Descriptor fd made the console's own input or output (CONIN$, CONOUT$).
bool open_console_as(int fd, const wchar_t* name) {
    const HANDLE handle =
        ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                      nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const int opened = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (opened < 0) return false;
    const bool moved = opened == fd || ::_dup2(opened, fd) == 0;
    if (opened != fd) ::_close(opened);
    ::SetStdHandle(fd == 0 ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
    return moved;
}

const char* user32_state() {
    return ::GetModuleHandleW(L"user32.dll") != nullptr ? "user32" : "no user32";
}

// The answers go to standard error (the test's pipe); input and output are
// the console, as for a run on it.
int report_libraries(int argc, char** argv) {
    if (!open_console_as(0, L"CONIN$") || !open_console_as(1, L"CONOUT$")) {
        std::fprintf(stderr, "no console\n");
        return 5;
    }
    (void)tally::os::command_line_arguments(argc, argv);
    tally::os::install_stop_signals();
    {
        tally::Console console = tally::make_process_console();
        std::fprintf(stderr, "before the walk: %s\n", user32_state());
    }
    (void)tally::os::win32::on_interactive_station();
    std::fprintf(stderr, "once asked: %s\n", user32_state());
    std::fflush(stderr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "wait") == 0) return wait_for_event();
    if (argc == 2 && std::strcmp(argv[1], "libraries") == 0) return report_libraries(argc, argv);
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
