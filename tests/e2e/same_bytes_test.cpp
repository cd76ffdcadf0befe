// A board built to break things, run through the real executable, and its
// log, report and users file compared byte for byte with fixed expected
// files (tests/e2e/expected/). The expected bytes were made once, by the
// straightforward implementation (every byte through the window model,
// every record copied, every rule visited); whatever makes the run faster
// must keep them. Names hold control, CP437 and NUL bytes, colour codes
// are odd, one rule has a kind letter the rules do not know, three rules
// cascade, levels and counts sit at their edges.
//
// The big board is the small one repeated, so that records, log lines and
// report lines fall on every side of the read, write and lock boundaries;
// its expected bytes are the small board's, repeated.
//
// To make the expected files again from a trusted build:
//   TALLYMAN=/path/to/tallyman TALLY_WRITE_EXPECTED=tests/e2e/expected
//   build/tests/e2e/test_e2e --gtest_filter='*SameBytes.*'

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/board.h"
#include "support/fixtures.h"

namespace tally::test {
namespace {

constexpr std::size_t kRecordBytes = 400;
constexpr std::size_t kLevelOffset = 107;

// Names that break things: every control byte a line or a screen knows,
// NUL inside and at the start, CP437 letters and frames, DEL, 25 bytes
// with no blank, blanks only, a '%' format.
std::vector<std::string> hostile_names() {
    using namespace std::string_literals;
    return {
        "PLAIN CALLER",
        "CR\rIN THE MIDDLE",
        "LF\nFORGED LINE",
        "CRLF\r\nDone: 0 callers",
        "ESC\x1B[2J\x1B[31mRED",
        "BEL\a\aTWICE",
        "BACK\b\b\bSPACE",
        "\bAT COLUMN ONE",
        "TAB\tAND\tMORE\tTABS\t\t",
        "FORM\fFEED",
        "NUL\0HIDES THE REST"s,
        "\0NUL FIRST"s,
        "DEL\x7F" "BYTE",
        "\x80\x81\x82 CP437 \xE1\xE9\xFD",
        "\xC9\xCD\xBB FRAME \xBA\xC8\xBC",
        "\xFF\xFE\xFD\xB0\xB1\xB2\xDB\xDC\xDD\xDE\xDF",
        "TWENTYFIVEBYTESNOBLANKSXX",
        "",
        "%s%n%x%%",
        "\x01\x02\x03\x04\x05\x06\x0E\x0F\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1C\x1D\x1E\x1F",
    };
}

// Levels where the rules look (good and bad levels, cascades), and some
// where no rule does.
constexpr std::uint8_t kLevels[] = {60, 50, 40, 30, 110, 100, 90, 80, 70, 65, 20, 255, 0, 5, 99, 1};

// Byte totals at the edges of what a report shows: zero, below 1 KB, just
// over 2^31 (a long cannot hold it), negative, large.
constexpr double kBytes[] = {0, 1, 1023, 1024, 1048576, 2147483647.0, 2147483648.0, 4e9, -5000, 123456789, 7.5e12};

// 61 callers (a prime: repeated, they fall on every side of every
// boundary), from a fixed generator.
std::vector<Caller> hostile_callers() {
    const std::vector<std::string> names = hostile_names();
    std::vector<Caller> callers;
    std::uint32_t state = 20261222;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (std::size_t i = 0; i < 61; ++i) {
        Caller caller;
        caller.name = i < names.size() ? names[i] : "CALLER " + std::to_string(i) + (i % 3 == 0 ? " \xE4\x94" : "");
        caller.level = kLevels[next() % std::size(kLevels)];
        const std::uint32_t kind = next() % 6;
        caller.uploads = static_cast<std::uint16_t>(kind == 0 ? 0 : kind == 1 ? 65535 : next() % 200);
        caller.downloads = static_cast<std::uint16_t>(kind == 2 ? 0 : kind == 3 ? 65535 : next() % 900);
        caller.bytes_uploaded = kBytes[next() % std::size(kBytes)];
        caller.bytes_downloaded = kBytes[next() % std::size(kBytes)];
        callers.push_back(caller);
    }
    return callers;
}

void set_up_hostile_board(Board& board) {
    // Empty, long, format-like, escape, CP437 and blank codes; the report
    // writes them exactly as they stand.
    board.colour_codes = {"",       "@X1F", "%s%n%%", "\x1B[31m", std::string(60, '@'),
                          "\xB0\xB1\xB2", "",     "@X0A",   " ",        "\t"};
    board.rules = {
        {"60", "50", "F", "3", "0"},      // 60 -> 50 -> 40 -> 30: a cascade
        {"50", "40", "B", "2", "0"},
        {"40", "30", "A", "1", "5"},
        {"110", "100", "A", "4", "0"},    // 110 -> 100 -> 90
        {"100", "90", "F", "2", "0"},
        {"80", "70", "Z", "3", "0"},      // a kind letter the rules do not know
        {"70", "65", "B", "0", "0"},      // a limit of 0
        {"20", "20", "F", "3", "0"},      // good and bad the same
        {"30", "60", "B", "5", "100"},    // back up to where the cascade began
        {"255", "0", "A", "32767", "0"},
    };
}

// The expected files: fixed, unless TALLY_WRITE_EXPECTED names a folder to
// write them into (from a trusted build).
std::string expected_file(const std::string& name, const std::string& actual) {
    if (const char* folder = std::getenv("TALLY_WRITE_EXPECTED")) {
        write_file(std::string(folder) + "/" + name, actual);
        return actual;
    }
    return read_file(std::string(TALLY_EXPECTED_DIR) + "/" + name);
}

void replace_all(std::string& text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The folder's path stands in the log's file lines; the expected files
// hold @DIR@ there. A Windows build under Wine names the same folder as
// drive Z: shows it (Z:\tmp\...), with its own separator after it.
std::string with_folder_marked(std::string log, const std::string& folder) {
    replace_all(log, folder, "@DIR@");
    std::string windows_folder = "Z:" + folder;
    for (char& c : windows_folder)
        if (c == '/') c = '\\';
    replace_all(log, windows_folder, "@DIR@");
    replace_all(log, "@DIR@\\", "@DIR@/");
    return log;
}

// The record number, the level before and the level after of every record
// whose level byte differs; anything else that differs is reported as such.
std::string level_changes(const std::string& before, const std::string& after) {
    std::string changes;
    if (before.size() != after.size()) return "size " + std::to_string(after.size()) + "\n";
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] == after[i]) continue;
        if (i % kRecordBytes != kLevelOffset) {
            changes += "byte " + std::to_string(i) + " outside a level\n";
            continue;
        }
        changes += std::to_string(i / kRecordBytes) + " " + std::to_string(static_cast<unsigned char>(before[i])) +
                   " " + std::to_string(static_cast<unsigned char>(after[i])) + "\n";
    }
    return changes;
}

