// The file layer's promises (file.h), on real files, the same test on
// every system: where the systems differ (paths, device names) the
// expectation follows the layer's own facts.

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/file.h"
#include "support/fixtures.h"

namespace tally {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Joins with the layer's own separator and nothing more: no name is checked, and "." or ".." is
// not folded away. Tests nest calls to build odd paths on purpose, so normalising here would take
// from the layer the work they mean to give it.
std::string in(const std::string& folder, const std::string& name) {
    return folder + os::kPathSeparator + name;
}

TEST(FilePaths, WhatAPathNamesIsToldWithoutOpeningIt) {
    TempDir dir;
    write_file(in(dir.path(), "FILE"), "x");
    test::make_folder(in(dir.path(), "FOLDER"));
    EXPECT_EQ(os::inspect_path(in(dir.path(), "FILE")).kind, os::PathKind::REGULAR);
    EXPECT_EQ(os::inspect_path(in(dir.path(), "FOLDER")).kind, os::PathKind::DIRECTORY);
    EXPECT_EQ(os::inspect_path(in(dir.path(), "NONE")).kind, os::PathKind::MISSING);
    // The missing part here is the folder, not the last name, and the answer is still MISSING
    // rather than OTHER or an error of its own. The empty path below is held to the same answer.
    EXPECT_EQ(os::inspect_path(in(in(dir.path(), "NONE"), "FILE")).kind, os::PathKind::MISSING);
    EXPECT_EQ(os::inspect_path("").kind, os::PathKind::MISSING);
}

// Identity is compared through FileId and not through path text, since one file can be spelled in
// many ways.
TEST(FilePaths, AFileHasOneIdHoweverItIsReached) {
    TempDir dir;
    write_file(in(dir.path(), "A"), "a");
    write_file(in(dir.path(), "B"), "b");
    test::make_folder(in(dir.path(), "SUB"));
    const os::FileId a = os::inspect_path(in(dir.path(), "A")).id;
    // A default FileId equals every other default one, so without this line the equalities below
    // would also pass if no id had been read at all.
    EXPECT_NE(a, os::FileId{});
    // The detour runs through SUB and back out by "..", which is why SUB has to be made above:
    // POSIX looks the folder up before it steps back.
    EXPECT_EQ(os::inspect_path(in(in(in(dir.path(), "SUB"), ".."), "A")).id, a);
    EXPECT_NE(os::inspect_path(in(dir.path(), "B")).id, a);
    os::File file;
    ASSERT_TRUE(file.open_regular_for_reading(in(dir.path(), "A"))) << os::last_error_text();
    // The id taken from an open file and the id taken from a path must be comparable with each
    // other, not just each among its own kind.
    EXPECT_EQ(file.id(), a);
}

TEST(FileData, PositionalReadsAndWritesTouchOnlyTheirBytes) {
    TempDir dir;
    const std::string path = in(dir.path(), "DATA");
    write_file(path, std::string(1000, '.'));
    os::File file;
    ASSERT_TRUE(file.open_regular_for_reading_and_writing(path)) << os::last_error_text();
    // "AB" lands on bytes 107 and 108, so the read of four bytes from 106 below must show one
    // untouched dot on either side.
    ASSERT_TRUE(file.write_all_at("AB", 2, 107));
    // Offset 999 is the last byte of the 1000, so this write must not make the file grow; the size
    // check below would then give 1001 or more.
    ASSERT_TRUE(file.write_all_at("Z", 1, 999));
    char got[4] = {};
    EXPECT_EQ(file.read_at(got, 4, 106), 4);
    EXPECT_EQ(std::string(got, 4), ".AB.");
    // Only bytes 998 and 999 are left, so four are asked for and two are given. At offset 1000 the
    // result is 0, which tells the end of the file and not a failure.
    EXPECT_EQ(file.read_at(got, 4, 998), 2) << "a read that meets the end is short";
    EXPECT_EQ(file.read_at(got, 4, 1000), 0);
    std::uint64_t size = 0;
    ASSERT_TRUE(file.size(size));
    EXPECT_EQ(size, 1000u);
    // The cut drops the "Z" written at 999 but keeps "AB" at 107, which is why the expected text
    // below is 500 dots with only that one pair replaced.
    ASSERT_TRUE(file.truncate(500));
    ASSERT_TRUE(file.size(size));
    EXPECT_EQ(size, 500u);
    ASSERT_TRUE(file.close());
    std::string expected(500, '.');
    expected.replace(107, 2, "AB");
    EXPECT_EQ(read_file(path), expected);
}

TEST(FileData, AppendingWritesAtTheEndAndRewritingKeepsTheBytesUntilCut) {
    TempDir dir;
    const std::string path = in(dir.path(), "LOG");
    write_file(path, "first\n");
    os::File log;
    ASSERT_TRUE(log.open_regular_for_appending(path)) << os::last_error_text();
    ASSERT_TRUE(log.write_all("second\n", 7));
    ASSERT_TRUE(log.close());
    EXPECT_EQ(read_file(path), "first\nsecond\n");

    // Starts as true so that the false expected below can only come from the call, which has to
    // set the flag when the file was there already.
    bool created = true;
    os::File again;
    ASSERT_TRUE(again.open_regular_for_rewriting(path, created)) << os::last_error_text();
    EXPECT_FALSE(created);
    // Five bytes go over "first" and the rest stays, its line end and the second line included. An
    // open that cut the file would leave just "FIRST".
    ASSERT_TRUE(again.write_all("FIRST", 5));
    ASSERT_TRUE(again.close());
    EXPECT_EQ(read_file(path), "FIRST\nsecond\n");

    os::File fresh;
    // The flag is still false from the open above, so true shows that it is set afresh for a file
    // this call made.
    ASSERT_TRUE(fresh.open_regular_for_rewriting(in(dir.path(), "NEW"), created)) << os::last_error_text();
    EXPECT_TRUE(created);
}

// One open to read a file whole, then add to its end: nothing is cut or
// created, and only a regular file that is there is opened.
TEST(FileData, UpdatingReadsAndAddsToAFileThatIsThere) {
    TempDir dir;
    const std::string path = in(dir.path(), "JOURNAL");
    write_file(path, "line one\n");
    os::File file;
    ASSERT_TRUE(file.open_regular_for_updating(path)) << os::last_error_text();
    char got[16] = {};
    // The buffer has room for 16 bytes and the file holds 9, so the whole file comes back as one
    // short read. That count is also the offset at which the next write appends.
    ASSERT_EQ(file.read_at(got, sizeof got, 0), 9);
    EXPECT_EQ(std::string(got, 9), "line one\n");
    ASSERT_TRUE(file.write_all_at("line two\n", 9, 9));
    EXPECT_EQ(file.id(), os::inspect_path(path).id);
    ASSERT_TRUE(file.close());
    EXPECT_EQ(read_file(path), "line one\nline two\n");

    // One object is used for all the refused opens, so a failed open must leave it closed and fit
    // for the next try; is_open below checks that.
    os::File none;
    EXPECT_FALSE(none.open_regular_for_updating(in(dir.path(), "NONE")));
    EXPECT_EQ(os::inspect_path(in(dir.path(), "NONE")).kind, os::PathKind::MISSING) << "nothing is created";
    EXPECT_FALSE(none.open_regular_for_updating(dir.path()));
    EXPECT_FALSE(none.is_open());
    if (os::kDosPathsAreNative) {
        EXPECT_FALSE(none.open_regular_for_updating(in(dir.path(), "NUL")));
    }
}

TEST(FileData, CreatingExclusivelyRefusesWhatIsThere) {
    TempDir dir;
    const std::string path = in(dir.path(), "JOURNAL");
    os::File first;
    ASSERT_TRUE(first.create_exclusive(path)) << os::last_error_text();
    ASSERT_TRUE(first.write_all("one", 3));
    ASSERT_TRUE(first.close());
    os::File second;
    // Refusal alone is not enough: a reason must be at hand right after the failed call, and the
    // bytes of the first file must be as they were.
    EXPECT_FALSE(second.create_exclusive(path));
    EXPECT_FALSE(os::last_error_text().empty());
    EXPECT_EQ(read_file(path), "one");
}

TEST(FileData, ARenameReplacesWhatTheNewNameNamed) {
    TempDir dir;
    write_file(in(dir.path(), "OLD"), "old");
    write_file(in(dir.path(), "NEW"), "new");
    // Both names exist, so this is a replacement. A rename that refuses an existing target, or one
    // that copies and leaves the source, fails here or in the two checks below.
    ASSERT_TRUE(os::rename_path(in(dir.path(), "NEW"), in(dir.path(), "OLD"))) << os::last_error_text();
    EXPECT_EQ(read_file(in(dir.path(), "OLD")), "new");
    EXPECT_EQ(os::inspect_path(in(dir.path(), "NEW")).kind, os::PathKind::MISSING);
}

TEST(FileLocks, AnotherOpensLockHoldsOffOnlyTheRangesItOverlaps) {
    TempDir dir;
    const std::string path = in(dir.path(), "USERS");
    write_file(path, std::string(4000, 'u'));
    os::File node;
    // Two opens of one file in one process. A lock must belong to the open that took it: classic
    // POSIX record locks belong to the process and would let both through.
    os::File walk;
    ASSERT_TRUE(node.open_regular_for_reading_and_writing(path));
    ASSERT_TRUE(walk.open_regular_for_reading_and_writing(path));
    // Holds bytes 400 to 799. A range is given as start and length, and the third argument is the
    // wait, where 0 asks once and gives up.
    ASSERT_EQ(node.lock_range(400, 400, 0), os::LockResult::LOCKED);
    EXPECT_EQ(walk.lock_range(400, 400, 0), os::LockResult::TIMED_OUT);
    // Covers bytes 0 to 400 and so meets the held range in a single byte, which is enough to be
    // refused.
    EXPECT_EQ(walk.lock_range(0, 401, 0), os::LockResult::TIMED_OUT);
    EXPECT_EQ(walk.lock_range(700, 200, 30), os::LockResult::TIMED_OUT) << "a wait runs out";
    // Bytes 20 to 29 are free, so the lock is had although the same file is locked elsewhere and a
    // wait was allowed.
    EXPECT_EQ(walk.lock_range(20, 10, 30), os::LockResult::LOCKED) << "a range outside it is had";
    walk.unlock_range(20, 10);
    // Starts at 800, the first byte after the held range: ranges that touch without sharing a byte
    // do not conflict.
    EXPECT_EQ(walk.lock_range(800, 400, 0), os::LockResult::LOCKED);
    walk.unlock_range(800, 400);
    node.unlock_range(400, 400);
    EXPECT_EQ(walk.lock_range(400, 400, 0), os::LockResult::LOCKED) << "let go";
    walk.unlock_range(400, 400);
}

TEST(FilePaths, AFolderAndWhatIsNoFileAreRefusedWithAReason) {
    TempDir dir;
    os::File file;
    EXPECT_FALSE(file.open_regular_for_reading(dir.path()));
    EXPECT_FALSE(os::last_error_text().empty());
    EXPECT_FALSE(file.open_regular_for_reading(in(dir.path(), "NONE")));
    // Copied once, so that the checks below all look at the reason of this one failed open.
    const std::string reason = os::last_error_text();
    // Must stop the test when empty, since back() on an empty string is undefined. A reason ends
    // with neither a line end nor a full stop, so a message can go on after it.
    ASSERT_FALSE(reason.empty());
    EXPECT_NE(reason.back(), '\n');
    EXPECT_NE(reason.back(), '.');
}

// A reserved device name is one in every folder, with any extension, where
// DOS paths are the system's own; elsewhere it is a name like any other.
TEST(FilePaths, ReservedDeviceNamesAreNoFilesWhereTheSystemHasThem) {
    TempDir dir;
    // The names differ in letter case, in having an extension and, in the last one, in a space
    // before the dot; none of that may hide the device name.
    for (const char* name : {"NUL", "con", "Aux.txt", "COM1", "lpt9.log", "PRN .DAT"}) {
        const std::string path = in(dir.path(), name);
        os::File file;
        // Made new for each name, so that true can only come from this round's open.
        bool created = false;
        if (os::kDosPathsAreNative) {
            EXPECT_EQ(os::inspect_path(path).kind, os::PathKind::OTHER) << name;
            EXPECT_FALSE(file.open_regular_for_rewriting(path, created)) << name;
            EXPECT_FALSE(file.open_regular_for_reading(path)) << name;
        } else {
            EXPECT_TRUE(file.open_regular_for_rewriting(path, created)) << name;
            EXPECT_TRUE(created) << name;
        }
    }
    // Names that only begin like one are files everywhere.
    for (const char* name : {"CONSOLE", "COM10", "NULL.TXT", "LPT0"}) {
        // "COM10" has one digit too many, "LPT0" a digit that is not taken as a device number, and
        // the other two go on with letters. Matching by prefix alone would refuse them.
        os::File file;
        bool created = false;
        EXPECT_TRUE(file.open_regular_for_rewriting(in(dir.path(), name), created)) << name << ": " << os::last_error_text();
    }
}

TEST(FilePaths, AResolvedPathIsAbsoluteAndNamesTheSameFile) {
    TempDir dir;
    write_file(in(dir.path(), "USERS"), "u");
    std::string resolved;
    ASSERT_TRUE(os::resolve_path(in(dir.path(), "USERS"), resolved)) << os::last_error_text();
    EXPECT_GT(os::path_root_length(resolved), 0u) << resolved;
    // Compares ids because the resolved text may rightly differ from the one given, for example
    // when the temporary folder is reached through a link.
    EXPECT_EQ(os::inspect_path(resolved).id, os::inspect_path(in(dir.path(), "USERS")).id);

    std::string folder;
    // The folder is resolved by itself first, since the expected path below has to start with its
    // resolved spelling and not with the one TempDir gives.
    ASSERT_TRUE(os::resolve_path(dir.path(), folder));
    std::string missing;
    ASSERT_TRUE(os::resolve_path(in(dir.path(), "NEW.RPT"), missing)) << "a missing last name is kept";
    EXPECT_EQ(missing, in(folder, "NEW.RPT"));
    EXPECT_FALSE(os::resolve_path(in(in(dir.path(), "NONE"), "NEW.RPT"), missing)) << "a missing folder is not";
}

TEST(FilePaths, AFolderListsItsNamesWithoutDotAndDotDot) {
    TempDir dir;
    write_file(in(dir.path(), "b"), "");
    test::make_folder(in(dir.path(), "a"));
    std::vector<std::string> names;
    ASSERT_TRUE(os::list_folder(dir.path(), names));
    // The layer promises no order for the names, so they are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(os::list_folder(in(dir.path(), "NONE"), names));
}

// A folder whose path is longer than the 260 characters Windows gives a
// path outside its long form: every call of the layer reaches into it,
// with the path written as a sysop or a configuration writes it (with
// "." and "..", and either separator where the system has two), and the
// paths the layer gives back are of the usual form.
TEST(FilePaths, EveryCallReachesAFolderDeeperThan260Characters) {
    TempDir dir;
    std::string deep = dir.path();
    // Each round adds a separator and a name of 34 or 35 characters, so every single name stays
    // short while the whole path passes 420.
    for (int i = 1; deep.size() <= 420; ++i)
        deep = in(deep, "folder " + std::to_string(i) + " of a board that lies deep");
    // The loop above only built the text, so this one call has to make the whole chain of folders
    // as well as SUB.
    test::make_folder(in(deep, "SUB"));
    const std::string users = in(deep, "USERS");
    os::File file;
    ASSERT_TRUE(file.create_exclusive(users)) << os::last_error_text();
    ASSERT_TRUE(file.write_all("callers", 7));
    ASSERT_TRUE(file.close());
    const os::PathInfo info = os::inspect_path(users);
    EXPECT_EQ(info.kind, os::PathKind::REGULAR);
    // Goes into SUB, stays there by ".", comes back by ".." and ends with a literal forward slash,
    // so on Windows both separators stand in one long path.
    EXPECT_EQ(os::inspect_path(in(in(in(deep, "SUB"), "."), "..") + "/USERS").id, info.id);
    EXPECT_EQ(os::inspect_path(deep).kind, os::PathKind::DIRECTORY);
    EXPECT_FALSE(os::is_symbolic_link(users));

    std::vector<std::string> names;
    ASSERT_TRUE(os::list_folder(deep, names)) << os::last_error_text();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"SUB", "USERS"}));

    std::string resolved;
    ASSERT_TRUE(os::resolve_path(users, resolved)) << os::last_error_text();
    EXPECT_GT(resolved.size(), 420u);
    EXPECT_EQ(resolved.find("\\\\?\\"), std::string::npos) << resolved;
    EXPECT_EQ(os::inspect_path(resolved).id, info.id);
    std::string missing;
    // TALLY.RPT does not exist yet, so this takes the case of a missing last name, which must give
    // back the usual form too.
    ASSERT_TRUE(os::resolve_path(in(deep, "TALLY.RPT"), missing)) << os::last_error_text();
    EXPECT_EQ(missing.find("\\\\?\\"), std::string::npos) << missing;
    // The name has 9 characters, so the last 10 are the separator and the name.
    EXPECT_EQ(missing.substr(missing.size() - 10), std::string(1, os::kPathSeparator) + "TALLY.RPT");

    ASSERT_TRUE(file.open_regular_for_updating(users)) << os::last_error_text();
    EXPECT_EQ(file.lock_range(0, 7, 0), os::LockResult::LOCKED);
    file.unlock_range(0, 7);
    ASSERT_TRUE(file.close());
    bool created = false;
    ASSERT_TRUE(file.open_regular_for_rewriting(in(deep, "TALLY.RPT"), created)) << os::last_error_text();
    EXPECT_TRUE(created);
    ASSERT_TRUE(file.close());
    ASSERT_TRUE(file.open_regular_for_appending(in(deep, "TALLY.RPT"))) << os::last_error_text();
    ASSERT_TRUE(file.write_all("report", 6));
    ASSERT_TRUE(file.close());
    EXPECT_TRUE(os::may_write(in(deep, "TALLY.RPT"))) << os::last_error_text();
    // The target still holds the 7 bytes "callers", so reading 6 bytes of "report" below shows
    // that the long path was replaced and not just opened again.
    ASSERT_TRUE(os::rename_path(in(deep, "TALLY.RPT"), users)) << os::last_error_text();
    ASSERT_TRUE(file.open_regular_for_reading(users)) << os::last_error_text();
    char got[8] = {};
    EXPECT_EQ(file.read(got, sizeof got), 6);
    EXPECT_EQ(std::string(got, 6), "report");
    ASSERT_TRUE(file.close());
    ASSERT_TRUE(os::remove_file(users)) << os::last_error_text();
    EXPECT_EQ(os::inspect_path(users).kind, os::PathKind::MISSING);
}

