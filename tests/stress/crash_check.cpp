// Crash consistency: an /ADJUST run is ended at seeded random moments, by
// SIGKILL and by SIGINT (or SIGTERM, SIGHUP), and the users file is checked
// record by record. Each moment is a fresh copy of the board and a delay
// drawn evenly between 0 and the time an undisturbed run takes.
//
// A reference run of the same board, uninterrupted, gives the final file
// and the report. The rules cascade (a caller can fall from 100 to 10 in
// nine moves of one turn, each written back on its own, so that a stop
// often comes in the middle of a turn) but never bring a caller back to
// its first level, so a record that the reference run left as it was was
// never moved. After every stop:
//
//   - the file has its old length, and there is a record b such that every
//     record before b equals the reference result and every record after b
//     equals the original: the run writes front to back and nothing else;
//   - record b equals the original, or (SIGKILL only, in the middle of a
//     cascade) differs from it in byte 107 alone, holding a good or bad
//     level of one of the rules;
//   - SIGKILL: the report on disk is a byte prefix of the reference report
//     (its buffer dies with the process);
//   - SIGINT (SIGTERM, SIGHUP): exit status 130 (143, 129), or 0 when the
//     run was already complete; no record is caught inside a cascade; the
//     report is closed normally: it is the reference report's header and
//     first L caller lines, where L is the number of moves of the records
//     before b, so it lists exactly the moves that are in the file, and
//     nothing more; standard error is empty. A stop signal that arrives
//     before the handlers are installed ends the process by the signal
//     itself; the file must then be untouched and no report exist.
//
// Usage: stress_crash [--tallyman PATH] [--callers N] [--moments M]
//                     [--seed S] [--signal kill|int|term|hup|both]
//                     [--rules chain|mixed]

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <signal.h>

#include "stress/stress_support.h"
#include "users/user_record.h"

