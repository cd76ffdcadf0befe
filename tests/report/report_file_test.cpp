// The report file: its exact bytes, how it replaces an old report without
// ever destroying another file, and how write errors are caught.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include <atomic>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "report/report_file.h"
#include "support/fixtures.h"
#include "support/golden.h"
#include "support/report_text.h"
#include "users/mbf.h"

namespace tally {
namespace {

using test::Caller;
using test::read_file;
using test::TempDir;
using test::write_file;


RunConfig config_with_codes(const std::vector<std::string>& codes) {
    RunConfig config;
    config.report_flag = 'Y';
    config.report_path = "C:\\PCB\\TALLY.RPT";
    for (std::size_t i = 0; i < codes.size() && i < kColourCodeCount; ++i) config.colour_codes[i] = codes[i];
    return config;
}

// ----------------------------------------------------------------------
// The header: the bytes of support/golden.h.

TEST(ReportHeader, WithoutColourCodesIs569Bytes) {
    const std::string header = report_header(config_with_codes({}));
    EXPECT_EQ(header.size(), 569u);
    EXPECT_EQ(header, test::kPlainReportHeader);
}

TEST(ReportHeader, WithTenFourCharacterCodesIs681Bytes) {
    const std::string header = report_header(config_with_codes(test::kCodedReportHeaderCodes));
    EXPECT_EQ(header.size(), 681u);
    EXPECT_EQ(header, test::kCodedReportHeader);
}

// The two golden headers agree: the coded one without its codes is the
// plain one.
TEST(ReportHeader, TheGoldenHeadersAreOneLayout) {
    EXPECT_EQ(test::report_header_with({}), test::kPlainReportHeader);
    EXPECT_EQ(test::report_header_with(test::kCodedReportHeaderCodes), test::kCodedReportHeader);
}

TEST(ReportHeader, CodesOfAnyLengthAreInsertedAsStored) {
    // A code may be empty, a single byte, or longer than the configuration
    // normally allows; every one goes in unchanged, escape bytes and all.
    const std::vector<std::string> codes = {"\x1B[1;34m", "", "@X1F", "%s", "\x01", "", "LONGER-THAN-FOUR",
                                            "\x1B", "%d", "\xFF"};
    const std::string header = report_header(config_with_codes(codes));
    EXPECT_EQ(header, test::report_header_with(codes));
    // C4 six times, C5 eight times, C6 and C7 once, C8..C13 twice each.
    const std::size_t counts[] = {6, 8, 1, 1, 2, 2, 2, 2, 2, 2};
    std::size_t size = 569;
    for (std::size_t i = 0; i < codes.size(); ++i) size += counts[i] * codes[i].size();
    EXPECT_EQ(header.size(), size);
}

TEST(ReportHeader, EveryLineIs79ColumnsWideAndTheHeaderEndsWithAnEmptyLine) {
    const std::string header = report_header(config_with_codes({}));
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = header.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(header.substr(start, end - start));
    EXPECT_EQ(start, header.size()) << "the header ends with CR LF";
    ASSERT_EQ(lines.size(), 8u);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(lines[i].size(), 79u) << "line " << i + 1;
    EXPECT_EQ(lines[7], "");
}

// ----------------------------------------------------------------------
// Caller lines

std::string name_field(const std::string& stored) {
    return stored + std::string(stored.size() < 25 ? 25 - stored.size() : 0, ' ');
}

struct LineCase {
    const char* what;
    Caller caller;
    std::string expected;  // with all colour codes empty
};

void PrintTo(const LineCase& c, std::ostream* out) {
    *out << c.what;
}

class ReportLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReportLine, HasTheExactBytes) {
    const LineCase& c = GetParam();
    std::string line = "kept";
    append_report_line(line, config_with_codes({}), test::make_record(c.caller));
    EXPECT_EQ(line, "kept" + c.expected) << "appended, nothing before it lost";
}

// Columns: name 1-25, space, uploads 27-31, 2 spaces, downloads 34-38, 2
// spaces, count ratio 41-46, 2 spaces, upload KB 49-55, 2 spaces, download
// KB 58-65, 2 spaces, byte ratio 68-79, CR LF.
std::string line(const std::string& name25, const std::string& up5, const std::string& down5,
                 const std::string& ratio6, const std::string& up_kb7, const std::string& down_kb8,
                 const std::string& bytes12) {
    return name25 + " " + up5 + "  " + down5 + "  " + ratio6 + "  " + up_kb7 + "  " + down_kb8 + "  " + bytes12 +
           "\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportLine,
    ::testing::Values(
        LineCase{"SampleCaller",
                 {"SAMPLE CALLER            ", 20, 10, 45, 1048576, 5242880},
                 line("SAMPLE CALLER            ", "   10", "   45", "4.5:1 ", "   1024", "    5120", "5.0:1       ")},
        LineCase{"LongCountRatioIsCutEqualBytesPadded",
                 {"CUT", 20, 1, 9999, 0, 0},
                 line(name_field("CUT"), "    1", " 9999", "9999.0", "      0", "       0",
                      "1:1         ")},
        LineCase{"EqualCountsArePadded",
                 {"EVEN", 20, 7, 7, 2048, 1024},
                 line(name_field("EVEN"), "    7", "    7", "1:1   ", "      2", "       1",
                      "1:2.0       ")},
        LineCase{"LargestCounts",
                 {"BUSY", 20, 65535, 65535, 1023, 1024},
                 line(name_field("BUSY"), "65535", "65535", "1:1   ", "      0", "       1",
                      "1.0:1       ")},
        LineCase{"LongByteRatioIsCut",
                 {"HOARDER", 20, 0, 1, 0, 2147483647.0},
                 line(name_field("HOARDER"), "    0", "    1", "1.0:1 ", "      0", " 2097151",
                      "2147483647.0")},
        LineCase{"NegativeTotalsDivideTowardZero",
                 {"BROKEN", 20, 1, 1, -1025, -1025},
                 line(name_field("BROKEN"), "    1", "    1", "1:1   ", "     -1", "      -1",
                      "1:1         ")},
        LineCase{"BigNegativeUploadWidensTheLine",
                 {"WIDE", 20, 1, 1, -2147483648.0, -2147483648.0},
                 line(name_field("WIDE"), "    1", "    1", "1:1   ", "-2097152", "-2097152",
                      "1:1         ")},
        LineCase{"NameEndsAtANul",
                 {std::string("ABCDE\0GHIJ", 10), 20, 3, 5, 0, 0},
                 line(std::string(20, ' ') + "ABCDE", "    3", "    5", "1.6:1 ", "      0", "       0",
                      "1:1         ")},
        LineCase{"FullNameFieldAsStored",
                 {"ABCDEFGHIJKLMNOPQRSTUVWXY", 20, 5, 2, 0, 0},
                 line("ABCDEFGHIJKLMNOPQRSTUVWXY", "    5", "    2", "1:2.5 ", "      0", "       0",
                      "1:1         ")},
        LineCase{"NameBytesPassThrough",
                 {"\x8E\x99\x9A %s %n", 20, 0, 0, 0, 0},
                 line(name_field("\x8E\x99\x9A %s %n"), "    0", "    0", "1:1   ", "      0", "       0",
                      "1:1         ")},
        // Whoever views the report gets no control byte from a name: no
        // line end to forge a line with, no ESC sequence; CP437 stays.
        LineCase{"ControlBytesOfTheNameAreDots",
                 {"\x1B[2J\r\nFAKE\a\b\t\f\x7F\x01\x1F\x80\xFF~", 20, 0, 0, 0, 0},
                 line(".[2J..FAKE.......\x80\xFF~     ", "    0", "    0", "1:1   ", "      0", "       0",
                      "1:1         ")},
        LineCase{"ControlBytesOfANameThatEndsAtANul",
                 {std::string("\x1B[31mRED\0\r\nHIDDEN", 16), 20, 0, 0, 0, 0},
                 line(std::string(17, ' ') + ".[31mRED", "    0", "    0", "1:1   ", "      0", "       0",
                      "1:1         ")},
        LineCase{"TwentyFiveControlBytes",
                 {std::string(25, '\x1B'), 20, 0, 0, 0, 0},
                 line(std::string(25, '.'), "    0", "    0", "1:1   ", "      0", "       0", "1:1         ")}),
    [](const ::testing::TestParamInfo<LineCase>& p) { return p.param.what; });

TEST(ReportLine, SampleCallerIs81BytesWithoutCodesAnd109WithFourCharacterCodes) {
    const UserRecord sample = test::make_record({"SAMPLE CALLER", 20, 10, 45, 1048576, 5242880});
    std::string plain;
    append_report_line(plain, config_with_codes({}), sample);
    EXPECT_EQ(plain.size(), 81u);

    std::string coloured;
    append_report_line(coloured, config_with_codes(test::kCodedReportHeaderCodes), sample);
    EXPECT_EQ(coloured, "@X07" + name_field("SAMPLE CALLER") + " " + "@X08" + "   10" + "  " + "@X09" + "   45" +
                            "  " + "@X10" + "4.5:1 " + "@X11" + "  " + "   1024" + " " + "@X12" + " " + "    5120" +
                            " " + "@X13" + " " + "5.0:1       " + "\r\n");
    EXPECT_EQ(coloured.size(), 109u);
}

// ----------------------------------------------------------------------
// Opening, replacing, refusing

struct ReportDir {
    TempDir dir;
    std::string users = dir.file("USERS");
    std::string board = dir.file("PCBOARD.DAT");
    std::string report = dir.file("TALLY.RPT");
    std::string why;
    Report report_file;
    RunConfig config = config_with_codes({});

