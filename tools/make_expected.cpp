// Writes the expected files of the byte-for-byte comparison
// (tests/e2e/same_bytes_test.cpp) from a trusted build: the hostile board
// (tests/e2e/hostile_board.h) is run as the test runs it, in LOCAL and
// /ADJUST, in the C and the C.UTF-8 locale, and what each run leaves is
// written into the folder. Only from a build whose bytes are trusted: the
// test holds every later build to them.
//
//   make_expected TALLYMAN FOLDER      (e.g. ... tests/e2e/expected)
//
// Exit status 0 when every file is written; 1 when a run did not end
// well (nothing is written then), 2 for a wrong command line.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/hostile_board.h"

namespace {

bool write_whole(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (out) return true;
    std::fprintf(stderr, "make_expected: cannot write %s\n", path.c_str());
    return false;
}

int make_expected(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_expected TALLYMAN FOLDER\n");
        return 2;
    }
    // The board's runs start the program TALLYMAN names, as in the tests.
    if (::setenv("TALLYMAN", argv[1], 1) != 0) return 2;
    const std::string folder = argv[2];

    struct Locale {
        const char* tag;
        const char* lang;
    };
    std::vector<std::pair<std::string, std::string>> files;
    for (const Locale locale : {Locale{"ASCII", "LANG=en_US.ISO-8859-1"}, Locale{"UTF-8", "LANG=C.UTF-8"}}) {
        const tally::test::HostileRuns runs = tally::test::run_hostile_board(locale.lang);
        const std::string tag = locale.tag;
        // The board's configuration has a kind letter no rule test knows:
        // a run on it ends with status 3, having done all it should.
        constexpr int kNotedStatus = 3;
        if (runs.local_status != kNotedStatus || runs.adjust_status != kNotedStatus || runs.local_wrote_users ||
            runs.local_report != runs.adjust_report) {
            std::fprintf(stderr, "make_expected: the %s runs did not end well (LOCAL %d, /ADJUST %d):\n%s%s",
                         locale.tag, runs.local_status, runs.adjust_status, runs.local_err.c_str(),
                         runs.adjust_err.c_str());
            return 1;
        }
        files.emplace_back("local." + tag + ".log", runs.local_log);
        files.emplace_back("local." + tag + ".err", runs.local_err);
        files.emplace_back("adjust." + tag + ".log", runs.adjust_log);
        files.emplace_back("report.txt", runs.local_report);
        files.emplace_back("levels.txt", runs.levels);
    }
    for (const auto& [name, bytes] : files)
        if (!write_whole(folder + "/" + name, bytes)) return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The board's helpers throw where a file cannot be made or read.
    try {
        return make_expected(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_expected: %s\n", e.what());
        return 1;
    }
}
