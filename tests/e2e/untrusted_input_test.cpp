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
         "TALLY.CFG is larger than 1 MiB"},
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
         "TALLY.CFG is larger than 1 MiB"},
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
