#pragma once

// /CHECK: the configurations read and the users file walked reading only,
// as a LOCAL run reads them, to show before the night what a run would do.
// Nothing is created or changed: no board lock, no report, no journal, no
// level. The output is a plain table on standard output that greps:
//
//   Configuration: TALLY.CFG
//   Board configuration: /dos/c/PCB/PCBOARD.DAT
//   Users file: /dos/c/PCB/MAIN/USERS
//   Report: on, C:\PCB\TALLY.RPT (not written by a check)
//   header: lines 1 to 13
//   rule    good  bad  kind       limit  minimum    callers  move down    move up
//   rule  1   20   10     F           3       10        123         46          0
//     note: 14: good level "2O" has text after the number; read as 2
//   all callers                                         400         46         20
//   Check: 1 note; a caller moved by a rule meets later rules at its new level
//
// Each note stands under the header, the rule or the "after the rules"
// line whose lines it concerns, as "  note: LINE: TEXT". A rule counts the
// callers it met (at its good or bad level when their turn reached it) and
// the moves it made; a caller moved by a rule meets the later rules of its
// new level, as in a run's list, so one caller may count under two rules,
// and the "all callers" line's moves are those of a LOCAL run's summary.

#include "config/config_notes.h"
#include "config/path_lookup.h"
#include "config/run_config.h"

namespace tally {

struct Console;
struct Refusal;
struct RunRequest;

// Checks config (loaded from request.config_path, with notes) on console.
// True with status: 0 without notes, 3 (kExitConfigNotes) with notes, 1
// when the users file failed while it was read, 128+N after a stop signal.
// False with refusal when a file cannot be opened; nothing is shown then.
bool check_configuration(const RunRequest& request, RunConfig& config, const ConfigNotes& notes, DriveRoots& roots,
                         Console& console, Refusal& refusal, int& status);

}  // namespace tally
