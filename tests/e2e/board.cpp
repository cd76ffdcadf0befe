#include "e2e/board.h"

#include <sstream>

namespace tally::test {

std::vector<std::string> caller_lines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    std::string line;
    int skipped = 0;
    while (std::getline(in, line)) {
        if (skipped < 2) {
            ++skipped;
            continue;
        }
        lines.push_back(line);
    }
    return lines;
}

std::string shown(const std::string& name) {
    std::string padded = name;
    padded.resize(25, ' ');
    return padded;
}

}  // namespace tally::test
