#pragma once

// The signals that end a run. The first stop signal is only recorded, so
// that the walk can end the run in order; a second one while the first is
// pending restores the terminal (restore_terminal_now in terminal.h) and
// ends the process at once with 128 + signal.

namespace tally::os {

// Installs handlers for SIGINT, SIGTERM and SIGHUP (stop signals) and for
// SIGWINCH (resize), and ignores SIGPIPE so that a closed log pipe gives
// write errors instead of ending the process. Blocking reads of a terminal
// are interrupted by these signals rather than restarted.
void install_stop_signals();

// The first stop signal received, 0 until then.
int stop_signal();

// True once after each change of the terminal's size.
bool take_resize();

}  // namespace tally::os
