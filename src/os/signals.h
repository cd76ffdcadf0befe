#pragma once

// The signals that end, stop and continue a run. The first stop signal is
// only recorded, so that the walk can end the run in order; a second one
// while the first is pending restores the terminal (restore_terminal_now in
// terminal.h) and ends the process at once with 128 + signal.
//
// Ctrl-Z (SIGTSTP) is recorded too: the run stops itself (stop_process) at
// a moment it holds no lock of the board's files, after giving the terminal
// back, so that neither the board's nodes nor the shell wait for it while
// it is stopped. A signal that cannot be caught (SIGSTOP) still stops the
// process wherever it is.
//
// Windows (signals_win32.cpp): the console's control events stand for the
// signals, as console_event_action below decides. Ctrl-C is SIGINT (2,
// exit status 130); Ctrl-Break, closing the console, logging off and
// shutting down are SIGTERM (15), the last three with the few seconds the
// system grants to end in order. A logoff stops the run only where the
// console is the logged-on user's own: a service or a task run whether or
// not anybody is logged on is told of every user's logoff, and runs on.
// There is no suspend (take_suspend is always false), no continue signal,
// and a resize is seen by asking the console for its size.
//
// stop_signal and take_suspend are asked between every two callers of a
// walk: inline, each is one load of a flag while no stop signal and no
// Ctrl-Z has arrived, and looks at which one it was only after that.

#include <atomic>

namespace tally::os {

// Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT (stop signals),
// SIGTSTP (suspend), SIGCONT and SIGWINCH (resize). SIGPIPE is ignored, so
// that a closed log pipe gives write errors instead of ending the process,
// and so is SIGTTOU: a run in the background writes no escape sequences and
// changes no terminal modes (terminal.h), and what it still writes (lines
// on standard error) must not stop it. SIGXFSZ is ignored too: a file size
// limit makes a write fail, which the run reports, instead of killing it
// in the middle of the walk. Blocking reads of a terminal are
// interrupted by these signals rather than restarted.
void install_stop_signals();

namespace signals_detail {

// Set by the handlers of the stop signals and of SIGTSTP (never cleared):
// until it is, no stop signal is pending and no suspend is to be taken.
// Lock-free, so that a signal handler may set it.
extern std::atomic<bool> stop_or_suspend_seen;
static_assert(std::atomic<bool>::is_always_lock_free);

int pending_stop_signal();
bool take_pending_suspend();

}  // namespace signals_detail

// The first stop signal received, 0 until then.
inline int stop_signal() {
    if (!signals_detail::stop_or_suspend_seen.load(std::memory_order_relaxed)) return 0;
    return signals_detail::pending_stop_signal();
}

// True once after each change of the terminal's size.
bool take_resize();

// True once after each SIGTSTP: the run is asked to stop itself.
inline bool take_suspend() {
    if (!signals_detail::stop_or_suspend_seen.load(std::memory_order_relaxed)) return false;
    return signals_detail::take_pending_suspend();
}

// The Windows console's control events, as the handler decides on them
// (a decision alone, the same on every system, so that it is tested
// everywhere; only signals_win32.cpp acts on it).
enum class ConsoleEvent { CTRL_C, CTRL_BREAK, CLOSE, LOGOFF, SHUTDOWN, OTHER };

struct ConsoleEventAction {
    int signal = 0;  // the stop signal it stands for; 0: not the run's, passed on to the next handler
    // The system ends the process once the handler returns: the handler
    // holds it for the grace the system gives, so that the walk ends
    // after the current caller with the journal's end line written.
    bool holds_for_walk = false;
    friend bool operator==(const ConsoleEventAction&, const ConsoleEventAction&) = default;
};

// users_own_console: the process runs on the screen of the user logged on
// (signals_win32.cpp says how that is told); a logoff is someone else's
// where it does not.
ConsoleEventAction console_event_action(ConsoleEvent event, bool users_own_console);

// Gives the terminal back (give_back_terminal in terminal.h) and stops the
// process as SIGTSTP does by default; returns once it is continued. The
// system does not stop a process whose group is orphaned (nobody could
// continue it): then it returns at once. Call it with no lock held.
void stop_process();

// True once after the process was continued (SIGCONT), or after
// stop_process: others may have used the terminal meanwhile, so everything
// on it is set up and drawn again.
bool take_continue();

}  // namespace tally::os
