/*
 * Checks how stored board paths, written in DOS or host style and in any letter case, are turned
 * into real names on a host whose file system tells case apart. The lookup tests build a small
 * tree in a temporary folder, call the lookup and compare either the path it gives or the reason
 * for failure. A DriveRoots value links the two halves of the work: add_drive_root or
 * find_board_config fills it, and later lookups read it to place paths that have a drive letter or
 * start with a backslash. Relative paths depend on the current folder of the whole process, so
 * tests that change it put it back.
 */
#include "config/path_lookup.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace tally {
namespace {

using test::TempDir;

// Runs a test from another current folder and goes back afterwards.
class CurrentFolder {
public:
    // The old folder is saved in the initialiser, before the body changes it. If the change
    // throws, the object was never built, its destructor does not run, and the process is still in
    // the old folder.
    explicit CurrentFolder(const std::string& path) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    // Uses the overload with an error code, because an exception leaving a destructor would end
    // the program. Tests declare this object after their TempDir, so it is destroyed first and the
    // process has left the temporary folder by the time the TempDir goes.
    ~CurrentFolder() {
        std::error_code ignored;
        std::filesystem::current_path(saved_, ignored);
    }
    // A copy would go back to the saved folder a second time, at a moment set by its own lifetime,
    // so copying is ruled out.
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::filesystem::path saved_;
};

// Entries below root: a name ending in '/' is a folder, any other a file.
void make_tree(const std::string& root, const std::vector<std::string>& entries) {
    // Entries must not be empty, since back() is undefined on an empty string.
    for (const std::string& entry : entries) {
        const std::string path = root + "/" + entry;
        if (entry.back() == '/') {
            test::make_folder(path);
        } else {
            // The parent is made first, so "Pcb/Main/Users" needs no entries of its own for Pcb
            // and Main. Entries that share a parent ask for the same folder again, so make_folder
            // has to accept one that is already there.
            test::make_folder(std::filesystem::path(path).parent_path().string());
            test::write_file(path, entry);
        }
    }
}

// Works on its own copy and leaves the caller's string alone. "/tmp/x" becomes "\tmp\x", which
// only the lookup reads as a path: to the host it would be one name with backslashes in it.
std::string backslashed(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// No letter has a folder and there is no board drive. Lookups given this value refuse "C:\..." and
// take a path that starts with a backslash as the host's own.
const DriveRoots kNoDrives;

// The letter must be upper case, as it is turned into an index by subtracting 'A': 'C' gives 2,
// the slot other tests read as folders[2], while 'c' would give 34. The board drive is the one
// meant by a path that starts with a backslash but has no letter; '\0' stands for none.
DriveRoots drive(char letter, const std::string& folder, char board_drive = 'C') {
    DriveRoots roots;
    roots.folders[static_cast<std::size_t>(letter - 'A')] = folder;
    roots.board_drive = board_drive;
    return roots;
}

// The path found, or nullopt.
std::optional<std::string> found(const Found& result) {
    // A failure becomes nullopt and not an empty string, so it cannot pass for a path. The reason
    // is dropped here; tests that check it keep the Found itself.
    if (!result.found) return std::nullopt;
    return result.path;
}

// A name that no folder above a temporary folder holds.
const std::string kNoSuchName = "TALLY-NO-SUCH-ENTRY-5E1F";

struct FolderCase {
    std::string path;
    std::string folder;
};

// None of these paths is created, as only the text counts. A trailing slash belongs to the last
// name, so "a/b/" names b and gives "a". A run of slashes before the name goes as a whole, but the
// root is kept: "//x" gives "/", not an empty string. A bare name gives ".", which can still be
// opened as a folder.
TEST(FolderOf, GivesTheFolderThatHoldsAPath) {
    const std::vector<FolderCase> cases = {
        {"/tmp/board/PCBOARD.DAT", "/tmp/board"},
        {"board/PCBOARD.DAT", "board"},
        {"PCBOARD.DAT", "."},
        {"./PCBOARD.DAT", "."},
        {"/PCBOARD.DAT", "/"},
        {"/", "/"},
        {"", "."},
        {"a//PCBOARD.DAT", "a"},
        {"a/b/", "a"},
        {"//x", "/"},
        {"C:\\PCB\\PCBOARD.DAT", "."},  // a found path: `\` is part of a name here
    };
    for (const FolderCase& c : cases) EXPECT_EQ(folder_of(c.path), c.folder) << c.path;
}

// ---------------------------------------------------------------- existing files

TEST(FindExistingFile, UsesAPathThatExistsUnchanged) {
    TempDir dir;
    make_tree(dir.path(), {"Board/pcboard.dat", "Board/Sub/"});
    // The result must be the stored text itself: "Board//pcboard.dat" keeps both slashes and
    // "Board/Sub/" its last one. Tidying the path before trying it as it stands would break this.
    // Sub is a real folder because the host needs it to resolve "Sub/..".
    for (const std::string& stored : {dir.file("Board/pcboard.dat"), dir.file("Board/./pcboard.dat"),
                                      dir.file("Board/Sub/../pcboard.dat"), dir.file("Board//pcboard.dat"),
                                      dir.file("Board/Sub"), dir.file("Board/Sub/")}) {
        EXPECT_EQ(found(find_existing_file(stored, kNoDrives)), stored);
    }
}

// Tests use these fields in more than one way. Relative cases compare expected without the
// temporary folder in front, and the tests of failures put the full reason text in it.
struct LookupCase {
    std::string stored;    // below the temporary folder
    std::string expected;  // below the temporary folder
};

// None of these spellings exists as written, so the path is put together again from the names on
// disk. Runs of separators shrink to one and a final separator is dropped, but "." and ".." stay:
// "/PCB/GEN/../MAIN/USERS" gives "/Pcb/Gen/../Main/Users".
TEST(FindExistingFile, MatchesEachComponentWithoutRegardToCase) {
    TempDir dir;
    make_tree(dir.path(), {"Pcb/Main/Users", "Pcb/Main/pcboard.dat", "Pcb/Gen/"});
    const std::vector<LookupCase> cases = {
        {"/PCB/MAIN/USERS", "/Pcb/Main/Users"},
        {"/pcb/main/users", "/Pcb/Main/Users"},
        {"/PCB/MAIN/PCBOARD.DAT", "/Pcb/Main/pcboard.dat"},
        {"\\PCB\\MAIN\\USERS", "/Pcb/Main/Users"},
        {"/pcb\\MAIN/users", "/Pcb/Main/Users"},
        {"//PCB///MAIN//USERS", "/Pcb/Main/Users"},
        {"/PCB/MAIN/", "/Pcb/Main"},  // a folder names something too
        {"/PCB/GEN/../MAIN/USERS", "/Pcb/Gen/../Main/Users"},
        {"/PCB/./MAIN/USERS", "/Pcb/./Main/Users"},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(found(find_existing_file(dir.path() + c.stored, kNoDrives)), dir.path() + c.expected);
    }
    // Every component, from the root down, may be written in any case and
    // with either separator.
    EXPECT_EQ(found(find_existing_file(backslashed(dir.path()) + "\\PCB\\MAIN\\USERS", kNoDrives)),
              dir.path() + "/Pcb/Main/Users");
}

// Whether stored and expected start with a separator depends on the test: the one for existing
// files adds "/" itself, the one for reports joins them to the temporary folder as they are.
struct TreeCase {
    const char* name;
    std::vector<std::string> entries;
    std::string stored;
    std::string expected;
};

// Several names may differ only in case: the exact one wins, then the first
// in byte order (upper-case letters sort first), and a wrong turn is given
// up for the next candidate.
// Every letter, each way round: a board's folder and file named with the
// letter in one case are found when the configuration spells it in the
// other. One tree per direction, so that no name is found exactly.
TEST(FindExistingFile, EveryLetterMatchesItsOtherCase) {
    // In the first round the disk holds DA/FA to DZ/FZ and the lookups ask for Da/Fa to Dz/Fz; the
    // second round swaps the two.
    for (const bool stored_upper : {false, true}) {
        TempDir dir;
        std::vector<std::string> entries;
        // Stepping through the letters and the offset below rely on 'a' to 'z' and 'A' to 'Z'
        // being unbroken runs, as in ASCII.
        for (char lower = 'a'; lower <= 'z'; ++lower) {
            const char upper = static_cast<char>(lower - 'a' + 'A');
            const char real = stored_upper ? lower : upper;
            entries.push_back(std::string("D") + real + "/F" + real);
        }
        // All 26 folders exist before the first lookup, so each match is picked from among the
        // other letters and not from a folder with a single entry.
        make_tree(dir.path(), entries);
        for (char lower = 'a'; lower <= 'z'; ++lower) {
            const char upper = static_cast<char>(lower - 'a' + 'A');
            const char real = stored_upper ? lower : upper;
            const char stored = stored_upper ? upper : lower;
            SCOPED_TRACE(std::string("stored ") + stored + ", on disk " + real);
            const std::string on_disk = dir.path() + "/D" + real + "/F" + real;
            EXPECT_EQ(found(find_existing_file(dir.path() + "/D" + stored + "/F" + stored, kNoDrives)), on_disk);
            // A new report in that folder, and the old one of that name.
            EXPECT_EQ(found(find_report_file(dir.path() + "\\D" + stored + "\\NEW", kNoDrives)),
                      dir.path() + "/D" + real + "/NEW");
            EXPECT_EQ(found(find_report_file(dir.path() + "/D" + stored + "/F" + stored, kNoDrives)), on_disk);
        }
    }
}

// The variants are not listed in sorted order, and the order in which the host lists a folder must
// not matter either. Of pcb, Pcb and pCB the choice is Pcb: 'P' sorts before 'p', and pCB would
// come next because 'C' sorts before 'c'. An exact match only goes first, it does not settle the
// search: with PCB/Other and pcb/users, PCB is tried, has no USERS, and the lookup goes on to pcb.
TEST(FindExistingFile, ChoosesAmongCaseVariantsDeterministically) {
    const std::vector<TreeCase> cases = {
        {"exact folder wins", {"PCB/USERS", "Pcb/USERS", "pcb/USERS"}, "PCB\\USERS", "PCB/USERS"},
        {"first variant in byte order", {"pcb/USERS", "Pcb/USERS", "pCB/USERS"}, "PCB\\USERS", "Pcb/USERS"},
        {"exact file wins", {"dir/users", "dir/USERS", "dir/Users"}, "DIR\\USERS", "dir/USERS"},
        {"first file variant", {"dir/users", "dir/Users", "dir/uSERS"}, "DIR\\USERS", "dir/Users"},
        {"folder lacking the rest is passed over", {"Pcb/", "pcb/USERS"}, "PCB\\USERS", "pcb/USERS"},
        {"exact folder lacking the rest is passed over", {"PCB/Other", "pcb/users"}, "PCB\\USERS", "pcb/users"},
        {"a file where a folder is needed is passed over", {"Pcb", "pcb/USERS"}, "PCB\\USERS", "pcb/USERS"},
        {"names of other length never match", {"PCBX/USERS", "pc/USERS", "pcb/USERS"}, "PCB\\USERS", "pcb/USERS"},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a folder of its own, as variants left by an earlier case would become
        // candidates in the next.
        TempDir dir;
        make_tree(dir.path(), c.entries);
        EXPECT_EQ(found(find_existing_file(dir.path() + "/" + c.stored, kNoDrives)), dir.path() + "/" + c.expected);
    }
}

TEST(FindExistingFile, RelativePathIsTakenFromTheCurrentFolder) {
    TempDir dir;
    make_tree(dir.path(), {"Pcb/Main/Users", "users.dat"});
    CurrentFolder here(dir.path());
    // The answer stays relative and keeps a leading "./". The ".." steps are kept as well, unlike
    // in drive paths, where they are worked out before the result is built.
    const std::vector<LookupCase> cases = {
        {"PCB\\MAIN\\USERS", "Pcb/Main/Users"},
        {"pcb/main/USERS", "Pcb/Main/Users"},
        {".\\PCB\\MAIN\\USERS", "./Pcb/Main/Users"},
        {"USERS.DAT", "users.dat"},
        {"users.dat", "users.dat"},
        {"PCB\\MAIN\\..\\..\\USERS.DAT", "Pcb/Main/../../users.dat"},
    };
    for (const LookupCase& c : cases) EXPECT_EQ(found(find_existing_file(c.stored, kNoDrives)), c.expected) << c.stored;
    // Relative paths never wander off to a drive's root.
    EXPECT_EQ(found(find_existing_file("MAIN\\USERS", drive('C', dir.file("Pcb")))), std::nullopt);
}

TEST(FindExistingFile, NothingFound) {
    TempDir dir;
    make_tree(dir.path(), {"Pcb/Main/Users"});
    // With the tree as current folder, the relative cases get as far as the real Pcb, and a lookup
    // that ignored the "C:" of the last case would find Pcb/Main/Users.
    CurrentFolder here(dir.path());
    const std::vector<std::string> stored = {
        "",
        dir.path() + "/" + kNoSuchName,
        dir.path() + "/PCB/" + kNoSuchName,
        dir.path() + "/PCB/MAIN/USERS/" + kNoSuchName,  // through a file
        dir.path() + "/PCB/MAIN/USERSX",
        kNoSuchName,
        "PCB\\" + kNoSuchName,
        "C:\\PCB\\MAIN\\USERS",  // no drive is known
    };
    for (const std::string& path : stored) EXPECT_FALSE(find_existing_file(path, kNoDrives).found) << path;
}

// A board under a DOS emulator: drive C: is the folder <tmp>/dos.
TEST(DrivePaths, AreLookedUpBelowTheDrivesRootOnly) {
    TempDir dir;
    // etc/passwd and pcb/main/users.dat lie beside dos, outside the drive. The first has a twin
    // inside it, so climbing out by ".." would show up as a different path.
    make_tree(dir.path(), {"dos/pcb/main/users", "dos/pcb/gen/tally.cfg", "dos/users", "dos/etc/passwd",
                           "etc/passwd", "pcb/main/users.dat"});
    const DriveRoots roots = drive('C', dir.file("dos"));
    // Here "." and ".." are resolved on the text: in "C:\PCB\GEN\..\MAIN\.\USERS" the ".." takes
    // GEN away again and the names pcb, main and users remain. "C:USERS" has no separator after
    // the colon and is taken from the drive's root, not from a current folder of that drive.
    const std::vector<LookupCase> cases = {
        {"C:\\PCB\\MAIN\\USERS", "/dos/pcb/main/users"},
        {"c:/pcb/main/users", "/dos/pcb/main/users"},
        {"c:\\Pcb/Main\\Users", "/dos/pcb/main/users"},
        {"C:USERS", "/dos/users"},
        {"C:\\PCB\\GEN\\TALLY.CFG", "/dos/pcb/gen/tally.cfg"},
        {"C:\\PCB\\GEN\\..\\MAIN\\.\\USERS", "/dos/pcb/main/users"},
        // ".." stops at the root, as it does on DOS.
        {"C:\\..\\..\\ETC\\PASSWD", "/dos/etc/passwd"},
        {"C:\\PCB\\..\\..\\..\\..\\..\\..\\..\\..\\ETC\\PASSWD", "/dos/etc/passwd"},
        // A path that starts with '\' is on the board configuration's drive.
        {"\\PCB\\MAIN\\USERS", "/dos/pcb/main/users"},
        // DOS drops trailing blanks and a trailing dot of the last name.
        {"C:\\PCB\\MAIN\\USERS   ", "/dos/pcb/main/users"},
        {"C:\\PCB\\MAIN\\USERS.", "/dos/pcb/main/users"},
        {"C:\\PCB\\MAIN\\USERS. ", "/dos/pcb/main/users"},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(found(find_existing_file(c.stored, roots)), dir.path() + c.expected);
    }
    // Nothing above the root is ever reached, whatever exists up there.
    const Found outside = find_existing_file("C:\\PCB\\MAIN\\USERS.DAT", roots);
    // users.dat exists only beside the drive's folder and main holds just users, so this must
    // fail. The reason gives the missing name as stored and the folder as spelled on disk.
    EXPECT_FALSE(outside.found);
    EXPECT_EQ(outside.why, "USERS.DAT not found in " + dir.path() + "/dos/pcb/main");
}

TEST(DrivePaths, ADriveWithoutAFolderIsNotGuessed) {
    TempDir dir;
    make_tree(dir.path(), {"dos/pcb/main/users"});
    // The same path does exist below C:, so trying another drive's folder for D: would find it.
    const DriveRoots roots = drive('C', dir.file("dos"));
    for (const std::string stored : {"D:\\PCB\\MAIN\\USERS", "d:users", "Z:\\"}) {
        SCOPED_TRACE(stored);
        const Found result = find_existing_file(stored, roots);
        EXPECT_FALSE(result.found);
        // Clearing bit 0x20 makes an ASCII letter upper case: 'd' (0x64) becomes 'D' (0x44), and
        // 'Z' (0x5A) stays as it is. This holds for letters only, which each stored path here
        // starts with.
        const std::string letter(1, static_cast<char>(stored[0] & ~0x20));
        EXPECT_EQ(result.why, "drive " + letter + ": has no folder here; add --drive " + letter + "=FOLDER");
    }
    // Without any drive known, a path that starts with '\' is the host's.
    EXPECT_EQ(found(find_existing_file(backslashed(dir.file("DOS/PCB/MAIN/USERS")), kNoDrives)),
              dir.file("dos/pcb/main/users"));
}

TEST(DrivePaths, TheReasonNamesWhatIsMissingAndWhere) {
    TempDir dir;
    make_tree(dir.path(), {"dos/pcb/main/users", "dos/pcb/file"});
    const DriveRoots roots = drive('C', dir.file("dos"));
    // The wording depends on where the search stopped: a missing last name is "not found in" its
    // folder, a missing one before it is a "folder" not found "below" the part that did match. A
    // file in the place of a folder, as with PCB\FILE\USERS, reads like a missing folder.
    const std::vector<LookupCase> cases = {
        {"C:\\PCB\\GEN\\USERS", "folder GEN not found below " + dir.path() + "/dos/pcb"},
        {"C:\\PCB\\MAIN\\NOSUCH", "NOSUCH not found in " + dir.path() + "/dos/pcb/main"},
        {"C:\\NOSUCH\\MAIN\\USERS", "folder NOSUCH not found below " + dir.path() + "/dos"},
        {"C:\\PCB\\FILE\\USERS", "folder FILE not found below " + dir.path() + "/dos/pcb"},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.stored);
        const Found result = find_existing_file(c.stored, roots);
        EXPECT_FALSE(result.found);
        EXPECT_EQ(result.why, c.expected);
    }
}

TEST(BoardConfig, ItsDriveRootIsFoundFromTheRatioConfigurationUpward) {
    TempDir dir;
    make_tree(dir.path(), {"home/dos/pcb/pcboard.dat", "home/dos/pcb/tally.cfg", "home/dos/pcb/main/users"});
    // The search looks for PCB\PCBOARD.DAT below the starting folder and then below each one above
    // it. From home/dos/pcb/main it climbs two steps to home/dos, from home/dos/pcb one, and from
    // home/dos none; all three must settle on the same root.
    for (const std::string config_folder : {"home/dos/pcb", "home/dos/pcb/main", "home/dos"}) {
        SCOPED_TRACE(config_folder);
        // Has to be new in each round: a root left from the round before would count as given, and
        // no search upward would take place.
        DriveRoots roots;
        const Found board = find_board_config("C:\\PCB\\PCBOARD.DAT", dir.file(config_folder), roots);
        EXPECT_EQ(found(board), dir.file("home/dos/pcb/pcboard.dat"));
        EXPECT_EQ(roots.folders[2], dir.file("home/dos"));
        EXPECT_EQ(roots.board_drive, 'C');
        // Uses the root that find_board_config has just stored, so the board configuration must be
        // looked up before any other path of the board.
        EXPECT_EQ(found(find_existing_file("C:\\PCB\\MAIN\\USERS", roots)), dir.file("home/dos/pcb/main/users"));
    }
}

// The sysop's own users file is missing, and a copy of a board lies a few
// folders further up: the copy is never taken for it.
TEST(BoardConfig, AStrayBoardAboveTheRootIsNeverReached) {
    TempDir dir;
    // The upper pcb has main/users, but the board found from sysop/dos/c/pcb has no main. Starting
    // the climb afresh for each path would end at the upper copy.
    make_tree(dir.path(), {"pcb/main/users", "pcb/pcboard.dat", "sysop/dos/c/pcb/pcboard.dat",
                           "sysop/dos/c/pcb/tally.cfg"});
    DriveRoots roots;
    const Found board = find_board_config("C:\\PCB\\PCBOARD.DAT", dir.file("sysop/dos/c/pcb"), roots);
    EXPECT_EQ(found(board), dir.file("sysop/dos/c/pcb/pcboard.dat"));
    const Found users = find_existing_file("C:\\PCB\\MAIN\\USERS", roots);
    EXPECT_FALSE(users.found);
    EXPECT_EQ(users.why, "folder MAIN not found below " + dir.file("sysop/dos/c/pcb"));
    // A report may be new, but its folder must exist: MAIN is neither created nor looked for above
    // the root.
    const Found report = find_report_file("C:\\PCB\\MAIN\\TALLY.RPT", roots);
    EXPECT_FALSE(report.found);
}

TEST(BoardConfig, AGivenDriveRootIsTheOnlyPlaceLookedIn) {
    TempDir dir;
    make_tree(dir.path(), {"here/pcb/pcboard.dat", "mapped/pcb/"});
    // A folder for C: with no board drive is the state in which a root is known but no board has
    // been looked up.
    DriveRoots roots = drive('C', dir.file("mapped"), '\0');
    // Climbing from here/pcb would find here/pcb/pcboard.dat. As C: already has a folder, the
    // search upward is left out, and the failure must not replace that folder either.
    const Found board = find_board_config("C:\\PCB\\PCBOARD.DAT", dir.file("here/pcb"), roots);
    EXPECT_FALSE(board.found);
    EXPECT_EQ(board.why, "PCBOARD.DAT not found in " + dir.file("mapped/pcb"));
    EXPECT_EQ(roots.folders[2], dir.file("mapped"));
}

TEST(BoardConfig, NotFoundAnywhereSaysWhereItLookedAndWhatToDo) {
    TempDir dir;
    make_tree(dir.path(), {"a/b/"});
    DriveRoots roots;
    // The climb goes past the temporary folder up to the host's root, so the name has to be one
    // that exists nowhere on the way.
    const Found board = find_board_config("C:\\PCB\\" + kNoSuchName, dir.file("a/b"), roots);
    EXPECT_FALSE(board.found);
    EXPECT_EQ(board.why, "PCB\\" + kNoSuchName + " not found below " + dir.file("a/b") +
                             " or any folder above it; add --drive C=FOLDER");
    // A failed search leaves C: without a folder, so no later lookup works from a root that held
    // no board.
    EXPECT_EQ(roots.folders[2], "");
}

TEST(BoardConfig, AHostPathNeedsNoDrive) {
    TempDir dir;
    make_tree(dir.path(), {"Bbs/PcBoard.Dat"});
    DriveRoots roots;
    // A host path is not searched for upward, so the starting folder may be one that does not
    // exist. No board drive is set, and paths with a leading backslash go on meaning the host's.
    EXPECT_EQ(found(find_board_config(dir.path() + "/BBS/PCBOARD.DAT", "/nowhere", roots)),
              dir.file("Bbs/PcBoard.Dat"));
    EXPECT_EQ(roots.board_drive, '\0');
}

TEST(DriveRoots, TakesALetterAndAnExistingFolder) {
    TempDir dir;
    make_tree(dir.path(), {"c/", "file"});
    DriveRoots roots;
    std::string why;
    // The letter may be given in lower case; "c" fills the same slot as "C".
    EXPECT_TRUE(add_drive_root(roots, "c=" + dir.file("c"), why));
    EXPECT_EQ(roots.folders[2], dir.file("c"));
    EXPECT_TRUE(add_drive_root(roots, "D=" + dir.path(), why));
    // These run against the roots already filled above, which is why C: counts as given twice even
    // with another folder. The other cases use letters that are still free, so that each is
    // refused for its own reason.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"C=" + dir.path(), "drive C: is given twice"},
        {"E=" + dir.file("file"), "--drive E=" + dir.file("file") + ": no such folder"},
        {"F=" + dir.file("nosuch"), "--drive F=" + dir.file("nosuch") + ": no such folder"},
        {"1=" + dir.path(), "--drive takes a drive letter, '=' and a folder, as in --drive C=/home/sysop/dos/c"},
        {"G", "--drive takes a drive letter, '=' and a folder, as in --drive C=/home/sysop/dos/c"},
        {"G=", "--drive takes a drive letter, '=' and a folder, as in --drive C=/home/sysop/dos/c"},
        {"GH=/", "--drive takes a drive letter, '=' and a folder, as in --drive C=/home/sysop/dos/c"},
    };
    for (const auto& [mapping, reason] : bad) {
        SCOPED_TRACE(mapping);
        EXPECT_FALSE(add_drive_root(roots, mapping, why));
        EXPECT_EQ(why, reason);
    }
}
// ---------------------------------------------------------------- the report

