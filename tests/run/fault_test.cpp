// A fault at every file call of a run: an /ADJUST run and an /UNDO run on
// a small board meet a failure at the N-th call of a kind, for every N
// the run makes, and what the sysop relies on still holds afterwards: no
// byte of the users file changed but the levels of moves the journal
// lists, the report whole or its lack told, a run that met a fault it
// could not get past fails, and a plain /UNDO afterwards puts the board
// back byte for byte. The whole run happens in this process
// (support/in_process.h), so the calls it makes go through the wrappers
// of system_call_faults.h.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "run/system_call_faults.h"
#include "support/fixtures.h"
#include "support/in_process.h"

namespace tally::test {
namespace {

constexpr std::size_t kRecordBytes = 400;
constexpr std::size_t kLevelByte = 107;

// Two blocks of the users file (41 records each), most callers moved: at
// 20 with any download down to 10, at 30 up to 40 and on to 50, a fifth
// at a level no rule names.
constexpr std::size_t kCallers = 60;

struct FaultBoard {
    TempDir dir;

    FaultBoard() {
        std::vector<Caller> callers;
        for (std::size_t i = 0; i < kCallers; ++i) {
            const std::uint8_t level = i % 5 == 4 ? 99 : i % 3 == 0 ? 30 : 20;
            callers.push_back(
                {"CALLER " + std::to_string(i), level, 1, static_cast<std::uint16_t>(10 + i % 7), 1e6, 5e6});
        }
        const std::vector<RuleLines> rules = {
            {"20", "10", "F", "0", "0"}, {"30", "40", "F", "3", "0"}, {"40", "50", "B", "1", "0"}};
        write_file(path("TALLY.CFG"), ratio_config_text("PCBOARD.DAT", "Y", "REPORT.TXT", {}, rules));
        write_file(path("PCBOARD.DAT"), board_config_text("USERS"));
        write_file(path("USERS"), users_file_bytes(callers));
    }

    std::string path(const std::string& name) const { return dir.file(name); }
    bool has(const std::string& name) const {
        struct stat st {};
        return ::lstat(path(name).c_str(), &st) == 0;
    }
    std::string read(const std::string& name) const { return has(name) ? read_file(path(name)) : std::string(); }
    RunResult run(const std::string& mode) const { return run_in_process({"TALLY.CFG", mode}, dir.path()); }
};

// A run under a plan, and what the plan did.
struct FaultedRun {
    RunResult result;
    std::uint64_t calls = 0;
    std::string failed;  // the call that was failed; empty when none was
};

FaultedRun run_with(const FaultBoard& board, const std::string& mode, const FaultPlan& plan) {
    FaultedRun run;
    ArmedFaults faults(plan);
    run.result = board.run(mode);
    run.calls = faults.calls();
    run.failed = faults.failed_call();
    return run;
}

// The journal's moves and left alone lines (a last line without its line
// end is a write cut short, and no line).
struct JournalLines {
    std::map<std::uint64_t, std::pair<int, int>> moves;  // record: old, new
    std::set<std::uint64_t> left_alone;
    bool ended = false;
    bool undone = false;      // a whole undone line
    bool undone_cut = false;  // an undone line cut short
};

JournalLines journal_lines(const std::string& text) {
    JournalLines lines;
    std::size_t at = 0;
    int number = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            // An undone line cut short by a full disk still marks the
            // journal: the program takes it as undone (and says so).
            const std::string cut = text.substr(at);
            if (std::string_view("undone ").substr(0, cut.size()) == cut || cut.rfind("undone ", 0) == 0)
                lines.undone_cut = true;
            break;
        }
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (++number <= 4) continue;  // the header
        if (line.rfind("left alone ", 0) == 0) {
            lines.left_alone.insert(std::stoull(line.substr(11)));
        } else if (line.rfind("end ", 0) == 0) {
            lines.ended = true;
        } else if (line.rfind("undone ", 0) == 0) {
            lines.undone = true;
        } else {
            std::istringstream in(line);
            std::uint64_t record = 0;
            int old_level = 0;
            int new_level = 0;
            in >> record >> old_level >> new_level;
            lines.moves[record] = {old_level, new_level};
        }
    }
    return lines;
}

