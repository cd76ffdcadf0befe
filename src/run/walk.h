#pragma once

// The walk: every caller of the users file in turn, judged, shown, reported
// and, in ADJUST mode, written back a block at a time, each block's moves
// in the journal before the first of their levels.

#include <cstdint>
#include <string>
#include <vector>

#include "config/run_config.h"

namespace tally {

struct Console;
struct RunFiles;

// What a walk did, for the summary at its end.
struct WalkTotals {
    bool stopped = false;  // it ended before the last caller (a signal, a failure)
    std::uint64_t callers = 0;
    std::uint64_t moves_down = 0;  // written (LOCAL: that would be written)
    std::uint64_t moves_up = 0;
    std::uint64_t left_alone = 0;
};

struct WalkOutcome {
    WalkTotals totals;
    std::uint64_t levels_written = 0;  // level bytes written into the users file
    std::vector<std::string> notes;    // for after the run, in the order they arose
};

// Walks the callers of files (opened by open_run_output) on the screen
// set up for it. The files stay open for the closing steps.
WalkOutcome walk_callers(RunFiles& files, const RunConfig& config, Console& console);

// "Done: 12 callers, 4 moves down, 3 moves up, 0 left alone".
std::string summary_line(const WalkTotals& totals);

}  // namespace tally
