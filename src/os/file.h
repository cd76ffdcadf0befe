#pragma once

// The program's only door to the file system. Everything here is a thin
// wrapper over the operating system's file calls, so a port to another
// system replaces file_posix.cpp and nothing else (file_win32.cpp is the
// Windows one). Paths are UTF-8 on every system.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tally::os {

// How this system writes paths. POSIX: only '/' separates names, and an
// absolute path starts with it. Windows: '\' and '/' both separate ('\'
// is the one written), an absolute path starts with a drive (C:\) or a
// server's share (\\server\share\), and the file system itself matches
// names without regard to letter case.
extern const char kPathSeparator;
bool is_path_separator(char c);
// The length of path's root ("/", "C:\", "\\server\share\"); 0 for a
// relative path.
std::size_t path_root_length(std::string_view path);
// Whether a DOS path (C:\PCB\USERS, \PCB\USERS) is one of this system's
// own, to be tried as it stands: on Windows; on POSIX it is one odd name.
extern const bool kDosPathsAreNative;
// Whether a name in a path may hold a '"': on POSIX it may; on Windows no
// name can, so a '"' in a path the program is given comes from the
// command line's quoting gone wrong.
extern const bool kQuotesInNames;

// Whether a lock keeps other programs from reading and writing the locked
// bytes, not only from locking them: on Windows (LockFileEx) it does; on
// POSIX locks are advisory. See read_at.
extern const bool kMandatoryLocks;

// What read_at answers when another open of the file holds a lock on part
// of the range and locks are mandatory (kMandatoryLocks): nothing was
// read; the range can be read once the lock is gone.
inline constexpr std::ptrdiff_t kRangeLocked = -2;

// Identifies a file independently of the path used to reach it (Windows:
// the volume's serial number and the file's index on it).
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

enum class PathKind { MISSING, REGULAR, DIRECTORY, OTHER };

struct PathInfo {
    PathKind kind = PathKind::MISSING;
    FileId id;
    // MISSING for a reason other than nothing being there (a loop of
    // links, a name too long for the system): the system's text; else "".
    std::string why;
};

// What a path names, following symbolic links. Windows: a reserved device
// name (CON, NUL, COM1, LPT1.TXT, ...) and the device namespace (\\.\)
// are OTHER without being opened.
PathInfo inspect_path(const std::string& path);

// Names in a folder, without "." and "..". False when it cannot be read.
bool list_folder(const std::string& path, std::vector<std::string>& names);

// The absolute path of the current folder. False when the system cannot
// say (the folder was removed, or a parent cannot be read).
bool current_folder(std::string& path);

// True when path itself is a symbolic link (to anything or nothing).
// Windows: any reparse point (a symbolic link, a junction).
bool is_symbolic_link(const std::string& path);

// The path of the file that path names, with every symbolic link on the
// way resolved (a missing last name is kept, below its resolved folder).
// False when a folder on the way is missing or path is a link to nothing.
// Windows: the final path the system gives for the open file (its drive
// letter form, letter case as on disk).
bool resolve_path(const std::string& path, std::string& resolved);

// Renames from to to, replacing what to names (a link itself, not what it
// leads to). False with the system's reason otherwise.
bool rename_path(const std::string& from, const std::string& to);

// Whether this process may open the file at path for writing, asked
// without opening it (a read-only file, a read-only mount, another
// account's file). False with the system's reason. Windows: the
// read-only attribute is the reason asked for; the open itself finds the
// rest.
bool may_write(const std::string& path);

// Removes the name path, a file or a link (never what a link leads to),
// never a folder. False with the system's reason otherwise.
bool remove_file(const std::string& path);

// The time now, in UTC, as "2026-12-22T22:10:05Z".
std::string utc_time_text();

// The system's text for the last failed call of this thread (Windows: the
// system's message, as one line without its full stop).
std::string last_error_text();

// How long a run waits for another program to let a file go, at most: a
// node's lock on a caller's record, and on Windows a file another program
// holds open without sharing it (see File). One figure for both, as the
// sysop sees one kind of wait.
inline constexpr int kLockWaitMs = 5000;

// An exclusive lock keeps every other open from locking the range; a
// shared one only from locking it exclusively (a node's record lock), and
// can be had on a file opened for reading alone.
enum class LockKind { EXCLUSIVE, SHARED };

enum class LockResult {
    LOCKED,
    TIMED_OUT,
    STOPPED,  // a stop signal (signals.h) has arrived: the wait ended early
    FAILED,
};

// A lock another open of the file holds.
struct LockInfo {
    std::uint64_t start = 0;
    std::uint64_t length = 0;  // 0: to the end of the file, however long it grows
    std::int64_t pid = -1;     // its process; -1 when the system does not say (open-file-description locks)
};

