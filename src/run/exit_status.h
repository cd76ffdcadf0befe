#pragma once

// The program's exit statuses, for main, the run and the undo alike.

#include "os/signals.h"

namespace tally {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // a file could not be opened, read or written
inline constexpr int kExitUsage = 2;    // the command line is wrong
// The run went as the configuration reads, but a note on it changed a value
// the sysop wrote (a check: the configuration has notes). A job under cron
// sees it; a failure or a stop signal wins over it.
inline constexpr int kExitConfigNotes = 3;

// A run that went well until a stop signal ended it says so: 128 plus the
// signal's number. A failure's own status stands.
inline int with_stop_signal(int status) {
    return status == kExitOk && os::stop_signal() != 0 ? 128 + os::stop_signal() : status;
}

}  // namespace tally
