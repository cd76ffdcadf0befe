// The run works on the sysop's real board or refuses, through the real
// executable: a link into the board beside another board, a DOS path that
// starts at a drive's current folder, and two names that differ only in
// case (the emulator may open either) are never guessed at. A refused run
// leaves every file as it was.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/fixtures.h"

namespace tally::test {
namespace {

const RuleLines kFilesRule = {"20", "10", "F", "3", "0"};
const std::vector<Caller> kCallers = {{"SYSOP", 110, 0, 0, 0, 0}, {"BAD CALLER", 20, 1, 9, 0, 0}};

std::uint8_t level_of(const std::string& users, std::size_t record) {
    return static_cast<std::uint8_t>(users.at(record * 400 + 107));
}

std::string real(const std::string& path) {
    return std::filesystem::canonical(path).string();
}

// A board under a DOS emulator at <tmp>/<drive>: TALLY.CFG and PCBOARD.DAT
// in C:\PCB, the users file in C:\PCB\MAIN, the report C:\PCB\TALLY.RPT.
struct EmulatedBoard {
    std::string c;
    std::string board_config_line = "C:\\PCB\\PCBOARD.DAT";
    std::string users_line = "C:\\PCB\\MAIN\\USERS";
    std::string report_line = "C:\\PCB\\TALLY.RPT";

    explicit EmulatedBoard(std::string drive) : c(std::move(drive)) { make_folder(c + "/PCB/MAIN"); }

