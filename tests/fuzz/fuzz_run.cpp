// A whole run, in-process, over a board made from the input: once in LOCAL
// mode and once in ADJUST mode, each on a fresh copy of the same board.
//
// Input:
//   byte 0     how the paths are written and which console shows the run:
//              bits 0-1 line 1 of the ratio configuration, bits 2-3 line 29
//              of the board configuration, bits 4-5 line 3, bits 6-7 the
//              console (plain, plain UTF-8, terminal, terminal in colour)
//   byte 1     bit 7 set: the users file is its part repeated 1 + bits 0-5
//              times (large files cross the users file's 128 KiB lock windows)
//   then       the ratio configuration, kSeparator, the name on line 29,
//              kSeparator, the users file
//
// The fuzzer chooses only names, never folders: every path the run can
// reach lies in this process's scratch folder, whatever the input says.
// The names on lines 1 and 3 and on line 29 lose their separators and
// colons and are put behind a folder written in one of four forms
// (absolute, with `\`, and as DOS drive paths that are looked up from the
// board's folder). A run may delete and replace the file its report line
// names, and writes into whatever its users line names: here those are
// only the board's own files.
//
// The board, in the scratch folder:
//   CFG/TALLY.CFG        the ratio configuration, out of reach of every
//                        name (line 1 naming it would make its own line 29,
//                        the fuzzer's, the users path)
//   FZBOARD/PCBOARD.DAT  the board configuration: line 29 from the input
//   FZBOARD/MAIN/USERS   the users file
//   FZBOARD/TALLY.RPT    an old report, shorter than a record
//
// What each run must do: exit with 0 or 1; show nothing but glyphs; leave
// every file as it was in LOCAL mode, and in ADJUST mode change nothing
// but the level byte (offset 107) of whole records, to the level the rules
// give when applied to the record as it was; never change a file's length;
// write one report, beginning with its header, when the report is on and
// the run got as far as creating it (it may replace whatever file its line
// names but the run's own three), and nothing else, neither here nor in
// the current folder; and in both modes show, report and fail alike.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/board_config.h"
#include "config/ratio_config.h"
#include "config/run_config.h"
#include "console/console.h"
#include "fuzz_support.h"
#include "policy/ratio_judgement.h"
#include "report/report_file.h"
#include "run/command_line.h"
#include "run/run.h"
#include "users/journal.h"
#include "users/user_record.h"

namespace {

using namespace tally;
namespace fs = std::filesystem;

constexpr std::string_view kSeparator = "\n@@\n";
constexpr std::size_t kMaxUsersBytes = 64 * 1024;
constexpr std::string_view kOldReport = "OLD REPORT\r\n";

const std::string& board_folder() {
    static const std::string folder = fuzz::scratch_folder() + "/FZBOARD";
    return folder;
}

const std::string& config_folder() {
    static const std::string folder = fuzz::scratch_folder() + "/CFG";
    return folder;
}

const std::string& config_file() {
    static const std::string path = config_folder() + "/TALLY.CFG";
    return path;
}

// The folder in front of a name, in the form that two bits choose.
std::string board_path_prefix(unsigned form) {
    const std::string& root = fuzz::scratch_folder();
    static const std::array<std::string, 4> forms = {root + "/FZBOARD/", "C:\\FZBOARD\\", "c:/fzboard/",
                                                     root + "\\FZBOARD\\"};
    return forms[form & 3];
}

std::string users_path_prefix(unsigned form) {
    const std::string& root = fuzz::scratch_folder();
    static const std::array<std::string, 4> forms = {root + "/FZBOARD/MAIN/", "C:\\FZBOARD\\MAIN\\",
                                                     "c:\\fzboard\\main\\", root + "/FZBOARD/"};
    return forms[form & 3];
}

std::string report_path_prefix(unsigned form) {
    const std::string& root = fuzz::scratch_folder();
    static const std::array<std::string, 4> forms = {root + "/FZBOARD/", "C:\\FZBOARD\\",
                                                     root + "/FZBOARD/MAIN/", "C:\\FZBOARD\\MAIN\\"};
    return forms[form & 3];
}

// A name cannot leave the folder it is put in.
std::string as_name(std::string_view text) {
    std::string name;
    for (char c : text)
        if (c != '/' && c != '\\' && c != ':' && c != '\n') name += c;
    return name;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - ('a' - 'A'));
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - ('a' - 'A'));
        if (x != y) return false;
    }
    return true;
}