// Every byte of after that is not before's is the level byte of a move the
// journal lists and no left alone line takes back, and holds the level the
// move gives (to_new) or takes back (!to_new) from the other end. Returns
// the records whose level changed.
std::set<std::uint64_t> check_only_journalled_levels(const std::string& before, const std::string& after,
                                                     const JournalLines& journal, bool to_new,
                                                     const std::string& what) {
    std::set<std::uint64_t> changed;
    EXPECT_EQ(after.size(), before.size()) << what;
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
        if (before[i] == after[i]) continue;
        const std::uint64_t record = i / kRecordBytes;
        changed.insert(record);
        EXPECT_EQ(i % kRecordBytes, kLevelByte) << what << ": byte " << i % kRecordBytes << " of record " << record;
        const auto move = journal.moves.find(record);
        if (move == journal.moves.end()) {
            ADD_FAILURE() << what << ": record " << record << "'s level changed and the journal has no move for it";
            continue;
        }
        EXPECT_EQ(journal.left_alone.count(record), 0u) << what << ": record " << record << " written and left alone";
        const int from = to_new ? move->second.first : move->second.second;
        const int to = to_new ? move->second.second : move->second.first;
        EXPECT_EQ(static_cast<std::uint8_t>(before[i]), from) << what << ": record " << record;
        EXPECT_EQ(static_cast<std::uint8_t>(after[i]), to) << what << ": record " << record;
    }
    return changed;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A run that does not succeed fails (1, as a refusal does: no fault is
// taken for a usage error or a stop) and says why, in its messages.
void check_failure_told(const FaultedRun& run, const std::string& what) {
    EXPECT_EQ(run.result.status, 1) << what;
    EXPECT_NE(run.result.err, "") << what << ": a failed run says why";
}

// What a fault-free run of each kind leaves.
struct Clean {
    std::string users_before;
    std::string users_adjusted;
    std::string report;
    std::string adjust_err;
    std::uint64_t adjust_calls = 0;
    std::uint64_t undo_calls = 0;
};

Clean clean_runs(Fault fault) {
    Clean clean;
    FaultBoard board;
    clean.users_before = board.read("USERS");
    const FaultedRun adjust = run_with(board, "/ADJUST", {fault, 0});
    EXPECT_EQ(adjust.result.status, 0) << adjust.result.err;
    clean.users_adjusted = board.read("USERS");
    clean.report = board.read("REPORT.TXT");
    clean.adjust_err = adjust.result.err;
    clean.adjust_calls = adjust.calls;
    const FaultedRun undo = run_with(board, "/UNDO", {fault, 0});
    EXPECT_EQ(undo.result.status, 0) << undo.result.err;
    EXPECT_TRUE(board.read("USERS") == clean.users_before);
    clean.undo_calls = undo.calls;
    return clean;
}

// How many whole lines of the report each caller has (by the name in its
// first 25 columns).
std::map<std::string, std::size_t> report_lines_by_name(const std::string& report) {
    std::map<std::string, std::size_t> lines;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = report.find("\r\n", at);
        if (end == std::string::npos) break;
        const std::string line = report.substr(at, end - at);
        at = end + 2;
        if (line.rfind("CALLER ", 0) != 0) continue;
        std::string name = line.substr(0, 25);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        ++lines[name];
    }
    return lines;
}

// The report after an ADJUST run that met a fault: every level written has
// its lines (each step of a move has one), or the run's note says how many
// moves written to the users file the report misses.
void check_report(const FaultBoard& board, const FaultedRun& run, const Clean& clean,
                  const std::set<std::uint64_t>& written, const std::string& what) {
    const std::map<std::string, std::size_t> whole = report_lines_by_name(clean.report);
    const std::map<std::string, std::size_t> kept = report_lines_by_name(board.read("REPORT.TXT"));
    std::size_t missing = 0;
    for (const std::uint64_t record : written) {
        const std::string name = "CALLER " + std::to_string(record);
        const auto all = whole.find(name);
        const auto here = kept.find(name);
        const std::size_t lines = all == whole.end() ? 0 : all->second;
        const std::size_t lines_here = here == kept.end() ? 0 : here->second;
        EXPECT_GT(lines, 0u) << what << ": " << name << " moved in a clean run";
        if (lines_here < lines) missing += lines - lines_here;
    }
    if (missing == 0) return;
    const std::string told = ", and " + std::to_string(missing) + (missing == 1 ? " move" : " moves") +
                             " written to the users file " + (missing == 1 ? "is" : "are") +
                             " missing from the report";
    EXPECT_TRUE(contains(run.result.err, told)) << what << ": the report lacks " << missing << " moves written";
    EXPECT_NE(run.result.status, 0) << what;
}