// Splits the log into its four header lines, its caller lines and its
// summary.
struct LogParts {
    std::string head;
    std::string callers;
    std::string summary;
};

LogParts split_log(const std::string& log) {
    LogParts parts;
    std::size_t at = 0;
    for (int line = 0; line < 4 && at != std::string::npos; ++line) at = log.find('\n', at) + 1;
    const std::size_t summary = log.rfind('\n', log.size() - 2) + 1;
    parts.head = log.substr(0, at);
    parts.callers = log.substr(at, summary - at);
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
    const char* tag;
    const char* lang;
};

constexpr Locale kLocales[] = {{"C", "LANG=C"}, {"UTF-8", "LANG=C.UTF-8"}};

class SameBytes : public testing::TestWithParam<Locale> {};

TEST_P(SameBytes, HostileBoardInBothModes) {
    const Locale locale = GetParam();
    Board board;
    set_up_hostile_board(board);
    board.write(hostile_callers());
    const std::string original = board.users();
    const std::string tag = locale.tag;

    const RunResult local = run_tallyman({"TALLY.CFG"}, board.dir.path(), {"LC_ALL=", "LC_CTYPE=", locale.lang});
    EXPECT_EQ(local.status, 0) << local.err;
    EXPECT_EQ(with_folder_marked(local.out, board.dir.path()), expected_file("local." + tag + ".log", with_folder_marked(local.out, board.dir.path())));
    EXPECT_EQ(local.err, expected_file("local." + tag + ".err", local.err));
    EXPECT_EQ(board.report(), expected_file("report.txt", board.report()));
    EXPECT_EQ(board.users(), original) << "LOCAL wrote the users file";

    const RunResult adjust =
        run_tallyman({"TALLY.CFG", "/ADJUST"}, board.dir.path(), {"LC_ALL=", "LC_CTYPE=", locale.lang});
    EXPECT_EQ(adjust.status, 0) << adjust.err;
    EXPECT_EQ(with_folder_marked(adjust.out, board.dir.path()),
              expected_file("adjust." + tag + ".log", with_folder_marked(adjust.out, board.dir.path())));
    EXPECT_EQ(board.report(), expected_file("report.txt", board.report()));
    const std::string changes = level_changes(original, board.users());
    EXPECT_EQ(changes, expected_file("levels.txt", changes));
}

TEST_P(SameBytes, BigBoardIsTheSmallOneRepeated) {
    if (std::getenv("TALLY_WRITE_EXPECTED") != nullptr) GTEST_SKIP() << "made from the small board's files";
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
        EXPECT_EQ(run.status, 0) << run.err;
        const LogParts small = split_log(read_file(std::string(TALLY_EXPECTED_DIR) + "/" + mode + "." + tag + ".log"));
        const std::string log = small.head + repeated(small.callers, kTimes) + scaled_summary(small.summary, kTimes);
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
                             return std::string(param.param.tag) == "C" ? "C" : "Utf8";
                         });

}  // namespace
}  // namespace tally::test