struct Board {
    std::string config;      // TALLY.CFG
    std::string board;       // PCBOARD.DAT
    std::string users;       // MAIN/USERS
    std::string users_name;  // as it stands on line 29, behind its folder
    unsigned users_form = 0;
    fuzz::ConsoleKind console = fuzz::ConsoleKind::PLAIN;
};

Board board_from_input(std::string_view input) {
    Board board;
    const std::uint8_t forms = fuzz::take_byte(input);
    const std::uint8_t repeat = fuzz::take_byte(input);
    board.users_form = (forms >> 2) & 3u;
    board.console = static_cast<fuzz::ConsoleKind>(forms >> 6);

    std::string_view parts[3];
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t at = input.find(kSeparator);
        parts[i] = input.substr(0, at);
        input.remove_prefix(at == std::string_view::npos ? input.size() : at + kSeparator.size());
    }
    parts[2] = input;

    // Lines 1 and 3 name a file in the board's folders.
    std::size_t line_start = 0;
    for (std::size_t n = 1; line_start <= parts[0].size() && n <= 3; ++n) {
        std::size_t feed = parts[0].find('\n', line_start);
        if (feed == std::string_view::npos) feed = parts[0].size();
        const std::string_view line = parts[0].substr(line_start, feed - line_start);
        if (n == 1) board.config += board_path_prefix(forms) + as_name(line);
        else if (n == 3) board.config += report_path_prefix(forms >> 4) + as_name(line);
        else board.config += line;
        if (feed < parts[0].size()) board.config += '\n';
        line_start = feed + 1;
    }
    if (line_start < parts[0].size()) board.config += parts[0].substr(line_start);

    board.users_name = as_name(parts[1]);
    for (int n = 1; n <= 40; ++n)
        board.board += (n == kUsersPathLine ? users_path_prefix(board.users_form) + board.users_name
                                            : "BOARD SETTING " + std::to_string(n)) +
                       "\r\n";

    const std::size_t copies = (repeat & 0x80) != 0 ? 1u + (repeat & 0x3Fu) : 1u;
    for (std::size_t i = 0; i < copies && board.users.size() + parts[2].size() <= kMaxUsersBytes; ++i)
        board.users += parts[2];
    return board;
}

// Files by their path below the scratch folder.
std::map<std::string, std::string> lay_out(const Board& board) {
    const std::string& folder = board_folder();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::remove_all(config_folder(), ignored);
    fs::create_directories(folder + "/MAIN", ignored);
    fs::create_directories(config_folder(), ignored);
    fuzz::write_file(config_file(), board.config);
    fuzz::write_file(folder + "/PCBOARD.DAT", board.board);
    fuzz::write_file(folder + "/MAIN/USERS", board.users);
    fuzz::write_file(folder + "/TALLY.RPT", kOldReport);
    return fuzz::read_tree(fuzz::scratch_folder());
}

// The file the users line names, when the name alone tells: the board's
// folders hold nothing else of that name.
std::string users_file_named(const Board& board) {
    if (board.users_form != 3) return same_ignoring_case(board.users_name, "USERS") ? "FZBOARD/MAIN/USERS" : "";
    for (const char* name : {"PCBOARD.DAT", "TALLY.RPT"})
        if (same_ignoring_case(board.users_name, name)) return std::string("FZBOARD/") + name;
    return "";
}

