#pragma once

// Where on Windows the process runs: whether it shares the screen of the
// user logged on at it, or runs out of sight as a service or a task that
// runs whether or not anybody is logged on. Only src/os includes it.
//
// A console process that has loaded USER32 is no longer called for a
// logoff or a shutdown: the system ends it without the walk's grace. The
// questions that need USER32 load it when they are asked, and are asked
// only once the run is over (the close wait) or ending (the error
// window's key wait); what the run needs before its walk asks KERNEL32
// alone.

namespace tally::os::win32 {

// Whether the process's window station is the interactive one: named
// WinSta0 and visible (WSF_VISIBLE). A service's, and that of a task run
// without the user's logon, is another (Service-0x0-3e7$), shown to nobody.
// Loads USER32.
bool on_interactive_station();

// Whether the console's window is on the screen (GetConsoleWindow,
// IsWindowVisible): false with no window. Loads USER32.
bool console_window_visible();

// Whether the desktop the process was started on (its STARTUPINFO) is on
// the interactive window station: true where it was started on WinSta0 or
// where the one who started it named none (the process then shares its
// starter's). KERNEL32 alone: what the run asks before its walk.
bool started_on_interactive_station();

// Whether the process runs in session 0, the services' own since Windows
// Vista, which no user logs on to.
bool in_services_session();

}  // namespace tally::os::win32
