/*
 * Generates boards of callers, runs an executable on them under a deadline, and reads back its log
 * so that a check can work out where each caller should have ended. Rules feed both ends:
 * random_callers draws starting levels from them, and replay_level applies a caller's messages, as
 * parse_log collected them, to its starting level. A process is run either with spawn followed by
 * wait_for, or in one go with run_captured; both report through ended_of. The message texts are
 * matched exactly, and replay_level repeats some of them as literals, so a change of wording has
 * to be made in both places.
 */
#include "stress/stress_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include <sys/stat.h>

namespace tally::stress {

namespace {

constexpr std::string_view kMessages[] = {
    "Bad Ratio (Security Adjusted)",
    "Good Ratio (Security Adjusted)",
    "Previous Good Ratio (Nothing Done)",
    "Previous Bad Ratio (Nothing Done)",
    "Config File Incorrect (Check It Please)",
    "Left Alone (Changed During Run)",
    "Left Alone (Record Locked)",
    "Left Alone (Record Gone)",
    "Left Alone (Run Stopped)",
    "Left Alone (Write Failed)",
};

bool is_message(std::string_view text) {
    return std::find(std::begin(kMessages), std::end(kMessages), text) != std::end(kMessages);
}

Ended ended_of(const test::RunResult& result, long long started_us) {
    Ended ended;
    ended.exited = result.signal == 0 && result.status >= 0;
    ended.code = ended.exited ? result.status : -1;
    ended.signal = result.signal;
    ended.timed_out = result.timed_out;
    // The duration runs until this call, not until the process ended: a child that finished long
    // before wait_for was called still shows the whole span since its start.
    ended.duration_us = now_us() - started_us;
    return ended;
}

test::ProcessOptions process_options(const std::vector<std::string>& argv, const std::string& working_dir) {
    test::ProcessOptions options;
    // at() throws on an empty argv, before begin() + 1 on the next line could step past the end.
    options.program = argv.at(0);
    options.args.assign(argv.begin() + 1, argv.end());
    options.working_dir = working_dir;
    return options;
}

}  // namespace

// The order makes the cascade: 20/10 stands before 10/5, so a caller dropped from 20 to 10 meets
// the second rule in the same pass. One raised from 5 to 10 stops there, because the first rule is
// already behind it.
std::vector<Rule> cascading_rules() {
    return {
        {20, 10, 'F', 3, 10},
        {10, 5, 'B', 4, 0},
        {30, 25, 'A', 5, 20},
        {40, 35, 'F', 2, 0},
    };
}

std::vector<Rule> chain_rules() {
    std::vector<Rule> rules;
    for (int i = 0; i < 9; ++i)
        rules.push_back({static_cast<std::uint8_t>(100 - 10 * i), static_cast<std::uint8_t>(90 - 10 * i), 'F', i, 0});
    return rules;
}

std::vector<std::uint8_t> rule_levels(const std::vector<Rule>& rules) {
    std::vector<std::uint8_t> levels;
    for (const Rule& rule : rules) {
        levels.push_back(rule.good);
        levels.push_back(rule.bad);
    }
    std::sort(levels.begin(), levels.end());
    // unique removes only neighbouring duplicates, hence the sort first. The cascading rules give
    // 10 twice and come out as 5, 10, 20, 25, 30, 35, 40.
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    return levels;
}

// Keep index below 1000000: the width of six is a minimum, so a larger index prints seven digits,
// which caller_index refuses.
std::string caller_name(std::size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "CALLER %06zu", index);
    return name;
}

std::vector<Caller> random_callers(std::size_t count, std::mt19937_64& random, const std::vector<Rule>& rules) {
    std::vector<std::uint8_t> levels = rule_levels(rules);
    levels.push_back(250);  // no rule names it: the caller is only listed
    // Built after the extra level is added, so that level can be drawn too and size() - 1 cannot
    // wrap when there are no rules. With the seven levels of the cascading rules, about one caller
    // in eight is only listed.
    std::uniform_int_distribution<std::size_t> pick_level(0, levels.size() - 1);
    std::uniform_int_distribution<int> uploads(0, 60);
    std::uniform_int_distribution<int> downloads(0, 250);
    std::uniform_int_distribution<long> kilobytes_up(0, 20000);
    std::uniform_int_distribution<long> kilobytes_down(0, 80000);
    std::vector<Caller> callers;
    callers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Caller caller;
        caller.name = caller_name(i);
        // The draws share one generator, so their order is part of the result: moving or adding
        // one changes the board that a given seed produces.
        caller.level = levels[pick_level(random)];
        caller.uploads = static_cast<std::uint16_t>(uploads(random));
        caller.downloads = static_cast<std::uint16_t>(downloads(random));
        caller.bytes_uploaded = 1024.0 * static_cast<double>(kilobytes_up(random));
        caller.bytes_downloaded = 1024.0 * static_cast<double>(kilobytes_down(random));
        callers.push_back(caller);
    }
    return callers;
}

