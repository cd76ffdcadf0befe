// Path lookup where DOS paths are the system's own (Windows): a DOS path
// is used as it stands, unless its drive has a root; one that does not
// exist as it stands is found below the drive's root, inferred from the
// board configuration or given with --drive. The file system ignores
// letter case and takes both separators. The boards live in temporary
// folders; their DOS paths name a folder no C: drive has at its root.

#include <cstdio>
#include <filesystem>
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
    std::string drive_letter() const { return dir.path().substr(0, 1); }
};

TEST(WindowsPaths, TheDriveOfADosPathMissingAsItStandsIsFoundFromTheConfigurationUpward) {
    ASSERT_TRUE(os::kDosPathsAreNative);
    WindowsBoard b;
    DriveRoots roots;
    const Found board = find_board_config(b.dos("PCBOARD.DAT"), in(b.folder, "TALLY.CFG"), roots);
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
    const Found board = find_board_config(stored, in(b.folder, "TALLY.CFG"), roots);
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

// A stale board at the PC's own path (here <tmp>\STALE, named by its full
// DOS path) and the real one in the emulator's folder <tmp>\DOSC, which
// holds the same DOS path below it: the configuration in the real board's
// folder finds <tmp>\DOSC as the drive's root.
struct TwoBoards {
    TempDir dir;
    std::string drive = dir.path().substr(0, 1);
    std::string rest = dir.path().substr(3);  // below the drive's root
    std::string native = in(dir.path(), "STALE");
    std::string root = in(dir.path(), "DOSC");
    std::string real = in(in(root, rest), "STALE");

    TwoBoards() {
        for (const std::string& board : {native, real}) {
            test::make_folder(in(board, "MAIN"));
            write_file(in(board, "PCBOARD.DAT"), test::board_config_text(dos("MAIN\\USERS")));
            write_file(in(in(board, "MAIN"), "USERS"), std::string(400, board == native ? 's' : 'r'));
            write_file(in(board, "TALLY.RPT"), board == native ? "the stale board's report" : "the real report");
        }
    }
    // The DOS path name, as the board writes it: the PC's own path.
    std::string dos(const std::string& name) const { return in(native, name); }
    std::string config() const { return in(real, "TALLY.CFG"); }
    std::string reason(const std::string& below) const {
        return "the PC's own file of that name and " + below + ", below " + root + " (drive " + drive +
               ": as found from the ratio configuration's folder), are two files; --drive " + drive +
               "=FOLDER settles which is the board's";
    }
};

TEST(WindowsPaths, TheBoardAtThePCsOwnPathAndAnotherBelowTheFoundRootAreNotGuessed) {
    ASSERT_TRUE(os::kDosPathsAreNative);
    TwoBoards b;
    DriveRoots roots;
    const Found board = find_board_config(b.dos("PCBOARD.DAT"), b.config(), roots);
    EXPECT_FALSE(board.found) << board.path;
    EXPECT_EQ(board.why, b.reason(in(b.real, "PCBOARD.DAT")));

    // --drive settles it, either way.
    for (const std::string& given : {b.root, b.drive + ":\\"}) {
        SCOPED_TRACE(given);
        DriveRoots mapped;
        std::string why;
        ASSERT_TRUE(add_drive_root(mapped, b.drive + "=" + given, why)) << why;
        const Found settled = find_board_config(b.dos("PCBOARD.DAT"), b.config(), mapped);
        ASSERT_TRUE(settled.found) << settled.why;
        const std::string board_folder = given == b.root ? b.real : b.native;
        EXPECT_EQ(os::inspect_path(settled.path).id, os::inspect_path(in(board_folder, "PCBOARD.DAT")).id);
        const Found users = find_existing_file(b.dos("MAIN\\USERS"), mapped);
        ASSERT_TRUE(users.found) << users.why;
        EXPECT_EQ(os::inspect_path(users.path).id, os::inspect_path(in(in(board_folder, "MAIN"), "USERS")).id);
    }
}

// The PC's own path has no board configuration, only a stale users file or
// report: the board configuration is found below the root, and a file
// that is there as another file at the PC's own path is not guessed at.
TEST(WindowsPaths, AFileAtThePCsOwnPathAndAnotherBelowTheFoundRootIsNotGuessed) {
    TwoBoards b;
    ASSERT_EQ(std::remove(b.dos("PCBOARD.DAT").c_str()), 0);
    DriveRoots roots;
    const Found board = find_board_config(b.dos("PCBOARD.DAT"), b.config(), roots);
    ASSERT_TRUE(board.found) << board.why;
    EXPECT_EQ(board.path, in(b.real, "PCBOARD.DAT"));
    EXPECT_EQ(roots.folders[static_cast<std::size_t>(b.drive[0] - 'A')], b.root);
    EXPECT_EQ(roots.found_drive, b.drive[0]);

    const Found users = find_existing_file(b.dos("MAIN\\USERS"), roots);
    EXPECT_FALSE(users.found) << users.path;
    EXPECT_EQ(users.why, b.reason(in(in(b.real, "MAIN"), "USERS")));
    const Found report = find_report_file(b.dos("TALLY.RPT"), roots);
    EXPECT_FALSE(report.found) << report.path;
    EXPECT_EQ(report.why, b.reason(in(b.real, "TALLY.RPT")));

    // A new report below the root, where the PC's own path has an old one:
    // nothing there is written, so there is nothing to choose.
    ASSERT_EQ(std::remove(in(b.real, "TALLY.RPT").c_str()), 0);
    const Found fresh = find_report_file(b.dos("TALLY.RPT"), roots);
    ASSERT_TRUE(fresh.found) << fresh.why;
    EXPECT_EQ(fresh.path, in(b.real, "TALLY.RPT"));
    // Nor is there where the PC's own path has none.
    ASSERT_EQ(std::remove(in(in(b.native, "MAIN"), "USERS").c_str()), 0);
    const Found only = find_existing_file(b.dos("MAIN\\USERS"), roots);
    ASSERT_TRUE(only.found) << only.why;
    EXPECT_EQ(only.path, in(in(b.real, "MAIN"), "USERS"));
}

// "C:MAIN\USERS" is relative to the drive's current folder on Windows too:
// refused, though a file of that name lies at the process's current folder.
TEST(WindowsPaths, ADriveRelativePathIsRefused) {
    WindowsBoard b;
    const std::string stored = b.drive_letter() + ":MAIN\\USERS";
    const std::string why = "no \\ after " + b.drive_letter() + ": means drive " + b.drive_letter() +
                            ":'s current folder, which Tally cannot know: write " + b.drive_letter() +
                            ":\\ and the path from the drive's root";
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(b.folder);
    ASSERT_EQ(os::inspect_path(stored).kind, os::PathKind::REGULAR) << "the system finds it from there";
    DriveRoots roots;
    for (const Found& result : {find_existing_file(stored, roots), find_report_file(stored, roots),
                                find_board_config(stored, in(b.folder, "TALLY.CFG"), roots)}) {
        EXPECT_FALSE(result.found) << result.path;
        EXPECT_EQ(result.why, why);
    }
    std::filesystem::current_path(saved);
}

}  // namespace
}  // namespace tally
