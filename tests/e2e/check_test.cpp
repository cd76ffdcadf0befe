// /CHECK through the real executable: the table it prints, its statuses,
// and that it leaves every file of the board as it found it. Also the run
// on a noted configuration and the command line's arguments as a run
// meets them.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/board.h"

namespace tally::test {
namespace {

namespace fs = std::filesystem;

// Every file of the board folder: its bytes and when it was last written;
// and the folder's own time, which a file made and removed again (a lock)
// changes.
struct FileState {
    std::string bytes;
    fs::file_time_type written;
    friend bool operator==(const FileState&, const FileState&) = default;
};

std::map<std::string, FileState> folder_state(const Board& board) {
    std::map<std::string, FileState> state;
    for (const fs::directory_entry& entry : fs::directory_iterator(board.dir.path()))
        state[entry.path().filename().string()] = {read_file(entry.path().string()), entry.last_write_time()};
    state["."] = {"", fs::last_write_time(board.dir.path())};
    return state;
}

// The state of a board whose files and folder are an hour old, so that
// a write within the same tick of the clock as the board was made still
// shows.
std::map<std::string, FileState> aged_state(const Board& board) {
    const fs::file_time_type hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const fs::directory_entry& entry : fs::directory_iterator(board.dir.path()))
        fs::last_write_time(entry.path(), hour_ago);
    fs::last_write_time(board.dir.path(), hour_ago);
    return folder_state(board);
}

std::vector<std::string> names(const std::map<std::string, FileState>& state) {
    std::vector<std::string> all;
    for (const auto& [name, file] : state)
        if (name != ".") all.push_back(name);
    return all;
}

const RuleLines kFilesRule{"20", "10", "F", "3", "0"};
const RuleLines kBytesRule{"10", "5", "B", "4", "0"};

// A caller for each way: down by rule 1, up by rule 1, down by rule 1 and
// then by rule 2 (a cascade), and one at no rule's level.
const std::vector<Caller> kCallers = {
    {"GREEDY GRABBER", 20, 1, 9, 1000, 900000},   // files 9:1 at 20: down to 10, then bytes 900:1: down to 5
    {"REFORMED LEECH", 10, 9, 10, 9000, 10000},   // files 1.1:1 at 10: up to 20
    {"FILE HOARDER", 20, 1, 5, 100000, 1000},     // files 5:1: down to 10; bytes good: stays at 10
    {"UNRULED VISITOR", 99, 1, 50, 0, 0},
};

// The board's files with a report on, which a check must not make.
void set_up(Board& board, const std::vector<RuleLines>& rules) {
    board.rules = rules;
    board.write(kCallers);
}

// The report where the run would write it, as its contact line names it.
std::string report_line(const Board& board) {
    return "Report: " + as_shown_path(board.path("REPORT.TXT")) + " (not written by a check)";
}

std::string table_head(const Board& board, const std::string& report = "") {
    return "Configuration: TALLY.CFG\n"
           "Board configuration: " + as_shown_path(board.path("PCBOARD.DAT")) + "\n"
           "Users file: " + as_shown_path(board.path("USERS")) + "\n" +
           (report.empty() ? report_line(board) : report) + "\n";
}

const std::string kColumns =
    "rule     good  bad  kind       limit  minimum    callers  move down    move up\n";
const std::string kCascade = "; a caller moved by a rule meets later rules at its new level\n";

// A clean configuration: every rule with what it would do, counted as a
// LOCAL run's list and summary count them, and not a byte of the board
// changed, nor a file made (no report, no journal, no lock).
TEST(Check, CleanConfigurationShowsEachRuleAndChangesNothing) {
    Board board;
    set_up(board, {kFilesRule, kBytesRule});
    const auto before = aged_state(board);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--check", "TALLY.CFG"}, std::vector<std::string>{"TALLY.CFG", "/check"}}) {
        SCOPED_TRACE(args[0]);
        const RunResult r = run_tallyman(args, board.dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, table_head(board) +
                             "header: lines 1 to 13\n" + kColumns +
                             "rule  1    20   10     F           3        0          3          2          1\n"
                             "rule  2    10    5     B           4        0          2          1          0\n"
                             "all callers                                            4          3          1\n"
                             "Check: no notes" + kCascade);
        EXPECT_EQ(folder_state(board), before) << "the check changed or made a file";
    }
    // The counts are a LOCAL run's: its summary has the same moves.
    const RunResult local = board.run();
    EXPECT_EQ(local.status, 0);
    EXPECT_NE(local.out.find("\nDone: 4 callers, 3 moves down, 1 moves up, 0 left alone\n"), std::string::npos)
        << local.out;
}

