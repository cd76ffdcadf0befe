#include "e2e/hostile_board.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace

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

HostileRuns run_hostile_board(const std::string& lang) {
    Board board;
    set_up_hostile_board(board);
    board.write(hostile_callers());
    const std::string original = board.users();
    const std::vector<std::string> env = {"LC_ALL=", "LC_CTYPE=", lang};
    HostileRuns runs;

    const RunResult local = run_tallyman({"TALLY.CFG"}, board.dir.path(), env);
    runs.local_status = local.status;
    runs.local_log = with_folder_marked(local.out, board.dir.path());
    runs.local_err = local.err;
    runs.local_report = board.report();
    runs.local_wrote_users = board.users() != original;

    const RunResult adjust = run_tallyman({"TALLY.CFG", "/ADJUST"}, board.dir.path(), env);
    runs.adjust_status = adjust.status;
    runs.adjust_err = adjust.err;
    runs.adjust_log = with_folder_marked(adjust.out, board.dir.path());
    runs.adjust_report = board.report();
    runs.levels = level_changes(original, board.users());
    return runs;
}

}  // namespace tally::test