bool ratio_is_bad(const RatioRule& rule, const UserRecord& user) {
    if (rule.kind == kKindFiles) return files_ratio_is_bad(rule, user);
    if (rule.kind == kKindBytes) return bytes_ratio_is_bad(rule, user);
    return files_ratio_is_bad(rule, user) || bytes_ratio_is_bad(rule, user);
}

// The file after an ADJUST run over it: every whole record at the level
// the rules leave it at, rule after rule, each seeing the level before.
std::string adjusted(const std::string& bytes, const RunConfig& config) {
    std::string result = bytes;
    for (std::size_t at = 0; at + kRecordSize <= result.size(); at += kRecordSize) {
        UserRecord user;
        std::memcpy(user.bytes.data(), result.data() + at, kRecordSize);
        for (std::size_t i = 0; i < config.rule_count; ++i) {
            const RatioRule& rule = config.rules[i];
            if (rule.kind != kKindFiles && rule.kind != kKindBytes && rule.kind != kKindEither) continue;
            const std::uint8_t level = user.security_level();
            if (level == rule.good_level) {
                if (ratio_is_bad(rule, user)) user.set_security_level(rule.bad_level);
            } else if (level == rule.bad_level) {
                if (!ratio_is_bad(rule, user)) user.set_security_level(rule.good_level);
            }
        }
        result[at + kSecurityLevelOffset] = static_cast<char>(user.security_level());
    }
    return result;
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    std::string report_name;  // the file that holds the report, if any
    std::string report;
};

std::string differences(const std::string& before, const std::string& after) {
    std::string text = "length " + std::to_string(before.size()) + " -> " + std::to_string(after.size()) + ";";
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i)
        if (before[i] != after[i]) text += " " + std::to_string(i);
    return text;
}

// The names in the current folder. A path the run takes as typed instead
// of through the board's folders would land there.
std::set<std::string> current_folder_names() {
    std::set<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(".", error)) names.insert(entry.path().filename().string());
    return names;
}

