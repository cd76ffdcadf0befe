// Input that others control, through the real executable: a ratio
// configuration far too big to be one, and callers' names that hold
// control bytes. Neither may cost the run unbounded memory, forge a line
// of the log or of the report, or send an escape sequence to a viewer.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "e2e/board.h"

namespace tally::test {
namespace {

const RuleLines kFilesRule{"20", "10", "F", "3", "0"};

// Moved by kFilesRule from level 20 to 10: 45 downloads on 10 uploads.
Caller moved_caller(const std::string& name) {
    return {name, 20, 10, 45, 1048576, 5242880};
}

// The report line of moved_caller after its 25 name columns.
const std::string kMovedCallerColumns =
    " " "   10" "  " "   45" "  " "4.5:1 " "  " "   1024" " " " " "    5120" " " " " "5.0:1       " "\r\n";

constexpr std::size_t kPlainHeaderSize = 569;



// --- a ratio configuration too big to be one ----------------------------------

struct BigConfigCase {
    const char* what;
    std::function<void(const std::string& path)> write;
    const char* reason;  // what the refusal says about TALLY.CFG
};

// A colour code (line 4) would go into every report line as it stands, and
// nothing else stops a run over such a file: it moves callers and writes
// the report. A file this big cannot be read instead: status 1, the file
// named, nothing of the board opened, and the memory of a small file.
TEST(BigConfiguration, IsRefusedBeforeAnyFileOfTheBoardIsTouched) {
    const std::vector<BigConfigCase> cases = {
        {"a 5 MiB line",
         [](const std::string& path) {
             write_file(path, ratio_config_text("PCBOARD.DAT", "Y", "REPORT.TXT", {std::string(5u << 20, 'C')},
                                                {kFilesRule}));
         },
         "line 4 of TALLY.CFG is longer than 4096 bytes"},
        {"a line of 5000 bytes",
         [](const std::string& path) {
             write_file(path, ratio_config_text("PCBOARD.DAT", "Y", "REPORT.TXT", {std::string(5000, 'C')},
                                                {kFilesRule}));
         },
         "line 4 of TALLY.CFG is longer than 4096 bytes"},
        {"1 GiB without a line feed",
         [](const std::string& path) {
             write_file(path, "");
             ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 30), 0);  // sparse: no disk space taken
         },
         "line 1 of TALLY.CFG is longer than 4096 bytes"},
    };
    long max_rss_kb = 0;
    for (const BigConfigCase& c : cases) {
        SCOPED_TRACE(c.what);
        Board board;
        board.rules = {kFilesRule};
        board.write({moved_caller("SAMPLE CALLER")});
        c.write(board.path("TALLY.CFG"));
        const std::string users_before = board.users();

        RunResult r = board.run({"/ADJUST"});
        max_rss_kb = std::max(max_rss_kb, r.max_rss_kb);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Cannot Open/Read TALLY.CFG"), std::string::npos) << r.err.substr(0, 200);
        // Whatever the message says, it does not quote the file.
        EXPECT_LT(r.err.size(), 1000u);
        EXPECT_EQ(r.err, std::string("Cannot Open/Read TALLY.CFG: ") + c.reason + "\n");
        EXPECT_TRUE(board.users() == users_before) << "the users file changed";
        EXPECT_FALSE(std::filesystem::exists(board.path("REPORT.TXT")));
    }
    // Not the gigabytes that reading such a file whole takes.
    // (Each run's own: the children of earlier tests in this process do
    // not count.)
    EXPECT_LT(max_rss_kb, 256L * 1024);
}

// --- lines the format does not read ---------------------------------------------

// The log without the two lines that name its board's files.
std::string without_file_lines(const std::string& log) {
    std::string kept;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end + 1;
        const std::string_view line(log.data() + at, end - at);
        if (!line.starts_with("Users file: ") && !line.starts_with("Report: ") && !line.starts_with("Configuration: "))
            kept.append(line);
        at = end;
    }
    return kept;
}

struct UnreadLinesCase {
    const char* what;
    std::string after;  // written after the lines the run reads
};

