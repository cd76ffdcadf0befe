#pragma once

// Finding the files that configuration lines name, on a file system whose
// names are case-sensitive, without ever reaching another board's files.
//
// The ratio configuration is upper-cased as it is read, and a board run
// under a DOS emulator names its files with DOS paths (C:\PCB\MAIN\USERS).
// Each DOS drive stands for one host folder, its root:
//   - `--drive X=DIR` gives drive X:'s root;
//   - otherwise the board configuration's drive is found once: the first
//     folder, from the ratio configuration's real folder (links resolved)
//     upward, below which the rest of the board configuration's path
//     exists becomes that drive's root. The folder as written is searched
//     too, and where it would give another root the lookup is refused: a
//     link into the board (boards/current -> dosbox/c/PCB) may sit beside
//     another board, and which of the two the emulator mounts cannot be
//     told from here;
//   - a drive that is neither is not guessed: its paths are not found, and
//     the reason says to add --drive.
// A drive path is looked up below its root only: ".." stops at the root as
// it does on DOS, and nothing above a root is ever searched. A path that
// starts with `\` and has no drive is on the board configuration's drive.
// One with a drive and no `\` after it (C:MAIN\USERS) starts at that
// drive's current folder on DOS, which nothing here can know: it is
// refused, never taken from the root.
//
// Names are matched one component at a time without regard to ASCII letter
// case, `\` a separator as well as `/`: an exact name wins over one that
// differs in case; among several that differ in case the first in byte
// order is taken, so the result never depends on the order of a folder
// listing. Names that differ only in case and would both lead to a path
// are case twins: the lookup says so (Found::case_twins), since which of
// them the emulator opens cannot be told, and the caller decides. Trailing
// blanks and a trailing dot of the last name are dropped, as DOS drops
// them.
//
// A path without a drive that does not start with `\` is the host's: it is
// used as it stands when something of that name exists, else looked up the
// same way, a relative one from the current folder, one that starts with
// `/` from the host's root.
//
// Where DOS paths are the system's own (Windows, os::kDosPathsAreNative),
// a DOS path is used as it stands too when something of that name exists
// (a new report: when its folder does), unless its drive has a root: a
// drive given with --drive, or found from the board configuration, is
// the board's wherever the system's drive of that letter is, and is looked
// up below its root only. So C:\PCB\PCBOARD.DAT on a board kept on the real
// C: drive is used as it stands, and one kept in D:\BBS\DOSBOX-C (or, under
// Wine, anywhere on Z:) is found below its root. Where a path of a drive
// whose root was found (not given) exists both as it stands and below that
// root as two different files, neither is guessed: the lookup is refused,
// and --drive settles it. The file system there ignores letter case
// itself, and `/` and `\` both separate.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tally {

inline constexpr std::size_t kDriveCount = 26;

// The host folders that stand for DOS drives A: to Z:.
struct DriveRoots {
    std::array<std::string, kDriveCount> folders;  // "" while unknown
    char board_drive = '\0';  // the board configuration's drive letter, once known
    // The drive whose root was found from the ratio configuration's folder,
    // not given with --drive; '\0' while none was.
    char found_drive = '\0';
};

// What a lookup found: the host path in use, or why nothing was found.
struct Found {
    bool found = false;
    std::string path;
    std::string why;  // a reason in words, when nothing was found
    // For a path on a DOS drive: the drive and its root, which the file
    // (once links are followed) must not leave; '\0' and "" for the host's.
    char drive = '\0';
    std::string root;
    // Other host paths that fit the stored one as well as path does, by
    // names that differ only in letter case (USERS and users), in the
    // order met; empty when path is the only one.
    std::vector<std::string> case_twins;
};

// Takes "X=DIR" (the value of --drive): drive X: is the folder DIR, which
// must exist. False, with the reason, for anything else or a drive given
// twice.
bool add_drive_root(DriveRoots& roots, std::string_view mapping, std::string& why);

// The folder that holds path: "a/b/c" gives "a/b", "c" gives ".", "/c"
// gives "/" (on Windows "C:\c" gives "C:\"). Only the system's separators
// separate (os::is_path_separator): the path is one the system has found.
std::string folder_of(std::string_view path);

// The board configuration named by stored (line 1 of the ratio
// configuration at config_path), found from that file's folder upward when
// its drive has no root yet; that root is kept in roots, and its drive
// becomes the board's.
Found find_board_config(std::string_view stored, const std::string& config_path, DriveRoots& roots);

// Something (a file or a folder) that must exist already.
Found find_existing_file(std::string_view stored, const DriveRoots& roots);

// A file that need not exist yet: its folder must exist and is found as
// above; its name is matched to an existing entry that differs only in
// case, or else kept (without trailing blanks and dot).
Found find_report_file(std::string_view stored, const DriveRoots& roots);

// Whether stored can name a folder only: it ends in \ or /, its last
// name is "." or "..", or it is a drive alone (C:). True, with the reason
// ("it names a folder, not a file"), for a line that must name a file.
bool names_a_folder(std::string_view stored, std::string& why);

// "A and B", "A, B and C": the path found, then its case twins.
std::string case_twins_text(const Found& found);

// Whether what found names, with every link followed, stays below its
// drive's root (a host path always does). False, with the reason, for a
// link that leads out of the board's own files.
bool stays_below_root(const Found& found, std::string& why);

}  // namespace tally