// One run over the board as lay_out left it; before is what lay_out said.
Outcome run_once(const Board& board, const RunConfig& config, RunMode mode,
                 const std::map<std::string, std::string>& before, const std::set<std::string>& names_here) {
    Outcome outcome;
    RunRequest request;
    request.config_path = config_file();
    request.mode = mode;
    {
        Console console = fuzz::make_string_console(board.console, outcome.out, outcome.err);
        outcome.status = run_tally(request, console);
    }
    const std::map<std::string, std::string> after = fuzz::read_tree(fuzz::scratch_folder());
    for (const std::string& name : current_folder_names())
        FUZZ_CHECK(names_here.count(name) != 0, "the run made " + fuzz::printable(name) + " in the current folder");
    const char* mode_name = mode == RunMode::ADJUST ? "ADJUST" : "LOCAL";
    const bool report_on = report_enabled(config);

    // 3: the run went whole, but a note changed a value the sysop wrote;
    // it says so on err.
    const bool whole = outcome.status == kExitOk || outcome.status == kExitConfigNotes;
    FUZZ_CHECK(whole || outcome.status == kExitFailure, std::to_string(outcome.status));
    FUZZ_CHECK(outcome.status != kExitConfigNotes || !outcome.err.empty(), "status 3 without a note");
    std::string why;
    // On a terminal the summary is one plain line after the screen has been
    // given back; everything before it is the screen's own stream.
    std::string_view screen = outcome.out;
    std::string_view summary;
    const bool terminal = board.console == fuzz::ConsoleKind::TERMINAL ||
                          board.console == fuzz::ConsoleKind::TERMINAL_COLOUR_UTF8;
    if (terminal && !screen.empty() && screen.back() == '\n') {
        // The summary follows the final letter of the last escape sequence.
        const std::size_t last_escape = screen.rfind('\x1b');
        const std::size_t final_letter =
            last_escape == std::string_view::npos
                ? std::string_view::npos
                : screen.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", last_escape + 2);
        const std::size_t start = final_letter == std::string_view::npos ? 0 : final_letter + 1;
        summary = screen.substr(start);
        screen = screen.substr(0, start);
        // A configuration's notes are counted on the line before it.
        std::string_view last = summary;
        if (last.rfind("Configuration: ", 0) == 0 && last.find('\n') != std::string_view::npos)
            last = last.substr(last.find('\n') + 1);
        FUZZ_CHECK(last.rfind("Done: ", 0) == 0 || last.rfind("Stopped after ", 0) == 0,
                   "a terminal's output ends in a line that is no summary: " + fuzz::printable(summary));
    }
    FUZZ_CHECK(fuzz::is_safe_console_output(board.console, screen, why), why + " in " + fuzz::printable(screen));
    FUZZ_CHECK(fuzz::is_safe_console_output(fuzz::ConsoleKind::PLAIN, summary, why),
               why + " in " + fuzz::printable(summary));
    const bool utf8 = board.console == fuzz::ConsoleKind::PLAIN_UTF8 ||
                      board.console == fuzz::ConsoleKind::TERMINAL_COLOUR_UTF8;
    FUZZ_CHECK(fuzz::is_safe_console_output(utf8 ? fuzz::ConsoleKind::PLAIN_UTF8 : fuzz::ConsoleKind::PLAIN,
                                            outcome.err, why),
               why + " in " + fuzz::printable(outcome.err));

    // The board's own files: unchanged, but for levels in ADJUST mode and
    // for the one file (not the run's own) that the report replaces.
    const std::string users_file = users_file_named(board);
    const std::string header = report_header(config);
    // ADJUST keeps its journal beside the users file, and the one before
    // it: named after the users file as found on disk (whatever name the
    // board configuration gave it), so known by their extension.
    // A file is the journal when it holds a journal, the kept one when it
    // holds what the journal's name held before the run.
    const std::string journal_start = std::string(kJournalFormat) + "\n";
    auto is_journal_file = [&](const std::string& name, const std::string& now) {
        if (mode != RunMode::ADJUST || name.size() < 4) return false;
        const std::string extension = name.substr(name.size() - 4);
        if (extension == ".TLJ") return now.rfind(journal_start, 0) == 0;
        if (extension != ".TL1") return false;
        const auto old = before.find(name.substr(0, name.size() - 1) + "J");
        return old != before.end() && old->second == now;
    };
    std::vector<std::string> reports;
    for (const auto& [name, bytes] : before) {
        const auto found = after.find(name);
        if (found != after.end() && is_journal_file(name, found->second)) continue;
        if (found == after.end()) {
            // Deleted as an old report, and not made again.
            FUZZ_CHECK(report_on && outcome.status == kExitFailure, name + " went");
            FUZZ_CHECK(name != "CFG/TALLY.CFG" && name != users_file, name + " went");
            continue;
        }
        const std::string& now = found->second;
        // The users file of a complete ADJUST run holds the levels the
        // rules give, whether or not any changed.
        if (mode == RunMode::ADJUST && name == users_file && whole) {
            const std::string expected = adjusted(bytes, config);
            FUZZ_CHECK(now == expected, name + " as written: " + differences(bytes, now) +
                                            "\nas the rules give it: " + differences(bytes, expected));
        }
        if (now == bytes) continue;
        if (mode == RunMode::ADJUST && now.size() == bytes.size() && now == adjusted(bytes, config)) continue;
        // Anything else is the report, in place of an old file.
        FUZZ_CHECK(report_on && now.compare(0, header.size(), header) == 0,
                   std::string(mode_name) + " changed " + name + ": " + differences(bytes, now) +
                       (mode == RunMode::ADJUST ? "\nas the rules give it: " + differences(bytes, adjusted(bytes, config))
                                                : std::string()));
        FUZZ_CHECK(name != "CFG/TALLY.CFG" && name != users_file, "the report replaced " + name);
        reports.push_back(name);
    }
    for (const auto& [name, bytes] : after) {
        if (before.count(name) != 0) continue;
        FUZZ_CHECK(mode == RunMode::ADJUST || bytes.rfind(journal_start, 0) != 0, "a LOCAL run wrote a journal: " + name);
        // The journal, or the one before it that it moved aside.
        if (is_journal_file(name, bytes)) continue;
        reports.push_back(name);
    }

    std::string written;
    for (const std::string& name : reports) written += " " + name;
    FUZZ_CHECK(reports.size() <= 1,
               std::to_string(reports.size()) + " files written besides the users file:" + written);
    if (!reports.empty()) {
        FUZZ_CHECK(report_on, "a report with the report off: " + reports.front());
        outcome.report_name = reports.front();
        outcome.report = after.at(outcome.report_name);
        FUZZ_CHECK(outcome.report.compare(0, header.size(), header) == 0,
                   outcome.report_name + " does not begin with the header");
    }

    // A complete run may still have notes for the operator on err.
    if (whole) {
        FUZZ_CHECK(!report_on || !reports.empty(), "a complete run without its report");
        if (board.console == fuzz::ConsoleKind::PLAIN) {
            const std::string opening = std::string(kTitle) + "\n" +
                                        std::string(mode == RunMode::ADJUST ? kAdjustNotice : kLocalNotice) + "\n";
            FUZZ_CHECK(outcome.out.compare(0, opening.size(), opening) == 0, fuzz::printable(outcome.out));
        }
    } else {
        FUZZ_CHECK(!outcome.err.empty(), "a failed run that says nothing");
    }
    return outcome;
}

