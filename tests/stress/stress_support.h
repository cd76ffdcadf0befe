#pragma once

// What the reliability checks share: large boards of uniquely named
// callers, runs of the real executable with a deadline, and readings of a
// users file, a plain log and a report.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/fixtures.h"
#include "support/process.h"

namespace tally::stress {

using test::Caller;

// A ratio rule as the checks reason about it, and as it is written into
// the configuration.
struct Rule {
    std::uint8_t good = 0;
    std::uint8_t bad = 0;
    char kind = 'F';
    int limit = 0;
    int minimum = 0;
};

// Rules that cascade (20 -> 10 -> 5 in one turn) but never bring a caller
// back to the level it started the turn with, so that a record whose
// bytes are unchanged was never moved.
std::vector<Rule> cascading_rules();

// Nine rules in a chain, 100 -> 90 -> ... -> 10, by files, with limits
// 0 to 8: a caller at 100 falls as many steps as its ratio is high, one
// write-back per step. Nobody returns to the first level either.
std::vector<Rule> chain_rules();

// Every level a rule can give a caller: the good and the bad levels.
std::vector<std::uint8_t> rule_levels(const std::vector<Rule>& rules);

// "CALLER 000123": unique, so that a name in a log, a report or a note
// names exactly one record.
std::string caller_name(std::size_t index);

// count callers at the rules' levels (and a few at a level no rule names),
// with counts and byte totals spread so that many of them move.
std::vector<Caller> random_callers(std::size_t count, std::mt19937_64& random, const std::vector<Rule>& rules);

// A board in a folder: TALLY.CFG (report on, REPORT.TXT), PCBOARD.DAT
// (line 29: USERS) and USERS.
struct BoardFiles {
    std::string folder;
    std::string config() const { return folder + "/TALLY.CFG"; }
    std::string board_config() const { return folder + "/PCBOARD.DAT"; }
    std::string users() const { return folder + "/USERS"; }
    std::string report() const { return folder + "/REPORT.TXT"; }
};
std::string ratio_config_for(const std::vector<Rule>& rules, const std::string& report_switch = "Y");
void write_board(const BoardFiles& board, const std::vector<Rule>& rules, const std::string& users_bytes);

// Monotonic microseconds, and a pause until such a moment: a moment the
// check itself chooses (when a signal is sent, when a node makes its next
// update), never a wait for something to happen.
long long now_us();
void pause_until_us(long long moment_us);

// A started run of an executable. Standard input is /dev/null; standard
// output and standard error go to the files named (empty: /dev/null).
struct Spawned {
    int pid = -1;
    long long started_us = 0;
};
struct SpawnOptions {
    std::string working_dir;
    std::string out_path;
    std::string err_path;
};
Spawned spawn(const std::vector<std::string>& argv, const SpawnOptions& options);

// How a process ended.
struct Ended {
    bool exited = false;  // exited by itself, with code
    int code = -1;
    int signal = 0;       // else the signal that ended it
    bool timed_out = false;  // killed by us after the deadline
    long long duration_us = 0;
    int shell_status() const { return exited ? code : 128 + signal; }
    std::string describe() const;
};
// Waits for the process; past deadline_ms it is killed with SIGKILL and
// reported as timed out.
Ended wait_for(const Spawned& spawned, long long deadline_ms);

// The whole run: argv with output captured, ended at the deadline.
struct Captured {
    Ended ended;
    std::string out;
    std::string err;
};
Captured run_captured(const std::vector<std::string>& argv, const std::string& working_dir, long long deadline_ms);

// The bytes and the modification time of a file, to prove it untouched.
struct FileState {
    bool exists = false;
    std::string bytes;
    long long mtime_ns = 0;
    unsigned mode = 0;
    friend bool operator==(const FileState&, const FileState&) = default;
};
FileState file_state(const std::string& path, bool with_bytes = true);

// One caller of a plain log: the name as shown and the messages of the
// rules, in order.
struct LoggedCaller {
    std::string name;
    std::vector<std::string> messages;
};
// Parses a plain log after its title, notice and file lines, up to its
// summary. False when a line is neither a caller's line nor a known message.
bool parse_log(std::string_view log, std::vector<LoggedCaller>& callers, std::string& problem);

// The level a caller ends the turn with, replayed from its messages:
// what the run says it did, independently of how it judged.
std::optional<std::uint8_t> replay_level(const std::vector<Rule>& rules, std::uint8_t start,
                                         const std::vector<std::string>& messages);

// The report's caller lines after its header (569 bytes with no colour
// codes), each with its CR LF.
inline constexpr std::size_t kPlainReportHeaderSize = 569;
inline constexpr std::size_t kPlainReportLineSize = 81;
// The caller name of a report line: its first 25 columns, trimmed.
std::string report_line_name(std::string_view line);

std::string trimmed(std::string_view text);

// Record index of "CALLER 000123", or nullopt.
std::optional<std::size_t> caller_index(std::string_view name);

// Named options of a driver: --name value.
struct Options {
    std::vector<std::string> args;
    std::string get(const std::string& name, const std::string& fallback) const;
    long long number(const std::string& name, long long fallback) const;
    bool flag(const std::string& name) const;
};

// The executable under test: --tallyman, else $TALLYMAN.
std::string tallyman_path(const Options& options);

}  // namespace tally::stress
