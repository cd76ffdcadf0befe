// The run writes the board's own files and nothing else: DOS drives are
// looked up below their roots only, the report keeps its links, and every
// refusal says why. The real executable on boards laid out as a DOS
// emulator keeps them.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include "support/fixtures.h"

namespace tally::test {
namespace {

const RuleLines kFilesRule = {"20", "10", "F", "3", "0"};
const std::vector<Caller> kCallers = {{"SYSOP", 110, 0, 0, 0, 0}, {"BAD CALLER", 20, 1, 9, 0, 0}};

std::uint8_t level_of(const std::string& users, std::size_t record) {
    return static_cast<std::uint8_t>(users.at(record * 400 + 107));
}

// A board under a DOS emulator whose drive C: is <tmp>/dos/c: the ratio
// configuration and PCBOARD.DAT in C:\PCB, the users file in C:\PCB\MAIN.
struct DosBoard {
    TempDir dir;
    std::string c = dir.file("dos/c");
    std::string users_line = "C:\\PCB\\MAIN\\USERS";
    std::string report_path = "C:\\PCB\\TALLY.RPT";

    DosBoard() { make_folder(c + "/PCB/MAIN"); }

    void write(const std::vector<Caller>& callers = kCallers) const {
        write_file(c + "/PCB/TALLY.CFG", ratio_config_text("C:\\PCB\\PCBOARD.DAT", "Y", report_path, {}, {kFilesRule}));
        write_file(c + "/PCB/PCBOARD.DAT", board_config_text(users_line));
        write_file(c + "/PCB/MAIN/USERS", users_file_bytes(callers));
    }