TEST(FindReportFile, FolderIsFoundAndNameMatchedWithoutRegardToCase) {
    // Unlike an existing file, the last name may be missing. The folder then takes its spelling
    // from disk and the name stays as stored, so "/REPORTS/TALLY.RPT" gives "/Reports/TALLY.RPT",
    // and a path that is found does not mean a file that exists. Blanks and a final dot are cut
    // from the last name before it is matched or used, on host paths too.
    const std::vector<TreeCase> cases = {
        {"new report in a folder of other case", {"Reports/"}, "/REPORTS/TALLY.RPT", "/Reports/TALLY.RPT"},
        {"backslashes", {"Reports/Old/"}, "\\REPORTS\\OLD\\TALLY.RPT", "/Reports/Old/TALLY.RPT"},
        {"existing report of other case", {"Reports/tally.rpt"}, "/REPORTS/TALLY.RPT", "/Reports/tally.rpt"},
        {"exact name wins", {"Reports/tally.rpt", "Reports/TALLY.RPT"}, "\\REPORTS\\TALLY.RPT",
         "/Reports/TALLY.RPT"},
        {"first variant in byte order", {"Reports/tally.rpt", "Reports/Tally.rpt"}, "/REPORTS/TALLY.RPT",
         "/Reports/Tally.rpt"},
        {"folder as stored, report missing", {"Reports/"}, "/Reports/NEW.RPT", "/Reports/NEW.RPT"},
        {"existing report as stored", {"Reports/tally.rpt"}, "/Reports/tally.rpt", "/Reports/tally.rpt"},
        {"exact folder wins", {"Reports/", "REPORTS/"}, "\\REPORTS\\TALLY.RPT", "/REPORTS/TALLY.RPT"},
        {"a file is no folder", {"Reports", "reports/"}, "/REPORTS/TALLY.RPT", "/reports/TALLY.RPT"},
        {"trailing blanks are no part of a name", {"Reports/tally.rpt"}, "/REPORTS/TALLY.RPT   ",
         "/Reports/tally.rpt"},
        {"nor is a trailing dot", {"Reports/"}, "/REPORTS/TALLY.", "/Reports/TALLY"},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_tree(dir.path(), c.entries);
        EXPECT_EQ(found(find_report_file(dir.path() + c.stored, kNoDrives)), dir.path() + c.expected);
    }
}

