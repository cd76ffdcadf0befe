#include "os/signals.h"

#include <atomic>

#include "os/terminal.h"
#include "os/wide_win32.h"

// Windows has no signals: the console's control events stand for them.
// Ctrl-C is SIGINT (2); Ctrl-Break, closing the console window, logging
// off and shutting down are SIGTERM (15). There is no Ctrl-Z to suspend
// the process, and a new size of the console is seen by asking for it.

namespace tally::os {

// Written by the control handler (a thread of its own), read by the run:
// the one place where state is shared with it. The flag that signals.h
// reads inline is set after the stop it stands for.
std::atomic<bool> signals_detail::stop_or_suspend_seen{false};

namespace {

std::atomic<int> pending_stop{0};
std::atomic<int> pending_continue{0};
// The console's size when last asked, for take_resize.
std::atomic<int> seen_columns{0};
std::atomic<int> seen_rows{0};

constexpr int kSigint = 2;
constexpr int kSigterm = 15;
// Closing the window, logging off and shutting down end the process once
// the handler returns (after 5 s at most): until then the walk has time to
// end in order, its locks let go and its files closed.
constexpr int kCloseGraceSlices = 90;
constexpr DWORD kCloseGraceSliceMs = 50;

BOOL WINAPI on_console_event(DWORD event) {
    int number = 0;
    bool closing = false;
    switch (event) {
    case CTRL_C_EVENT:
        number = kSigint;
        break;
    case CTRL_BREAK_EVENT:
        number = kSigterm;
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        number = kSigterm;
        closing = true;
        break;
    default:
        return FALSE;
    }
    if (pending_stop != 0) {
        // The run did not end after the first event: put the console back
        // and end now.
        restore_terminal_now();
        ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(128 + number));
    }
    pending_stop = number;
    signals_detail::stop_or_suspend_seen = true;
    if (closing) {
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

}  // namespace

void install_stop_signals() {
    // Ctrl-C reaches the handler even when whoever started the process
    // had it ignored (an attribute children inherit), as a POSIX handler
    // replaces an ignored SIGINT.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
    remember_size();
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
