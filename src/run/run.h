#pragma once

// One complete run: configuration, users file, report, the walk over every
// caller, and the closing steps, in that fixed order.

#include "run/command_line.h"

namespace tally {

struct Console;

// Exit statuses of a run.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // a file could not be opened, read or written
inline constexpr int kExitUsage = 2;    // the command line is wrong

// Carries out a RUN command line on the given console and returns the exit
// status: 0, 1, or 128 plus the number of a stop signal that ended the walk.
int run_tally(const CommandLine& command, Console& console);

}  // namespace tally
