// The two kinds of text a run shows, through the real executable: a
// caller's name is CP437 and keeps its letters in the log, in a bare
// environment too; the system's paths are shown as the system gives them
// (UTF-8), never read as CP437, and a folder whose name is no text, or
// holds control bytes, is shown escaped.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "e2e/board.h"
#include "support/process.h"

namespace tally::test {
namespace {

const RuleLines kFilesRule{"20", "10", "F", "3", "0"};

// Moved by kFilesRule from level 20 to 10.
Caller moved_caller(const std::string& name) {
    return {name, 20, 10, 45, 1048576, 5242880};
}

const std::string kMessage = "Bad Ratio (Security Adjusted)";

// JOSÉ MÜLLER as the board stores it: CP437 0x90 and 0x9A.
const std::string kCp437Name = "JOS\x90 M\x9A" "LLER";
const std::string kUtf8Name = "JOS\xC3\x89 M\xC3\x9C" "LLER";

// The run as a scheduler starts it: env -i, nothing but what is given.
RunResult run_in_bare_environment(const Board& board, const std::vector<std::string>& variables) {
    const char* tallyman = std::getenv("TALLYMAN");
    EXPECT_NE(tallyman, nullptr);
    ProcessOptions options;
    options.program = "env";
    options.args = {"-i"};
    options.args.insert(options.args.end(), variables.begin(), variables.end());
    options.args.push_back(tallyman != nullptr ? tallyman : "tallyman");
    options.args.push_back("TALLY.CFG");
    options.working_dir = board.dir.path();
    options.deadline_ms = 20000;
    // Started through env: its lines as the tests compare them, as for any
    // tallyman run.
    RunResult r = run_process(options);
    r.out = with_lf_line_ends(std::move(r.out));
    r.err = with_lf_line_ends(std::move(r.err));
    return r;
}

// Under no locale at all, and under C, the log holds the name's letters in
// UTF-8, so that a grep for the caller finds them; a locale named for
// another character set, installed or not, keeps the ASCII stand-ins.
TEST(Letters, ACallersNameKeepsItsLettersInTheLogOfABareEnvironment) {
    const struct {
        std::vector<std::string> variables;
        std::string name;
    } cases[] = {
        {{}, kUtf8Name},
        {{"LANG=C"}, kUtf8Name},
        {{"LC_ALL=POSIX", "LANG=en_US.UTF-8"}, kUtf8Name},
        {{"LANG=en_US.ISO-8859-1"}, "JOS? M?LLER"},
        {{"LC_CTYPE=de_DE@euro", "LANG=C.UTF-8"}, "JOS? M?LLER"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variables.empty() ? "(nothing)" : c.variables.front());
        Board board;
        board.rules = {kFilesRule};
        board.write({moved_caller(kCp437Name)});
        const RunResult r = run_in_bare_environment(board, c.variables);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(caller_lines(r.out), std::vector<std::string>{c.name + std::string(14, ' ') + kMessage});
        // The report keeps the board's own bytes, whatever the locale.
        EXPECT_NE(board.report().find(kCp437Name), std::string::npos);
    }
}

// A board in a folder of the given name inside a temporary folder.
struct BoardIn {
    TempDir top;
    std::string folder;

    explicit BoardIn(const std::string& name) : folder(top.file(name)) {
        make_folder(folder);
        write_file(folder + "/TALLY.CFG", ratio_config_text("C:\\PCBOARD.DAT", "N", "REPORT.TXT", {}, {kFilesRule}));
        write_file(folder + "/PCBOARD.DAT", board_config_text("C:\\USERS"));
        write_file(folder + "/USERS", users_file_bytes({moved_caller("A CALLER")}));
    }
};

// The line of text that begins with prefix, without its line end.
std::string line_with(const std::string& text, const std::string& prefix) {
    const std::size_t at = text.find(prefix);
    if (at == std::string::npos) return {};
    return text.substr(at, text.find('\n', at) - at);
}

// A folder with letters outside ASCII is named as the system gives it, in
// the log's file line and in a refusal on standard error, never as if its
// bytes were CP437 (B├ñder); the same holds for a name that is no UTF-8
// or holds control bytes, shown escaped, so nothing of it reaches a
// viewer as a control.
TEST(HostText, AFoldersNameIsShownAsTheSystemGivesIt) {
    const struct {
        std::string folder;
        std::string shown;
    } cases[] = {
        {"B\xC3\xA4" "der", "B\xC3\xA4" "der"},
        {"x\x1B[2J\xFF" "y\r", "x\\x1B[2J\\xFFy\\x0D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        BoardIn board(c.folder);
        const std::string shown_folder = board.top.path() + "/" + c.shown;
        // The folder is the board's drive C: the run names the users file
        // there by the folder's own name.
        const std::vector<std::string> args = {"--drive", "C=" + board.folder, "TALLY.CFG"};
        RunResult r = run_tallyman(args, board.folder, {"LC_ALL=", "LC_CTYPE=", "LANG=C"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(line_with(r.out, "Users file: "), "Users file: " + shown_folder + "/USERS");
        EXPECT_EQ(r.out.find('\x1B'), std::string::npos);
        EXPECT_EQ(r.out.find('\r'), std::string::npos);

        // Refused: the users file is not there.
        write_file(board.folder + "/PCBOARD.DAT", board_config_text("C:\\MISSING"));
        r = run_tallyman(args, board.folder, {"LC_ALL=", "LC_CTYPE=", "LANG=C"});
        EXPECT_EQ(r.status, 1);
        const std::string refusal = line_with(r.err, "Cannot Open/Read ");
        EXPECT_EQ(refusal.rfind("Cannot Open/Read C:\\MISSING: ", 0), 0u) << refusal;
        EXPECT_NE(refusal.find(shown_folder), std::string::npos) << refusal;
        EXPECT_EQ(r.err.find('\x1B'), std::string::npos);
        EXPECT_EQ(r.err.find('\r'), std::string::npos);
    }
}

// Board text in a message (a path as the board configuration stores it,
// a configuration's bytes quoted in a note) shows its CP437 letters, as
// the board's screen would, beside the host text of the same line.
TEST(BoardText, StoredBytesInAMessageShowTheirLetters) {
    BoardIn board("B\xC3\xA4" "der");
    write_file(board.folder + "/PCBOARD.DAT", board_config_text("C:\\M\x9A" "LLER\\USERS"));
    write_file(board.folder + "/TALLY.CFG",
               ratio_config_text("C:\\PCBOARD.DAT", "N", "REPORT.TXT", {}, {{"2\x9A", "10", "F", "3", "0"}}));
    const RunResult r = run_tallyman({"--drive", "C=" + board.folder, "TALLY.CFG"}, board.folder,
                                     {"LC_ALL=", "LC_CTYPE=", "LANG="});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(line_with(r.err, "Cannot Open/Read ").rfind("Cannot Open/Read C:\\M\xC3\x9CLLER\\USERS: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("TALLY.CFG:14: good level \"2\xC3\x9C\""), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tally::test
