#pragma once

// The console control handler of signals_win32.cpp, for a test of its own:
// Wine's console sends neither a close nor a logoff, nor (in Wine 8) a
// Ctrl-Break to a process group, so the test hands the routine the events
// itself, as the system would on a thread of its own.

#include <windows.h>

namespace tally::os::win32 {

using ControlHandler = BOOL(WINAPI*)(DWORD);

// What install_stop_signals does, with whose console it is given instead
// of found (users_own_console, signals.h); returns the routine the console
// now calls.
ControlHandler install_control_handler(bool users_own_console);

}  // namespace tally::os::win32
