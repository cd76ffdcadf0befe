#pragma once

// Shared test fixtures: temporary boards on disk, user records, and running
// the real tallyman executable with its output captured.

#include <cstdint>
#include <string>
#include <vector>

#include "support/process.h"
#include "users/user_record.h"

namespace tally::test {

// A fresh folder below the system's temporary folder, removed with all its
// contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
void make_folder(const std::string& path);
// Whether anything has the name path: a file, a folder, a link (to nothing too).
bool exists(const std::string& path);

// The first folder above folder that holds a board (PCB/PCBOARD.DAT, in
// any letter case), or "". A drive's root is looked for upward from a
// board: a sample board copied to /tmp/PCB is found from every test's
// folder, and a test that needs none above its own says so and skips.
std::string board_above(const std::string& folder);

// Every what in text becomes with (what found again after each with).
void replace_all(std::string& text, const std::string& what, const std::string& with);

// A caller as the board stores it. The name is padded with spaces to 25
// bytes as the board does; the rest of the record is filled with a pattern
// so that a test notices any byte that moves.
struct Caller {
    std::string name;
    std::uint8_t level = 0;
    std::uint16_t uploads = 0;
    std::uint16_t downloads = 0;
    double bytes_uploaded = 0;
    double bytes_downloaded = 0;
};
UserRecord make_record(const Caller& caller, std::uint32_t pattern_seed = 1);
std::string users_file_bytes(const std::vector<Caller>& callers);

// A ratio configuration file: the 13 header lines, then each rule as its
// five lines, each line ended by CR LF.
struct RuleLines {
    std::string good, bad, kind, limit, minimum;
};
std::string ratio_config_text(const std::string& board_config_path, const std::string& report_switch,
                              const std::string& report_path, const std::vector<std::string>& colour_codes,
                              const std::vector<RuleLines>& rules, const std::string& line_end = "\r\n");

// A board configuration of line_count lines whose line 29 is users_path.
std::string board_config_text(const std::string& users_path, int line_count = 40);

// Runs the tallyman under test (the TALLYMAN environment variable names it)
// with the given arguments, standard input from /dev/null, and its output
// captured. env entries of the form NAME=VALUE are added to its environment.
// (run_process in support/process.h does the same with every choice open.)
RunResult run_tallyman(const std::vector<std::string>& args, const std::string& working_dir = "",
                       const std::vector<std::string>& env = {});

// The same, in the background: start it, do something, then collect it.
using RunningTallyman = Child;
RunningTallyman start_tallyman(const std::vector<std::string>& args, const std::string& working_dir = "",
                               const std::vector<std::string>& env = {});
RunResult finish_tallyman(RunningTallyman& running);

}  // namespace tally::test
