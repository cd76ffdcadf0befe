#pragma once

// A board in a temporary folder: ratio configuration, board configuration,
// users file and report, run through the real executable.

#include <string>
#include <vector>

#include "support/fixtures.h"

namespace tally::test {

struct Board {
    TempDir dir;
    std::vector<std::string> colour_codes;
    std::vector<RuleLines> rules;
    std::string report_switch = "Y";
    std::string report_path = "REPORT.TXT";
    std::string board_config_path = "PCBOARD.DAT";
    std::string users_line = "USERS";  // line 29 of the board configuration
    int board_lines = 40;

    std::string path(const std::string& name) const { return dir.file(name); }

    // Writes TALLY.CFG and PCBOARD.DAT from the fields, and USERS from callers.
    void write(const std::vector<Caller>& callers) const {
        write_file(path("TALLY.CFG"),
                   ratio_config_text(board_config_path, report_switch, report_path, colour_codes, rules));
        write_file(path("PCBOARD.DAT"), board_config_text(users_line, board_lines));
        write_file(path("USERS"), users_file_bytes(callers));
    }

    RunResult run(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args = {"TALLY.CFG"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_tallyman(args, dir.path());
    }

    std::string users() const { return read_file(path("USERS")); }
    std::string report() const { return read_file(path("REPORT.TXT")); }
};

// The plain log's lines after its title and notice lines.
std::vector<std::string> caller_lines(const std::string& log);

// "NAME" padded to the 25 columns the screen gives it.
std::string shown(const std::string& name);

}  // namespace tally::test
