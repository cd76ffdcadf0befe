// The notes on a suspicious ratio configuration, through the real
// executable in plain mode: they come on standard error once the run is
// over, however it ended, and the run itself is exactly what it is without
// them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/board.h"

namespace tally::test {
namespace {

// The same words appear on a caller's line in the log and, quoted, in the note about an unknown
// rule kind, so both checks share them.
const std::string kIncorrect = "Config File Incorrect (Check It Please)";

// Standard output and standard error of one run in a single stream, to see
// which came first.
RunResult run_merged(const std::string& dir, const std::string& args) {
    const char* program = std::getenv("TALLYMAN");
    EXPECT_NE(program, nullptr);
    const std::string command = "cd '" + dir + "' && exec '" + std::filesystem::absolute(program).string() + "' " +
                                args + " </dev/null 2>&1";
    RunResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.out.append(buffer, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = with_lf_line_ends(std::move(result.out));
    return result;
}

// Call this after Board::write, which makes its own TALLY.CFG: the text given here replaces it.
void write_config(const Board& board, const std::string& text) {
    write_file(board.path("TALLY.CFG"), text);
}

std::string header(const Board& board) {
    return ratio_config_text(board.board_config_path, board.report_switch, board.report_path, board.colour_codes, {});
}

std::string lines(const std::vector<std::string>& texts) {
    std::string bytes;
    for (const std::string& text : texts) bytes += text + "\r\n";
    return bytes;
}

// A caller's line in the log: the name in its 25 columns and what the
// rules said, or the name alone (the log drops trailing blanks).
std::string logged(const std::string& name, const std::string& outcome = "") {
    // A bare name is not padded, because the blanks after it would be missing from the log line as
    // well.
    return outcome.empty() ? name : shown(name) + outcome;
}

// The callers cover three outcomes under a rule for levels 20 and 10 with limit 3: a bad ratio at
// the good level, a good ratio at the bad level, and a level that the rule does not name.
const std::vector<Caller> kCallers = {
    {"GREEDY GRABBER", 20, 1, 9, 0, 0},     // files 9:1 at the good level: moved down
    {"REFORMED LEECH", 10, 9, 10, 0, 0},    // 1.1:1 at the bad level: moved up
    {"UNRULED VISITOR", 99, 1, 50, 0, 0},   // no rule's level
};

// Every number line of this configuration is read as the clean one's, so
// the two runs must be the same byte for byte; only the notes differ.
TEST(Diagnostics, SuspiciousLinesChangeNothingButAreExplainedAfterTheRun) {
    const std::string clean_rules = lines({"20", "10", "F", "3", "0"});
    const std::string suspicious_rules = lines({"20 callers", "266", "f", "3:1", "0 files", "30", "15"});
    RunResult runs[2];
    std::string reports[2];
    std::string users[2];
    for (int i = 0; i < 2; ++i) {
        Board board;
        board.write(kCallers);
        write_config(board, header(board) + (i == 0 ? clean_rules : suspicious_rules));
        runs[i] = board.run({"/ADJUST"});
        reports[i] = board.report();
        users[i] = board.users();
    }
    EXPECT_EQ(runs[0].status, 0);
    EXPECT_EQ(runs[0].err, "") << "a clean configuration gives no note";
    ASSERT_EQ(caller_lines(runs[0].out),
              (std::vector<std::string>{logged("GREEDY GRABBER", "Bad Ratio (Security Adjusted)"),
                                        logged("REFORMED LEECH", "Good Ratio (Security Adjusted)"),
                                        logged("UNRULED VISITOR")}));

    // Values were read otherwise than written: status 3, which cron sees,
    // and the log says where to look, just before its summary.
    EXPECT_EQ(runs[1].status, 3);
    EXPECT_EQ(caller_lines(runs[1].out), caller_lines(runs[0].out));
    EXPECT_EQ(runs[1].out.substr(runs[1].out.rfind("\nDone: ")), runs[0].out.substr(runs[0].out.rfind("\nDone: ")));
    EXPECT_EQ(runs[0].out.find("Configuration: "), std::string::npos);
    const std::size_t summary = runs[1].out.rfind("\nDone: ");
    ASSERT_NE(summary, std::string::npos);
    const std::string counted = "\nConfiguration: 5 notes; see standard error";
    EXPECT_EQ(runs[1].out.substr(summary - counted.size() + 1, counted.size()), counted.substr(1) + "\n") << runs[1].out;
    EXPECT_EQ(reports[1], reports[0]);
    EXPECT_EQ(users[1], users[0]);
    EXPECT_EQ(runs[1].err,
              "TALLY.CFG:14: good level \"20 callers\" has text after the number; read as 20\n"
              "TALLY.CFG:15: bad level \"266\" is outside 0 to 255; read as 10\n"
              "TALLY.CFG:17: ratio limit \"3:1\" has text after the number; read as 3\n"
              "TALLY.CFG:18: download minimum \"0 files\" has text after the number; read as 0\n"
              "TALLY.CFG:19: rule 2 has only 2 of its 5 lines before the end of the file; it is not used\n");
}

TEST(Diagnostics, NotesComeAfterTheRunsLines) {
    Board board;
    board.write(kCallers);
    write_config(board, header(board) + lines({"20", "10", "X", "3", "0"}));
    RunResult separate = board.run();
    RunResult merged = run_merged(board.dir.path(), "TALLY.CFG");
    EXPECT_EQ(separate.status, 3);
    EXPECT_EQ(merged.status, 3);
    EXPECT_EQ(caller_lines(separate.out),
              (std::vector<std::string>{logged("GREEDY GRABBER", kIncorrect), logged("REFORMED LEECH", kIncorrect),
                                        logged("UNRULED VISITOR")}));
    EXPECT_EQ(separate.err, "TALLY.CFG:16: rule kind \"X\" is not F, B or A; callers at this rule's levels get \"" +
                                kIncorrect + "\"\n");
    // The notes, then the line that counts them and the summary, the last
    // lines of all.
    const std::size_t counted = separate.out.rfind("Configuration: 1 note; see standard error\nDone: ");
    ASSERT_NE(counted, std::string::npos) << separate.out;
    EXPECT_EQ(merged.out, separate.out.substr(0, counted) + separate.err + separate.out.substr(counted));
}

struct TruthCase {
    const char* name;
    std::string rule_section;
    std::string report_switch;
    std::string caller_line;  // after the caller's name
    bool report_written;
    std::string err;
    int status = 3;  // 0: the note only explains, the run read every value as written
};

// What a note says happens, happens: one caller at level 20 with a bad
// files ratio, and the rules as the note explains them.
TEST(Diagnostics, EachNoteSaysWhatTheRunDid) {
    const std::vector<TruthCase> cases = {
        {"a level that wraps onto the caller's", lines({"276", "10", "F", "3", "0"}), "Y",
         "Bad Ratio (Security Adjusted)", true,
         "TALLY.CFG:14: good level \"276\" is outside 0 to 255; read as 20\n"},
        {"a level line without a number", lines({"twenty", "10", "F", "3", "0"}), "Y", "", true,
         "TALLY.CFG:14: good level \"twenty\" does not begin with a number; read as 0\n"},
        {"a minimum that wraps to no minimum", lines({"20", "10", "F", "3", "65536"}), "Y",
         "Bad Ratio (Security Adjusted)", true,
         "TALLY.CFG:18: download minimum \"65536\" is outside 0 to 65535; read as 0\n"},
        {"an unknown kind", lines({"20", "10", "?", "3", "0"}), "Y", kIncorrect, true,
         "TALLY.CFG:16: rule kind \"?\" is not F, B or A; callers at this rule's levels get \"" + kIncorrect +
             "\"\n"},
        {"a limit and minimum that a rule of unknown kind never reads", lines({"20", "10", "?", "3:1", "40000"}), "Y",
         kIncorrect, true,
         "TALLY.CFG:16: rule kind \"?\" is not F, B or A; callers at this rule's levels get \"" + kIncorrect +
             "\"\n"},
        {"a level with text after it that wraps onto the caller's", lines({"276 callers", "10", "F", "3", "0"}), "Y",
         "Bad Ratio (Security Adjusted)", true,
         "TALLY.CFG:14: good level \"276 callers\" has text after the number and is outside 0 to 255; read as 20\n"},
        {"a minimum of -1 that counts files", lines({"20", "10", "F", "3", "-1"}), "Y",
         "Previous Good Ratio (Nothing Done)", true,
         "TALLY.CFG:18: download minimum \"-1\" is outside 0 to 65535; read as 65535\n"},
        {"a minimum that the byte test reads below 0", lines({"20", "10", "B", "-5", "40000"}), "Y",
         "Bad Ratio (Security Adjusted)", true,
         "TALLY.CFG:18: download minimum \"40000\" is outside -32768 to 32767; read as -25536\n"},
        {"a minimum that both tests read, each its own way", lines({"20", "10", "A", "3", "-1"}), "Y",
         "Previous Good Ratio (Nothing Done)", true,
         "TALLY.CFG:18: download minimum \"-1\" is outside 0 to 32767; read as 65535 for files and -1 for bytes\n"},
        {"a rule with the same good and bad level", lines({"20", "20", "F", "3", "0"}), "Y",
         "Bad Ratio (Security Adjusted)", true,
         "TALLY.CFG:14: rule 1 has the same good and bad level, 20; a caller with a bad ratio there is shown and "
         "reported as moved but keeps level 20\n", 0},
        {"a report switch with a blank first", lines({"20", "10", "F", "3", "0"}), " Y",
         "Bad Ratio (Security Adjusted)", false,
         "TALLY.CFG:2: report switch \" Y\" does not begin with Y or N; the report is off\n", 0},
        {"a rule cut short by a stop line", lines({"20", "10", "STOP", "3", "0"}), "Y", "", true,
         "TALLY.CFG:14: rule 1 has only 2 of its 5 lines before the stop line (line 16); it is not used\n"},
        {"an eleventh rule",
         [] {
             std::string ten;
             for (int n = 1; n <= 10; ++n) ten += lines({std::to_string(100 + n), "200", "F", "3", "0"});
             return ten + lines({"20", "10", "F", "3", "0"});
         }(),
         "Y", "", true, "TALLY.CFG:64: rules after the tenth are ignored\n"},
    };
    for (const TruthCase& c : cases) {
        SCOPED_TRACE(c.name);
        Board board;
        board.report_switch = c.report_switch;
        board.write({{"GREEDY GRABBER", 20, 1, 9, 0, 0}});
        write_config(board, header(board) + c.rule_section);
        RunResult r = board.run();
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.out.find("\nConfiguration: 1 note; see standard error\nDone: "), std::string::npos) << r.out;
        EXPECT_EQ(caller_lines(r.out), std::vector<std::string>{logged("GREEDY GRABBER", c.caller_line)});
        EXPECT_EQ(std::filesystem::exists(board.path("REPORT.TXT")), c.report_written);
        EXPECT_EQ(r.err, c.err);
    }
}

struct StopCase {
    const char* name;
    // A plain function pointer is enough, because the lambdas below capture nothing.
    void (*break_board)(Board&);
    // An @ stands for the board's folder, whose name is not known until the test has made it.
    std::string error;
};

// A run that stops at a file it cannot open still explains its
// configuration, after the error and with the error's own exit status.
TEST(Diagnostics, NotesFollowTheErrorOfARunThatStops) {
    const std::vector<StopCase> cases = {
        {"board configuration missing", [](Board& board) { board.board_config_path = "NOWHERE.DAT"; },
         "Cannot Open/Read NOWHERE.DAT: NOWHERE.DAT not found in @\n"},
        {"users file missing", [](Board& board) { board.users_line = "NOUSERS"; },
         "Cannot Open/Read NOUSERS: NOUSERS not found in @\n"},
        {"report on the users file", [](Board& board) { board.report_path = "USERS"; },
         "Cannot Open/Read USERS: it is the users file\n"},
    };
    const std::string notes =
        "TALLY.CFG:6: colour code C6 \"@X0F@X0E\" is longer than 4 characters; the report inserts it whole\n"
        "TALLY.CFG:16: rule kind \"x\" is not F, B or A; callers at this rule's levels get \"" + kIncorrect +
        "\"\n";
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool suspicious : {false, true}) {
            Board board;
            board.colour_codes = {"@X0F", "@X0E", suspicious ? "@X0F@X0E" : "@X0D"};
            board.rules = {{"20", "10", suspicious ? "x" : "F", "3", "0"}};
            c.break_board(board);
            board.write(kCallers);
            const std::string users_before = board.users();
            RunResult r = board.run({"/ADJUST"});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "") << "the screen is never set up";
            std::string error = c.error;
            if (const auto at = error.find('@'); at != std::string::npos)
                error.replace(at, 1, as_shown_path(board.dir.path()));
            EXPECT_EQ(r.err, error + (suspicious ? notes : ""));
            EXPECT_EQ(board.users(), users_before);
        }
    }
}

