#pragma once

// Finding the files that configuration lines name on a file system whose
// names are case-sensitive.
//
// The ratio configuration is upper-cased as it is read, and a board run
// under a DOS emulator names its files with DOS paths (C:\PCB\MAIN\USERS).
// A stored path is first used as it stands. When nothing of that name
// exists it is looked up one component at a time without regard to ASCII
// letter case, with `\` a separator as well as `/`:
//   - an exact name wins over one that differs in case; among several
//     names that differ in case the first in byte order is taken, so the
//     result never depends on the order of a folder listing;
//   - a path with a drive letter (C:\PCB\USERS, c:/pcb/users, C:USERS)
//     loses its drive, and the rest is looked up below the base folder,
//     then below each folder above it, nearest first, up to the root (the
//     emulator's drive is mounted somewhere above the board's files);
//   - any other relative path is taken from the current folder, an
//     absolute one from the root.

#include <optional>
#include <string>
#include <string_view>

namespace tally {

// The folder that holds path: "a/b/c" gives "a/b", "c" gives ".", "/c"
// gives "/". Only `/` separates: the path is one the system has found.
std::string folder_of(std::string_view path);

// The path of something (a file or a folder) that stored names, or nullopt
// when nothing is found. base_folder is where drive paths are looked up
// from.
std::optional<std::string> find_existing_file(std::string_view stored, const std::string& base_folder);

// For a file that need not exist yet: its folder is found as above, its
// name is matched to an existing entry that differs only in case, or else
// kept as stored. nullopt when the folder is not found or stored names no
// file (it is empty or ends in a separator).
std::optional<std::string> find_report_file(std::string_view stored, const std::string& base_folder);

}  // namespace tally
