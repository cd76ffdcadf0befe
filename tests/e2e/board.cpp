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
    while (log.find(text) == std::string::npos) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        log.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

std::string shown(const std::string& name) {
    std::string padded = name;
    padded.resize(25, ' ');
    return padded;
}

}  // namespace tally::test