TEST(Diagnostics, NoNotesWhenTheConfigurationCannotBeOpened) {
    TempDir dir;
    RunResult r = run_tallyman({"TALLY.CFG"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot Open/Read TALLY.CFG: No such file or directory\n");
}

TEST(Diagnostics, ShortConfigurationIsExplained) {
    Board board;
    board.write(kCallers);
    write_config(board, lines({"PCBOARD.DAT", "N"}));
    RunResult r = board.run({"/ADJUST"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(caller_lines(r.out), (std::vector<std::string>{logged("GREEDY GRABBER"), logged("REFORMED LEECH"),
                                                              logged("UNRULED VISITOR")}));
    EXPECT_EQ(r.err, "TALLY.CFG:2: the configuration has only 2 lines; the header needs 13 and no rule is read\n");

    // Empty, it names no board configuration at all.
    write_config(board, "");
    r = board.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot Open/Read : line 1 of TALLY.CFG is empty\n"
                     "TALLY.CFG:1: the configuration is empty; the header needs 13 lines and no rule is read\n");
}

// The path is the one typed, in its letter case, relative or not.
TEST(Diagnostics, NotesNameTheConfigurationAsTyped) {
    Board board;
    board.write(kCallers);  // the other files stay in the current folder
    make_folder(board.path("Boards"));
    write_file(board.path("Boards/Tally.Cfg"), header(board) + lines({"20", "10", "F", "3", "0", "30"}));
    const std::string note = ":19: rule 2 has only 1 of its 5 lines before the end of the file; it is not used\n";
    for (const std::string& typed : {std::string("Boards/Tally.Cfg"), std::string("./Boards/../Boards/Tally.Cfg"),
                                     board.path("Boards/Tally.Cfg")}) {
        SCOPED_TRACE(typed);
        RunResult r = run_tallyman({typed}, board.dir.path());
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(caller_lines(r.out).size(), 3u);
        EXPECT_EQ(r.err, typed + note);
    }
}

TEST(Diagnostics, NotesComeAfterTheRunsOwnNotes) {
    Board board;
    board.write({{"BYSTANDER", 20, 1, 9, 0, 0}, {"VICTIM", 20, 1, 9, 0, 0}});
    write_config(board, header(board) + lines({"20", "10", "F", "3", "0 files"}));
    // A node holds the victim; once the bystander's line shows the run
    // waiting for it, the node changes the victim's level and lets go: the
    // run's own note of it comes first.
    RecordLock lock(board.path("USERS"), 1);
    RunningTallyman running = start_tallyman({"TALLY.CFG", "/ADJUST"}, board.dir.path());
    std::string log;
    ASSERT_TRUE(read_log_until(running.out_fd, "BYSTANDER                Bad Ratio (Security Adjusted)\n", log))
        << log;
    lock.write_byte(107, 77);
    lock.release();
    RunResult r = finish_tallyman(running);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "left alone, level changed during the run: VICTIM (record 1)\n"
              "TALLY.CFG:18: download minimum \"0 files\" has text after the number; read as 0\n");
}

TEST(Diagnostics, NotesComeAfterTheRunsOwnFailure) {
    Board board;
    board.write({{"VICTIM", 20, 1, 9, 0, 0}});
    write_config(board, header(board) + lines({"20", "10", "F", "3", "0 files"}));
    // A backup holds the whole users file: the run ends with a note of its own.
    const int fd = ::open(board.path("USERS").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The braces set every field to zero. A length of 0 locks from the start to the end of the
    // file, however long it is, and this kind of lock requires the process id field to be 0.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
    // The lock belongs to the descriptor opened above, so that must stay open until the run is
    // over.
    RunResult r = board.run({"/ADJUST"});
    ::close(fd);
    // Unlike a single locked record, a lock on the whole file ends the run with status 1. The
    // notes on the configuration still follow its message.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "USERS: another program holds a lock on the whole file; nothing more was written\n"
              "TALLY.CFG:18: download minimum \"0 files\" has text after the number; read as 0\n");
}

}  // namespace
}  // namespace tally::test
