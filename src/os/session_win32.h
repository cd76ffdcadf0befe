#pragma once

// Where on Windows the process runs: whether it shares the screen of the
// user logged on at it, or runs out of sight as a service or a task that
// runs whether or not anybody is logged on. Only src/os includes it.

namespace tally::os::win32 {

// Whether the process's window station is the interactive one: named
// WinSta0 and visible (WSF_VISIBLE). A service's, and that of a task run
// without the user's logon, is another (Service-0x0-3e7$), shown to nobody.
bool on_interactive_station();

// Whether the process runs in session 0, the services' own since Windows
// Vista, which no user logs on to.
bool in_services_session();

}  // namespace tally::os::win32
