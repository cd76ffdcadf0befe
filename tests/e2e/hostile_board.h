#pragma once

// A board built to break things, for the byte-for-byte comparison of a
// run with fixed expected files (tests/e2e/expected/): names hold control,
// CP437 and NUL bytes, colour codes are odd, one rule has a kind letter the
// rules do not know, three rules cascade, levels and counts sit at their
// edges. Its runs are made by the test and, from a trusted build, by the
// tool that writes the expected files (tools/make_expected.cpp), the same
// way.

#include <string>
#include <vector>

#include "e2e/board.h"

namespace tally::test {

// 61 callers (a prime: repeated, they fall on every side of every
// boundary), from a fixed generator.
std::vector<Caller> hostile_callers();

// The board's colour codes and rules.
void set_up_hostile_board(Board& board);

// The log with the board's folder marked @DIR@, as the expected files
// hold it (a Windows build's Z:\... form too).
std::string with_folder_marked(std::string log, const std::string& folder);

// The record number, the level before and the level after of every record
// whose level byte differs; anything else that differs is reported as such.
std::string level_changes(const std::string& before, const std::string& after);

// What a LOCAL run and then an /ADJUST run of the small board leave, in
// the locale lang ("LANG=C", "LANG=C.UTF-8"), in the expected files' form.
struct HostileRuns {
    int local_status = -1;
    std::string local_log;  // local.<locale>.log
    std::string local_err;  // local.<locale>.err
    std::string local_report;  // report.txt
    bool local_wrote_users = false;
    int adjust_status = -1;
    std::string adjust_err;
    std::string adjust_log;  // adjust.<locale>.log
    std::string adjust_report;  // report.txt
    std::string levels;  // levels.txt
};
HostileRuns run_hostile_board(const std::string& lang);

}  // namespace tally::test
