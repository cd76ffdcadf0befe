#include "run/system_call_faults.h"

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// The real calls, as the linker's --wrap names them.
extern "C" {
int __real_open(const char* path, int flags, ...);
int __real___open_2(const char* path, int flags);
ssize_t __real_read(int fd, void* buffer, size_t size);
ssize_t __real_pread(int fd, void* buffer, size_t size, off_t offset);
ssize_t __real_write(int fd, const void* data, size_t size);
ssize_t __real_pwrite(int fd, const void* data, size_t size, off_t offset);
int __real_fstat(int fd, struct stat* st);
int __real_stat(const char* path, struct stat* st);
int __real_lstat(const char* path, struct stat* st);
int __real_fcntl(int fd, int command, ...);
int __real_ftruncate(int fd, off_t length);
int __real_close(int fd);
int __real_rename(const char* from, const char* to);
int __real_unlink(const char* path);
int __real_faccessat(int dirfd, const char* path, int mode, int flags);
DIR* __real_opendir(const char* path);
struct dirent* __real_readdir(DIR* dir);
char* __real_realpath(const char* path, char* resolved);
char* __real_getcwd(char* buffer, size_t size);
}

namespace tally::test {

namespace {

// What a call is, for the plan: whether it may need room on the disk, or
// be interrupted by a signal.
enum Trait : unsigned { ANY = 0, NEEDS_ROOM = 1, INTERRUPTIBLE = 2, WRITES = 4 };

// The one plan of the process: the wrappers are plain functions the
// linker puts in place of the system's, so their state cannot be handed
// to them; ArmedFaults alone sets and clears it.
struct State {
    bool armed = false;
    FaultPlan plan;
    std::uint64_t calls = 0;
    std::string failed;
    bool disk_full_next = false;  // a short write was made: the next write finds no room
};

State& state() {
    static State the_state;
    return the_state;
}

bool counts(Fault fault, unsigned traits) {
    switch (fault) {
    case Fault::IO_ERROR:
        return true;
    case Fault::DISK_FULL:
        return (traits & NEEDS_ROOM) != 0;
    case Fault::SHORT_WRITE:
    case Fault::PARTIAL_WRITE:
        return (traits & WRITES) != 0;
    case Fault::INTERRUPTED:
        return (traits & INTERRUPTIBLE) != 0;
    }
    return false;
}

int error_of(Fault fault) {
    switch (fault) {
    case Fault::IO_ERROR:
        return EIO;
    case Fault::DISK_FULL:
    case Fault::SHORT_WRITE:
    case Fault::PARTIAL_WRITE:
        return ENOSPC;
    case Fault::INTERRUPTED:
        return EINTR;
    }
    return EIO;
}

// Counts the call; true when it is the one to fail.
bool fail_here(unsigned traits, const char* name) {
    State& s = state();
    if (!s.armed || !counts(s.plan.fault, traits)) return false;
    ++s.calls;
    if (s.calls != s.plan.at) return false;
    s.failed = name;
    return true;
}

// A write under the plan: fails, or (a short write) writes half.
// Returns true when the wrapper answered for the call (result set).
bool planned_write(std::size_t& size, const char* name, ssize_t& result) {
    State& s = state();
    if (s.armed && s.disk_full_next && s.plan.fault == Fault::SHORT_WRITE) {
        s.disk_full_next = false;
        s.failed += std::string(", then ") + name + " with the disk full";
        errno = ENOSPC;
        result = -1;
        return true;
    }
    if (!fail_here(NEEDS_ROOM | INTERRUPTIBLE | WRITES, name)) return false;
    s.failed += " of " + std::to_string(size) + (size == 1 ? " byte" : " bytes");
    if (s.plan.fault == Fault::PARTIAL_WRITE) {
        size -= size / 2;  // a single byte cannot be cut: it goes through
        return false;      // the real call, with half the bytes
    }
    if (s.plan.fault == Fault::SHORT_WRITE && size / 2 > 0) {
        size /= 2;
        s.disk_full_next = true;
        return false;  // the real call, with half the bytes
    }
    errno = error_of(s.plan.fault);
    result = -1;
    return true;
}

int failed_with_errno() {
    errno = error_of(state().plan.fault);
    return -1;
}

}  // namespace

std::string fault_name(Fault fault) {
    switch (fault) {
    case Fault::IO_ERROR:
        return "EIO";
    case Fault::DISK_FULL:
        return "ENOSPC";
    case Fault::SHORT_WRITE:
        return "short write";
    case Fault::PARTIAL_WRITE:
        return "partial write";
    case Fault::INTERRUPTED:
        return "EINTR";
    }
    return "?";
}

bool must_be_got_past(Fault fault) {
    return fault == Fault::PARTIAL_WRITE || fault == Fault::INTERRUPTED;
}

ArmedFaults::ArmedFaults(const FaultPlan& plan) {
    State& s = state();
    if (s.armed) throw std::logic_error("ArmedFaults: one plan at a time");
    s = State{};
    s.plan = plan;
    s.armed = true;
}

ArmedFaults::~ArmedFaults() {
    state().armed = false;
}

std::uint64_t ArmedFaults::calls() const {
    return state().calls;
}

std::string ArmedFaults::failed_call() const {
    return state().failed;
}

}  // namespace tally::test