    void write(const std::vector<Caller>& callers = kCallers) const {
        write_file(c + "/PCB/TALLY.CFG", ratio_config_text(board_config_line, "Y", report_line, {}, {kFilesRule}));
        write_file(c + "/PCB/PCBOARD.DAT", board_config_text(users_line));
        write_file(c + "/PCB/MAIN/USERS", users_file_bytes(callers));
    }
    std::string users() const { return read_file(c + "/PCB/MAIN/USERS"); }
};

// Every file below folder, its bytes, so that a test sees that a refused
// run changed, made and removed nothing.
std::vector<std::pair<std::string, std::string>> snapshot(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_symlink() || !entry.is_regular_file()) {
            files.emplace_back(entry.path().string(), entry.is_symlink() ? "link" : "folder");
            continue;
        }
        files.emplace_back(entry.path().string(), read_file(entry.path().string()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The board in dosbox/c/PCB, reached through boards/current; a second
// board in boards/PCB. Whether the emulator mounts dosbox/c or boards as
// C: cannot be told, so the run is refused naming both, and --drive
// settles it.
TEST(RealBoard, AFolderLinkBesideAnotherBoardIsRefusedUntilTheDriveIsGiven) {
    TempDir dir;
    EmulatedBoard board(dir.file("dosbox/c"));
    board.write();
    EmulatedBoard second(dir.file("boards"));
    second.write();
    write_file(second.c + "/PCB/TALLY.RPT", "the second board's report");
    std::filesystem::create_symlink("../dosbox/c/PCB", dir.file("boards/current"));
    const auto before = snapshot(dir.path());

    for (const std::string mode : {"/ADJUST", "LOCAL"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> args = {dir.file("boards/current/TALLY.CFG")};
        if (mode != "LOCAL") args.push_back(mode);
        const RunResult r = run_tallyman(args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Cannot Open/Read C:\\PCB\\PCBOARD.DAT: drive C: would be " + dir.file("boards") +
                             " from the ratio configuration's path as written and " + real(dir.path()) +
                             "/dosbox/c from its real folder; add --drive C=FOLDER\n");
        EXPECT_EQ(snapshot(dir.path()), before) << "a refused run changes nothing";
    }

    const RunResult r =
        run_tallyman({"--drive", "C=" + board.c, dir.file("boards/current/TALLY.CFG"), "/ADJUST"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(level_of(board.users(), 1), 10) << "the real board's caller is moved";
    EXPECT_EQ(second.users(), users_file_bytes(kCallers));
    EXPECT_EQ(read_file(second.c + "/PCB/TALLY.RPT"), "the second board's report");
}

// A link to the ratio configuration itself, from a folder with no board
// above it: the real folder is the board's, and its own users file is the
// one adjusted.
TEST(RealBoard, ALinkToTheConfigurationFindsTheBoardItLeadsTo) {
    TempDir dir;
    if (const std::string above = board_above(dir.path()); !above.empty())
        GTEST_SKIP() << "a board in " << above << " lies above the test's folder and would be its drive";
    EmulatedBoard board(dir.file("dosbox/c"));
    board.write();
    make_folder(dir.file("home"));
    std::filesystem::create_symlink("../dosbox/c/PCB/TALLY.CFG", dir.file("home/tally.cfg"));
    const RunResult r = run_tallyman({dir.file("home/tally.cfg"), "/ADJUST"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(level_of(board.users(), 1), 10);
    EXPECT_EQ(read_file(board.c + "/PCB/TALLY.RPT").size(), 569u + 81u);
}

struct LineCase {
    const char* name;
    std::string board_config_line;
    std::string users_line;
    std::string report_line;
    std::string refused;  // the path the refusal names
};

// "C:MAIN\USERS" starts at drive C:'s current folder on DOS. The run cannot
// know that folder and does not take it for the root, where a file of that
// name lies to be guessed: it is refused, in LOCAL too, on any of the
// lines that name a DOS path.
TEST(RealBoard, ADriveRelativePathIsRefusedOnEveryLine) {
    const std::vector<LineCase> cases = {
        {"line 29", "C:\\PCB\\PCBOARD.DAT", "C:MAIN\\USERS", "C:\\PCB\\TALLY.RPT", "C:MAIN\\USERS"},
        {"line 1", "C:PCB\\PCBOARD.DAT", "C:\\PCB\\MAIN\\USERS", "C:\\PCB\\TALLY.RPT", "C:PCB\\PCBOARD.DAT"},
        {"line 3", "C:\\PCB\\PCBOARD.DAT", "C:\\PCB\\MAIN\\USERS", "C:TALLY.RPT", "C:TALLY.RPT"},
    };
    for (const LineCase& c : cases) {
        for (const bool adjust : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (adjust ? ", /ADJUST" : ", LOCAL"));
            TempDir dir;
            EmulatedBoard board(dir.file("dos/c"));
            board.board_config_line = c.board_config_line;
            board.users_line = c.users_line;
            board.report_line = c.report_line;
            board.write();
            // What a guess from the root would reach.
            make_folder(board.c + "/MAIN");
            write_file(board.c + "/MAIN/USERS", users_file_bytes(kCallers));
            write_file(board.c + "/PCB/PCBOARD.DAT", board_config_text(board.users_line));
            write_file(board.c + "/TALLY.RPT", "an old report at the root");
            const auto before = snapshot(dir.path());
            std::vector<std::string> args = {board.c + "/PCB/TALLY.CFG"};
            if (adjust) args.push_back("/ADJUST");
            const RunResult r = run_tallyman(args, dir.path());
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "Cannot Open/Read " + c.refused +
                                 ": no \\ after C: means drive C:'s current folder, which Tally cannot know: write "
                                 "C:\\ and the path from the drive's root\n");
            EXPECT_EQ(snapshot(dir.path()), before) << "a refused run changes nothing";
        }
    }
}

struct TwinCase {
    const char* name;
    std::string first;   // below the drive, the one the lookup takes
    std::string second;  // below the drive, the same name in other letter case
    std::string refused;  // the stored path the refusal names
};

// Two files whose names differ only in case both fit a DOS path, and the
// emulator may be using either: /ADJUST refuses naming both, and leaves
// them and every other file as they were; LOCAL reads the exact-case one
// and says so after the run.
TEST(RealBoard, NamesThatDifferOnlyInCaseAreRefusedInAdjustAndNotedInLocal) {
    const std::vector<TwinCase> cases = {
        {"the users file", "PCB/MAIN/USERS", "PCB/MAIN/users", "C:\\PCB\\MAIN\\USERS"},
        {"the users file's folder", "PCB/MAIN/USERS", "PCB/main/USERS", "C:\\PCB\\MAIN\\USERS"},
        {"the report", "PCB/TALLY.RPT", "PCB/tally.rpt", "C:\\PCB\\TALLY.RPT"},
        {"the board configuration", "PCB/PCBOARD.DAT", "PCB/pcboard.dat", "C:\\PCB\\PCBOARD.DAT"},
    };
    for (const TwinCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        EmulatedBoard board(dir.file("dos/c"));
        board.write();
        make_folder(std::filesystem::path(board.c + "/" + c.second).parent_path().string());
        if (!exists(board.c + "/" + c.first)) write_file(board.c + "/" + c.first, "last night's report");
        write_file(board.c + "/" + c.second, read_file(board.c + "/" + c.first));
        const std::string second_bytes = read_file(board.c + "/" + c.second);
        const std::string names = board.c + "/" + c.first + " and " + board.c + "/" + c.second;
        const auto before = snapshot(dir.path());

        const RunResult adjust = run_tallyman({board.c + "/PCB/TALLY.CFG", "/ADJUST"}, dir.path());
        EXPECT_EQ(adjust.status, 1);
        EXPECT_EQ(adjust.out, "");
        EXPECT_EQ(adjust.err, "Cannot Open/Read " + c.refused + ": " + names +
                                  " differ only in case, and either may be the board's: rename or remove the one it "
                                  "does not use\n");
        EXPECT_EQ(snapshot(dir.path()), before) << "a refused run changes nothing";

        const RunResult local = run_tallyman({board.c + "/PCB/TALLY.CFG"}, dir.path());
        ASSERT_EQ(local.status, 0) << local.err;
        EXPECT_NE(local.out.find("Done: 2 callers, 1 moves down, 0 moves up, 0 left alone"), std::string::npos)
            << local.out;
        EXPECT_EQ(local.err, c.refused + ": " + names + " differ only in case; this run used " + board.c + "/" +
                                 c.first + ", and /ADJUST refuses to choose\n");
        EXPECT_EQ(board.users(), users_file_bytes(kCallers)) << "LOCAL writes no level";
        EXPECT_EQ(read_file(board.c + "/" + c.second), second_bytes) << "the other one is left alone";
    }
}

}  // namespace
}  // namespace tally::test
