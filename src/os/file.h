#pragma once

// The program's only door to the file system. Everything here is a thin
// wrapper over the operating system's file calls, so a port to another
// system replaces file_posix.cpp and nothing else.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tally::os {

// Identifies a file independently of the path used to reach it.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

enum class PathKind { MISSING, REGULAR, DIRECTORY, OTHER };

struct PathInfo {
    PathKind kind = PathKind::MISSING;
    FileId id;
};

// What a path names, following symbolic links.
PathInfo inspect_path(const std::string& path);

// Names in a folder, without "." and "..". False when it cannot be read.
bool list_folder(const std::string& path, std::vector<std::string>& names);

// The absolute path of the current folder. False when the system cannot
// say (the folder was removed, or a parent cannot be read).
bool current_folder(std::string& path);

// True when path itself is a symbolic link (to anything or nothing).
bool is_symbolic_link(const std::string& path);

// The path of the file that path names, with every symbolic link on the
// way resolved (a missing last name is kept, below its resolved folder).
// False when a folder on the way is missing or path is a link to nothing.
bool resolve_path(const std::string& path, std::string& resolved);

// Renames from to to, replacing what to names (a link itself, not what it
// leads to). False with the system's reason otherwise.
bool rename_path(const std::string& from, const std::string& to);

// The time now, in UTC, as "2026-12-22T22:10:05Z".
std::string utc_time_text();

// The system's text for the last failed call of this thread.
std::string last_error_text();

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
    // (and never blocks the caller), as is a missing file.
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

    bool is_open() const { return fd_ >= 0; }
    FileId id() const;
    // The file's length now; false when the system cannot say.
    bool size(std::uint64_t& bytes) const;

    // Reads up to size bytes at the current position; the count read, 0 at
    // the end of the file, -1 on an error.
    std::ptrdiff_t read(void* buffer, std::size_t size);
    // Reads up to size bytes at offset without moving the position.
    std::ptrdiff_t read_at(void* buffer, std::size_t size, std::uint64_t offset);
    // Writes all bytes, at the current position or at offset.
    // done, when given, is how many bytes reached the file, also on a failure.
    bool write_all(const void* data, std::size_t size, std::size_t* done = nullptr);
    bool write_all_at(const void* data, std::size_t size, std::uint64_t offset);

    // An exclusive record lock on [offset, offset + length), shared with
    // the board's own record locks; waits at most timeout_ms for it, and
    // no longer once a stop signal has arrived (STOPPED). An
    // open-file-description lock where the system has them (it conflicts
    // with every other open of the file, also within this process), else
    // a classic POSIX lock (it conflicts with other processes only).
    // A Ctrl-Z during the wait (take_suspend in signals.h) stops the
    // process there (stop_process), and the time stopped does not count:
    // so a caller waits only while it holds no other lock, as the users
    // file does (users_file.h).
    LockResult lock_range(std::uint64_t offset, std::uint64_t length, int timeout_ms);
    void unlock_range(std::uint64_t offset, std::uint64_t length);
    // Whether another open of the file holds a lock that keeps us from an
    // exclusive lock on [offset, offset + length); if so, info describes
    // one such lock. False also when the system cannot say.
    bool conflicting_lock(std::uint64_t offset, std::uint64_t length, LockInfo& info);

    // Closes the file; false when the system reports a failure.
    bool close();

private:
    bool open_regular(const std::string& path, bool writable);
    bool open_checked(const std::string& path, int flags);
    // Takes fd (just opened, O_NONBLOCK) as this file when it is a regular
    // file and clears O_NONBLOCK; otherwise closes it, errno saying why.
    bool keep_if_regular(int fd);
    int fd_ = -1;
    bool ofd_locks_ = true;
};

}  // namespace tally::os