TEST(FindReportFile, DriveAndRelativePaths) {
    TempDir dir;
    make_tree(dir.path(), {"dos/pcb/main/pcboard.dat", "dos/pcb/main/tally.rpt", "dos/logs/", "Out/", "old.rpt"});
    const DriveRoots roots = drive('C', dir.file("dos"));
    // A report that exists takes its spelling from disk, as main/tally.rpt does. The logs folder
    // is empty, so there the name is kept as it was typed, in either case.
    const std::vector<LookupCase> drive_cases = {
        {"C:\\PCB\\TALLY.RPT", "/dos/pcb/TALLY.RPT"},
        {"C:\\PCB\\MAIN\\TALLY.RPT", "/dos/pcb/main/tally.rpt"},
        {"C:\\PCB\\MAIN\\TALLY.RPT   ", "/dos/pcb/main/tally.rpt"},
        {"C:NEW.RPT", "/dos/NEW.RPT"},
        {"c:/logs/tally.rpt", "/dos/logs/tally.rpt"},
        {"\\LOGS\\NEW.RPT", "/dos/logs/NEW.RPT"},
        {"C:\\..\\..\\LOGS\\NEW.RPT", "/dos/logs/NEW.RPT"},
    };
    for (const LookupCase& c : drive_cases)
        EXPECT_EQ(found(find_report_file(c.stored, roots)), dir.path() + c.expected) << c.stored;

    // The drive stays known from here on, yet relative paths are resolved in the current folder. A
    // bare name comes back bare, without "./" in front.
    CurrentFolder here(dir.path());
    const std::vector<LookupCase> relative_cases = {
        {"OUT\\TALLY.RPT", "Out/TALLY.RPT"},
        {"TALLY.RPT", "TALLY.RPT"},
        {"TALLY.RPT  ", "TALLY.RPT"},
        {"OLD.RPT", "old.rpt"},
        {".\\OLD.RPT", "./old.rpt"},
    };
    for (const LookupCase& c : relative_cases)
        EXPECT_EQ(found(find_report_file(c.stored, roots)), c.expected) << c.stored;
}

