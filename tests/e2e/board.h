#pragma once

// A board in a temporary folder: ratio configuration, board configuration,
// users file and report, run through the real executable.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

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

    // Writes TALLY.CFG alone, leaving the board's other files as they are.
    void write_config() const {
        write_file(path("TALLY.CFG"),
                   ratio_config_text(board_config_path, report_switch, report_path, colour_codes, rules));
    }

    RunResult run(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args = {"TALLY.CFG"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_tallyman(args, dir.path());
    }

    std::string users() const { return read_file(path("USERS")); }
    std::string report() const { return read_file(path("REPORT.TXT")); }
};

// Holds an exclusive lock on one record the way a node of the board does
// (or on count records in a row, as one lock).
class RecordLock {
public:
    RecordLock(const std::string& path, std::size_t record, std::size_t count = 1) : record_(record) {
        // Close-on-exec: a copy of this descriptor in the run would keep the
        // lock's open file description, and so the lock, alive.
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd_, 0);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = static_cast<off_t>(record * 400);
        lock.l_len = static_cast<off_t>(count * 400);
        EXPECT_EQ(::fcntl(fd_, F_OFD_SETLK, &lock), 0);
    }
    ~RecordLock() { release(); }

    // A node's own update of the record while it holds the lock.
    void write_byte(std::size_t offset, std::uint8_t value) {
        EXPECT_EQ(::pwrite(fd_, &value, 1, static_cast<off_t>(record_ * 400 + offset)), 1);
    }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    std::size_t record_;
    int fd_ = -1;
};

// The plain log's caller lines: after its title, notice and file lines,
// before its summary.
std::vector<std::string> caller_lines(const std::string& log);

// Reads a running tallyman's log (its standard output, fd) until it shows
// text; false when the log ends first. log keeps what was read, with its
// line ends as with_lf_line_ends gives them.
bool read_log_until(int fd, const std::string& text, std::string& log);

// "NAME" padded to the 25 columns the screen gives it.
std::string shown(const std::string& name);

}  // namespace tally::test