    RunResult run(const std::vector<std::string>& args) const { return run_tallyman(args, dir.path()); }
};

// The sysop's own users file is missing, and an installed copy of a board
// lies a few folders further up, as a copy made for trying the program
// does: the copy is never taken for it.
TEST(DriveRoots, AStrayBoardAboveTheSysopsBoardIsLeftAsItIs) {
    DosBoard board;
    board.write();
    std::remove((board.c + "/PCB/MAIN/USERS").c_str());
    make_folder(board.dir.file("PCB/MAIN"));
    const std::string stray = board.dir.file("PCB/MAIN/USERS");
    write_file(stray, users_file_bytes(kCallers));
    write_file(board.dir.file("PCB/TALLY.RPT"), "the stray board's report");
    RunResult r = board.run({board.c + "/PCB/TALLY.CFG", "/ADJUST"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Cannot Open/Read C:\\PCB\\MAIN\\USERS: USERS not found in " + board.c + "/PCB/MAIN\n");
    EXPECT_EQ(read_file(stray), users_file_bytes(kCallers));
    EXPECT_EQ(read_file(board.dir.file("PCB/TALLY.RPT")), "the stray board's report");
}

// A report path that climbs with ".." or names a system file stays on the
// board's drive.
TEST(DriveRoots, NoPathReachesAboveTheDrivesRoot) {
    for (const std::string report : {"C:\\ETC\\PASSWD", "C:\\PCB\\..\\..\\..\\..\\ETC\\PASSWD", "\\..\\ETC\\PASSWD"}) {
        SCOPED_TRACE(report);
        DosBoard board;
        board.report_path = report;
        board.write();
        make_folder(board.dir.file("dos/ETC"));
        make_folder(board.dir.file("ETC"));
        write_file(board.dir.file("ETC/PASSWD"), "root:x:0:0");
        write_file(board.dir.file("dos/ETC/PASSWD"), "root:x:0:0");
        RunResult r = board.run({board.c + "/PCB/TALLY.CFG", "/ADJUST"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Cannot Open/Read " + report + ": folder ETC not found below " + board.c + "\n");
        EXPECT_EQ(read_file(board.dir.file("ETC/PASSWD")), "root:x:0:0");
        EXPECT_EQ(read_file(board.dir.file("dos/ETC/PASSWD")), "root:x:0:0");
        EXPECT_EQ(level_of(read_file(board.c + "/PCB/MAIN/USERS"), 1), 20) << "nobody is moved";
    }
}

// The users file on drive D:, the board on C:: each drive is given, and a
// stale copy of the users file on C: is never touched.
TEST(DriveRoots, TwoDrivesAreFoundWhereTheyAreGiven) {
    DosBoard board;
    board.users_line = "D:\\PCB\\MAIN\\USERS";
    board.write();
    const std::string stale = board.c + "/PCB/MAIN/USERS";
    const std::string d = board.dir.file("dos/d");
    make_folder(d + "/pcb/main");
    write_file(d + "/pcb/main/users", users_file_bytes(kCallers));

    RunResult unmapped = board.run({board.c + "/PCB/TALLY.CFG", "/ADJUST"});
    EXPECT_EQ(unmapped.status, 1);
    EXPECT_EQ(unmapped.err,
              "Cannot Open/Read D:\\PCB\\MAIN\\USERS: drive D: has no folder here; add --drive D=FOLDER\n");

    RunResult r = board.run({"--drive", "D=" + d, "--drive=c=" + board.c, "dos/c/PCB/TALLY.CFG", "/ADJUST"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(level_of(read_file(d + "/pcb/main/users"), 1), 10);
    EXPECT_EQ(read_file(stale), users_file_bytes(kCallers));
    EXPECT_EQ(read_file(board.c + "/PCB/TALLY.RPT").size(), 569u + 81u);
}

TEST(DriveRoots, TheBoardConfigurationIsLookedUpBelowAGivenDriveOnly) {
    DosBoard board;
    board.write();
    const std::string empty_drive = board.dir.file("elsewhere");
    make_folder(empty_drive);
    RunResult r = board.run({"--drive", "C=" + empty_drive, board.c + "/PCB/TALLY.CFG", "/ADJUST"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot Open/Read C:\\PCB\\PCBOARD.DAT: folder PCB not found below " + empty_drive + "\n");
}

// DOS drops trailing blanks and a trailing dot: the old report is
// replaced, no new file with blanks in its name appears beside it.
TEST(DriveRoots, TrailingBlanksOfAPathAreDropped) {
    DosBoard board;
    board.report_path = "C:\\PCB\\TALLY.RPT   ";
    board.users_line = "C:\\PCB\\MAIN\\USERS.  ";
    board.write();
    write_file(board.c + "/PCB/TALLY.RPT", "a stale report");
    RunResult r = board.run({board.c + "/PCB/TALLY.CFG", "/ADJUST"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(board.c + "/PCB/TALLY.RPT").size(), 569u + 81u);
    EXPECT_FALSE(exists(board.c + "/PCB/TALLY.RPT   "));
    EXPECT_EQ(level_of(read_file(board.c + "/PCB/MAIN/USERS"), 1), 10);
}

// The sysop shows the report as a bulletin through a link: after the run
// the link is still a link and the bulletin holds the new report.
TEST(ReportLinks, ASymbolicAndAHardLinkStayLinks) {
    for (const bool symbolic : {true, false}) {
        SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
        DosBoard board;
        board.write();
        make_folder(board.c + "/PCB/GEN");
        const std::string bulletin = board.c + "/PCB/GEN/BLT3";
        write_file(bulletin, "last night's report");
        const std::string report = board.c + "/PCB/TALLY.RPT";
        ASSERT_EQ(symbolic ? ::symlink(bulletin.c_str(), report.c_str()) : ::link(bulletin.c_str(), report.c_str()), 0);
        RunResult r = board.run({board.c + "/PCB/TALLY.CFG", "/ADJUST"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(bulletin).size(), 569u + 81u);
        struct stat st {};
        ASSERT_EQ(::lstat(report.c_str(), &st), 0);
        if (symbolic) {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        } else {
            EXPECT_EQ(st.st_nlink, 2u);
        }
        // The main window names the file written.
        EXPECT_EQ(read_file(report), read_file(bulletin));
    }
}

// A link may show the report as a bulletin inside the board; one that leads
// out of the board's drive is refused, and the file it names is not touched.
TEST(ReportLinks, ALinkOutOfTheDriveIsRefused) {
    DosBoard board;
    board.write();
    const std::string victim = board.dir.file("outside/passwd");
    make_folder(board.dir.file("outside"));
    write_file(victim, "root:x:0:0");
    const std::string report = board.c + "/PCB/TALLY.RPT";
    ASSERT_EQ(::symlink(victim.c_str(), report.c_str()), 0);
    RunResult r = board.run({board.c + "/PCB/TALLY.CFG", "/ADJUST"});
    EXPECT_EQ(r.status, 1);
    std::string resolved_victim(PATH_MAX, '\0');
    ASSERT_NE(::realpath(victim.c_str(), resolved_victim.data()), nullptr);
    resolved_victim.resize(std::char_traits<char>::length(resolved_victim.c_str()));
    EXPECT_EQ(r.err, "Cannot Open/Read C:\\PCB\\TALLY.RPT: it leads to " + resolved_victim + ", outside drive C:'s folder " +
                         board.c + "\n");
    EXPECT_EQ(read_file(victim), "root:x:0:0");
    EXPECT_EQ(level_of(read_file(board.c + "/PCB/MAIN/USERS"), 1), 20) << "nobody is moved";
}

// The same for the users file, which is written in place: a folder on its
// way that is a link out of the drive does not take the run there.
TEST(DriveRoots, AUsersFileReachedThroughALinkOutOfTheDriveIsRefused) {
    DosBoard board;
    board.write();
    const std::string elsewhere = board.dir.file("elsewhere");
    ASSERT_EQ(::rename((board.c + "/PCB/MAIN").c_str(), elsewhere.c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), (board.c + "/PCB/MAIN").c_str()), 0);
    const std::string before = read_file(elsewhere + "/USERS");
    RunResult r = board.run({board.c + "/PCB/TALLY.CFG", "/ADJUST"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot Open/Read C:\\PCB\\MAIN\\USERS: it leads to "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(", outside drive C:'s folder " + board.c + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(elsewhere + "/USERS"), before);
}

}  // namespace
}  // namespace tally::test