// An open file. Moves, never copies; closes itself.
class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens an existing regular file. A folder, FIFO or device is refused
    // (and never blocks the caller), as is a missing file. Windows: every
    // open shares reading, writing and deleting with the board's own
    // opens (deny none), and a reserved device name is refused unopened.
    // Windows, for every open below and rename_path: a file another
    // program holds open without sharing it as this open needs (a viewer
    // that denies writing) is tried again until it is let go, for up to
    // kLockWaitMs and no longer once a stop signal has arrived; then it is
    // refused with "another program has NAME open without sharing it".
    // A write open of a file with the read-only attribute is refused with
    // "it has the read-only attribute".
    bool open_regular_for_reading(const std::string& path);
    bool open_regular_for_reading_and_writing(const std::string& path);
    // Opens the file at path for writing without following a symbolic
    // link at its last name and without truncating it; a missing file is
    // created, exclusively, so that nothing put there meanwhile is
    // followed or reused. The caller checks id() before it calls
    // truncate, so a path that turns out to name a file that must not be
    // destroyed is left intact. Anything but a regular file is refused
    // (and never blocks the caller). created says which it was.
    bool open_regular_for_rewriting(const std::string& path, bool& created);
    // Cuts the file to length bytes.
    bool truncate(std::uint64_t length);
    // Creates a new regular file at path for writing, exclusively and
    // without following a link: whatever is there already (a file, a link
    // to anything) is refused with EEXIST, never reused.
    bool create_exclusive(const std::string& path);
    // Opens an existing regular file for appending, without following a
    // link at its last name.
    bool open_regular_for_appending(const std::string& path);
    // Opens an existing regular file for reading and writing, without
    // following a link at its last name (Windows: a reparse point there is
    // refused) and without truncating it; a folder, FIFO or device is
    // refused and never blocks the caller.
    bool open_regular_for_updating(const std::string& path);

    bool is_open() const { return fd_ >= 0; }
    FileId id() const;
    // The file's length now; false when the system cannot say.
    bool size(std::uint64_t& bytes) const;

    // Reads up to size bytes at the current position; the count read, 0 at
    // the end of the file, -1 on an error.
    std::ptrdiff_t read(void* buffer, std::size_t size);
    // Reads up to size bytes at offset without moving the position
    // (Windows: the position moves; no caller mixes the two kinds of read
    // or write on one file). kRangeLocked where locks are mandatory and
    // another open's lock covers part of the range.
    std::ptrdiff_t read_at(void* buffer, std::size_t size, std::uint64_t offset);
    // Writes all bytes, at the current position or at offset.
    // done, when given, is how many bytes reached the file, also on a failure.
    bool write_all(const void* data, std::size_t size, std::size_t* done = nullptr);
    bool write_all_at(const void* data, std::size_t size, std::uint64_t offset);

    // A record lock on [offset, offset + length), exclusive unless kind
    // says SHARED, of the kind the board's own record locks are; waits at
    // most timeout_ms for it, and no longer once a stop signal has
    // arrived (STOPPED). An open-file-description lock where the system
    // has them (it conflicts with every other open of the file, also
    // within this process), else a classic POSIX lock (it conflicts with
    // other processes only). A shared one needs the file open for
    // reading, an exclusive one for writing (Windows: for either).
    // A Ctrl-Z during the wait (take_suspend in signals.h) stops the
    // process there (stop_process), and the time stopped does not count:
    // so a caller waits only while it holds no other lock, as the users
    // file does (users_file.h).
    // Windows: a LockFileEx lock of this open (it conflicts with every
    // other open, also within this process), and mandatory: other opens
    // can neither read nor write the range while it is held
    // (kMandatoryLocks); a shared one lets them read it. There is no
    // Ctrl-Z to wait through.
    LockResult lock_range(std::uint64_t offset, std::uint64_t length, int timeout_ms,
                          LockKind kind = LockKind::EXCLUSIVE);
    void unlock_range(std::uint64_t offset, std::uint64_t length);
    // Whether another open of the file holds a lock that keeps us from an
    // exclusive lock on [offset, offset + length); if so, info describes
    // one such lock. False also when the system cannot say (Windows
    // never says: it does not tell where a lock lies, nor whose it is).
    bool conflicting_lock(std::uint64_t offset, std::uint64_t length, LockInfo& info);

    // Closes the file; false when the system reports a failure.
    bool close();

private:
    bool open_regular(const std::string& path, bool writable);
    bool open_checked(const std::string& path, int flags);
    // Takes fd (just opened, O_NONBLOCK) as this file when it is a regular
    // file and clears O_NONBLOCK; otherwise closes it, errno saying why.
    // (Windows: a C runtime descriptor of the file's handle, no link.)
    bool keep_if_regular(int fd);
    int fd_ = -1;  // a C runtime descriptor on Windows too, of the file's handle
    bool ofd_locks_ = true;
};

}  // namespace tally::os