// The two file names written here have to agree with those BoardFiles joins to its folder.
std::string ratio_config_for(const std::vector<Rule>& rules, const std::string& report_switch) {
    std::vector<test::RuleLines> lines;
    for (const Rule& rule : rules)
        lines.push_back({std::to_string(rule.good), std::to_string(rule.bad), std::string(1, rule.kind),
                         std::to_string(rule.limit), std::to_string(rule.minimum)});
    return test::ratio_config_text("PCBOARD.DAT", report_switch, "REPORT.TXT", {}, lines);
}

void write_board(const BoardFiles& board, const std::vector<Rule>& rules, const std::string& users_bytes) {
    test::make_folder(board.folder);
    test::write_file(board.config(), ratio_config_for(rules));
    test::write_file(board.board_config(), test::board_config_text("USERS"));
    test::write_file(board.users(), users_bytes);
}

long long now_us() {
    return test::monotonic_us();
}

void pause_until_us(long long moment_us) {
    const long long us = moment_us - now_us();
    if (us <= 0) return;
    timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000L};
    // An interrupted nanosleep stores the time left in ts, so the retry sleeps only the remainder
    // instead of starting over.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

Spawned spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    test::ProcessOptions process = process_options(argv, options.working_dir);
    process.stdio[1] = options.out_path.empty() ? test::Stdio::null() : test::Stdio::file(options.out_path);
    process.stdio[2] = options.err_path.empty() ? test::Stdio::null() : test::Stdio::file(options.err_path);
    // Only the pid and the start time are kept; wait_for needs both, the second to count the
    // deadline from the start.
    const test::Child child = test::start_process(process);
    return {child.pid, child.started_us};
}

std::string Ended::describe() const {
    // Tested first because a run killed at its deadline also carries a signal and would otherwise
    // read as an ordinary death by signal.
    if (timed_out) return "did not end in time (killed)";
    if (exited) return "exit status " + std::to_string(code);
    return std::string("killed by signal ") + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
}

Ended wait_for(const Spawned& spawned, long long deadline_ms) {
    test::RunResult result;
    // The deadline counts from the start of the process, not from this call: with 5000 ms and a
    // call made 3 s after the start, 2 s remain. Zero or less is raised to 1 ms.
    test::wait_for_child(spawned.pid, spawned.started_us + std::max(deadline_ms, 1LL) * 1000, result);
    return ended_of(result, spawned.started_us);
}

Captured run_captured(const std::vector<std::string>& argv, const std::string& working_dir, long long deadline_ms) {
    test::ProcessOptions process = process_options(argv, working_dir);
    process.deadline_ms = std::max(deadline_ms, 1LL);
    const long long started = now_us();
    const test::RunResult result = test::run_process(process);
    return {ended_of(result, started), result.out, result.err};
}

FileState file_state(const std::string& path, bool with_bytes) {
    FileState state;
    struct stat st {};
    // lstat describes a symbolic link itself, not its target. Any failure here, not just a missing
    // file, gives the default state with exists false.
    if (::lstat(path.c_str(), &st) != 0) return state;
    state.exists = true;
    state.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    state.mode = static_cast<unsigned>(st.st_mode);
    // Without with_bytes the contents stay empty, so compare only states taken with the same
    // setting; otherwise equality fails on the bytes alone.
    if (with_bytes && S_ISREG(st.st_mode)) state.bytes = test::read_file(path);
    return state;
}

std::string trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    // Text of nothing but spaces ends here, since substr would throw on npos.
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