struct NoteCase {
    const char* name;
    std::string config;  // the whole ratio configuration
    std::string table;   // from the header's line to the last line
};

// Each kind of note stands under the line of the table it concerns, and
// any note makes the check's status 3. The check changes nothing, and its
// notes are in the table, not on standard error.
TEST(Check, EachKindOfNoteStandsUnderItsRuleAndGivesStatusThree) {
    const std::string head = ratio_config_text("PCBOARD.DAT", "Y", "REPORT.TXT", {}, {});
    auto rules = [](const std::vector<RuleLines>& list, const std::string& report_switch = "Y") {
        return ratio_config_text("PCBOARD.DAT", report_switch, "REPORT.TXT", {}, list);
    };
    const std::string rule1 = "rule  1    20   10     F           3        0          3          2          1\n";
    const std::string all = "all callers                                            4          2          1\n";
    const std::vector<NoteCase> cases = {
        {"text after a number", rules({{"2O", "10", "F", "3", "0"}}),
         "header: lines 1 to 13\n" + kColumns +
             "rule  1     2   10     F           3        0          1          0          1\n"
             "  note: 14: good level \"2O\" has text after the number; read as 2\n"
             "all callers                                            4          0          1\n"
             "Check: 1 note" + kCascade},
        {"a ratio written as a ratio", rules({{"20", "10", "F", "3:1", "0"}}),
         "header: lines 1 to 13\n" + kColumns + rule1 +
             "  note: 17: ratio limit \"3:1\" has text after the number; read as 3\n" + all +
             "Check: 1 note" + kCascade},
        {"a level outside 0 to 255", rules({{"276", "10", "F", "3", "0"}}),
         "header: lines 1 to 13\n" + kColumns + rule1 +
             "  note: 14: good level \"276\" is outside 0 to 255; read as 20\n" + all + "Check: 1 note" + kCascade},
        {"an unknown kind letter", rules({kBytesRule, {"20", "10", "Q", "3", "0"}}),
         "header: lines 1 to 13\n" + kColumns +
             "rule  1    10    5     B           4        0          1          0          0\n"
             "rule  2    20   10     Q           3        0          3          0          0\n"
             "  note: 21: rule kind \"Q\" is not F, B or A; callers at this rule's levels get \"Config File "
             "Incorrect (Check It Please)\"\n"
             "all callers                                            4          0          0\n"
             "Check: 1 note" + kCascade},
        {"a rule cut short", rules({kFilesRule}) + "30\r\n15\r\n",
         "header: lines 1 to 13\n" + kColumns + rule1 + "after the rules: line 19 on\n" +
             "  note: 19: rule 2 has only 2 of its 5 lines before the end of the file; it is not used\n" + all +
             "Check: 1 note" + kCascade},
        {"a report switch and the same two levels", rules({{"20", "20", "F", "3", "0"}}, "x"),
         "header: lines 1 to 13\n"
         "  note: 2: report switch \"x\" does not begin with Y or N; the report is off\n" +
             kColumns +
             "rule  1    20   20     F           3        0          2          2          0\n"
             "  note: 14: rule 1 has the same good and bad level, 20; a caller with a bad ratio there is shown and "
             "reported as moved but keeps level 20\n"
             "all callers                                            4          2          0\n"
             "Check: 2 notes" + kCascade},
    };
    for (const NoteCase& c : cases) {
        SCOPED_TRACE(c.name);
        Board board;
        set_up(board, {});
        write_file(board.path("TALLY.CFG"), c.config);
        const auto before = aged_state(board);
        const RunResult r = run_tallyman({"TALLY.CFG", "/CHECK"}, board.dir.path());
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_EQ(r.err, "");
        const bool report_on = c.config.find("\r\nx\r\n") == std::string::npos;
        EXPECT_EQ(r.out, table_head(board, report_on ? report_line(board) : "Report: off") +
                             c.table);
        EXPECT_EQ(folder_state(board), before) << "the check changed or made a file";
    }
    // Missing lines of the header: no rule is read.
    Board board;
    set_up(board, {});
    write_file(board.path("TALLY.CFG"), "PCBOARD.DAT\r\nN\r\n");
    const RunResult r = run_tallyman({"TALLY.CFG", "--check"}, board.dir.path());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, table_head(board, "Report: off") + "header: lines 1 to 13\n" +
                         "  note: 2: the configuration has only 2 lines; the header needs 13 and no rule is read\n" +
                         kColumns + "all callers                                            4          0          0\n" +
                         "Check: 1 note" + kCascade);
}