    ReportDir() {
        write_file(users, test::users_file_bytes({{"SYSOP", 110}, {"CALLER", 20}}));
        write_file(board, "board configuration\r\n");
    }

    std::vector<ProtectedFile> protected_files() const {
        return {{os::inspect_path(users).id, "the users file"}, {os::inspect_path(board).id, "the board configuration"}};
    }

    bool open(const std::string& path) {
        why.clear();
        return report_file.open(config, path, protected_files(), why) && report_file.start(why);
    }
};

TEST(OpenReport, CreatesTheReportWithItsHeaderAndCallerLines) {
    ReportDir d;
    ASSERT_TRUE(d.open(d.report));
    const UserRecord sample = test::make_record({"SAMPLE CALLER", 20, 10, 45, 1048576, 5242880});
    d.report_file.write_line(sample);
    d.report_file.write_line(sample);
    ASSERT_TRUE(d.report_file.close());
    std::string line;
    append_report_line(line, d.config, sample);
    EXPECT_EQ(read_file(d.report), report_header(d.config) + line + line);
    EXPECT_FALSE(d.report_file.failed());
    EXPECT_TRUE(d.report_file.failure().empty());
    std::string given_back = d.report;
#ifdef _WIN32
    std::replace(given_back.begin(), given_back.end(), '/', '\\');  // Windows gives the path back in its own form
#endif
    EXPECT_EQ(d.report_file.path(), given_back);
}

TEST(OpenReport, ReplacesAnOldReport) {
    ReportDir d;
    write_file(d.report, std::string(10000, 'X'));
    ASSERT_TRUE(d.open(d.report));
    ASSERT_TRUE(d.report_file.close());
    EXPECT_EQ(read_file(d.report), report_header(d.config));
}

// The old report is written over from its start and cut after the new
// header: whatever its length, nothing of it is left behind the new one.
TEST(OpenReport, NothingOfAnOldReportOfAnyLengthIsLeft) {
    const UserRecord sample = test::make_record({"SAMPLE CALLER", 20, 10, 45, 1048576, 5242880});
    for (std::size_t old_length : {1u, 568u, 569u, 570u, 650u, 100000u}) {
        ReportDir d;
        write_file(d.report, std::string(old_length, 'X'));
        ASSERT_TRUE(d.open(d.report)) << d.why;
        EXPECT_EQ(read_file(d.report), report_header(d.config)) << old_length << ": the header alone, at once";
        d.report_file.write_line(sample);
        ASSERT_TRUE(d.report_file.close());
        std::string line;
        append_report_line(line, d.config, sample);
        EXPECT_EQ(read_file(d.report), report_header(d.config) + line) << old_length;
    }
}

TEST(OpenReport, AnOldReportIsRewrittenInPlace) {
    ReportDir d;
    write_file(d.report, std::string(10000, 'X'));
    const os::FileId before = os::inspect_path(d.report).id;
    // Another program that has the old report open sees the new one: it is
    // the same file, cut and written again, not a new file by that name.
    os::File reader;
    ASSERT_TRUE(reader.open_regular_for_reading(d.report));
    ASSERT_TRUE(d.open(d.report)) << d.why;
    ASSERT_TRUE(d.report_file.close());
    EXPECT_EQ(read_file(d.report), report_header(d.config));
    char first = 0;
    EXPECT_EQ(reader.read_at(&first, 1, 0), 1);
    EXPECT_EQ(first, report_header(d.config)[0]);
    EXPECT_TRUE(os::inspect_path(d.report).id == before);
}

// Not on Windows, from here to the missing folder: symbolic links, FIFOs,
// and another user in a child made by fork (tests/windows/excluded.txt).
#ifndef _WIN32
// The sysop shows the report in the board's bulletins through a link: the
// link stays a link, and the file it names is the one written.
TEST(OpenReport, LinksToTheReportStayLinks) {
    ReportDir d;
    test::make_folder(d.dir.file("GEN"));
    const std::string target = d.dir.file("GEN/BLT7");
    write_file(target, std::string(300, 'O'));
    const std::string symlink = d.dir.file("SYM.RPT");
    ASSERT_EQ(::symlink(target.c_str(), symlink.c_str()), 0);
    const std::string hard_link = d.dir.file("HARD.RPT");
    const std::string hard_target = d.dir.file("GEN/BLT8");
    write_file(hard_target, std::string(300, 'O'));
    ASSERT_EQ(::link(hard_target.c_str(), hard_link.c_str()), 0);

    for (const auto& [path, written] : {std::pair{symlink, target}, std::pair{hard_link, hard_target}}) {
        SCOPED_TRACE(path);
        Report report;
        std::string why;
        ASSERT_TRUE(report.open(d.config, path, d.protected_files(), why) && report.start(why)) << why;
        report.write_line(test::make_record({"CALLER", 20, 1, 9, 0, 0}));
        ASSERT_TRUE(report.close());
        std::string line;
        append_report_line(line, d.config, test::make_record({"CALLER", 20, 1, 9, 0, 0}));
        EXPECT_EQ(read_file(written), report_header(d.config) + line);
        EXPECT_EQ(read_file(path), report_header(d.config) + line);
    }
    struct stat st {};
    ASSERT_EQ(::lstat(symlink.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(hard_link.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
}

TEST(OpenReport, ALinkToNothingIsRefusedAndNothingIsCreated) {
    ReportDir d;
    const std::string missing = d.dir.file("GEN/NOSUCH");
    const std::string symlink = d.dir.file("SYM.RPT");
    ASSERT_EQ(::symlink(missing.c_str(), symlink.c_str()), 0);
    EXPECT_FALSE(d.open(symlink));
    EXPECT_EQ(d.why, symlink + " is a link to nothing");
    struct stat st {};
    EXPECT_NE(::lstat(missing.c_str(), &st), 0);
    EXPECT_FALSE(d.report_file.is_open());
}

// A renamer in the report's folder swaps a link to the users file in and
// out as fast as it can while reports are opened: whether the link is
// there when the path is resolved, or comes between that and the open,
// the users file is never written.
TEST(OpenReport, ALinkSwappedInDuringTheOpenIsNeverFollowedToAProtectedFile) {
    ReportDir d;
    const std::string users_before = read_file(d.users);
    const std::string link = d.dir.file("LINK");
    const std::string plain = d.dir.file("PLAIN");
    std::atomic<bool> done{false};
    std::thread renamer([&] {
        bool linked = false;
        while (!done.load()) {
            if (linked) {
                write_file(plain, "old report");
                ::rename(plain.c_str(), d.report.c_str());
            } else {
                // Fails only when the last link is still there; that one serves.
                [[maybe_unused]] const int made = ::symlink(d.users.c_str(), link.c_str());
                ::rename(link.c_str(), d.report.c_str());
            }
            linked = !linked;
        }
    });
    int opened = 0;
    for (int i = 0; i < 300; ++i) {
        Report report;
        std::string why;
        if (report.open(d.config, d.report, d.protected_files(), why) && report.start(why)) {
            ++opened;
            report.close();
        }
    }
    done = true;
    renamer.join();
    EXPECT_EQ(read_file(d.users), users_before) << opened << " of 300 opened";
}

// What the path names once it has been resolved is opened without
// following a link at its last name, and a missing one is created only if
// nothing at all is there by then.
TEST(OpenForRewriting, NeverFollowsALinkAtTheLastName) {
    TempDir dir;
    const std::string victim = dir.file("VICTIM");
    write_file(victim, "precious");
    const std::string link = dir.file("LINK");
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    const std::string dangling = dir.file("DANGLING");
    ASSERT_EQ(::symlink(dir.file("NOSUCH").c_str(), dangling.c_str()), 0);
    for (const std::string& path : {link, dangling}) {
        SCOPED_TRACE(path);
        os::File file;
        bool created = true;
        EXPECT_FALSE(file.open_regular_for_rewriting(path, created));
        EXPECT_FALSE(created);
    }
    EXPECT_EQ(read_file(victim), "precious");
    struct stat st {};
    EXPECT_NE(::stat(dir.file("NOSUCH").c_str(), &st), 0);

    os::File fresh;
    bool created = false;
    ASSERT_TRUE(fresh.open_regular_for_rewriting(dir.file("NEW"), created));
    EXPECT_TRUE(created);
    os::File old;
    ASSERT_TRUE(old.open_regular_for_rewriting(victim, created));
    EXPECT_FALSE(created);
    EXPECT_EQ(read_file(victim), "precious") << "opening cuts nothing";
}

// Runs body in a child process and returns its exit status (or 128 +
// signal), so that what is changed there (limits, user) stays there.
template <typename Body>
int in_child(Body body) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(OpenReport, AnOldReportInAFolderOfOthersIsRewritten) {
    ReportDir d;
    // The report lies in a folder where it cannot be deleted but may be
    // written: it is rewritten in place.
    const std::string folder = d.dir.file("LOCKED");
    test::make_folder(folder);
    const std::string report = folder + "/TALLY.RPT";
    write_file(report, std::string(10000, 'X'));
    ASSERT_EQ(::chmod(report.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(d.dir.path().c_str(), 0755), 0);
    int status = in_child([&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
        if (!d.open(report)) return 12;
        d.report_file.write_line(test::make_record({"CALLER", 20, 1, 9, 0, 0}));
        return d.report_file.close() ? 0 : 13;
    });
    ::chmod(folder.c_str(), 0755);
    ASSERT_EQ(status, 0);
    std::string line;
    append_report_line(line, d.config, test::make_record({"CALLER", 20, 1, 9, 0, 0}));
    EXPECT_EQ(read_file(report), report_header(d.config) + line);
}

TEST(OpenReport, RefusesTheRunsOwnFilesHoweverTheyAreNamed) {
    ReportDir d;
    const std::string symlink = d.dir.file("LINK.RPT");
    ASSERT_EQ(::symlink(d.users.c_str(), symlink.c_str()), 0);
    const std::string hard_link = d.dir.file("HARD.RPT");
    ASSERT_EQ(::link(d.board.c_str(), hard_link.c_str()), 0);
    const std::string users_before = read_file(d.users);
    const std::string board_before = read_file(d.board);

    const std::pair<std::string, std::string> cases[] = {
        {d.users, "it is the users file"},
        {d.board, "it is the board configuration"},
        {symlink, "it is the users file"},
        {hard_link, "it is the board configuration"},
        {d.dir.path() + "/./USERS", "it is the users file"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        Report report;
        std::string why;
        EXPECT_FALSE(report.open(d.config, path, d.protected_files(), why));
        EXPECT_FALSE(report.is_open());
        EXPECT_EQ(why, reason);
    }
    EXPECT_EQ(read_file(d.users), users_before);
    EXPECT_EQ(read_file(d.board), board_before);
    struct stat st {};
    EXPECT_EQ(::lstat(symlink.c_str(), &st), 0) << "the link is not deleted either";
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(::lstat(hard_link.c_str(), &st), 0);
}

TEST(OpenReport, RefusesWhatIsNoRegularFile) {
    ReportDir d;
    const std::string folder = d.dir.file("FOLDER.RPT");
    test::make_folder(folder);
    write_file(folder + "/inside", "kept");
    const std::string fifo = d.dir.file("FIFO.RPT");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const std::string link_to_folder = d.dir.file("LINKDIR.RPT");
    ASSERT_EQ(::symlink(folder.c_str(), link_to_folder.c_str()), 0);

    const std::pair<std::string, std::string> cases[] = {
        {folder, folder + " is a folder"},
        {fifo, fifo + " is not a regular file"},
        {link_to_folder, folder + " is a folder"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        Report report;
        std::string why;
        EXPECT_FALSE(report.open(d.config, path, d.protected_files(), why));
        EXPECT_EQ(why, reason);
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << "still there";
    }
    EXPECT_EQ(read_file(folder + "/inside"), "kept");
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

#endif

TEST(OpenReport, AMissingFolderCannotHoldTheReport) {
    ReportDir d;
    EXPECT_FALSE(d.open(d.dir.file("NO/SUCH/FOLDER/TALLY.RPT")));
    EXPECT_EQ(d.why, d.dir.file("NO/SUCH/FOLDER/TALLY.RPT") + ": No such file or directory");
    EXPECT_FALSE(d.report_file.is_open());
}

TEST(OpenReport, UnknownFilesInTheProtectedListProtectNothing) {
    // A file of the run that could not be looked at has no identity; it
    // must not make a fresh report path look like it.
    ReportDir d;
    Report report;
    ASSERT_TRUE(report.open(d.config, d.report,
                            {{os::FileId{}, "the board configuration"}, {os::inspect_path(d.users).id, "the users file"}},
                            d.why) &&
                report.start(d.why));
    ASSERT_TRUE(report.close());
    EXPECT_EQ(read_file(d.report), report_header(d.config));
}

TEST(WriteReportLine, WithoutAnOpenReportWritesNothing) {
    ReportDir d;
    Report report;
    report.write_line(test::make_record({"CALLER", 20, 1, 9, 0, 0}));
    EXPECT_TRUE(report.close());
    EXPECT_FALSE(report.failed());
    struct stat st {};
    EXPECT_NE(::stat(d.report.c_str(), &st), 0) << "no file appears";
}

// ----------------------------------------------------------------------
// Buffering and write errors

off_t size_on_disk(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// After the header the file grows by whole blocks that end at multiples
// of kReportBufferSize (the first one short by the header), and the rest
// goes out at the close.
TEST(ReportBuffer, TheHeaderGoesOutAtOnceThenBlocksEndingAtMultiplesOfTheBufferSize) {
    ReportDir d;
    ASSERT_TRUE(d.open(d.report));
    const UserRecord caller = test::make_record({"CALLER", 20, 1, 9, 0, 0});
    EXPECT_EQ(size_on_disk(d.report), 569) << "a report that cannot be written stops the run before the walk";
    constexpr off_t kBlock = static_cast<off_t>(kReportBufferSize);
    off_t put = 569;
    int blocks_seen = 0;
    for (int i = 0; i < 2 * static_cast<int>(kReportBufferSize / 81) + 10; ++i) {
        d.report_file.write_line(caller);
        put += 81;
        const off_t expected = put < kBlock ? 569 : put / kBlock * kBlock;
        ASSERT_EQ(size_on_disk(d.report), expected) << "after line " << i + 1;
        if (expected % kBlock == 0) blocks_seen = static_cast<int>(expected / kBlock);
    }
    EXPECT_EQ(blocks_seen, 2);
    ASSERT_TRUE(d.report_file.close());
    EXPECT_EQ(size_on_disk(d.report), put);
    std::string line;
    append_report_line(line, d.config, caller);
    std::string expected = report_header(d.config);
    while (expected.size() < static_cast<std::size_t>(put)) expected += line;
    EXPECT_EQ(read_file(d.report), expected) << "the lines cut by the block ends are whole in the file";
    EXPECT_EQ(d.report_file.lines_on_disk(), (static_cast<std::uint64_t>(put) - 569) / 81);
}

// A caller moved by several rules has as many lines, made once: the same
// bytes as as many single lines, wherever the buffer's end cuts them, and
// every one of them counted once it is on disk.
TEST(ReportBuffer, RepeatedLinesAreTheSingleLinesRepeated) {
    ReportDir d;
    ASSERT_TRUE(d.open(d.report));
    const std::vector<UserRecord> callers = {
        test::make_record({"FIRST", 20, 1, 9, 0, 0}),
        test::make_record({"A NAME OF ALL TWENTY-FIVE", 20, 65535, 65535, -2147483000.0, 2147483000.0}),
    };
    std::string expected = report_header(d.config);
    std::uint64_t lines = 0;
    for (std::size_t i = 0; expected.size() < 3 * kReportBufferSize; ++i) {
        const UserRecord& caller = callers[i % callers.size()];
        const std::size_t count = i % 11;  // none, one, and up to ten, as cascades make them
        d.report_file.write_lines(caller, count);
        std::string line;
        append_report_line(line, d.config, caller);
        for (std::size_t k = 0; k < count; ++k) expected += line;
        lines += count;
    }
    ASSERT_TRUE(d.report_file.close());
    EXPECT_EQ(read_file(d.report), expected);
    EXPECT_EQ(d.report_file.lines_on_disk(), lines);
}

// Lines of every length, with codes of many lengths (one longer than a
// line) and figures that widen their columns, go into the file exactly as
// append_report_line makes them, wherever the buffer's end cuts them;
// longest_report_line bounds them all.
TEST(ReportBuffer, LinesOfEveryLengthReachTheFileAsTheyAreMade) {
    ReportDir d;
    std::vector<std::string> codes;
    for (std::size_t i = 0; i < kColourCodeCount; ++i) codes.push_back(std::string(i * i, static_cast<char>('a' + i)));
    codes[6] = std::string(100, 'Z');  // C10
    d.config = config_with_codes(codes);
    ASSERT_TRUE(d.open(d.report));
    const std::vector<UserRecord> callers = {
        test::make_record({"SHORT", 20, 1, 9, 0, 0}),
        test::make_record({"A NAME OF ALL TWENTY-FIVE", 20, 65535, 65535, -2147483000.0, 2147483000.0}),
        test::make_record({"NEGATIVE", 20, 0, 7, -5000000.0, -1.0}),
        test::make_record({std::string("NUL\0INSIDE", 10), 20, 3, 0, 1.0e9, 0}),
    };
    std::string expected = report_header(d.config);
    std::uint64_t lines = 0;
    for (int i = 0; expected.size() < 3 * kReportBufferSize; ++i) {
        const UserRecord& caller = callers[static_cast<std::size_t>(i) % callers.size()];
        d.report_file.write_line(caller);
        std::string line;
        append_report_line(line, d.config, caller);
        EXPECT_LE(line.size(), longest_report_line(d.config));
        expected += line;
        ++lines;
    }
    ASSERT_TRUE(d.report_file.close());
    EXPECT_EQ(read_file(d.report), expected);
    EXPECT_EQ(d.report_file.lines_on_disk(), lines);
    std::string widest;
    append_report_line(widest, d.config, callers[1]);
    EXPECT_EQ(widest.size(), longest_report_line(d.config)) << "upload kilobytes below zero take a column more";
}

// A header longer than the buffer goes out whole at the open all the same,
// and the lines after it in blocks that end at multiples of the buffer.
TEST(ReportBuffer, AHeaderLongerThanTheBufferGoesOutAtOnce) {
    ReportDir d;
    d.config = config_with_codes(std::vector<std::string>(kColourCodeCount, std::string(8000, '#')));
    const std::string header = report_header(d.config);
    ASSERT_GT(header.size(), kReportBufferSize);
    ASSERT_TRUE(d.open(d.report));
    EXPECT_EQ(size_on_disk(d.report), static_cast<off_t>(header.size()));
    const UserRecord caller = test::make_record({"CALLER", 20, 1, 9, 0, 0});
    std::string line;
    append_report_line(line, d.config, caller);
    std::string expected = header;
    while (expected.size() < header.size() + 2 * kReportBufferSize) {
        d.report_file.write_line(caller);
        expected += line;
    }
    EXPECT_EQ(size_on_disk(d.report), static_cast<off_t>(expected.size() / kReportBufferSize * kReportBufferSize));
    ASSERT_TRUE(d.report_file.close());
    EXPECT_EQ(read_file(d.report), expected);
}

// Not on Windows, from here to the end: a file size limit (RLIMIT_FSIZE)
// in a child made by fork; a full disk cannot be had under Wine either
// (tests/windows/excluded.txt).
#ifndef _WIN32
TEST(ReportBuffer, AHeaderThatCannotBeWrittenOverAnOldReportLeavesItEmpty) {
    ReportDir d;
    write_file(d.report, std::string(300, 'X'));
    int status = in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{400, 400};  // the old bytes may be written over, not the header's end
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        if (d.open(d.report)) return 11;
        return d.why == d.report + ": " + std::strerror(EFBIG) ? 0 : 12;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(d.report), "") << "nothing of the old report passes for this run's";
}

TEST(ReportBuffer, AHeaderThatCannotBeWrittenRefusesTheReport) {
    ReportDir d;
    int status = in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{100, 100};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        if (d.open(d.report)) return 11;
        if (d.why != d.report + ": " + std::strerror(EFBIG)) return 12;
        return d.report_file.is_open() ? 13 : 0;
    });
    EXPECT_EQ(status, 0);
}

// What a child saw of a report whose file may not grow beyond limit bytes.
struct FullDiskCase {
    const char* what;
    rlim_t limit;
    int lines;
    int failed_after;  // lines written before the report is failed; -1: only at the close
};

void PrintTo(const FullDiskCase& c, std::ostream* out) {
    *out << c.what;
}

class FullDisk : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDisk, AFailedWriteFailsTheReportAndNamesTheFile) {
    const FullDiskCase& c = GetParam();
    ReportDir d;
    const UserRecord caller = test::make_record({"CALLER", 20, 1, 9, 0, 0});
    int status = in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{c.limit, c.limit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        if (!d.open(d.report)) return 11;
        for (int i = 0; i < c.lines; ++i) {
            if (d.report_file.failed() != (c.failed_after >= 0 && i > c.failed_after)) return 12;
            d.report_file.write_line(caller);
        }
        if (d.report_file.close()) return 13;
        if (!d.report_file.failed()) return 14;
        if (d.report_file.failure() != d.report + ": " + std::strerror(EFBIG)) return 15;
        if (d.report_file.close()) return 16;  // and it stays failed
        // Only the lines that reached the file whole count.
        if (d.report_file.lines_on_disk() != (c.limit - 569) / 81) return 17;
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(size_on_disk(d.report), static_cast<off_t>(c.limit)) << "what could be written is there";
    std::string expected = report_header(d.config);
    std::string line;
    append_report_line(line, d.config, caller);
    for (int i = 0; i < c.lines; ++i) expected += line;
    EXPECT_EQ(read_file(d.report), expected.substr(0, static_cast<std::size_t>(c.limit)));
}

static_assert(kReportBufferSize == 65536, "the line numbers of the FullDisk cases");

INSTANTIATE_TEST_SUITE_P(
    Limits, FullDisk,
    ::testing::Values(// Nothing but the header goes out during the walk;
                      // the rest does not fit at the close.
                      FullDiskCase{"TheRestFailsAtTheClose", 5000, 60, -1},
                      // The first block goes out whole during the walk, the
                      // rest does not fit at the close.
                      FullDiskCase{"AfterTheFirstBlockTheRestFailsAtTheClose", 70000, 900, -1},
                      // The 803rd line fills the first block (569 + 803 x 81
                      // reaches 65,536; written whole), the 1612th the
                      // second, which the file cannot take.
                      FullDiskCase{"SecondBlockFailsDuringTheWalk", 100000, 1700, 1611}),
    [](const ::testing::TestParamInfo<FullDiskCase>& p) { return p.param.what; });
#endif

}  // namespace
}  // namespace tally
