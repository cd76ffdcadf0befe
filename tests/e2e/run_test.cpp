// Whole runs of the real executable over boards built in a temporary
// folder, in plain mode, compared byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "e2e/board.h"
#include "support/golden.h"

namespace tally::test {
namespace {

// The first two values are the rule's upper and lower level, F makes it judge files, and 3 is the
// ratio that tells callers apart. At level 20 a caller with files 1 and 9 (9:1) drops to 10, while
// one with 10 and 20 (2:1) stays. At level 10 a caller with 10 and 10 (1:1) rises to 20, while one
// with 1 and 4 (4:1) stays. Callers at other levels are left alone.
const RuleLines kFilesRule{"20", "10", "F", "3", "0"};

// Files 10 and 45 give 4.5:1, over the limit of kFilesRule, so at level 20 this caller is moved
// and earns a report line. The byte counts are whole multiples of 1024 (1024 and 5120 times), so
// the report's columns need no rounding and their ratio is 5.0:1.
Caller sample_caller(std::uint8_t level) {
    return {"SAMPLE CALLER", level, 10, 45, 1048576, 5242880};
}

// Each literal is one column or one separator: columns of 25, 5, 5, 6, 7, 8 and 12 characters, 11
// blanks between them and the line end make 81 bytes. The paired single blanks are kept apart
// because a colour code goes between them when one is configured.
const std::string kSampleLine =
    "SAMPLE CALLER            " " " "   10" "  " "   45" "  " "4.5:1 " "  " "   1024" " " " " "    5120" " " " "
    "5.0:1       " "\r\n";

TEST(Report, HeaderAloneWhenNobodyIsMoved) {
    Board board;
    board.rules = {kFilesRule};
    // An empty list still writes the configuration files and a USERS file of zero bytes, so the
    // run succeeds and reaches the end of its walk at once.
    board.write({});
    RunResult r = board.run();
    EXPECT_EQ(r.status, 0) << r.err;
    std::string report = board.report();
    EXPECT_EQ(report.size(), 569u);
    EXPECT_EQ(report, std::string(kPlainReportHeader));
    EXPECT_TRUE(caller_lines(r.out).empty());
}

TEST(Report, SampleCallerLineWithEmptyColourCodes) {
    Board board;
    board.rules = {kFilesRule};
    board.write({sample_caller(20)});
    RunResult r = board.run();
    ASSERT_EQ(r.status, 0) << r.err;
    // Checks the expected text itself, so that a blank lost while editing the literal shows up
    // here and not as a puzzling mismatch with the report.
    EXPECT_EQ(kSampleLine.size(), 81u);
    EXPECT_EQ(board.report(), std::string(kPlainReportHeader) + kSampleLine);
}

// The users file and the report as literal bytes (support/golden.h): the
// run reads each field where the board stores it, and writes the level
// byte at offset 107 alone.
TEST(Report, TheGoldenRecordGivesItsLiteralLine) {
    Board board;
    board.rules = {kFilesRule};
    // Sets up the configuration files; the empty USERS file it leaves is replaced by the golden
    // record on the next line.
    board.write({});
    write_file(board.path("USERS"), golden_record());
    RunResult r = board.run({"/ADJUST"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(board.report(), std::string(kPlainReportHeader) + std::string(kGoldenRecordReportLine));
    std::string moved = golden_record();
    // 0x0A is 10, the lower level of kFilesRule. The rest of the golden record must come back
    // unchanged, so the comparison below covers all its bytes.
    moved[107] = '\x0A';
    EXPECT_EQ(board.users(), moved);
    EXPECT_EQ(caller_lines(r.out), std::vector<std::string>{"SAMPLE CALLER            Bad Ratio (Security Adjusted)"});
}

// The codes only add bytes. The header grows from 569 to 681, which is 112 bytes or 28 codes of
// four characters, and a caller's line from 81 to 109, which is seven codes.
TEST(Report, FourCharacterColourCodesInTheirPlaces) {
    Board board;
    board.colour_codes = kCodedReportHeaderCodes;
    board.rules = {kFilesRule};
    board.write({sample_caller(20)});
    RunResult r = board.run();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string header(kCodedReportHeader);
    EXPECT_EQ(header.size(), 681u);
    // A code stands directly before its column's text with no blank added, so "@X104.5:1" is the
    // code @X10 followed by the ratio 4.5:1.
    std::string line = "@X07SAMPLE CALLER             @X08   10  @X09   45  @X104.5:1 @X11     1024 @X12     5120 @X13 "
                       "5.0:1       \r\n";
    EXPECT_EQ(line.size(), 109u);
    EXPECT_EQ(board.report(), header + line);
}

// The expected header is built from the upper-case code, while the configuration holds it in lower
// case. With no callers the report is the header alone, so nothing else can differ.
TEST(Report, LowerCaseColourCodesAreUpperCased) {
    Board board;
    board.colour_codes = {"@x0a"};
    board.rules = {kFilesRule};
    board.write({});
    ASSERT_EQ(board.run().status, 0);
    EXPECT_EQ(board.report(), report_header_with({"@X0A"}));
}

// The old report's text is put in place before the run, so opening the file for writing would show
// even if no line followed: it would be emptied. The level at offset 107 goes from 20 to 10,
// because the report switch governs the report only.
TEST(Report, DisabledReportLeavesAnExistingFileAlone) {
    Board board;
    board.report_switch = "N";
    board.rules = {kFilesRule};
    board.write({sample_caller(20)});
    write_file(board.path("REPORT.TXT"), "an older report");
    RunResult r = board.run({"/ADJUST"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(board.report(), "an older report");
    EXPECT_EQ(static_cast<std::uint8_t>(board.users()[107]), 10) << "moves still happen without a report";
}

// The caller is one that the rule would move, and /ADJUST is given, so an unchanged users file
// shows that the refusal comes before both the report header and the first level are written.
TEST(Report, PathNamingTheUsersFileIsRefused) {
    Board board;
    board.report_path = "USERS";
    board.rules = {kFilesRule};
    board.write({sample_caller(20)});
    const std::string before = board.users();
    RunResult r = board.run({"/ADJUST"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot Open/Read USERS: it is the users file\n");
    EXPECT_EQ(r.out, "") << "the screen is never set up";
    EXPECT_EQ(board.users(), before);
}

// A report path whose folder is not there, or that names a folder, is an
// open error, as on the board's own system. Tried as typed it would be a
// file of that odd name (backslashes and all) in the current folder.
TEST(Report, PathThatCannotNameAFileIsAnOpenError) {
    struct Case {
        const char* report_path;
        const char* existing_folder;  // made in the board folder first, or null
        std::string why;              // "@" stands for the board's folder
    };
    // The first three paths fail at a folder that does not exist, the last two because nothing
    // follows the final backslash. The third starts at the root of the file system, so it needs a
    // machine that has no /NOSUCH folder.
    const Case cases[] = {
        {"C:\\NOSUCH\\TALLY.RPT", nullptr, "drive C: has no folder here; add --drive C=FOLDER"},
        {"NOSUCH\\TALLY.RPT", nullptr, "folder NOSUCH not found below @"},
        {"\\NOSUCH\\TALLY.RPT", nullptr, "folder NOSUCH not found below /"},
        {"C:\\PCB\\", "pcb", "it names a folder, not a file"},
        {"PCB\\", "pcb", "it names a folder, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report_path);
        Board board;
        board.report_path = c.report_path;
        board.rules = {kFilesRule};
        board.write({sample_caller(20)});
        // The folder is made in lower case while the report path has it in upper case, so the
        // refusal must come from the path naming a folder and not from a failed search.
        if (c.existing_folder != nullptr) make_folder(board.path(c.existing_folder));
        const std::string before = board.users();
        RunResult r = board.run({"/ADJUST"});
        EXPECT_EQ(r.status, 1);
        std::string why = c.why;
        // Only a final "@" is replaced, since the temporary folder's name is known only once the
        // board exists. The other reasons, such as the one ending in "below /", are compared as
        // written.
        if (why.back() == '@') why.replace(why.size() - 1, 1, as_shown_path(board.dir.path()));
        EXPECT_EQ(r.err, std::string("Cannot Open/Read ") + c.report_path + ": " + why + "\n");
        EXPECT_EQ(r.out, "") << "the screen is never set up";
        EXPECT_TRUE(board.users() == before) << "nobody is moved";
        // Collects the plain files at any depth, so a report created under an odd name or inside
        // the pcb folder would show as a fourth name. Sorting is needed because the iterator gives
        // entries in no fixed order.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(board.dir.path()))
            if (!entry.is_directory()) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"PCBOARD.DAT", "TALLY.CFG", "USERS"}));
    }
}

// A report written to this path would replace the very rules the run works from. The file is
// compared as a whole, so even an emptied or extended configuration fails the test.
TEST(Report, PathNamingTheRatioConfigurationIsRefused) {
    Board board;
    board.report_path = "TALLY.CFG";
    board.rules = {kFilesRule};
    board.write({sample_caller(20)});
    const std::string before = read_file(board.path("TALLY.CFG"));
    RunResult r = board.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(board.path("TALLY.CFG")), before);
}

// --- the users file after a run ---------------------------------------------

// Every byte of after equals before, except byte 107 of the records listed.
void expect_only_levels_changed(const std::string& before, const std::string& after,
                                const std::vector<std::pair<std::size_t, std::uint8_t>>& moved) {
    // Must come first: the loop below indexes both strings by the same position. A failed ASSERT
    // leaves only this helper, and the calling test goes on with its next line.
    ASSERT_EQ(after.size(), before.size());
    std::string expected = before;
    // Records are 400 bytes, so {2, 10} puts 10 at byte 2 * 400 + 107 = 907. A listed record must
    // really hold its new level, so a move that was not written fails just as a stray write does.
    for (auto [record, level] : moved) expected[record * 400 + 107] = static_cast<char>(level);
    // Compares byte by byte so that a failure names the record and the offset; the first
    // difference ends the loop instead of flooding the output.
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(after[i], expected[i]) << "byte " << i << " of record " << i / 400 << " (offset " << i % 400 << ")";
}

// One caller for each outcome of a files rule: SYSOP at 110 matches neither level and gets no
// verdict, and the other four are the two ratios at each of the levels 20 and 10. Only the records
// 2 and 3 change, and the log keeps the order of the file.
TEST(UsersFile, AdjustChangesOnlyTheLevelByteOfMovedCallers) {
    Board board;
    board.rules = {kFilesRule};
    board.write({{"SYSOP", 110, 0, 0, 0, 0},
                 {"GOOD CALLER", 20, 10, 20, 0, 0},
                 {"BAD CALLER", 20, 1, 9, 0, 0},
                 {"REFORMED CALLER", 10, 10, 10, 0, 0},
                 {"STILL BAD", 10, 1, 4, 0, 0}});
    const std::string before = board.users();
    RunResult r = board.run({"/ADJUST"});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_only_levels_changed(before, board.users(), {{2, 10}, {3, 20}});
    EXPECT_EQ(caller_lines(r.out), (std::vector<std::string>{
                                       "SYSOP",
                                       shown("GOOD CALLER") + "Previous Good Ratio (Nothing Done)",
                                       shown("BAD CALLER") + "Bad Ratio (Security Adjusted)",
                                       shown("REFORMED CALLER") + "Good Ratio (Security Adjusted)",
                                       shown("STILL BAD") + "Previous Bad Ratio (Nothing Done)",
                                   }));
    EXPECT_EQ(r.err, "");
}

TEST(UsersFile, LocalModeLeavesEveryByteAndTheModificationTime) {
    Board board;
    board.rules = {kFilesRule};
    board.write({{"BAD CALLER", 20, 1, 9, 0, 0}, {"REFORMED CALLER", 10, 10, 10, 0, 0}});
    const std::string users = board.path("USERS");
    // Sets access and modification time far into the past, after the board is written and before
    // the run. Without this a write made within the same second as the setup could leave st_mtime
    // looking untouched.
    utimbuf old_times{1000000000, 1000000000};
    ASSERT_EQ(::utime(users.c_str(), &old_times), 0);
    const std::string before = board.users();
    RunResult r = board.run();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(board.users(), before);
    struct stat st {};
    ASSERT_EQ(::stat(users.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    // The screen and the report show the same moves an ADJUST run makes.
    EXPECT_EQ(caller_lines(r.out)[0], shown("BAD CALLER") + "Bad Ratio (Security Adjusted)");
    // Both callers count as moved although nothing is written back: the header and two lines of 81
    // bytes make 731.
    EXPECT_EQ(board.report().size(), 569u + 2 * 81u);
}

TEST(UsersFile, TrailingPartialRecordIsNeverTouched) {
    Board board;
    board.rules = {kFilesRule};
    board.write({{"FIRST", 20, 1, 9, 0, 0}, {"SECOND", 20, 1, 9, 0, 0}, {"THIRD", 20, 1, 9, 0, 0}});
    std::string bytes = board.users().substr(0, 1000);  // the third record cut after 200 bytes
    write_file(board.path("USERS"), bytes);
    // Two whole records are walked, and the 200 bytes left over are neither logged as a caller nor
    // changed. The cut record includes its level byte, at 907, so a walk that took it for a caller
    // would have something to move.
    RunResult r = board.run({"/ADJUST"});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_only_levels_changed(bytes, board.users(), {{0, 10}, {1, 10}});
    EXPECT_EQ(caller_lines(r.out).size(), 2u);
}

TEST(UsersFile, RecordsAcrossTheFirstWindowAndTheLastRecord) {
    Board board;
    board.rules = {kFilesRule};
    // Level 50 is in neither place of the rule, so the 696 other callers are logged but not moved,
    // although their 9:1 ratio is bad. The four at level 20 are the record across the boundary,
    // its neighbours on both sides and the last record of the file.
    std::vector<Caller> callers;
    for (int i = 0; i < 700; ++i)
        callers.push_back({"CALLER " + std::to_string(i),
                           static_cast<std::uint8_t>(i == 326 || i == 327 || i == 328 || i == 699 ? 20 : 50), 1, 9, 0, 0});
    board.write(callers);
    const std::string before = board.users();
    RunResult r = board.run({"/ADJUST"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Record 327 spans bytes 130800..131199, across the end of the first
    // 128 KiB lock window (and of the first read).
    expect_only_levels_changed(before, board.users(), {{326, 10}, {327, 10}, {328, 10}, {699, 10}});
    EXPECT_EQ(caller_lines(r.out).size(), 700u);
}

TEST(UsersFile, EmptyUsersFileGivesHeaderOnly) {
    Board board;
    board.rules = {kFilesRule};
    board.write({});
    RunResult r = board.run({"/ADJUST"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(board.users(), "");
    EXPECT_EQ(board.report(), std::string(kPlainReportHeader));
    // The whole screen is compared, so the title, the mode line, both file lines and the closing
    // counts are fixed here, including their plural form at zero.
    EXPECT_EQ(r.out, "Tally Upload/Download Ratio Manager\nADJUST mode: changed levels are written back\n"
                     "Users file: " + as_shown_path(board.path("USERS")) + "\nReport: " +
                     as_shown_path(board.path("REPORT.TXT")) + "\n"
                     "Done: 0 callers, 0 moves down, 0 moves up, 0 left alone\n");
}

// --- rules -------------------------------------------------------------------

TEST(Rules, CascadeMovesDownTwiceAndUpOnce) {
    Board board;
    board.rules = {{"20", "10", "F", "3", "0"}, {"10", "5", "B", "3", "0"}};
    // Rules are applied in order to the level the caller has by then. BOTH BAD goes from 20 to 10
    // by files (9:1), and then the second rule finds it at 10 and takes it to 5 by bytes (900 to
    // 100). BYTES GOOD starts at 5, which the first rule does not concern, and rises to 10 by the
    // second. The first rule is not tried again, so it stays there.
    board.write({{"BOTH BAD", 20, 1, 9, 100, 900}, {"BYTES GOOD", 5, 1, 9, 900, 100}});
    const std::string before = board.users();
    RunResult r = board.run({"/ADJUST"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(caller_lines(r.out), (std::vector<std::string>{
                                       shown("BOTH BAD") + "Bad Ratio (Security Adjusted)",
                                       shown("BOTH BAD") + "Bad Ratio (Security Adjusted)",
                                       shown("BYTES GOOD") + "Good Ratio (Security Adjusted)",
                                   }));
    expect_only_levels_changed(before, board.users(), {{0, 5}, {1, 10}});
    EXPECT_EQ(board.report().size(), 569u + 3 * 81u) << "one report line per move";
}

// The rule of unknown kind costs the caller a log line but does not end its turn: the valid rule
// after it still moves the caller. The run completes its work and yet ends with status 3.
TEST(Rules, UnknownKindLetterBeforeAValidRule) {
    Board board;
    board.rules = {{"20", "10", "X", "3", "0"}, kFilesRule};
    board.write({{"BAD CALLER", 20, 1, 9, 0, 0}});
    RunResult r = board.run();
    ASSERT_EQ(r.status, 3) << r.err;  // the unknown kind's note
    EXPECT_EQ(caller_lines(r.out), (std::vector<std::string>{
                                       shown("BAD CALLER") + "Config File Incorrect (Check It Please)",
                                       shown("BAD CALLER") + "Bad Ratio (Security Adjusted)",
                                   }));
}

TEST(Rules, NoRuleConcernsTheCaller) {
    Board board;
    board.rules = {kFilesRule};
    // Level 99 is in neither place of the rule, so the log line is the name alone, with its
    // leading blanks kept.
    board.write({{"  LEADING BLANKS", 99, 1, 9, 0, 0}});
    RunResult r = board.run();
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(caller_lines(r.out), std::vector<std::string>{"  LEADING BLANKS"});
}

// A name field that ends at a NUL: the log shows the name the NUL ends,
// right-aligned in its 25 columns, and nothing of what follows the NUL.
TEST(Names, ANameEndingAtANulIsShownRightAlignedInTheLog) {
    Board board;
    board.rules = {kFilesRule};
    // The explicit lengths 15 and 12 are needed: built from the bare literal, the strings would
    // end at the NUL and the hidden part would never reach the file. The first caller is moved and
    // the second, at level 99, is not, so the name is seen both with and without a verdict after
    // it. SHORT is padded with 20 blanks to fill the 25 columns.
    board.write({{std::string("SHORT\0HIDDEN\r\nX", 15), 20, 1, 9, 0, 0}, {std::string("SHORT\0HIDDEN", 12), 99, 0, 0, 0, 0}});
    RunResult r = board.run();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(caller_lines(r.out), (std::vector<std::string>{
                                       "                    SHORTBad Ratio (Security Adjusted)",
                                       "                    SHORT",
                                   }));
}

// --- finding and opening files -----------------------------------------------

TEST(Files, MissingRatioConfigurationIsNamedAsTyped) {
    // An empty folder without a board: the first file the run asks for is missing. The mixed case
    // of the argument must survive into the message, unlike a board configuration path, which is
    // shown in upper case.
    TempDir dir;
    RunResult r = run_tallyman({"Missing.Cfg", "/ADJUST"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Cannot Open/Read Missing.Cfg: No such file or directory\n");
}

TEST(Files, FolderGivenAsRatioConfigurationCannotBeOpened) {
    TempDir dir;
    RunResult r = run_tallyman({dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot Open/Read " + dir.path() + ": " + dir.path() + " is a folder\n");
}

// The log's two lines that name the files name them as the system
// resolved them, whatever folder a --drive gave (here a relative one).
TEST(Files, BothFileLinesNameTheResolvedPathWithARelativeDrive) {
    Board board;
    board.board_config_path = "C:\\PCB\\PCBOARD.DAT";
    board.users_line = "C:\\PCB\\MAIN\\USERS";
    board.report_path = "C:\\PCB\\TALLY.RPT";
    board.rules = {kFilesRule};
    board.write({{"BAD CALLER", 20, 1, 9, 0, 0}});
    // The folders are in lower case and the configured paths in upper case. The log is expected to
    // show the folders as they are on disk, while the report, a new file, takes its name from the
    // configuration.
    make_folder(board.path("dos/pcb/main"));
    std::rename(board.path("PCBOARD.DAT").c_str(), board.path("dos/pcb/PCBOARD.DAT").c_str());
    std::rename(board.path("USERS").c_str(), board.path("dos/pcb/main/USERS").c_str());
    const RunResult r = run_tallyman({"--drive", "C=dos", "TALLY.CFG"}, board.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The temporary folder may itself be reached through a symbolic link, so the expected paths
    // start from its canonical form, as the run's own lines do.
    const std::string real = std::filesystem::canonical(board.dir.path()).string();
    EXPECT_NE(r.out.find("\nUsers file: " + as_shown_path(real + "/dos/pcb/main/USERS") +
                         "\nReport: " + as_shown_path(real + "/dos/pcb/TALLY.RPT") + "\n"),
              std::string::npos)
        << r.out;
}

// What a path that cannot be the file it should be is refused for: the
// system's reason where the system has one (a loop of links, a name too
// long), what is there where it is no file (a folder, a FIFO, a device),
// a folder where a line can name no file, a DOS device as the report. One
// line each, status 1, and nothing of the board touched or created. A
// FIFO is never waited on.
struct OddPathCase {
    const char* what;
    std::string board_config_path = "PCBOARD.DAT";  // line 1
    std::string users_line = "USERS";               // line 29 of the board configuration
    std::string report_path = "REPORT.TXT";         // line 3
    std::string refusal;                            // standard error, whole
    bool drive_c = false;                           // --drive C=the board's folder
};

TEST(Files, OddPathsAreRefusedWithTheTrueReason) {
    // Longer than the 255 bytes that common file systems allow for one name, so the lookup itself
    // fails with ENAMETOOLONG.
    const std::string long_name(300, 'A');
    const std::vector<OddPathCase> cases = {
        {"a users path that is a loop of links", "PCBOARD.DAT", "loop", "REPORT.TXT",
         std::string("Cannot Open/Read loop: ") + std::strerror(ELOOP) + "\n"},
        {"a board configuration that is a loop of links", "LOOP", "USERS", "REPORT.TXT",
         std::string("Cannot Open/Read LOOP: ") + std::strerror(ELOOP) + "\n"},
        {"a users name over the system's limit", "PCBOARD.DAT", long_name, "REPORT.TXT",
         "Cannot Open/Read " + long_name + ": " + std::strerror(ENAMETOOLONG) + "\n"},
        {"a users file that is a FIFO", "PCBOARD.DAT", "fifo", "REPORT.TXT",
         "Cannot Open/Read fifo: fifo is not a regular file\n"},
        {"a users file that is a device", "PCBOARD.DAT", "/dev/null", "REPORT.TXT",
         "Cannot Open/Read /dev/null: /dev/null is not a regular file\n"},
        {"a users file that is a folder", "PCBOARD.DAT", "SUB", "REPORT.TXT",
         "Cannot Open/Read SUB: SUB is a folder\n"},
        {"a board configuration that is a FIFO", "FIFO", "USERS", "REPORT.TXT",
         "Cannot Open/Read FIFO: FIFO is not a regular file\n"},
        {"a board configuration that is a folder", "SUB", "USERS", "REPORT.TXT",
         "Cannot Open/Read SUB: SUB is a folder\n"},
        {"line 29 naming a drive alone", "PCBOARD.DAT", "C:", "REPORT.TXT",
         "Cannot Open/Read C:: it names a folder, not a file\n"},
        {"line 29 naming a drive alone, the drive given", "PCBOARD.DAT", "C:", "REPORT.TXT",
         "Cannot Open/Read C:: it names a folder, not a file\n", true},
        {"a users path ending in \\", "PCBOARD.DAT", "USERS\\", "REPORT.TXT",
         "Cannot Open/Read USERS\\: it names a folder, not a file\n"},
        {"a report NEWDIR\\.", "PCBOARD.DAT", "USERS", "NEWDIR\\.",
         "Cannot Open/Read NEWDIR\\.: it names a folder, not a file\n"},
        {"a report NEWDIR\\. on a drive", "PCBOARD.DAT", "USERS", "C:\\NEWDIR\\.",
         "Cannot Open/Read C:\\NEWDIR\\.: it names a folder, not a file\n", true},
        {"a report NUL", "PCBOARD.DAT", "USERS", "NUL", "Cannot Open/Read NUL: it names the DOS device NUL, not a file\n"},
        {"a report con", "PCBOARD.DAT", "USERS", "con", "Cannot Open/Read CON: it names the DOS device CON, not a file\n"},
        {"a report nul.txt", "PCBOARD.DAT", "USERS", "nul.txt",
         "Cannot Open/Read NUL.TXT: it names the DOS device NUL, not a file\n"},
        {"a report COM1", "PCBOARD.DAT", "USERS", "COM1",
         "Cannot Open/Read COM1: it names the DOS device COM1, not a file\n"},
        {"a report Lpt1.Log on a drive", "PCBOARD.DAT", "USERS", "C:\\Lpt1.Log",
         "Cannot Open/Read C:\\LPT1.LOG: it names the DOS device LPT1, not a file\n", true},
        {"a report AUX", "PCBOARD.DAT", "USERS", "AUX", "Cannot Open/Read AUX: it names the DOS device AUX, not a file\n"},
        {"a report PRN.", "PCBOARD.DAT", "USERS", "PRN.", "Cannot Open/Read PRN.: it names the DOS device PRN, not a file\n"},
        {"a report line of blanks", "PCBOARD.DAT", "USERS", "   ",
         "Cannot Open/Read    : line 3 of TALLY.CFG holds only blanks\n"},
        {"a users line of blanks", "PCBOARD.DAT", " \t ", "REPORT.TXT",
         "Cannot Open/Read  \xE2\x97\x8B : line 29 of PCBOARD.DAT holds only blanks\n"},  // the TAB as its glyph
    };
    for (const OddPathCase& c : cases) {
        SCOPED_TRACE(c.what);
        Board board;
        board.rules = {kFilesRule};
        board.board_config_path = c.board_config_path;
        board.users_line = c.users_line;
        board.report_path = c.report_path;
        board.write({sample_caller(20)});
        ASSERT_EQ(::symlink("loop", board.path("loop").c_str()), 0);
        ASSERT_EQ(::symlink("LOOP", board.path("LOOP").c_str()), 0);
        // Nothing opens the other end, so a run that opened the FIFO in the ordinary blocking way
        // would hang here instead of printing its refusal.
        ASSERT_EQ(::mkfifo(board.path("fifo").c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo(board.path("FIFO").c_str(), 0600), 0);
        make_folder(board.path("SUB"));
        const std::string users = board.users();
        // The listing is taken after the links, FIFOs and folder are made, so any difference later
        // is the work of the run, such as a REPORT.TXT, a NEWDIR or a file named NUL.
        std::vector<std::string> before;
        for (const auto& entry : std::filesystem::directory_iterator(board.dir.path()))
            before.push_back(entry.path().filename().string());
        std::sort(before.begin(), before.end());

        std::vector<std::string> args = {"TALLY.CFG", "/ADJUST"};
        if (c.drive_c) args.insert(args.begin(), {"--drive", "C=" + board.dir.path()});
        const RunResult r = run_tallyman(args, board.dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        std::string err = r.err;  // the board's folder, where a reason names it, as @DIR@
        // No refusal in the table contains @DIR@, so a reason that named the temporary folder
        // would fail the comparison, with a message that stays the same from run to run.
        replace_all(err, board.dir.path(), "@DIR@");
        EXPECT_EQ(err, c.refusal);
        std::vector<std::string> after;
        for (const auto& entry : std::filesystem::directory_iterator(board.dir.path()))
            after.push_back(entry.path().filename().string());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before) << "nothing created";
        EXPECT_TRUE(board.users() == users);
    }
}

// Pairs the length of the board configuration with the exit status expected for it.
struct BoardLinesCase {
    int lines;
    int status;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BoardLinesCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const BoardLinesCase& c, std::ostream* out) {
    *out << c.lines << " lines";
}

class BoardConfigLines : public ::testing::TestWithParam<BoardLinesCase> {};

TEST_P(BoardConfigLines, UsersFileLineMustExist) {
    Board board;
    board.board_lines = GetParam().lines;
    board.rules = {kFilesRule};
    board.write({{"BAD CALLER", 20, 1, 9, 0, 0}});
    RunResult r = board.run();
    EXPECT_EQ(r.status, GetParam().status);
    if (GetParam().status == 1) {
        EXPECT_EQ(r.err, "Cannot Open/Read PCBOARD.DAT: only 28 lines, and line 29 names the users file\n");
        EXPECT_FALSE(std::ifstream(board.path("REPORT.TXT")).good()) << "the run stops before the report";
    } else {
        EXPECT_EQ(caller_lines(r.out).size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, BoardConfigLines,
                         ::testing::Values(BoardLinesCase{28, 1}, BoardLinesCase{29, 0}, BoardLinesCase{40, 0}),
                         [](const ::testing::TestParamInfo<BoardLinesCase>& case_info) {
                             // GoogleTest requires these suffixes to be unique and made of
                             // letters, digits and underscores; the line count keeps them apart as
                             // long as no count is listed twice.
                             return std::to_string(case_info.param.lines) + "Lines";
                         });

// Line 29 naming a configuration file by mistake: that file would be
// walked and written as if it were the users file.
TEST(Files, UsersFileThatIsAConfigurationFileIsRefused) {
    for (const char* users_line : {"PCBOARD.DAT", "TALLY.CFG"}) {
        SCOPED_TRACE(users_line);
        Board board;
        board.users_line = users_line;
        board.rules = {kFilesRule};
        board.write({});
        const std::string config_before = read_file(board.path("TALLY.CFG"));
        const std::string board_before = read_file(board.path("PCBOARD.DAT"));
        RunResult r = board.run({"/ADJUST"});
        EXPECT_EQ(r.status, 1);
        // users_line is a plain pointer, so the std::string on the right is what makes this
        // compare the text and not two addresses.
        const std::string what = users_line == std::string("TALLY.CFG") ? "ratio" : "board";
        EXPECT_EQ(r.err, std::string("Cannot Open/Read ") + users_line + ": it is the " + what + " configuration\n");
        EXPECT_EQ(read_file(board.path("TALLY.CFG")), config_before);
        EXPECT_EQ(read_file(board.path("PCBOARD.DAT")), board_before);
    }
}

// The search stops at the first part of the path that is missing, so the reason names the folder
// NOWHERE and not the file below it.
TEST(Files, MissingBoardConfigurationIsNamedInUpperCase) {
    Board board;
    board.board_config_path = "nowhere/pcboard.dat";
    board.rules = {kFilesRule};
    board.write({});
    RunResult r = board.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot Open/Read NOWHERE/PCBOARD.DAT: folder NOWHERE not found below " + as_shown_path(board.dir.path()) +
                         "\n");
}

TEST(Files, MissingUsersFileIsNamedAsLine29HasIt) {
    Board board;
    board.users_line = "pcb\\Users.Missing";
    board.rules = {kFilesRule};
    board.write({});
    make_folder(board.path("Pcb"));
    RunResult r = board.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot Open/Read pcb\\Users.Missing: Users.Missing not found in " + as_shown_path(board.path("Pcb")) +
                         "\n");
}

TEST(Files, MixedCasePathsAreFoundOnACaseSensitiveFileSystem) {
    Board board;
    board.board_config_path = "Board\\PcBoard.Dat";  // arrives upper-cased
    board.users_line = "board\\MAIN\\users";  // relative to the current folder, as DOS takes it
    board.report_path = "board\\tally.rpt";
    board.rules = {kFilesRule};
    board.write({{"BAD CALLER", 20, 1, 9, 0, 0}});
    make_folder(board.path("Board/Main"));
    std::rename(board.path("PCBOARD.DAT").c_str(), board.path("Board/pcboard.dat").c_str());
    std::rename(board.path("USERS").c_str(), board.path("Board/Main/Users").c_str());
    RunResult r = board.run({"/ADJUST"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(static_cast<std::uint8_t>(read_file(board.path("Board/Main/Users"))[107]), 10);
    // The existing folder keeps its spelling Board, while the report, which is created by the run,
    // gets its name in upper case. Header and one line make 650 bytes.
    EXPECT_EQ(read_file(board.path("Board/TALLY.RPT")).size(), 569u + 81u);
}

TEST(Files, DosDrivePathsAreFoundBelowTheBoardFolder) {
    Board board;
    board.board_config_path = "C:\\PCB\\PCBOARD.DAT";
    board.users_line = "C:\\PCB\\MAIN\\USERS";
    board.report_path = "C:\\PCB\\TALLY.RPT";
    board.rules = {kFilesRule};
    board.write({{"BAD CALLER", 20, 1, 9, 0, 0}});
    // The ratio configuration lives in the board folder, as sysops keep it.
    make_folder(board.path("pcb/main"));
    std::rename(board.path("TALLY.CFG").c_str(), board.path("pcb/TALLY.CFG").c_str());
    std::rename(board.path("PCBOARD.DAT").c_str(), board.path("pcb/PCBOARD.DAT").c_str());
    std::rename(board.path("USERS").c_str(), board.path("pcb/main/USERS").c_str());
    // Started from the folder above pcb and without --drive, so the C: paths have to be matched to
    // the folders found there, in whatever case they have.
    RunResult r = run_tallyman({"pcb/TALLY.CFG", "/ADJUST"}, board.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(static_cast<std::uint8_t>(read_file(board.path("pcb/main/USERS"))[107]), 10);
    EXPECT_EQ(read_file(board.path("pcb/TALLY.RPT")).size(), 569u + 81u);
}

TEST(Files, LineFeedOnlyConfigurationKeepsEveryValue) {
    Board board;
    board.rules = {kFilesRule};
    board.write({{"BAD CALLER", 20, 1, 9, 0, 0}});
    // Replaces the configuration that write made. A reader that took a carriage return before each
    // line feed for granted would cut the last character of every value, turning REPORT.TXT into
    // REPORT.TX.
    write_file(board.path("TALLY.CFG"),
               ratio_config_text("PCBOARD.DAT", "Y", "REPORT.TXT", {}, {kFilesRule}, "\n"));
    RunResult r = board.run();
    ASSERT_EQ(r.status, 0) << r.err;
    // Files 1 and 9 print as 9.0:1, but a caller with no bytes either way prints as 1:1 without a
    // decimal, padded to the same 12 columns.
    EXPECT_EQ(board.report(), std::string(kPlainReportHeader) + "BAD CALLER               " " " "    1" "  " "    9" "  "
                                                    "9.0:1 " "  " "      0" " " " " "       0" " " " "
                                                    "1:1         " "\r\n");
}

}  // namespace
}  // namespace tally::test
