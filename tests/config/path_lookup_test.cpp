/*
 * Builds small folder trees in a temporary folder and checks which real path a stored DOS-style or
 * host path leads to when case and separators differ, or word for word why it is refused. A lookup
 * of an existing file needs the whole path to be there, while a report lookup needs just its
 * folder and may return a name not yet on disk. The board configuration lookup runs first where a
 * drive's root is unknown, because it writes that root and the board's drive into the DriveRoots
 * that later lookups read. Relative paths depend on the process-wide current folder, so those
 * tests switch it for their own duration. Later tests cover links, names that differ only in case,
 * and whether a path stays below its drive's root.
 */
#include "config/path_lookup.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/file.h"
#include "support/fixtures.h"

namespace tally {
namespace {

using test::TempDir;

// Runs a test from another current folder and goes back afterwards.
class CurrentFolder {
public:
    // The old folder is saved by the initialiser, before the body changes it. If the change
    // throws, the object was never built and its destructor does not run, so there is nothing to
    // undo.
    explicit CurrentFolder(const std::string& path) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    // Tests declare this object after their TempDir, so it is destroyed first and the process has
    // left the temporary folder before the TempDir goes away. The error_code overload keeps a
    // failed return from throwing out of a destructor.
    ~CurrentFolder() {
        std::error_code ignored;
        std::filesystem::current_path(saved_, ignored);
    }
    // A copy would hold the same saved folder and switch back to it a second time, at whatever
    // moment the copy died.
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::filesystem::path saved_;
};

// Entries below root: a name ending in '/' is a folder, any other a file.
void make_tree(const std::string& root, const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        const std::string path = root + "/" + entry;
        // Reads the last character, so an entry must not be empty.
        if (entry.back() == '/') {
            test::make_folder(path);
        } else {
            // The parents are made here, so "Pcb/Main/Users" needs no entries of its own for Pcb/
            // and Pcb/Main/. A folder entry is needed just for a folder that stays empty.
            test::make_folder(std::filesystem::path(path).parent_path().string());
            test::write_file(path, entry);
        }
    }
}

// Works on its own copy, since the argument is taken by value. "/tmp/x" becomes "\tmp\x", which
// the host would read as one odd file name, so a lookup that finds it must have split it itself.
std::string backslashed(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// With no folder for any letter and no board drive, a path starting with '\' counts as a host
// path, and a path naming a drive is refused.
const DriveRoots kNoDrives;

DriveRoots drive(char letter, const std::string& folder, char board_drive = 'C') {
    DriveRoots roots;
    // The letter must be an upper-case 'A' to 'Z', because it is turned into an index: 'C' - 'A'
    // is 2. That is why the tests below read folders[2] for drive C:.
    roots.folders[static_cast<std::size_t>(letter - 'A')] = folder;
    // This drive also answers for paths that start with '\' and name no drive. A test passes '\0'
    // when the board's drive is still to be found out.
    roots.board_drive = board_drive;
    return roots;
}

// The path found, or nullopt.
std::optional<std::string> found(const Found& result) {
    // Drops the reason of a failed lookup, so a test that cares about it reads why from the Found
    // itself.
    if (!result.found) return std::nullopt;
    return result.path;
}

// A name that no folder above a temporary folder holds.
const std::string kNoSuchName = "TALLY-NO-SUCH-ENTRY-5E1F";

struct FolderCase {
    std::string path;
    std::string folder;
};

TEST(FolderOf, GivesTheFolderThatHoldsAPath) {
    // These paths are worked out as text; the test creates none of them. Repeated slashes count as
    // one, a trailing slash does not make the last name a folder of its own ("a/b/" gives "a"),
    // and the root is its own parent.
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
    // Dots, doubled slashes and a trailing slash must come back exactly as written here, because
    // the path already opens as it stands. The next test shows the other way: once names have to
    // be matched, doubled and trailing slashes are gone from the result.
    for (const std::string& stored : {dir.file("Board/pcboard.dat"), dir.file("Board/./pcboard.dat"),
                                      dir.file("Board/Sub/../pcboard.dat"), dir.file("Board//pcboard.dat"),
                                      dir.file("Board/Sub"), dir.file("Board/Sub/")}) {
        EXPECT_EQ(found(find_existing_file(stored, kNoDrives)), stored);
    }
}

struct LookupCase {
    std::string stored;    // below the temporary folder
    std::string expected;  // below the temporary folder
};

TEST(FindExistingFile, MatchesEachComponentWithoutRegardToCase) {
    TempDir dir;
    make_tree(dir.path(), {"Pcb/Main/Users", "Pcb/Main/pcboard.dat", "Pcb/Gen/"});
    // Without a drive, "." and ".." are kept as components of the result, while empty components
    // are dropped. Drive paths differ: there the dots are worked out and leave no trace.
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
        // The temporary folder's own part is spelled exactly, so a failure in this loop points to
        // the varied tail.
        EXPECT_EQ(found(find_existing_file(dir.path() + c.stored, kNoDrives)), dir.path() + c.expected);
    }
    // Every component, from the root down, may be written in any case and
    // with either separator.
    EXPECT_EQ(found(find_existing_file(backslashed(dir.path()) + "\\PCB\\MAIN\\USERS", kNoDrives)),
              dir.path() + "/Pcb/Main/Users");
}

struct TreeCase {
    // Shown through SCOPED_TRACE, so that a failure in a loop tells which row it came from.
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
    // With stored_upper false the disk holds "DA/FA" and the lookup asks for "Da/Fa"; with true it
    // is the reverse. The leading D and F are the same on both sides, so the second letter alone
    // decides each match.
    for (const bool stored_upper : {false, true}) {
        TempDir dir;
        std::vector<std::string> entries;
        for (char lower = 'a'; lower <= 'z'; ++lower) {
            // Shifts within ASCII: 'q' - 'a' is 16, and 16 past 'A' is 'Q'.
            const char upper = static_cast<char>(lower - 'a' + 'A');
            const char real = stored_upper ? lower : upper;
            entries.push_back(std::string("D") + real + "/F" + real);
        }
        // The 26 folders lie side by side, so a letter folded to the wrong partner would find
        // another letter's file or none, and the comparison with on_disk would fail.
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

TEST(FindExistingFile, ChoosesAmongCaseVariantsDeterministically) {
    // 'P' is 0x50 and 'p' is 0x70, so "Pcb" comes before both "pCB" and "pcb". In the row with
    // "Pcb/" and "pcb/USERS" the lookup enters Pcb first, finds no USERS there, and goes back to
    // try pcb. The row with "PCB/Other" shows that even an exact folder is left again when the
    // rest is missing from it.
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
        TempDir dir;
        // The rows hold names that differ in nothing but case, so they need a file system that
        // keeps such names apart; elsewhere "PCB" and "Pcb" would become one folder.
        make_tree(dir.path(), c.entries);
        EXPECT_EQ(found(find_existing_file(dir.path() + "/" + c.stored, kNoDrives)), dir.path() + "/" + c.expected);
    }
}

TEST(FindExistingFile, RelativePathIsTakenFromTheCurrentFolder) {
    TempDir dir;
    make_tree(dir.path(), {"Pcb/Main/Users", "users.dat"});
    // Declared after dir on purpose: locals are destroyed in reverse order, so the old current
    // folder is back before dir is destroyed.
    CurrentFolder here(dir.path());
    // The results stay relative: the current folder is not put in front, and a leading ".\" comes
    // back as "./".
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
    CurrentFolder here(dir.path());
    // The misses fail at different points: an empty path, the first name, a deeper name, a step
    // through a file, and a name one letter too long. Upper-case PCB and MAIN make sure the
    // earlier components are matched before the miss.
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
    // Several names exist both below dos and beside it. Whoever climbs past the drive's root would
    // find etc/passwd or pcb/main/users.dat in the temporary folder itself, so a wrong turn shows
    // up as a wrong path and not as a plain miss.
    make_tree(dir.path(), {"dos/pcb/main/users", "dos/pcb/gen/tally.cfg", "dos/users", "dos/etc/passwd",
                           "etc/passwd", "pcb/main/users.dat"});
    const DriveRoots roots = drive('C', dir.file("dos"));
    // Dots are worked out before the result is built: in PCB\GEN\..\MAIN\.\USERS the ".." takes
    // GEN away and "." adds nothing, leaving pcb/main/users. At the root a ".." has nothing to
    // take away, so ..\..\ETC\PASSWD is simply etc/passwd below dos.
    const std::vector<LookupCase> cases = {
        {"C:\\PCB\\MAIN\\USERS", "/dos/pcb/main/users"},
        {"c:/pcb/main/users", "/dos/pcb/main/users"},
        {"c:\\Pcb/Main\\Users", "/dos/pcb/main/users"},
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
    EXPECT_FALSE(outside.found);
    // The missing name is quoted as it was stored, the folder as it is spelled on disk, so the
    // reader sees both what was asked for and where the search ended.
    EXPECT_EQ(outside.why, "USERS.DAT not found in " + dir.path() + "/dos/pcb/main");
}

TEST(DrivePaths, ADriveWithoutAFolderIsNotGuessed) {
    TempDir dir;
    make_tree(dir.path(), {"dos/pcb/main/users"});
    const DriveRoots roots = drive('C', dir.file("dos"));
    for (const std::string stored : {"D:\\PCB\\MAIN\\USERS", "d:\\users", "Z:\\"}) {
        SCOPED_TRACE(stored);
        const Found result = find_existing_file(stored, roots);
        EXPECT_FALSE(result.found);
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
    // The wording depends on where the walk stops. A missing step on the way is "folder X not
    // found below", a missing last name is "X not found in", and both name the deepest folder
    // reached. FILE exists but is a file, so as a step on the way it counts as a missing folder.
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
    // The search tries PCB\PCBOARD.DAT below the configuration's folder and then below each folder
    // above it. From home/dos/pcb it climbs one level to home/dos, from home/dos/pcb/main two, and
    // from home/dos none. Two of the three folders hold no configuration file at all, so its
    // folder is what counts.
    for (const std::string config_folder : {"home/dos/pcb", "home/dos/pcb/main", "home/dos"}) {
        SCOPED_TRACE(config_folder);
        DriveRoots roots;
        const Found board = find_board_config("C:\\PCB\\PCBOARD.DAT", dir.file(config_folder + "/TALLY.CFG"), roots);
        EXPECT_EQ(found(board), dir.file("home/dos/pcb/pcboard.dat"));
        EXPECT_EQ(roots.folders[2], dir.file("home/dos"));
        EXPECT_EQ(roots.board_drive, 'C');
        // Uses the roots that the call above has just filled in. With the empty ones this path
        // would be refused for want of a folder for C:.
        EXPECT_EQ(found(find_existing_file("C:\\PCB\\MAIN\\USERS", roots)), dir.file("home/dos/pcb/main/users"));
    }
}

// The sysop's own users file is missing, and a copy of a board lies a few
// folders further up: the copy is never taken for it.
TEST(BoardConfig, AStrayBoardAboveTheRootIsNeverReached) {
    TempDir dir;
    make_tree(dir.path(), {"pcb/main/users", "pcb/pcboard.dat", "sysop/dos/c/pcb/pcboard.dat",
                           "sysop/dos/c/pcb/tally.cfg"});
    DriveRoots roots;
    // The climb stops at the nearest folder that fits, sysop/dos/c, although the temporary folder
    // itself would fit as well with its own pcb/pcboard.dat.
    const Found board = find_board_config("C:\\PCB\\PCBOARD.DAT", dir.file("sysop/dos/c/pcb/tally.cfg"), roots);
    EXPECT_EQ(found(board), dir.file("sysop/dos/c/pcb/pcboard.dat"));
    // The root is fixed by now, and this lookup does not climb: pcb/main/users further up would
    // match the path but lies outside the drive.
    const Found users = find_existing_file("C:\\PCB\\MAIN\\USERS", roots);
    EXPECT_FALSE(users.found);
    EXPECT_EQ(users.why, "folder MAIN not found below " + dir.file("sysop/dos/c/pcb"));
    // A report may be new but its folder may not: MAIN is missing below the root, so the lookup
    // fails and does not turn to the MAIN further up.
    const Found report = find_report_file("C:\\PCB\\MAIN\\TALLY.RPT", roots);
    EXPECT_FALSE(report.found);
}

TEST(BoardConfig, AGivenDriveRootIsTheOnlyPlaceLookedIn) {
    TempDir dir;
    make_tree(dir.path(), {"here/pcb/pcboard.dat", "mapped/pcb/"});
    // The folder for C: is given while the board's drive is still unknown, the state before the
    // board configuration has been looked up.
    DriveRoots roots = drive('C', dir.file("mapped"), '\0');
    // Climbing from here/pcb would find here/pcb/pcboard.dat at once. The given folder rules that
    // search out, and mapped/pcb exists so that the miss falls on the last name.
    const Found board = find_board_config("C:\\PCB\\PCBOARD.DAT", dir.file("here/pcb/TALLY.CFG"), roots);
    EXPECT_FALSE(board.found);
    EXPECT_EQ(board.why, "PCBOARD.DAT not found in " + dir.file("mapped/pcb"));
    EXPECT_EQ(roots.folders[2], dir.file("mapped"));
}

TEST(BoardConfig, NotFoundAnywhereSaysWhereItLookedAndWhatToDo) {
    TempDir dir;
    make_tree(dir.path(), {"a/b/"});
    DriveRoots roots;
    // The search climbs past the temporary folder, up to the host's root, so the test asks for a
    // name that cannot lie there by chance. The reason quotes the stored path without its drive.
    const Found board = find_board_config("C:\\PCB\\" + kNoSuchName, dir.file("a/b/TALLY.CFG"), roots);
    EXPECT_FALSE(board.found);
    EXPECT_EQ(board.why, "PCB\\" + kNoSuchName + " not found below " + dir.file("a/b") +
                             " or any folder above it; add --drive C=FOLDER");
    // A failed search leaves the drive without a folder, so later lookups on C: are refused too
    // and do not run from a half-guessed root.
    EXPECT_EQ(roots.folders[2], "");
}

TEST(BoardConfig, AHostPathNeedsNoDrive) {
    TempDir dir;
    make_tree(dir.path(), {"Bbs/PcBoard.Dat"});
    DriveRoots roots;
    // The configuration's folder plays no part when the board's path names no drive, so it need
    // not even exist. The board's drive stays unset, and paths starting with '\' go on being host
    // paths.
    EXPECT_EQ(found(find_board_config(dir.path() + "/BBS/PCBOARD.DAT", "/nowhere/TALLY.CFG", roots)),
              dir.file("Bbs/PcBoard.Dat"));
    EXPECT_EQ(roots.board_drive, '\0');
}

TEST(DriveRoots, TakesALetterAndAnExistingFolder) {
    TempDir dir;
    make_tree(dir.path(), {"c/", "file"});
    DriveRoots roots;
    std::string why;
    // A lower-case letter is taken as its upper-case one and lands in the same slot, index 2.
    EXPECT_TRUE(add_drive_root(roots, "c=" + dir.file("c"), why));
    EXPECT_EQ(roots.folders[2], dir.file("c"));
    EXPECT_TRUE(add_drive_root(roots, "D=" + dir.path(), why));
    // These rows run against the roots filled above, so their outcome depends on C: being there
    // already: that is what makes the first row a repeat. The remaining rows fail because the
    // target is no folder or because the text is not one letter, '=' and a folder.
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
    // An existing report comes back in its spelling on disk, a new one in the stored spelling,
    // below a folder spelled as on disk. Trailing blanks and a trailing dot are cut in either
    // case, so a new "TALLY." becomes "TALLY".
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
        // Here found means that the report can be placed, not that it exists; several rows have no
        // such file on disk.
        EXPECT_EQ(found(find_report_file(dir.path() + c.stored, kNoDrives)), dir.path() + c.expected);
    }
}

TEST(FindReportFile, DriveAndRelativePaths) {
    TempDir dir;
    make_tree(dir.path(), {"dos/pcb/main/pcboard.dat", "dos/pcb/main/tally.rpt", "dos/logs/", "Out/", "old.rpt"});
    const DriveRoots roots = drive('C', dir.file("dos"));
    // The first row stays in dos/pcb although main below it holds a tally.rpt: a lookup does not
    // search subfolders. A name that is new keeps its stored case, as with NEW.RPT.
    const std::vector<LookupCase> drive_cases = {
        {"C:\\PCB\\TALLY.RPT", "/dos/pcb/TALLY.RPT"},
        {"C:\\PCB\\MAIN\\TALLY.RPT", "/dos/pcb/main/tally.rpt"},
        {"C:\\PCB\\MAIN\\TALLY.RPT   ", "/dos/pcb/main/tally.rpt"},
        {"c:/logs/tally.rpt", "/dos/logs/tally.rpt"},
        {"\\LOGS\\NEW.RPT", "/dos/logs/NEW.RPT"},
        {"C:\\..\\..\\LOGS\\NEW.RPT", "/dos/logs/NEW.RPT"},
    };
    for (const LookupCase& c : drive_cases)
        EXPECT_EQ(found(find_report_file(c.stored, roots)), dir.path() + c.expected) << c.stored;

    CurrentFolder here(dir.path());
    // The same roots are passed as above, yet a path without a leading separator or drive ignores
    // them and starts at the current folder.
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

// ---------------------------------------------------------------- the real board, or a refusal

// The folder with every link resolved, as the lookup sees a real folder.
std::string real(const std::string& path) {
    // The path must exist, since this overload of canonical throws otherwise. It is needed because
    // the temporary folder may itself be reached through a link, and then its written and real
    // paths differ.
    return std::filesystem::canonical(path).string();
}

struct LinkLayout {
    const char* name;
    // A relative target is read from the folder that holds the link: "../dosbox/c/PCB" in boards/
    // leads to dosbox/c/PCB.
    std::vector<std::pair<std::string, std::string>> links;  // link below the temporary folder, its target
    std::string config;                                      // the ratio configuration's path, below it
    // This field also picks the branch in the test: when it is empty the refusal and why are
    // checked, otherwise path and root are, and why is not used.
    std::string found;   // below it; "" when refused
    std::string root;    // the drive's root kept, below it ("" when refused)
    std::string why;     // the reason, with <tmp> for the temporary folder and <real> for its real path
};

std::string expand(std::string text, const std::string& tmp, const std::string& real_tmp) {
    // The temporary folder's name is known only at run time, so the table holds markers and they
    // are filled in once the folder exists.
    test::replace_all(text, "<real>", real_tmp);
    test::replace_all(text, "<tmp>", tmp);
    return text;
}

// The board is in dosbox/c/PCB; a second board lies in boards/PCB. The
// drive's root comes from the configuration's real folder; where the path
// as written would give another root, the lookup is refused naming both.
TEST(BoardConfig, TheDrivesRootComesFromTheConfigurationsRealFolder) {
    // The upward search does not stop at the temporary folder. A board further up would give a
    // root where a row counts on there being none, such as the one with tallyonly, so the test is
    // skipped there instead of failing.
    if (const std::string above = test::board_above(test::TempDir().path()); !above.empty())
        GTEST_SKIP() << "a board in " << above << " lies above every test's folder and would be its drive";
    // Each row gives two searches, one from the path as written and one from the real folder. In
    // the first row they reach boards and dosbox/c, which differ, so it is refused. A root from
    // the real folder alone is accepted, one from the written path alone is not. When both are the
    // same folder, as with mnt/c, the written spelling is kept.
    const std::vector<LinkLayout> cases = {
        {"a folder link beside another board",
         {{"boards/current", "../dosbox/c/PCB"}},
         "boards/current/TALLY.CFG",
         "",
         "",
         "drive C: would be <tmp>/boards from the ratio configuration's path as written and <real>/dosbox/c from "
         "its real folder; add --drive C=FOLDER"},
        {"a link to the configuration itself",
         {{"home/tally.cfg", "../dosbox/c/PCB/TALLY.CFG"}},
         "home/tally.cfg",
         "<real>/dosbox/c/PCB/PCBOARD.DAT",
         "<real>/dosbox/c",
         ""},
        {"a folder link with no board above it",
         {{"home/bbs", "../dosbox/c/PCB"}},
         "home/bbs/TALLY.CFG",
         "<real>/dosbox/c/PCB/PCBOARD.DAT",
         "<real>/dosbox/c",
         ""},
        {"a link to the whole drive: one root either way",
         {{"mnt/c", "../dosbox/c"}},
         "mnt/c/PCB/TALLY.CFG",
         "<tmp>/mnt/c/PCB/PCBOARD.DAT",
         "<tmp>/mnt/c",
         ""},
        {"a board only along the path as written",
         {{"boards/tally", "../tallyonly"}},
         "boards/tally/TALLY.CFG",
         "",
         "",
         "drive C: would be <tmp>/boards from the ratio configuration's path as written and none from its real "
         "folder <real>/tallyonly; add --drive C=FOLDER"},
        {"no link at all", {}, "dosbox/c/PCB/TALLY.CFG", "<tmp>/dosbox/c/PCB/PCBOARD.DAT", "<tmp>/dosbox/c", ""},
    };
    for (const LinkLayout& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_tree(dir.path(), {"dosbox/c/PCB/PCBOARD.DAT", "dosbox/c/PCB/TALLY.CFG", "dosbox/c/PCB/MAIN/USERS",
                               "boards/PCB/PCBOARD.DAT", "boards/PCB/MAIN/USERS", "home/", "mnt/",
                               "tallyonly/TALLY.CFG"});
        // The links come after the tree because boards/, home/ and mnt/ must exist to hold them.
        for (const auto& [link, target] : c.links) std::filesystem::create_symlink(target, dir.file(link));
        const std::string real_tmp = real(dir.path());
        DriveRoots roots;
        const Found board = find_board_config("C:\\PCB\\PCBOARD.DAT", dir.file(c.config), roots);
        if (c.found.empty()) {
            EXPECT_FALSE(board.found) << board.path;
            EXPECT_EQ(board.why, expand(c.why, dir.path(), real_tmp));
            EXPECT_EQ(roots.folders[2], "") << "no root is kept for a drive refused";
            continue;
        }
        // Stops the test here on a failure, since the checks below read the path and root that a
        // successful lookup leaves behind.
        ASSERT_TRUE(board.found) << board.why;
        EXPECT_EQ(board.path, expand(c.found, dir.path(), real_tmp));
        EXPECT_EQ(roots.folders[2], expand(c.root, dir.path(), real_tmp));
        // The users file is the same board's, never the second board's.
        const Found users = find_existing_file("C:\\PCB\\MAIN\\USERS", roots);
        ASSERT_TRUE(users.found) << users.why;
        // Compares the files' ids and not their paths: through mnt/c the users file is spelled
        // differently from the expected dosbox/c path although it is the same file.
        EXPECT_EQ(os::inspect_path(users.path).id, os::inspect_path(dir.file("dosbox/c/PCB/MAIN/USERS")).id);
    }
}

TEST(BoardConfig, NotFoundThroughALinkNamesBothFolders) {
    TempDir dir;
    make_tree(dir.path(), {"a/b/TALLY.CFG", "links/"});
    std::filesystem::create_symlink("../a/b", dir.file("links/cfg"));
    DriveRoots roots;
    const Found board = find_board_config("C:\\PCB\\" + kNoSuchName, dir.file("links/cfg/TALLY.CFG"), roots);
    EXPECT_FALSE(board.found);
    // The folder as written and the real one are both named, and "above either" says that both
    // were climbed from. Without a link the reason names one folder only, as in the earlier test
    // of a board found nowhere.
    EXPECT_EQ(board.why, "PCB\\" + kNoSuchName + " not found below " + dir.file("links/cfg") + " (really " +
                             real(dir.path()) + "/a/b) or any folder above either; add --drive C=FOLDER");
}

// "C:MAIN\USERS" starts at drive C:'s current folder on DOS, which Tally
// cannot know: it is refused wherever a configuration names a path, never
// taken from the drive's root, though a file is there to be guessed.
TEST(DrivePaths, ADriveRelativePathIsRefused) {
    TempDir dir;
    make_tree(dir.path(), {"dos/main/users", "dos/users", "dos/pcb/pcboard.dat", "dos/pcb/tally.cfg", "dos/tally.rpt"});
    // D: has no folder here, yet it gets the same reason as the C: paths, so the form of the path
    // outweighs an unknown drive. Dots and trailing blanks after the colon do not change the
    // answer either.
    const std::vector<std::string> stored = {"C:MAIN\\USERS", "c:users", "C:USERS   ", "C:..\\USERS", "C:.",
                                             "C:PCB\\PCBOARD.DAT", "C:TALLY.RPT", "D:USERS"};
    for (const std::string& path : stored) {
        SCOPED_TRACE(path);
        const std::string letter(1, static_cast<char>(path[0] & ~0x20));
        const std::string why = "no \\ after " + letter + ": means drive " + letter +
                                ":'s current folder, which Tally cannot know: write " + letter +
                                ":\\ and the path from the drive's root";
        const DriveRoots roots = drive('C', dir.file("dos"));
        for (const Found& result : {find_existing_file(path, roots), find_report_file(path, roots)}) {
            EXPECT_FALSE(result.found) << result.path;
            EXPECT_EQ(result.why, why);
        }
        DriveRoots unknown;
        // The configuration lies in dos/pcb beside a board, so for C:PCB\PCBOARD.DAT the upward
        // search would succeed if it were started.
        const Found board = find_board_config(path, dir.file("dos/pcb/tally.cfg"), unknown);
        EXPECT_FALSE(board.found) << board.path;
        EXPECT_EQ(board.why, why);
        EXPECT_EQ(unknown.board_drive, '\0');
        // Goes through the folders of all letters, so that a root noted under some other drive
        // would show as well.
        for (const std::string& folder : unknown.folders) EXPECT_EQ(folder, "");
    }
    // A backslash after the drive is its root, as before.
    EXPECT_EQ(found(find_existing_file("C:\\USERS", drive('C', dir.file("dos")))), dir.file("dos/users"));
}

struct TwinCase {
    const char* name;
    std::vector<std::string> entries;  // below the drive's root
    std::string stored;
    std::string expected;               // below the drive's root
    // The order counts: these are compared as a list with the twins the lookup reports.
    std::vector<std::string> twins;     // below the drive's root
};

// Names that differ only in case and both lead to a file are told, since
// the emulator may open either; a name that leads nowhere, or one more name
// of the same file, is no twin.
TEST(FindExistingFile, TellsOfNamesThatDifferOnlyInCase) {
    // The twins come in the order in which the search would go on after its first hit. With
    // PCB/MAIN/USERS found, it first tries the other names in that folder (PCB/MAIN/users) and
    // then backs up to the other folder (pcb/MAIN/USERS). A branch that ends without the file adds
    // nothing.
    const std::vector<TwinCase> cases = {
        {"exact and lower case", {"MAIN/USERS", "MAIN/users"}, "C:\\MAIN\\USERS", "MAIN/USERS", {"MAIN/users"}},
        {"no exact: the first in byte order", {"MAIN/users", "MAIN/Users"}, "C:\\MAIN\\USERS", "MAIN/Users",
         {"MAIN/users"}},
        {"three of them", {"MAIN/users", "MAIN/Users", "MAIN/USERS"}, "C:\\MAIN\\USERS", "MAIN/USERS",
         {"MAIN/Users", "MAIN/users"}},
        {"two folders", {"PCB/MAIN/USERS", "pcb/main/users"}, "C:\\PCB\\MAIN\\USERS", "PCB/MAIN/USERS",
         {"pcb/main/users"}},
        {"at two levels, the deeper first", {"PCB/MAIN/USERS", "PCB/MAIN/users", "pcb/MAIN/USERS"},
         "C:\\PCB\\MAIN\\USERS", "PCB/MAIN/USERS", {"PCB/MAIN/users", "pcb/MAIN/USERS"}},
        {"a folder lacking the rest", {"PCB/MAIN/USERS", "pcb/OTHER"}, "C:\\PCB\\MAIN\\USERS", "PCB/MAIN/USERS", {}},
        {"a file where a folder is needed", {"PCB/MAIN/USERS", "pcb"}, "C:\\PCB\\MAIN\\USERS", "PCB/MAIN/USERS", {}},
        {"one name only", {"MAIN/users", "MAIN/users.bak"}, "C:\\MAIN\\USERS", "MAIN/users", {}},
    };
    for (const TwinCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_tree(dir.path(), c.entries);
        // The temporary folder itself is the drive's root here, so expected paths and twins are
        // written relative to it.
        const Found result = find_existing_file(c.stored, drive('C', dir.path()));
        ASSERT_TRUE(result.found) << result.why;
        EXPECT_EQ(result.path, dir.file(c.expected));
        std::vector<std::string> twins;
        for (const std::string& twin : c.twins) twins.push_back(dir.file(twin));
        EXPECT_EQ(result.case_twins, twins);
    }
}

TEST(FindExistingFile, OneFileUnderTwoNamesIsNoTwin) {
    TempDir dir;
    make_tree(dir.path(), {"MAIN/USERS"});
    // Adds a second and, with the link below, a third name that match USERS without regard to
    // case. Both lead to the same file, so what is opened does not depend on the choice and there
    // is nothing to tell.
    std::filesystem::create_hard_link(dir.file("MAIN/USERS"), dir.file("MAIN/users"));
    std::filesystem::create_symlink("USERS", dir.file("MAIN/Users"));
    const Found result = find_existing_file("C:\\MAIN\\USERS", drive('C', dir.path()));
    ASSERT_TRUE(result.found) << result.why;
    EXPECT_EQ(result.path, dir.file("MAIN/USERS"));
    EXPECT_TRUE(result.case_twins.empty()) << case_twins_text(result);
}

TEST(FindReportFile, TellsOfNamesThatDifferOnlyInCase) {
    // For a new report the twins are places and not files: with PCB/ and pcb/ both empty,
    // pcb/TALLY.RPT is told although nothing is there. The exact folder wins even when the old
    // report lies in the other one, so that report then appears as the twin.
    const std::vector<TwinCase> cases = {
        {"exact and lower case", {"PCB/TALLY.RPT", "PCB/tally.rpt"}, "C:\\PCB\\TALLY.RPT", "PCB/TALLY.RPT",
         {"PCB/tally.rpt"}},
        {"no exact: the first in byte order", {"PCB/tally.rpt", "PCB/Tally.rpt"}, "C:\\PCB\\TALLY.RPT",
         "PCB/Tally.rpt", {"PCB/tally.rpt"}},
        {"two folders, a new report", {"PCB/", "pcb/"}, "C:\\PCB\\TALLY.RPT", "PCB/TALLY.RPT", {"pcb/TALLY.RPT"}},
        {"two folders, the old report in one", {"PCB/", "pcb/tally.rpt"}, "C:\\PCB\\TALLY.RPT", "PCB/TALLY.RPT",
         {"pcb/tally.rpt"}},
        {"a new report alone", {"PCB/"}, "C:\\PCB\\TALLY.RPT", "PCB/TALLY.RPT", {}},
        {"a file where the folder is needed", {"PCB/", "pcb"}, "C:\\PCB\\TALLY.RPT", "PCB/TALLY.RPT", {}},
    };
    for (const TwinCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_tree(dir.path(), c.entries);
        const Found result = find_report_file(c.stored, drive('C', dir.path()));
        ASSERT_TRUE(result.found) << result.why;
        EXPECT_EQ(result.path, dir.file(c.expected));
        std::vector<std::string> twins;
        for (const std::string& twin : c.twins) twins.push_back(dir.file(twin));
        EXPECT_EQ(result.case_twins, twins);
    }
}

TEST(BoardConfig, TellsOfNamesThatDifferOnlyInCase) {
    TempDir dir;
    make_tree(dir.path(), {"dos/PCB/PCBOARD.DAT", "dos/PCB/pcboard.dat", "dos/PCB/TALLY.CFG"});
    DriveRoots roots;
    const Found board = find_board_config("C:\\PCB\\PCBOARD.DAT", dir.file("dos/PCB/TALLY.CFG"), roots);
    ASSERT_TRUE(board.found) << board.why;
    EXPECT_EQ(board.path, dir.file("dos/PCB/PCBOARD.DAT"));
    // The board configuration's lookup has to carry the twins along with the path, although it
    // worked out the drive's root on the way.
    EXPECT_EQ(board.case_twins, std::vector<std::string>{dir.file("dos/PCB/pcboard.dat")});
}

TEST(CaseTwinsText, NamesThePathFoundThenTheOthers) {
    // Filled in by hand and without setting found, as the text is expected to rest on path and
    // case_twins alone. The last name is joined with "and", those before it with commas.
    Found result;
    result.path = "/b/USERS";
    EXPECT_EQ(case_twins_text(result), "/b/USERS");
    result.case_twins = {"/b/users"};
    EXPECT_EQ(case_twins_text(result), "/b/USERS and /b/users");
    result.case_twins = {"/b/Users", "/b/users"};
    EXPECT_EQ(case_twins_text(result), "/b/USERS, /b/Users and /b/users");
}

struct BelowRootCase {
    const char* name;
    std::string link;    // below <tmp>/c
    // Empty means that no link is made and the path names a plain file from the tree. Otherwise it
    // is read from the link's folder: "../GEN/USERS" in c/PCB is c/GEN/USERS, still inside, while
    // "../../c2" leaves c.
    std::string target;  // what it leads to, relative to the link's folder
    bool stays;
    std::string leads_to;  // below the real temporary folder, when it does not stay
};

// A drive's root /srv/c holds /srv/c/... only: not its sibling /srv/c2,
// whose name starts with the root's, nor anything above it.
TEST(StaysBelowRoot, OnlyWhatLiesBelowTheRootItself) {
    const std::vector<BelowRootCase> cases = {
        {"a file below the root", "PCB/USERS", "", true, ""},
        {"a link within the drive", "PCB/LINK", "../GEN/USERS", true, ""},
        {"a link to a sibling whose name starts with the root's", "PCB/SIB", "../../c2/PCB/USERS", false,
         "/c2/PCB/USERS"},
        {"a link to the sibling folder itself", "PCB/SIBDIR", "../../c2", false, "/c2"},
        {"a link above the root", "PCB/UP", "../../users", false, "/users"},
    };
    for (const BelowRootCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_tree(dir.path(), {"c/PCB/USERS", "c/GEN/USERS", "c2/PCB/USERS", "users"});
        if (!c.target.empty()) std::filesystem::create_symlink(c.target, dir.file("c/" + c.link));
        // Put together by hand instead of by a lookup, so that the check is tested alone on a
        // path, its drive and its root.
        Found result;
        result.found = true;
        result.path = dir.file("c/" + c.link);
        result.drive = 'C';
        result.root = dir.file("c");
        std::string why;
        EXPECT_EQ(stays_below_root(result, why), c.stays);
        if (!c.stays) {
            // The target is named by its real path, with links resolved, while the drive's folder
            // is quoted as it was given. The two can therefore begin differently when the
            // temporary folder is itself reached through a link.
            EXPECT_EQ(why, "it leads to " + real(dir.path()) + c.leads_to + ", outside drive C:'s folder " +
                               dir.file("c"));
        }
    }
}

}  // namespace
}  // namespace tally
