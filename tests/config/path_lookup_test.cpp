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
    explicit CurrentFolder(const std::string& path) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~CurrentFolder() {
        std::error_code ignored;
        std::filesystem::current_path(saved_, ignored);
    }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::filesystem::path saved_;
};

// Entries below root: a name ending in '/' is a folder, any other a file.
void make_tree(const std::string& root, const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        const std::string path = root + "/" + entry;
        if (entry.back() == '/') {
            test::make_folder(path);
        } else {
            test::make_folder(std::filesystem::path(path).parent_path().string());
            test::write_file(path, entry);
        }
    }
}

std::string backslashed(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// A name that no folder above a temporary folder holds.
const std::string kNoSuchName = "TALLY-NO-SUCH-ENTRY-5E1F";

struct FolderCase {
    std::string path;
    std::string folder;
};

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
    for (const std::string& stored : {dir.file("Board/pcboard.dat"), dir.file("Board/./pcboard.dat"),
                                      dir.file("Board/Sub/../pcboard.dat"), dir.file("Board//pcboard.dat"),
                                      dir.file("Board/Sub"), dir.file("Board/Sub/")}) {
        EXPECT_EQ(find_existing_file(stored, "/nowhere"), stored);
    }
}

struct LookupCase {
    std::string stored;    // below the temporary folder
    std::string expected;  // below the temporary folder
};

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
        EXPECT_EQ(find_existing_file(dir.path() + c.stored, "/nowhere"), dir.path() + c.expected);
    }
    // Every component, from the root down, may be written in any case and
    // with either separator.
    EXPECT_EQ(find_existing_file(backslashed(dir.path()) + "\\PCB\\MAIN\\USERS", "/nowhere"),
              dir.path() + "/Pcb/Main/Users");
}

struct TreeCase {
    const char* name;
    std::vector<std::string> entries;
    std::string stored;
    std::string expected;
};

// Several names may differ only in case: the exact one wins, then the first
// in byte order (upper-case letters sort first), and a wrong turn is given
// up for the next candidate.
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
        TempDir dir;
        make_tree(dir.path(), c.entries);
        EXPECT_EQ(find_existing_file(dir.path() + "/" + c.stored, "/nowhere"), dir.path() + "/" + c.expected);
    }
}

TEST(FindExistingFile, RelativePathIsTakenFromTheCurrentFolder) {
    TempDir dir;
    make_tree(dir.path(), {"Pcb/Main/Users", "users.dat"});
    CurrentFolder here(dir.path());
    const std::vector<LookupCase> cases = {
        {"PCB\\MAIN\\USERS", "Pcb/Main/Users"},
        {"pcb/main/USERS", "Pcb/Main/Users"},
        {".\\PCB\\MAIN\\USERS", "./Pcb/Main/Users"},
        {"USERS.DAT", "users.dat"},
        {"users.dat", "users.dat"},
        {"PCB\\MAIN\\..\\..\\USERS.DAT", "Pcb/Main/../../users.dat"},
    };
    for (const LookupCase& c : cases) EXPECT_EQ(find_existing_file(c.stored, "/nowhere"), c.expected) << c.stored;
    // Relative paths never wander off to the base folder.
    EXPECT_EQ(find_existing_file("MAIN\\USERS", dir.file("Pcb")), std::nullopt);
}

// A board under a DOS emulator: drive C: is mounted at <tmp>/dos, and the
// board configuration lives in <tmp>/dos/pcb/main.
TEST(FindExistingFile, DrivePathIsFoundBelowTheBaseFolderOrAFolderAboveIt) {
    TempDir dir;
    make_tree(dir.path(), {"dos/pcb/main/pcboard.dat", "dos/pcb/main/users", "dos/pcb/gen/tally.cfg"});
    const std::string base = dir.file("dos/pcb/main");
    const std::vector<LookupCase> cases = {
        {"C:\\PCB\\MAIN\\USERS", "/dos/pcb/main/users"},
        {"c:/pcb/main/users", "/dos/pcb/main/users"},
        {"c:\\Pcb/Main\\Users", "/dos/pcb/main/users"},
        {"C:USERS", "/dos/pcb/main/users"},
        {"C:\\MAIN\\USERS", "/dos/pcb/main/users"},
        {"D:\\PCB\\MAIN\\PCBOARD.DAT", "/dos/pcb/main/pcboard.dat"},
        {"C:\\PCB\\GEN\\TALLY.CFG", "/dos/pcb/gen/tally.cfg"},
        {"C:..\\GEN\\TALLY.CFG", "/dos/pcb/main/../gen/tally.cfg"},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(find_existing_file(c.stored, base), dir.path() + c.expected);
    }
    // The base folder may itself carry "." and ".." steps.
    EXPECT_EQ(find_existing_file("C:\\PCB\\MAIN\\USERS", base + "/../main/."), dir.path() + "/dos/pcb/main/users");
}