void check_adjust_case(const Clean& clean, const FaultPlan& plan) {
    FaultBoard board;
    const FaultedRun run = run_with(board, "/ADJUST", plan);
    const std::string what = "/ADJUST, " + fault_name(plan.fault) + " at call " + std::to_string(plan.at) + " (" +
                             run.failed + "): status " + std::to_string(run.result.status) + ", " + run.result.err;
    ASSERT_NE(run.failed, "") << what << ": the plan failed no call";
    const std::string users = board.read("USERS");
    const bool installed = board.has("USERS.TLJ");
    const JournalLines journal = journal_lines(board.read("USERS.TLJ"));
    const std::set<std::uint64_t> written =
        check_only_journalled_levels(clean.users_before, users, journal, true, what);
    if (!installed) {
        EXPECT_TRUE(written.empty()) << what << ": levels written without a journal";
    }
    check_report(board, run, clean, written, what);

    if (must_be_got_past(plan.fault)) {
        // An interrupted call is tried again, the rest of a write written:
        // the run is the clean one.
        EXPECT_EQ(run.result.status, 0) << what;
        EXPECT_EQ(run.result.err, clean.adjust_err) << what;
    }
    if (run.result.status == 0) {
        // A run that succeeds met no fault it could not get past: it did
        // all a clean run does.
        EXPECT_TRUE(users == clean.users_adjusted) << what << ": status 0 with levels missing";
        EXPECT_TRUE(journal.ended) << what << ": status 0 without the journal's end line";
        EXPECT_TRUE(board.read("REPORT.TXT") == clean.report) << what << ": status 0 with the report not whole";
    } else {
        check_failure_told(run, what);
    }

    // A plain undo afterwards puts the board back, or is refused with its
    // reason when no journal took its name, and then nothing was written.
    const RunResult undo = board.run("/UNDO");
    if (installed) {
        EXPECT_EQ(undo.status, 0) << what << ": the undo after it: " << undo.err;
    } else {
        EXPECT_NE(undo.status, 0) << what << ": an undo without a journal";
        EXPECT_TRUE(contains(undo.err, "USERS.TLJ")) << what << ": the undo's refusal: " << undo.err;
    }
    EXPECT_TRUE(board.read("USERS") == clean.users_before) << what << ": the undo after it left the board changed";
}

void check_undo_case(const Clean& clean, const FaultPlan& plan) {
    FaultBoard board;
    ASSERT_EQ(board.run("/ADJUST").status, 0);
    const JournalLines adjusted = journal_lines(board.read("USERS.TLJ"));
    const FaultedRun run = run_with(board, "/UNDO", plan);
    const std::string what = "/UNDO, " + fault_name(plan.fault) + " at call " + std::to_string(plan.at) + " (" +
                             run.failed + "): status " + std::to_string(run.result.status) + ", " + run.result.err;
    ASSERT_NE(run.failed, "") << what << ": the plan failed no call";
    const std::string users = board.read("USERS");
    check_only_journalled_levels(clean.users_adjusted, users, adjusted, false, what);
    EXPECT_TRUE(board.read("REPORT.TXT") == clean.report) << what << ": an undo writes no report";
    const JournalLines after = journal_lines(board.read("USERS.TLJ"));
    const bool marked = after.undone || after.undone_cut;

    if (must_be_got_past(plan.fault)) {
        EXPECT_EQ(run.result.status, 0) << what;
    }
    if (run.result.status == 0) {
        EXPECT_TRUE(users == clean.users_before) << what << ": status 0 with levels not put back";
        EXPECT_TRUE(after.undone) << what << ": status 0 without the whole undone mark";
    } else {
        check_failure_told(run, what);
    }

    // A plain undo afterwards finishes what is left, or is refused as done
    // already; either way the board is as it was before the night.
    const RunResult again = board.run("/UNDO");
    if (marked) {
        EXPECT_NE(again.status, 0) << what;
        EXPECT_TRUE(contains(again.err, "that run was undone already")) << what << ": " << again.err;
    } else {
        EXPECT_EQ(again.status, 0) << what << ": the undo after it: " << again.err;
    }
    EXPECT_TRUE(board.read("USERS") == clean.users_before) << what << ": the board is not back";
}

class FaultAtEveryCall : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultAtEveryCall, AnAdjustRunKeepsTheBoardsPromises) {
    const Clean clean = clean_runs(GetParam());
    ASSERT_GT(clean.adjust_calls, 0u);
    for (std::uint64_t at = 1; at <= clean.adjust_calls; ++at) {
        check_adjust_case(clean, {GetParam(), at});
    }
}

TEST_P(FaultAtEveryCall, AnUndoRunKeepsTheBoardsPromises) {
    const Clean clean = clean_runs(GetParam());
    ASSERT_GT(clean.undo_calls, 0u);
    for (std::uint64_t at = 1; at <= clean.undo_calls; ++at) {
        check_undo_case(clean, {GetParam(), at});
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultAtEveryCall,
                         ::testing::Values(Fault::IO_ERROR, Fault::DISK_FULL, Fault::SHORT_WRITE, Fault::PARTIAL_WRITE,
                                           Fault::INTERRUPTED),
                         [](const ::testing::TestParamInfo<Fault>& fault_info) {
                             switch (fault_info.param) {
                             case Fault::IO_ERROR:
                                 return std::string("Eio");
                             case Fault::DISK_FULL:
                                 return std::string("Enospc");
                             case Fault::SHORT_WRITE:
                                 return std::string("ShortWrite");
                             case Fault::PARTIAL_WRITE:
                                 return std::string("PartialWrite");
                             case Fault::INTERRUPTED:
                                 return std::string("Eintr");
                             }
                             return std::string("Unknown");
                         });

}  // namespace
}  // namespace tally::test