// The plain log without its notice line, which names the mode.
std::string without_notice(const std::string& log) {
    const std::size_t title_end = log.find('\n');
    if (title_end == std::string::npos) return log;
    const std::size_t notice_end = log.find('\n', title_end + 1);
    if (notice_end == std::string::npos) return log;
    return log.substr(0, title_end + 1) + log.substr(notice_end + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::set<std::string> names_here = current_folder_names();
    const Board board = board_from_input(std::string_view(reinterpret_cast<const char*>(data), size));

    // The configuration as the run reads it, for the rules and the header.
    const std::map<std::string, std::string> before = lay_out(board);
    // A line too long is the one reason it may be refused (the input is
    // far smaller than 1 MiB); the runs must then fail.
    RunConfig config;
    std::string why;
    const bool loaded = load_config(config_file(), config, why);
    FUZZ_CHECK(loaded || why.find(" is longer than 4096 bytes") != std::string::npos, why);

    const Outcome local = run_once(board, config, RunMode::LOCAL, before, names_here);
    const Outcome adjust = run_once(board, config, RunMode::ADJUST, lay_out(board), names_here);
    // TALLY_FUZZ_SHOW=1 fuzz_run INPUT shows what the runs of one input did.
    if (std::getenv("TALLY_FUZZ_SHOW") != nullptr) {
        for (const Outcome* outcome : {&local, &adjust})
            std::fprintf(stderr, "status %d, report %s (%zu bytes)\nout:\n%s\nerr:\n%s\n", outcome->status,
                         outcome->report_name.c_str(), outcome->report.size(), outcome->out.c_str(),
                         outcome->err.c_str());
    }

    if (!loaded) FUZZ_CHECK(local.status == kExitFailure, "a run over a configuration that cannot be read");
    // Both modes judge, show, report and fail alike.
    FUZZ_CHECK(local.status == adjust.status,
               "LOCAL " + std::to_string(local.status) + ", ADJUST " + std::to_string(adjust.status));
    FUZZ_CHECK(local.report_name == adjust.report_name, local.report_name + " / " + adjust.report_name);
    FUZZ_CHECK(local.report == adjust.report, "the reports differ");
    FUZZ_CHECK(local.err == adjust.err, fuzz::printable(local.err) + " / " + fuzz::printable(adjust.err));
    if (board.console == fuzz::ConsoleKind::PLAIN || board.console == fuzz::ConsoleKind::PLAIN_UTF8)
        FUZZ_CHECK(without_notice(local.out) == without_notice(adjust.out), "the logs differ");
    return 0;
}
