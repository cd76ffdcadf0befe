// Path lookup where DOS paths are the system's own (Windows): a DOS path
// is used as it stands, unless its drive has a root; one that does not
// exist as it stands is found below the drive's root, inferred from the
// board configuration or given with --drive. The file system ignores
// letter case and takes both separators. The boards live in temporary
// folders; their DOS paths name a folder no C: drive has at its root.

#include <string>

#include <gtest/gtest.h>

#include "config/path_lookup.h"
#include "os/file.h"
#include "support/fixtures.h"

namespace tally {
namespace {

using test::TempDir;
using test::write_file;

std::string in(const std::string& folder, const std::string& name) {
    return folder + '\\' + name;
}

// The temporary folder's own name, as the board's folder: a DOS path
// C:\<it>\... exists nowhere as it stands.
std::string leaf(const TempDir& dir) {
    const std::string& path = dir.path();
    return path.substr(path.find_last_of("\\/") + 1);
}

// dir\BOARD\{PCBOARD.DAT, MAIN\USERS}
struct WindowsBoard {
    TempDir dir;
    std::string board = "B" + leaf(dir);
    std::string folder = in(dir.path(), board);

    WindowsBoard() {
        test::make_folder(in(folder, "MAIN"));
        write_file(in(folder, "PCBOARD.DAT"), test::board_config_text("C:\\" + board + "\\MAIN\\USERS"));
        write_file(in(in(folder, "MAIN"), "USERS"), std::string(400, 'u'));
    }
    std::string dos(const std::string& rest) const { return "C:\\" + board + "\\" + rest; }
};

TEST(WindowsPaths, TheDriveOfADosPathMissingAsItStandsIsFoundFromTheConfigurationUpward) {
    ASSERT_TRUE(os::kDosPathsAreNative);
    WindowsBoard b;
    DriveRoots roots;
    const Found board = find_board_config(b.dos("PCBOARD.DAT"), b.folder, roots);
    ASSERT_TRUE(board.found) << board.why;
    EXPECT_EQ(board.path, in(b.folder, "PCBOARD.DAT"));
    EXPECT_EQ(roots.folders['C' - 'A'], b.dir.path());
    EXPECT_EQ(roots.board_drive, 'C');
    const Found users = find_existing_file(b.dos("MAIN\\USERS"), roots);
    ASSERT_TRUE(users.found) << users.why;
    EXPECT_EQ(users.path, in(in(b.folder, "MAIN"), "USERS"));
    EXPECT_EQ(users.root, b.dir.path());
    std::string why;
    EXPECT_TRUE(stays_below_root(users, why)) << why;
    // Letter case and '/' as the board may write them: the file system
    // matches them itself.
    const Found lower = find_existing_file("c:/" + b.board + "/main/users", roots);
    ASSERT_TRUE(lower.found) << lower.why;
    EXPECT_EQ(os::inspect_path(lower.path).id, os::inspect_path(users.path).id);
    // A path without a drive that starts with '\' is on the board's drive.
    const Found rooted = find_existing_file("\\" + b.board + "\\MAIN\\USERS", roots);
    ASSERT_TRUE(rooted.found) << rooted.why;
    EXPECT_EQ(rooted.path, users.path);
    const Found report = find_report_file(b.dos("TALLY.RPT"), roots);
    ASSERT_TRUE(report.found) << report.why;
    EXPECT_EQ(report.path, in(b.folder, "TALLY.RPT"));
}

TEST(WindowsPaths, ADosPathThatExistsAsItStandsIsUsedSo) {
    WindowsBoard b;
    DriveRoots roots;
    const std::string stored = in(b.folder, "PCBOARD.DAT");  // the system's own path, C:\... under Wine too
    ASSERT_GT(os::path_root_length(stored), 0u);
    const Found board = find_board_config(stored, b.folder, roots);
    ASSERT_TRUE(board.found) << board.why;
    EXPECT_EQ(board.path, stored);
    EXPECT_TRUE(board.root.empty()) << "no root: the system's own drive";
    for (const std::string& folder : roots.folders) EXPECT_TRUE(folder.empty()) << folder;
    const Found users = find_existing_file(in(in(b.folder, "MAIN"), "USERS"), roots);
    ASSERT_TRUE(users.found) << users.why;
    EXPECT_TRUE(users.root.empty());
    // A new report in a folder that is there as it stands.
    const Found report = find_report_file(in(b.folder, "NEW.RPT"), roots);
    ASSERT_TRUE(report.found) << report.why;
    EXPECT_EQ(report.path, in(b.folder, "NEW.RPT"));
    // One whose folder is not there is not found.
    EXPECT_FALSE(find_report_file(in(in(b.folder, "NONE"), "NEW.RPT"), roots).found);
}

// A drive given with --drive is the board's: its paths are looked up below
// the given folder even where the system's own drive has them too.
TEST(WindowsPaths, ADriveGivenOnTheCommandLineWinsOverTheSystemsOwn) {
    WindowsBoard b;
    const std::string stored = in(in(b.folder, "MAIN"), "USERS");
    ASSERT_GE(stored.size(), 3u);
    const char letter = stored[0];
    // The same path below another folder, standing for that drive.
    TempDir other;
    const std::string below = stored.substr(3);
    const std::string copy = in(other.path(), below);
    test::make_folder(copy.substr(0, copy.find_last_of('\\')));
    write_file(copy, std::string(400, 'c'));
    DriveRoots roots;
    std::string why;
    ASSERT_TRUE(add_drive_root(roots, std::string(1, letter) + "=" + other.path(), why)) << why;
    const Found users = find_existing_file(stored, roots);
    ASSERT_TRUE(users.found) << users.why;
    EXPECT_EQ(os::inspect_path(users.path).id, os::inspect_path(copy).id);
    EXPECT_EQ(users.root, other.path());
}

TEST(WindowsPaths, AFoldersPathKeepsItsRoot) {
    struct Case {
        const char* path;
        const char* folder;
    } cases[] = {
        {"C:\\PCB\\TALLY.CFG", "C:\\PCB"}, {"C:\\TALLY.CFG", "C:\\"},     {"c:/pcb/tally.cfg", "c:/pcb"},
        {"PCB\\TALLY.CFG", "PCB"},         {"TALLY.CFG", "."},            {"\\PCB\\TALLY.CFG", "\\PCB"},
        {"\\TALLY.CFG", "\\"},             {"\\\\srv\\share\\TALLY.CFG", "\\\\srv\\share\\"},
        {"C:\\PCB\\\\TALLY.CFG", "C:\\PCB"},
    };
    for (const Case& c : cases) EXPECT_EQ(folder_of(c.path), c.folder) << c.path;
}

}  // namespace
}  // namespace tally