// The length of the root at the front of a path, as each kind of system must count it.
struct RootCase {
    const char* path;
    std::size_t posix;
    std::size_t windows;
};

TEST(FilePaths, TheRootOfAPathIsTheSystems) {
    // On Windows "C:\PCB\USERS" has the root "C:\" of 3, "C:USERS" only "C:" of 2, and the share
    // path "\\server\share\" of 2+6+1+5+1 = 15. Elsewhere a backslash and a drive letter are plain
    // characters, so these give 0.
    const RootCase cases[] = {
        {"/", 1, 1},          {"/home/sysop", 1, 1},    {"PCB/USERS", 0, 0}, {"", 0, 0},
        {"C:\\PCB\\USERS", 0, 3}, {"c:/pcb", 0, 3},      {"C:USERS", 0, 2},   {"\\PCB", 0, 1},
        {"\\\\server\\share\\PCB", 0, 15},
    };
    for (const RootCase& c : cases)
        EXPECT_EQ(os::path_root_length(c.path), os::kDosPathsAreNative ? c.windows : c.posix) << c.path;
    EXPECT_TRUE(os::is_path_separator('/'));
    EXPECT_EQ(os::is_path_separator('\\'), os::kDosPathsAreNative);
    EXPECT_TRUE(os::is_path_separator(os::kPathSeparator));
}

TEST(FileTime, TheTimeIsUtcInIsoForm) {
    const std::string text = os::utc_time_text();
    // Stops the test on any other length, since the checks below index up to position 19.
    ASSERT_EQ(text.size(), 20u) << text;
    for (std::size_t i : {4u, 7u}) EXPECT_EQ(text[i], '-') << text;
    EXPECT_EQ(text[10], 'T');
    EXPECT_EQ(text[19], 'Z');
    // The cast is needed because isdigit is undefined for a negative char.
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u})
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[i]))) << text;
}

}  // namespace
}  // namespace tally