namespace tally::stress {
namespace {

struct Reference {
    std::string original;
    std::string final_bytes;
    std::string report;
    std::size_t records = 0;
    std::vector<std::size_t> lines_before;  // report lines of the records before i
    long long duration_us = 0;
};

struct Figures {
    const char* label = "";
    int runs = 0;
    int stopped = 0;           // ended by the signal while the run was going
    int untouched = 0;         // of those: before the first write-back
    int mid_cascade = 0;       // of those: a record caught between two moves
    int before_handlers = 0;   // SIGINT: ended by the signal's default action
    int finished = 0;          // the run was complete before the signal
    long long records_checked = 0;
    long long report_lines_checked = 0;
    std::vector<std::string> violations;
};

std::string_view record(const std::string& bytes, std::size_t i) {
    return std::string_view(bytes).substr(i * kRecordSize, kRecordSize);
}

// Differs from the original in byte 107 alone, and holds a rule's level.
bool is_rule_level_change(std::string_view now, std::string_view was, const std::vector<std::uint8_t>& levels) {
    for (std::size_t k = 0; k < kRecordSize; ++k)
        if (k != kSecurityLevelOffset && now[k] != was[k]) return false;
    const auto level = static_cast<std::uint8_t>(now[kSecurityLevelOffset]);
    return std::find(levels.begin(), levels.end(), level) != levels.end();
}

void violation(Figures& figures, const std::string& text) {
    figures.violations.push_back(text);
}

Ended run_board(const std::string& tallyman, const BoardFiles& board, const std::string& err_path) {
    Spawned spawned = spawn({tallyman, "TALLY.CFG", "/ADJUST"}, {board.folder, "", err_path});
    return wait_for(spawned, 600000);
}

Reference make_reference(const std::string& tallyman, const BoardFiles& board, const std::vector<Rule>& rules,
                         const std::string& original) {
    Reference ref;
    ref.original = original;
    ref.records = original.size() / kRecordSize;
    std::vector<long long> durations;
    for (int attempt = 0; attempt < 3; ++attempt) {
        write_board(board, rules, original);
        const std::string err_path = board.folder + "/reference.err";
        Ended ended = run_board(tallyman, board, err_path);
        const std::string err = test::read_file(err_path);
        if (!ended.exited || ended.code != 0 || !err.empty())
            throw std::runtime_error("the reference run failed: " + ended.describe() + " " + err);
        const std::string final_bytes = test::read_file(board.users());
        const std::string report = test::read_file(board.report());
        if (attempt > 0 && (final_bytes != ref.final_bytes || report != ref.report))
            throw std::runtime_error("two uninterrupted runs of the same board disagree");
        ref.final_bytes = final_bytes;
        ref.report = report;
        durations.push_back(ended.duration_us);
    }
    std::sort(durations.begin(), durations.end());
    ref.duration_us = durations[1];

    // The reference itself must be what the checks assume.
    const std::vector<std::uint8_t> levels = rule_levels(rules);
    if (ref.final_bytes.size() != original.size()) throw std::runtime_error("the reference run changed the length");
    std::vector<std::size_t> lines(ref.records, 0);
    if (ref.report.size() < kPlainReportHeaderSize ||
        (ref.report.size() - kPlainReportHeaderSize) % kPlainReportLineSize != 0)
        throw std::runtime_error("the reference report is not a header and whole caller lines");
    std::size_t last_index = 0;
    for (std::size_t at = kPlainReportHeaderSize; at < ref.report.size(); at += kPlainReportLineSize) {
        auto index = caller_index(report_line_name(std::string_view(ref.report).substr(at, kPlainReportLineSize)));
        if (!index || *index >= ref.records || *index < last_index)
            throw std::runtime_error("a reference report line names no caller in order");
        last_index = *index;
        ++lines[*index];
    }
    std::size_t moved = 0;
    for (std::size_t i = 0; i < ref.records; ++i) {
        const bool changed = record(ref.final_bytes, i) != record(original, i);
        if (changed != (lines[i] > 0))
            throw std::runtime_error("record " + std::to_string(i) + ": moves and changes disagree");
        if (changed && !is_rule_level_change(record(ref.final_bytes, i), record(original, i), levels))
            throw std::runtime_error("the reference run changed more than a level in record " + std::to_string(i));
        moved += changed ? 1 : 0;
    }
    if (moved == 0) throw std::runtime_error("the reference run moved nobody");
    ref.lines_before.assign(ref.records + 1, 0);
    for (std::size_t i = 0; i < ref.records; ++i) ref.lines_before[i + 1] = ref.lines_before[i] + lines[i];
    std::printf("reference: %zu callers, %zu records moved by %zu moves, %.3f s per run\n", ref.records, moved,
                ref.lines_before[ref.records], static_cast<double>(ref.duration_us) / 1e6);
    return ref;
}

// Where the file stops matching the reference result, and whether that
// record is caught in the middle of a cascade.
struct Cut {
    std::size_t boundary = 0;  // first record that differs from the result
    bool mid_cascade = false;
    bool complete = false;  // the file is the reference result
    bool untouched = false;  // the file is the original
};

bool find_cut(const Reference& ref, const std::string& now, const std::vector<std::uint8_t>& levels, Cut& cut,
              std::string& problem) {
    if (now.size() != ref.original.size()) {
        problem = "the users file is " + std::to_string(now.size()) + " bytes, was " +
                  std::to_string(ref.original.size());
        return false;
    }
    std::size_t b = 0;
    while (b < ref.records && record(now, b) == record(ref.final_bytes, b)) ++b;
    cut.boundary = b;
    cut.complete = b == ref.records;
    cut.untouched = now == ref.original;
    if (cut.complete) return true;
    if (record(now, b) != record(ref.original, b)) {
        if (!is_rule_level_change(record(now, b), record(ref.original, b), levels)) {
            problem = "record " + std::to_string(b) + " differs from the original beyond a rule's level";
            return false;
        }
        cut.mid_cascade = true;
    }
    for (std::size_t i = b + 1; i < ref.records; ++i)
        if (record(now, i) != record(ref.original, i)) {
            problem = "record " + std::to_string(i) + " changed, after record " + std::to_string(b) +
                      " that the run had not finished";
            return false;
        }
    return true;
}

void one_moment(const std::string& tallyman, const BoardFiles& board, const Reference& ref,
                const std::vector<Rule>& rules, int signal_number, long long delay_us, Figures& figures) {
    test::write_file(board.users(), ref.original);
    std::remove(board.report().c_str());
    const std::string err_path = board.folder + "/run.err";
    Spawned spawned = spawn({tallyman, "TALLY.CFG", "/ADJUST"}, {board.folder, "", err_path});
    pause_until_us(spawned.started_us + delay_us);
    ::kill(spawned.pid, signal_number);
    Ended ended = wait_for(spawned, 10 * ref.duration_us / 1000 + 20000);
    ++figures.runs;
    const std::string at = "moment " + std::to_string(figures.runs) + " (" + std::to_string(delay_us) + " us): ";

    if (ended.timed_out) {
        violation(figures, at + "the run did not end after the signal");
        return;
    }
    const std::string now = test::read_file(board.users());
    const std::vector<std::uint8_t> levels = rule_levels(rules);
    Cut cut;
    std::string problem;
    if (!find_cut(ref, now, levels, cut, problem)) {
        violation(figures, at + problem + "; the run ended with " + ended.describe());
        return;
    }
    figures.records_checked += static_cast<long long>(ref.records);
    const FileState report = file_state(board.report());
    const std::string err = test::read_file(err_path);

    if (ended.exited && ended.code == 0) {
        ++figures.finished;
        if (!cut.complete) violation(figures, at + "exit status 0, but the walk is not complete");
        if (report.bytes != ref.report) violation(figures, at + "exit status 0, but the report differs");
        if (!err.empty()) violation(figures, at + "exit status 0 with notes: " + err);
        return;
    }

    if (signal_number == SIGKILL) {
        if (ended.exited || ended.signal != SIGKILL) {
            violation(figures, at + "expected to be killed, but: " + ended.describe());
            return;
        }
        ++figures.stopped;
        figures.untouched += cut.untouched ? 1 : 0;
        figures.mid_cascade += cut.mid_cascade ? 1 : 0;
        if (report.exists && ref.report.compare(0, report.bytes.size(), report.bytes) != 0)
            violation(figures, at + "the report is not a prefix of the complete one");
        return;
    }

    // A stop signal: SIGINT, SIGTERM or SIGHUP.
    if (!ended.exited && ended.signal == signal_number) {
        // Before the handlers were installed: nothing may have been opened.
        ++figures.before_handlers;
        if (!cut.untouched) violation(figures, at + "ended by the signal itself, after writing to the file");
        if (report.exists) violation(figures, at + "ended by the signal itself, after creating the report");
        return;
    }
    if (!ended.exited || ended.code != 128 + signal_number) {
        violation(figures, at + "expected exit status " + std::to_string(128 + signal_number) + ", got " +
                               ended.describe());
        return;
    }
    ++figures.stopped;
    figures.untouched += cut.untouched ? 1 : 0;
    if (cut.mid_cascade)
        violation(figures, at + "record " + std::to_string(cut.boundary) + " was left in the middle of a cascade");
    if (!err.empty()) violation(figures, at + "notes on standard error: " + err);
    const std::size_t expected_lines = ref.lines_before[cut.boundary];
    const std::size_t expected_size = kPlainReportHeaderSize + expected_lines * kPlainReportLineSize;
    if (!report.exists) {
        violation(figures, at + "stopped without a report");
    } else if (report.bytes.size() != expected_size || ref.report.compare(0, expected_size, report.bytes) != 0) {
        const long long lines =
            (static_cast<long long>(report.bytes.size()) - static_cast<long long>(kPlainReportHeaderSize)) /
            static_cast<long long>(kPlainReportLineSize);
        violation(figures, at + "the report holds " + std::to_string(report.bytes.size()) + " bytes (" +
                               std::to_string(lines) + " lines); the file holds " + std::to_string(expected_lines) +
                               " moves, a report of " + std::to_string(expected_size) + " bytes");
    } else {
        figures.report_lines_checked += static_cast<long long>(expected_lines);
    }
}

int print(const Figures& figures, std::size_t callers) {
    std::printf(
        "%s: %d runs on %zu callers, %d moments stopped the run (%d before its first write-back, %d inside a "
        "cascade), %d after the run was complete",
        figures.label, figures.runs, callers, figures.stopped, figures.untouched, figures.mid_cascade,
        figures.finished);
    if (figures.before_handlers > 0) std::printf(", %d before the handlers were in place", figures.before_handlers);
    std::printf("; %lld records checked", figures.records_checked);
    if (figures.report_lines_checked > 0) std::printf(", %lld report lines checked", figures.report_lines_checked);
    std::printf("; %zu violations\n", figures.violations.size());
    for (std::size_t i = 0; i < figures.violations.size() && i < 20; ++i)
        std::printf("  VIOLATION %s\n", figures.violations[i].c_str());
    return figures.violations.empty() ? 0 : 1;
}

int main_checked(const Options& options) {
    const std::string tallyman = tallyman_path(options);
    const auto callers = static_cast<std::size_t>(options.number("callers", 100000));
    const int moments = static_cast<int>(options.number("moments", 50));
    const auto seed = static_cast<std::uint64_t>(options.number("seed", 1));
    const std::string which = options.get("signal", "both");

    std::mt19937_64 random(seed);
    const std::vector<Rule> rules = options.get("rules", "chain") == "chain" ? chain_rules() : cascading_rules();
    const std::string original = test::users_file_bytes(random_callers(callers, random, rules));
    test::TempDir dir;
    BoardFiles board{dir.file("board")};
    const Reference ref = make_reference(tallyman, board, rules, original);

    const std::vector<std::pair<std::string, int>> signals = {
        {"KILL", SIGKILL}, {"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}};
    int status = 0;
    for (const auto& [name, signal_number] : signals) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(c - 'A' + 'a'); });
        if (which != lower && !(which == "both" && (signal_number == SIGKILL || signal_number == SIGINT))) continue;
        Figures figures;
        const std::string label = "crash, SIG" + name;
        figures.label = label.c_str();
        std::uniform_int_distribution<long long> delay(0, ref.duration_us);
        write_board(board, rules, original);
        for (int m = 0; m < moments; ++m) one_moment(tallyman, board, ref, rules, signal_number, delay(random), figures);
        status |= print(figures, callers);
    }
    return status;
}

}  // namespace
}  // namespace tally::stress

int main(int argc, char** argv) {
    try {
        return tally::stress::main_checked({std::vector<std::string>(argv + 1, argv + argc)});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "stress_crash: %s\n", error.what());
        return 2;
    }
}