TEST(FindReportFile, NoFolderNoFile) {
    TempDir dir;
    make_tree(dir.path(), {"Reports/tally.rpt"});
    const DriveRoots roots = drive('C', dir.file("Reports"));
    // A final separator is refused even though REPORTS exists, while the lookup of existing files
    // accepts it: a report needs a file name. "C:\" followed by blanks ends the same way, since
    // nothing is left once the blanks are cut. In the third case TALLY.RPT matches a file, which
    // cannot serve as a folder.
    const std::vector<LookupCase> cases = {
        {"", "no path is given"},
        {dir.path() + "/" + kNoSuchName + "/TALLY.RPT", "folder " + kNoSuchName + " not found below " + dir.path()},
        {dir.path() + "/REPORTS/TALLY.RPT/TALLY.RPT", "folder TALLY.RPT not found below " + dir.path() + "/Reports"},
        {dir.path() + "\\REPORTS\\", "it names a folder, not a file"},
        {"C:\\" + kNoSuchName + "\\TALLY.RPT", "folder " + kNoSuchName + " not found below " + dir.path() + "/Reports"},
        {"C:", "it names a folder, not a file"},
        {"C:\\", "it names a folder, not a file"},
        {"C:\\   ", "it names a folder, not a file"},
        {"D:\\TALLY.RPT", "drive D: has no folder here; add --drive D=FOLDER"},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.stored);
        const Found result = find_report_file(c.stored, roots);
        EXPECT_FALSE(result.found);
        EXPECT_EQ(result.why, c.expected);
    }
}
}  // namespace
}  // namespace tally
