#include "os/signals.h"

#include <atomic>

#include "os/session_win32.h"
#include "os/signals_win32.h"
#include "os/terminal.h"
#include "os/wide_win32.h"

// Windows has no signals: the console's control events stand for them
// (console_event_action in signals.h decides). There is no Ctrl-Z to
// suspend the process, and a new size of the console is seen by asking
// for it.

namespace tally::os {

// Written by the control handler (a thread of its own), read by the run:
// the one place where state is shared with it. The flag that signals.h
// reads inline is set after the stop it stands for.
std::atomic<bool> signals_detail::stop_or_suspend_seen{false};

namespace {

std::atomic<int> pending_stop{0};
std::atomic<int> pending_continue{0};
// Whether a logoff is the end of this process's user's session: set
// before the handler is installed, read by it.
std::atomic<bool> users_own_console{true};
// The console's size when last asked, for take_resize.
std::atomic<int> seen_columns{0};
std::atomic<int> seen_rows{0};

// Closing the window, logging off and shutting down end the process once
// the handler returns (after 5 s at most): until then the walk has time to
// end in order, its locks let go and its files closed.
constexpr int kCloseGraceSlices = 90;
constexpr DWORD kCloseGraceSliceMs = 50;

ConsoleEvent console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        return ConsoleEvent::CTRL_C;
    case CTRL_BREAK_EVENT:
        return ConsoleEvent::CTRL_BREAK;
    case CTRL_CLOSE_EVENT:
        return ConsoleEvent::CLOSE;
    case CTRL_LOGOFF_EVENT:
        return ConsoleEvent::LOGOFF;
    case CTRL_SHUTDOWN_EVENT:
        return ConsoleEvent::SHUTDOWN;
    default:
        return ConsoleEvent::OTHER;
    }
}

BOOL WINAPI on_console_event(DWORD event) {
    const ConsoleEventAction action = console_event_action(console_event(event), users_own_console);
    // Not the run's: the next handler (the system's) has it.
    if (action.signal == 0) return FALSE;
    if (pending_stop != 0) {
        // The run did not end after the first event: put the console back
        // and end now.
        restore_terminal_now();
        ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(128 + action.signal));
    }
    pending_stop = action.signal;
    signals_detail::stop_or_suspend_seen = true;
    if (action.holds_for_walk) {
        // The process ends when main returns, this thread with it.
        for (int i = 0; i < kCloseGraceSlices; ++i) ::Sleep(kCloseGraceSliceMs);
    }
    return TRUE;
}

void remember_size() {
    TerminalSize size;
    if (!terminal_size(1, size)) return;
    seen_columns = size.columns;
    seen_rows = size.rows;
}

// Whether the console is the logged-on user's own: the process was started
// on the interactive window station (WinSta0, shown on the screen) and runs
// outside session 0. A service runs in session 0, and a task run whether or
// not anybody is logged on runs on a window station of its own that no
// screen shows; both are told of every user's logoff, and neither is ended
// by it. Asked before the walk: KERNEL32 alone (session_win32.h).
bool console_is_users_own() {
    return win32::started_on_interactive_station() && !win32::in_services_session();
}

}  // namespace

win32::ControlHandler win32::install_control_handler(bool own) {
    users_own_console = own;
    // Ctrl-C reaches the handler even when whoever started the process
    // had it ignored (an attribute children inherit), as a POSIX handler
    // replaces an ignored SIGINT.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
    remember_size();
    return on_console_event;
}

void install_stop_signals() {
    win32::install_control_handler(console_is_users_own());
}

int signals_detail::pending_stop_signal() {
    return pending_stop;
}

bool take_resize() {
    TerminalSize size;
    if (!terminal_size(1, size)) return false;
    const int columns = seen_columns.exchange(size.columns);
    const int rows = seen_rows.exchange(size.rows);
    return columns != size.columns || rows != size.rows;
}

bool signals_detail::take_pending_suspend() {
    return false;
}

void stop_process() {
    // Nothing stops a Windows console process from here: as for an
    // orphaned process group, it returns at once, the screen drawn again.
    give_back_terminal();
    pending_continue = 1;
}

bool take_continue() {
    return pending_continue.exchange(0) != 0;
}

}  // namespace tally::os