// A file the check cannot open is refused as a run refuses it, status 1,
// and the configuration's notes follow on standard error; nothing is made.
TEST(Check, MissingUsersFileIsRefusedWithStatusOne) {
    for (bool noted : {false, true}) {
        SCOPED_TRACE(noted ? "with a note" : "clean");
        Board board;
        board.users_line = "NOUSERS";
        board.rules = {{noted ? "20 callers" : "20", "10", "F", "3", "0"}};
        board.write(kCallers);
        const auto before = aged_state(board);
        const RunResult r = run_tallyman({"TALLY.CFG", "/CHECK"}, board.dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Cannot Open/Read NOUSERS: NOUSERS not found in " + as_shown_path(board.dir.path()) + "\n" +
                             (noted ? "TALLY.CFG:14: good level \"20 callers\" has text after the number; read as 20\n"
                                    : ""));
        EXPECT_EQ(folder_state(board), before);
        EXPECT_EQ(names(folder_state(board)), (std::vector<std::string>{"PCBOARD.DAT", "TALLY.CFG", "USERS"}));
    }
}

// A report the run would refuse fails the check too, before any table,
// and the check creates nothing where the report would be.
TEST(Check, AReportTheRunWouldRefuseIsRefused) {
    struct Case {
        const char* what;
        std::string report_path;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"an empty line 3", "", "Cannot Open/Read : line 3 of TALLY.CFG is empty\n"},
        {"a folder", "SUB", "Cannot Open/Read SUB: @SUB@ is a folder\n"},
        {"a folder not there", "NODIR\\TALLY.RPT", ""},
        {"a DOS device", "NUL", "Cannot Open/Read NUL: it names the DOS device NUL, not a file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board board;
        board.report_path = c.report_path;
        board.write(kCallers);
        make_folder(board.path("SUB"));
        const auto before = aged_state(board);
        const RunResult run = board.run();
        const RunResult r = run_tallyman({"TALLY.CFG", "/CHECK"}, board.dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(run.status, 1) << "the run refuses it too";
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, run.err) << "the same refusal as the run's";
        std::string refusal = c.refusal;
        if (const auto at = refusal.find("@SUB@"); at != std::string::npos)
            refusal.replace(at, 5, as_shown_path(board.path("SUB")));
        if (!refusal.empty()) {
            EXPECT_EQ(r.err, refusal);
        }
        EXPECT_FALSE(exists(board.path("NUL")));
    }
}