using tally::test::fail_here;
using tally::test::failed_with_errno;
using tally::test::ANY;
using tally::test::INTERRUPTIBLE;
using tally::test::NEEDS_ROOM;

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, unsigned));
        va_end(args);
    }
    const unsigned room = (flags & O_CREAT) != 0 ? unsigned{NEEDS_ROOM} : unsigned{ANY};
    if (fail_here(room | INTERRUPTIBLE, "open")) return failed_with_errno();
    return __real_open(path, flags, mode);
}

// The checked open that _FORTIFY_SOURCE puts in place of open(path, flags).
int __wrap___open_2(const char* path, int flags) {
    if (fail_here(INTERRUPTIBLE, "open")) return failed_with_errno();
    return __real___open_2(path, flags);
}

ssize_t __wrap_read(int fd, void* buffer, size_t size) {
    if (fail_here(INTERRUPTIBLE, "read")) return failed_with_errno();
    return __real_read(fd, buffer, size);
}

ssize_t __wrap_pread(int fd, void* buffer, size_t size, off_t offset) {
    if (fail_here(INTERRUPTIBLE, "pread")) return failed_with_errno();
    return __real_pread(fd, buffer, size, offset);
}

ssize_t __wrap_write(int fd, const void* data, size_t size) {
    ssize_t result = 0;
    if (tally::test::planned_write(size, "write", result)) return result;
    return __real_write(fd, data, size);
}

ssize_t __wrap_pwrite(int fd, const void* data, size_t size, off_t offset) {
    ssize_t result = 0;
    if (tally::test::planned_write(size, "pwrite", result)) return result;
    return __real_pwrite(fd, data, size, offset);
}

int __wrap_fstat(int fd, struct stat* st) {
    if (fail_here(0, "fstat")) return failed_with_errno();
    return __real_fstat(fd, st);
}

int __wrap_stat(const char* path, struct stat* st) {
    if (fail_here(0, "stat")) return failed_with_errno();
    return __real_stat(path, st);
}

int __wrap_lstat(const char* path, struct stat* st) {
    if (fail_here(0, "lstat")) return failed_with_errno();
    return __real_lstat(path, st);
}

int __wrap_fcntl(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    // The program's commands: F_GETFL takes nothing, F_SETFL an int, the
    // lock commands a struct flock.
    long number = 0;
    void* pointer = nullptr;
    if (command == F_SETFL) number = va_arg(args, int);
    else if (command != F_GETFL) pointer = va_arg(args, void*);
    va_end(args);
    // Taking a lock may be interrupted; asking about one, or the flags, not.
    bool takes_lock = pointer != nullptr && command != F_GETLK;
#ifdef F_OFD_GETLK
    takes_lock = takes_lock && command != F_OFD_GETLK;
#endif
    if (fail_here(takes_lock ? unsigned{INTERRUPTIBLE} : unsigned{ANY}, "fcntl")) return failed_with_errno();
    if (command == F_GETFL) return __real_fcntl(fd, command);
    if (command == F_SETFL) return __real_fcntl(fd, command, static_cast<int>(number));
    return __real_fcntl(fd, command, pointer);
}

int __wrap_ftruncate(int fd, off_t length) {
    if (fail_here(NEEDS_ROOM | INTERRUPTIBLE, "ftruncate")) return failed_with_errno();
    return __real_ftruncate(fd, length);
}

// A close that fails has closed the descriptor all the same (Linux).
int __wrap_close(int fd) {
    if (fail_here(0, "close")) {
        __real_close(fd);
        return failed_with_errno();
    }
    return __real_close(fd);
}

int __wrap_rename(const char* from, const char* to) {
    if (fail_here(NEEDS_ROOM, "rename")) return failed_with_errno();
    return __real_rename(from, to);
}

int __wrap_unlink(const char* path) {
    if (fail_here(0, "unlink")) return failed_with_errno();
    return __real_unlink(path);
}

int __wrap_faccessat(int dirfd, const char* path, int mode, int flags) {
    if (fail_here(0, "faccessat")) return failed_with_errno();
    return __real_faccessat(dirfd, path, mode, flags);
}

DIR* __wrap_opendir(const char* path) {
    if (fail_here(0, "opendir")) {
        failed_with_errno();
        return nullptr;
    }
    return __real_opendir(path);
}

struct dirent* __wrap_readdir(DIR* dir) {
    if (fail_here(0, "readdir")) {
        failed_with_errno();
        return nullptr;
    }
    return __real_readdir(dir);
}

char* __wrap_realpath(const char* path, char* resolved) {
    if (fail_here(0, "realpath")) {
        failed_with_errno();
        return nullptr;
    }
    return __real_realpath(path, resolved);
}

char* __wrap_getcwd(char* buffer, size_t size) {
    if (fail_here(0, "getcwd")) {
        failed_with_errno();
        return nullptr;
    }
    return __real_getcwd(buffer, size);
}

}  // extern "C"
