// The hostile board (e2e/hostile_board.h), run through the real
// executable, and its log, report and users file compared byte for byte
// with fixed expected files (tests/e2e/expected/). The expected bytes were
// made once, by the straightforward implementation (every byte through the
// window model, every record copied, every rule visited); whatever makes
// the run faster must keep them.
//
// The big board is the small one repeated, so that records, log lines and
// report lines fall on every side of the read, write and lock boundaries;
// its expected bytes are the small board's, repeated.
//
// The expected files are made again, from a trusted build only, by a tool
// of their own, never by this test:
//   build/tools/make_expected /path/to/trusted/tallyman tests/e2e/expected

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/board.h"
#include "e2e/hostile_board.h"
#include "support/fixtures.h"

namespace tally::test {
namespace {

// The expected file of that name.
std::string expected_file(const std::string& name) {
    return read_file(std::string(TALLY_EXPECTED_DIR) + "/" + name);
}

// Splits the log into its four header lines, its caller lines, the
// configuration's line (when it has notes) and its summary.
struct LogParts {
    std::string head;
    std::string callers;
    std::string configuration;
    std::string summary;
};

LogParts split_log(const std::string& log) {
    LogParts parts;
    std::size_t at = 0;
    for (int line = 0; line < 4 && at != std::string::npos; ++line) at = log.find('\n', at) + 1;
    const std::size_t summary = log.rfind('\n', log.size() - 2) + 1;
    // The configuration's line before the summary counts notes, not callers.
    std::size_t callers_end = summary;
    const std::size_t before = log.rfind('\n', summary - 2) + 1;
    if (log.compare(before, 15, "Configuration: ") == 0) callers_end = before;
    parts.head = log.substr(0, at);
    parts.callers = log.substr(at, callers_end - at);
    parts.configuration = log.substr(callers_end, summary - callers_end);
    parts.summary = log.substr(summary);
    return parts;
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    out.reserve(text.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// "Done: 61 callers, 12 moves down, 9 moves up, 0 left alone" with each
// number times n.
std::string scaled_summary(const std::string& summary, int n) {
    std::string out;
    std::size_t i = 0;
    while (i < summary.size()) {
        if (summary[i] >= '0' && summary[i] <= '9') {
            std::size_t end = i;
            while (end < summary.size() && summary[end] >= '0' && summary[end] <= '9') ++end;
            out += std::to_string(std::stoull(summary.substr(i, end - i)) * static_cast<unsigned long long>(n));
            i = end;
        } else {
            out += summary[i++];
        }
    }
    return out;
}

struct Locale {
    const char* name;
    const char* tag;  // of the expected files
    const char* lang;
};

// The log and the notes keep every letter under a UTF-8 locale, and under
// C as well (a scheduler's bare environment); a locale named for another
// character set, even one not installed, gets the ASCII stand-ins.
constexpr Locale kLocales[] = {
    {"C", "UTF-8", "LANG=C"},
    {"Utf8", "UTF-8", "LANG=C.UTF-8"},
    {"Latin1", "ASCII", "LANG=en_US.ISO-8859-1"},
};

class SameBytes : public testing::TestWithParam<Locale> {};

TEST_P(SameBytes, HostileBoardInBothModes) {
    const std::string tag = GetParam().tag;
    const HostileRuns runs = run_hostile_board(GetParam().lang);
    // Its configuration has an unknown kind letter: status 3, after a
    // whole run.
    EXPECT_EQ(runs.local_status, 3) << runs.local_err;
    EXPECT_EQ(runs.local_log, expected_file("local." + tag + ".log"));
    EXPECT_EQ(runs.local_err, expected_file("local." + tag + ".err"));
    EXPECT_EQ(runs.local_report, expected_file("report.txt"));
    EXPECT_FALSE(runs.local_wrote_users) << "LOCAL wrote the users file";

    EXPECT_EQ(runs.adjust_status, 3) << runs.adjust_err;
    EXPECT_EQ(runs.adjust_log, expected_file("adjust." + tag + ".log"));
    EXPECT_EQ(runs.adjust_report, expected_file("report.txt"));
    EXPECT_EQ(runs.levels, expected_file("levels.txt"));
}

TEST_P(SameBytes, BigBoardIsTheSmallOneRepeated) {
    const Locale locale = GetParam();
    const std::string tag = locale.tag;
    // 83 x 61 callers: 2 MB of users file, some 600 KB of log and report.
    constexpr int kTimes = 83;
    const std::vector<Caller> cycle = hostile_callers();
    std::vector<Caller> callers;
    for (int i = 0; i < kTimes; ++i) callers.insert(callers.end(), cycle.begin(), cycle.end());
    Board board;
    set_up_hostile_board(board);
    board.write(callers);
    const std::string original = board.users();

    const std::string small_report = read_file(std::string(TALLY_EXPECTED_DIR) + "/report.txt");
    const std::size_t header_end = small_report.find("\r\n\r\n") + 4;
    const std::string report = small_report.substr(0, header_end) + repeated(small_report.substr(header_end), kTimes);

    for (const char* mode : {"local", "adjust"}) {
        std::vector<std::string> args = {"TALLY.CFG"};
        if (std::string(mode) == "adjust") args.push_back("/ADJUST");
        const RunResult run = run_tallyman(args, board.dir.path(), {"LC_ALL=", "LC_CTYPE=", locale.lang});
        EXPECT_EQ(run.status, 3) << run.err;
        const LogParts small = split_log(read_file(std::string(TALLY_EXPECTED_DIR) + "/" + mode + "." + tag + ".log"));
        const std::string log =
            small.head + repeated(small.callers, kTimes) + small.configuration + scaled_summary(small.summary, kTimes);
        EXPECT_TRUE(with_folder_marked(run.out, board.dir.path()) == log) << mode << ": the log differs";
        EXPECT_TRUE(board.report() == report) << mode << ": the report differs";
    }
    // Each cycle's records moved as the small board's did.
    std::string levels;
    const std::string small_levels = read_file(std::string(TALLY_EXPECTED_DIR) + "/levels.txt");
    for (int i = 0; i < kTimes; ++i) {
        std::size_t at = 0;
        while (at < small_levels.size()) {
            const std::size_t end = small_levels.find('\n', at);
            const std::string line = small_levels.substr(at, end - at);
            const std::size_t space = line.find(' ');
            levels += std::to_string(std::stoul(line.substr(0, space)) + static_cast<unsigned long>(i) * 61) +
                      line.substr(space) + "\n";
            at = end + 1;
        }
    }
    EXPECT_TRUE(level_changes(original, board.users()) == levels) << "the users file differs";
}

INSTANTIATE_TEST_SUITE_P(Locales, SameBytes, testing::ValuesIn(kLocales),
                         [](const testing::TestParamInfo<Locale>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace tally::test
