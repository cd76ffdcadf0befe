#include "e2e/board.h"

#include <sstream>

#include <unistd.h>

namespace tally::test {

std::vector<std::string> caller_lines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    std::string line;
    int skipped = 0;
    while (std::getline(in, line)) {
        // The title, the notice and the two lines that name the files.
        if (skipped < 4) {
            ++skipped;
            continue;
        }
        lines.push_back(line);
    }
    // The summary closes a run that walked.
    if (!lines.empty() && (lines.back().rfind("Done: ", 0) == 0 || lines.back().rfind("Stopped after ", 0) == 0))
        lines.pop_back();
    // So does the configuration's line before it, when there were notes.
    if (!lines.empty() && lines.back().rfind("Configuration: ", 0) == 0) lines.pop_back();
    return lines;
}

bool read_log_until(int fd, const std::string& text, std::string& log) {
    char buffer[4096];
    std::string cr;  // a CR whose LF is still to come
    while (log.find(text) == std::string::npos || !cr.empty()) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            log += cr;
            return false;
        }
        std::string piece = cr + std::string(buffer, static_cast<std::size_t>(n));
        cr.clear();
        if (piece.back() == '\r') {
            cr = "\r";
            piece.pop_back();
        }
        log += with_lf_line_ends(std::move(piece));
    }
    return true;
}

std::string shown(const std::string& name) {
    std::string padded = name;
    padded.resize(25, ' ');
    return padded;
}

}  // namespace tally::test