// On failure problem is set and callers holds what was read before the bad line; on success
// problem is left as it was. A log that ends before any summary also returns true, with the
// callers found so far.
bool parse_log(std::string_view log, std::vector<LoggedCaller>& callers, std::string& problem) {
    callers.clear();
    std::size_t line_number = 0;
    std::string_view last_field;  // the name field of the caller in hand, as logged
    bool summary_seen = false;
    while (!log.empty()) {
        const std::size_t end = log.find('\n');
        if (end == std::string_view::npos) {
            problem = "the log's last line has no line end";
            return false;
        }
        const std::string_view line = log.substr(0, end);
        // Done before any continue, so that every path moves on to the next line. Only the view
        // shrinks; line and last_field still point into the caller's text.
        log.remove_prefix(end + 1);
        if (++line_number <= 4) continue;  // the title, the notice and the two file lines
        if (summary_seen) {
            problem = "line " + std::to_string(line_number) + " follows the summary";
            return false;
        }
        // Tested before the line is split into columns, where a summary would be taken for a
        // caller or for an unknown message.
        if (line.rfind("Done: ", 0) == 0 || line.rfind("Stopped after ", 0) == 0) {
            summary_seen = true;
            continue;
        }
        // The first 25 columns are the name and the rest is the message. A line of 25 characters
        // or fewer is a caller without messages.
        const std::string_view field = line.substr(0, std::min<std::size_t>(line.size(), 25));
        const std::string message = line.size() > 25 ? trimmed(line.substr(25)) : std::string();
        if (line.size() > 25 && !is_message(message)) {
            problem = "line " + std::to_string(line_number) + " is no caller line: " + std::string(line);
            return false;
        }
        // A caller's later messages stand on lines of their own that begin
        // with its name field (names are unique on these boards).
        if (!callers.empty() && line.size() > 25 && field == last_field && !callers.back().messages.empty()) {
            callers.back().messages.push_back(message);
            continue;
        }
        LoggedCaller caller;
        caller.name = trimmed(field);
        if (line.size() > 25) caller.messages.push_back(message);
        last_field = field;
        callers.push_back(std::move(caller));
    }
    return true;
}

// Makes one pass over the rules in order, using up one message for each rule whose good or bad
// level equals the current level. With the cascading rules, start 20 and two "Bad Ratio" messages,
// the first rule gives 10, the second 5, and the others do not apply, so the result is 5. Too few
// messages, too many, or one that does not fit the caller's side of the rule give nullopt.
std::optional<std::uint8_t> replay_level(const std::vector<Rule>& rules, std::uint8_t start,
                                         const std::vector<std::string>& messages) {
    // A caller left alone keeps its level, whatever its rules said.
    if (messages.size() == 1 && messages.front().rfind("Left Alone (", 0) == 0) return start;
    std::uint8_t level = start;
    std::size_t next = 0;
    for (const Rule& rule : rules) {
        // Fixed before the message changes level, since it decides which messages are acceptable
        // for this rule.
        const bool at_good = level == rule.good;
        if (!at_good && level != rule.bad) continue;
        if (next == messages.size()) return std::nullopt;
        const std::string& message = messages[next++];
        if (at_good && message == "Bad Ratio (Security Adjusted)") level = rule.bad;
        else if (!at_good && message == "Good Ratio (Security Adjusted)") level = rule.good;
        else if (message != (at_good ? "Previous Good Ratio (Nothing Done)" : "Previous Bad Ratio (Nothing Done)"))
            return std::nullopt;
    }
    if (next != messages.size()) return std::nullopt;
    return level;
}

std::string report_line_name(std::string_view line) {
    return trimmed(line.substr(0, std::min<std::size_t>(line.size(), 25)));
}

// The reverse of caller_name for six-digit names: "CALLER 000123" gives 123. The exact length
// check also bounds the value, so the sum cannot overflow.
std::optional<std::size_t> caller_index(std::string_view name) {
    constexpr std::string_view prefix = "CALLER ";
    if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::size_t index = 0;
    for (char c : name.substr(prefix.size())) {
        if (c < '0' || c > '9') return std::nullopt;
        index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    return index;
}

std::string Options::get(const std::string& name, const std::string& fallback) const {
    // The first occurrence wins. The bound i + 1 leaves out a name in last place, which has no
    // value and so gives the fallback.
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--" + name) return args[i + 1];
    return fallback;
}

long long Options::number(const std::string& name, long long fallback) const {
    const std::string text = get(name, "");
    if (text.empty()) return fallback;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    // The whole text has to be consumed: "12x" stops at the x and throws. An empty value never
    // gets here; it counts as absent.
    if (end == nullptr || *end != '\0') throw std::runtime_error("--" + name + " wants a number, not " + text);
    return value;
}

bool Options::flag(const std::string& name) const {
    return std::find(args.begin(), args.end(), "--" + name) != args.end();
}

std::string tallyman_path(const Options& options) {
    std::string path = options.get("tallyman", "");
    if (path.empty()) {
        const char* from_env = std::getenv("TALLYMAN");
        if (from_env != nullptr) path = from_env;
    }
    if (path.empty()) throw std::runtime_error("name the executable with --tallyman or $TALLYMAN");
    // Made absolute against the current directory, because runs are given a working directory of
    // their own, where a relative path could name something else.
    return std::filesystem::absolute(path).string();
}

}  // namespace tally::stress