// LOCAL and /ADJUST on a configuration with a typo: the run is the one the
// configuration reads (the same levels as before), its status is 3, and
// the log's line before the summary says where the notes are.
TEST(Check, RunOnANotedConfigurationEndsWithStatusThree) {
    for (const char* mode : {"LOCAL", "/ADJUST"}) {
        SCOPED_TRACE(mode);
        Board board;
        set_up(board, {{"2O", "10", "F", "3", "0"}});
        const std::string users = board.users();
        const RunResult r = std::string(mode) == "LOCAL" ? board.run() : board.run({mode});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "TALLY.CFG:14: good level \"2O\" has text after the number; read as 2\n");
        // Rule 1 is read with good level 2: the caller at 10 with a good
        // ratio goes "up" to 2, as it always did.
        EXPECT_EQ(caller_lines(r.out), (std::vector<std::string>{
                                           "GREEDY GRABBER",
                                           shown("REFORMED LEECH") + "Good Ratio (Security Adjusted)",
                                           "FILE HOARDER",
                                           "UNRULED VISITOR",
                                       }));
        const std::size_t tail = r.out.rfind("Configuration: ");
        ASSERT_NE(tail, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(tail), "Configuration: 1 note; see standard error\n"
                                      "Done: 4 callers, 0 moves down, 1 moves up, 0 left alone\n");
        std::string expected = users;
        if (std::string(mode) == "/ADJUST") expected[400 + 107] = 2;
        EXPECT_EQ(board.users(), expected);
    }
}

// A stop signal says more than the notes: 128 plus its number, and the
// line before the summary still counts the notes.
TEST(Check, StopSignalWinsOverTheConfigurationsStatus) {
    Board board;
    board.rules = {{"20", "10", "F", "3:1", "0"}};
    std::vector<Caller> callers(3, Caller{"CALLER", 20, 1, 9, 0, 0});
    callers[0].name = "JUST BEFORE";
    board.write(callers);
    RecordLock lock(board.path("USERS"), 1);
    RunningTallyman running = start_tallyman({"TALLY.CFG", "/ADJUST"}, board.dir.path());
    std::string log;
    ASSERT_TRUE(read_log_until(running.out_fd, "JUST BEFORE              Bad Ratio (Security Adjusted)\n", log));
    ::kill(running.pid, SIGINT);
    const RunResult r = finish_tallyman(running);
    lock.release();
    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
    EXPECT_NE(r.out.find("\nConfiguration: 1 note; see standard error\nStopped after 2 callers"), std::string::npos)
        << r.out;
}

// Options after the configuration and its switch are taken; a third plain
// argument is ignored with a note, and the run goes as without it.
TEST(Check, OptionsAfterTheConfigurationAndAThirdArgumentIgnored) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"TALLY.CFG", "/ADJUST", "--drive=C=@"}, ""},
        {{"TALLY.CFG", "--drive", "C=@", "/ADJUST"}, ""},
        {{"TALLY.CFG", "/ADJUST", "NOW"}, "tallyman: ignoring extra argument \"NOW\"\n"},
        {{"TALLY.CFG", "/ADJUST", "NOW", "--", "-LATER"},
         "tallyman: ignoring extra argument \"NOW\"\ntallyman: ignoring extra argument \"-LATER\"\n"},
    };
    for (Case c : cases) {
        Board board;
        set_up(board, {kFilesRule});
        for (std::string& arg : c.args)
            if (const auto at = arg.find('@'); at != std::string::npos) arg.replace(at, 1, board.dir.path());
        SCOPED_TRACE(c.args.back());
        const RunResult r = run_tallyman(c.args, board.dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_NE(r.out.find("\nDone: 4 callers, 2 moves down, 1 moves up, 0 left alone\n"), std::string::npos);
        EXPECT_EQ(static_cast<std::uint8_t>(board.users()[107]), 10) << "the levels were written";
        EXPECT_EQ(static_cast<std::uint8_t>(board.users()[400 + 107]), 20);
    }
}

}  // namespace
}  // namespace tally::test