TEST(FindExistingFile, NearestFolderWins) {
    TempDir dir;
    make_tree(dir.path(), {"USERS", "a/USERS", "a/b/USERS", "a/b/c/", "a/x/", "a/y/users"});
    const std::vector<LookupCase> cases = {
        {"/a/b", "/a/b/USERS"},
        {"/a/b/c", "/a/b/USERS"},
        {"/a/x", "/a/USERS"},
        {"/a", "/a/USERS"},
        {"", "/USERS"},
        {"/a/y", "/a/y/users"},  // a case variant nearby beats the exact name further up
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE("base " + c.stored);
        EXPECT_EQ(find_existing_file("C:\\USERS", dir.path() + c.stored), dir.path() + c.expected);
    }
    // The base folder is a path the system gave: a backslash in it is part
    // of a folder's name.
    make_tree(dir.path(), {"odd\\name/USERS"});
    EXPECT_EQ(find_existing_file("C:USERS", dir.file("odd\\name")), dir.path() + "/odd\\name/USERS");
    // "C:\B\USERS" from inside b finds b itself one folder up.
    EXPECT_EQ(find_existing_file("C:\\B\\USERS", dir.file("a/b")), dir.path() + "/a/b/USERS");
}

TEST(FindExistingFile, RelativeBaseFolderIsTakenFromTheCurrentFolder) {
    TempDir dir;
    make_tree(dir.path(), {"dos/pcb/main/users", "dos/pcb/main/pcboard.dat"});
    CurrentFolder here(dir.file("dos/pcb"));
    for (const std::string base : {"main", "./main", ".", "main/../main", ""}) {
        SCOPED_TRACE("base \"" + base + "\"");
        std::optional<std::string> found = find_existing_file("C:\\PCB\\MAIN\\USERS", base);
        ASSERT_TRUE(found);
        EXPECT_TRUE(std::filesystem::equivalent(*found, dir.file("dos/pcb/main/users"))) << *found;
    }
}

TEST(FindExistingFile, NothingFound) {
    TempDir dir;
    make_tree(dir.path(), {"Pcb/Main/Users"});
    CurrentFolder here(dir.path());
    const std::vector<std::string> stored = {
        "",
        dir.path() + "/" + kNoSuchName,
        dir.path() + "/PCB/" + kNoSuchName,
        dir.path() + "/PCB/MAIN/USERS/" + kNoSuchName,  // through a file
        dir.path() + "/PCB/MAIN/USERSX",
        kNoSuchName,
        "PCB\\" + kNoSuchName,
        "C:\\" + kNoSuchName,
        "C:\\PCB\\" + kNoSuchName,
        "C:" + kNoSuchName,
    };
    for (const std::string& path : stored)
        EXPECT_EQ(find_existing_file(path, dir.file("Pcb/Main")), std::nullopt) << path;
}

// ---------------------------------------------------------------- the report

TEST(FindReportFile, FolderIsFoundAndNameMatchedWithoutRegardToCase) {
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
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_tree(dir.path(), c.entries);
        EXPECT_EQ(find_report_file(dir.path() + c.stored, "/nowhere"), dir.path() + c.expected);
    }
}

TEST(FindReportFile, DriveAndRelativePaths) {
    TempDir dir;
    make_tree(dir.path(), {"dos/pcb/main/pcboard.dat", "dos/pcb/main/tally.rpt", "dos/logs/", "Out/", "old.rpt"});
    const std::string base = dir.file("dos/pcb/main");
    const std::vector<LookupCase> drive_cases = {
        {"C:\\PCB\\TALLY.RPT", "/dos/pcb/TALLY.RPT"},
        {"C:\\PCB\\MAIN\\TALLY.RPT", "/dos/pcb/main/tally.rpt"},
        {"C:TALLY.RPT", "/dos/pcb/main/tally.rpt"},
        {"C:NEW.RPT", "/dos/pcb/main/NEW.RPT"},
        {"c:/logs/tally.rpt", "/dos/logs/tally.rpt"},
    };
    for (const LookupCase& c : drive_cases)
        EXPECT_EQ(find_report_file(c.stored, base), dir.path() + c.expected) << c.stored;

    CurrentFolder here(dir.path());
    const std::vector<LookupCase> relative_cases = {
        {"OUT\\TALLY.RPT", "Out/TALLY.RPT"},
        {"TALLY.RPT", "TALLY.RPT"},
        {"OLD.RPT", "old.rpt"},
        {".\\OLD.RPT", "./old.rpt"},
    };
    for (const LookupCase& c : relative_cases) EXPECT_EQ(find_report_file(c.stored, base), c.expected) << c.stored;
}

TEST(FindReportFile, NoFolderNoFile) {
    TempDir dir;
    make_tree(dir.path(), {"Reports/tally.rpt"});
    const std::vector<std::string> stored = {
        "",
        dir.path() + "/" + kNoSuchName + "/TALLY.RPT",
        dir.path() + "/REPORTS/TALLY.RPT/TALLY.RPT",  // the folder is a file
        dir.path() + "\\REPORTS\\",                    // names a folder, not a file
        "C:\\" + kNoSuchName + "\\TALLY.RPT",
        "C:",
        "C:\\",
    };
    for (const std::string& path : stored)
        EXPECT_EQ(find_report_file(path, dir.file("Reports")), std::nullopt) << path;
}

}  // namespace
}  // namespace tally