// Nothing after a stop line, nor after the tenth rule's last line, is
// read: however long a line there is, the run goes as it goes without it,
// byte for byte (the log, the report, the levels).
TEST(UnreadLines, NeitherStopNorChangeTheRun) {
    const std::string long_line = std::string(5000, 'Q') + "\r\n";
    const std::string huge_line = std::string(10u << 20, 'Q');
    std::vector<RuleLines> ten(9, {"90", "91", "F", "3", "0"});
    ten.insert(ten.begin(), kFilesRule);
    struct RulesCase {
        const char* what;
        std::vector<RuleLines> rules;
        std::string end;  // between the rules and what follows
        int status;       // a line where an eleventh rule would begin is noted, and the note gives 3
    };
    const std::vector<RulesCase> rule_sets = {{"after a stop line", {kFilesRule}, "S\r\n", 0},
                                              {"after the tenth rule", ten, "", 3}};
    const std::vector<UnreadLinesCase> cases = {
        {"a line of 5000 bytes", long_line},
        {"blank lines, then a line of 5000 bytes", "\r\n  \r\n" + long_line},
        {"10 MiB without a line end", huge_line},
        {"10 MiB of lines", [&long_line] {
             std::string lines;
             while (lines.size() < (10u << 20)) lines += long_line;
             return lines;
         }()},
    };
    for (const RulesCase& set : rule_sets) {
        Board plain;
        plain.rules = set.rules;
        plain.write({moved_caller("SAMPLE CALLER"), moved_caller("OTHER CALLER")});
        const std::string config = read_file(plain.path("TALLY.CFG")) + set.end;
        write_file(plain.path("TALLY.CFG"), config);
        const RunResult expected = plain.run({"/ADJUST"});
        ASSERT_EQ(expected.status, 0) << expected.err;
        for (const UnreadLinesCase& c : cases) {
            SCOPED_TRACE(std::string(set.what) + ": " + c.what);
            Board board;
            board.rules = set.rules;
            board.write({moved_caller("SAMPLE CALLER"), moved_caller("OTHER CALLER")});
            write_file(board.path("TALLY.CFG"), config + c.after);
            const RunResult r = board.run({"/ADJUST"});
            EXPECT_EQ(r.status, set.status) << r.err.substr(0, 300);
            EXPECT_EQ(without_file_lines(r.out), without_file_lines(expected.out));
            EXPECT_TRUE(board.users() == plain.users()) << "the levels";
            EXPECT_TRUE(board.report() == plain.report()) << "the report";
        }
    }
}

// --- a colour code ends at a NUL ------------------------------------------------

// A colour code is a string: a NUL ends it, and what follows the NUL
// reaches neither the header nor a caller's line. "A\0B" is the code "A".
TEST(ColourCodes, EndAtANul) {
    Board with_nul;
    with_nul.rules = {kFilesRule};
    Board plain;
    plain.rules = {kFilesRule};
    for (int n = 4; n <= 13; ++n) {
        const std::string code = std::string(1, static_cast<char>('A' + n - 4));
        with_nul.colour_codes.push_back(code + std::string(1, '\0') + "Z" + code);
        plain.colour_codes.push_back(code);
    }
    with_nul.write({moved_caller("SAMPLE CALLER")});
    plain.write({moved_caller("SAMPLE CALLER")});
    ASSERT_NE(read_file(with_nul.path("TALLY.CFG")).find(std::string("A\0ZA", 4)), std::string::npos);
    const RunResult r = with_nul.run();
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(plain.run().status, 0);
    EXPECT_EQ(with_nul.report().find('\0'), std::string::npos);
    EXPECT_TRUE(with_nul.report() == plain.report()) << "header and line as with the codes alone";
    EXPECT_EQ(r.err, "");
}

// --- names that hold control bytes ---------------------------------------------

struct LocaleCase {
    const char* locale;
    std::vector<std::string> log_lines;  // the callers' lines of the log
};

// A name with CR LF, a forged caller's text and an ESC sequence: the log
// shows it on its own caller's line only, as glyphs, in any locale; the
// report writes its control bytes as '.'. A NUL still ends a name.
TEST(Names, ControlBytesForgeNoLineAndSendNoEscape) {
    const std::string forger = "AB\r\nFAKE\x1B[2J";
    const std::string cut = std::string("ZED\0\r\nGHOST", 11);
    const std::string message = "Bad Ratio (Security Adjusted)";
    const std::string pad13(13, ' ');
    const std::string pad22(22, ' ');
    const std::vector<std::string> glyphs = {
        "AB\xE2\x99\xAA\xE2\x97\x99" "FAKE\xE2\x86\x90[2J" + pad13 + message, pad22 + "ZED" + message};
    const std::vector<LocaleCase> cases = {
        {"C", glyphs},
        {"C.UTF-8", glyphs},
        {"en_US.ISO-8859-1", {"AB??FAKE?[2J" + pad13 + message, pad22 + "ZED" + message}},
    };
    for (const LocaleCase& c : cases) {
        SCOPED_TRACE(c.locale);
        Board board;
        board.rules = {kFilesRule};
        board.write({moved_caller(forger), moved_caller(cut)});
        const std::string locale = c.locale;
        RunResult r = run_tallyman({"TALLY.CFG"}, board.dir.path(), {"LANG=" + locale, "LC_ALL=" + locale});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(caller_lines(r.out), c.log_lines);
        EXPECT_EQ(r.out.find('\x1B'), std::string::npos);
        EXPECT_EQ(r.out.find('\r'), std::string::npos);

        const std::string report = board.report();
        const std::string lines = "AB..FAKE.[2J" + pad13 + kMovedCallerColumns + pad22 + "ZED" + kMovedCallerColumns;
        ASSERT_EQ(report.size(), kPlainHeaderSize + lines.size());
        EXPECT_EQ(report.substr(kPlainHeaderSize), lines);
        EXPECT_EQ(report.find('\x1B'), std::string::npos);
    }
}

}  // namespace
}  // namespace tally::test
