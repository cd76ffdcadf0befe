#include "os/file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/signals.h"

namespace tally::os {

// The report's and the board's locks lie past 4 GiB (1 << 40): a 32-bit
// off_t would cut them to other bytes.
static_assert(sizeof(off_t) == 8, "file offsets must be 64 bits (_FILE_OFFSET_BITS=64)");

namespace {

PathKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return PathKind::REGULAR;
    if (S_ISDIR(mode)) return PathKind::DIRECTORY;
    return PathKind::OTHER;
}

// The errno for a path that names something other than a regular file.
int not_regular_error(mode_t mode) {
    return S_ISDIR(mode) ? EISDIR : EINVAL;
}

// Sleeps for us, less when a stop signal arrives meanwhile.
void sleep_us(long long us) {
    timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR && stop_signal() == 0) {
    }
}

long long now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// A lock of type (or its release) over [offset, offset + length).
struct flock range_lock(short type, std::uint64_t offset, std::uint64_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    return lock;
}

// One lock call: an open-file-description lock where the system has them
// (it conflicts with every other open of the file, also within this
// process), else a classic one, which conflicts with the board's locks just
// the same; ofd_locks turns false for good on a system without them. query
// asks for the lock in the way instead of taking it. -1 with errno on a
// failure.
int lock_call(int fd, bool& ofd_locks, bool query, struct flock& lock) {
    for (;;) {
        int command = query ? F_GETLK : F_SETLK;
#ifdef F_OFD_SETLK
        if (ofd_locks) command = query ? F_OFD_GETLK : F_OFD_SETLK;
#endif
        if (::fcntl(fd, command, &lock) == 0) return 0;
        if (errno != EINVAL || !ofd_locks) return -1;
        ofd_locks = false;
    }
}

// open(2), asked again when a signal interrupted it: an open on a slow or
// remote file system may be, and the program's signal handlers do not
// have calls restarted. A stop signal ends the tries.
int open_retrying(const char* path, int flags, mode_t mode = 0) {
    for (;;) {
        const int fd = ::open(path, flags, mode);
        if (fd >= 0 || errno != EINTR || stop_signal() != 0) return fd;
    }
}

}  // namespace

const char kPathSeparator = '/';
const bool kDosPathsAreNative = false;
const bool kMandatoryLocks = false;
const bool kQuotesInNames = true;

bool is_path_separator(char c) {
    return c == '/';
}

std::size_t path_root_length(std::string_view path) {
    return !path.empty() && path.front() == '/' ? 1 : 0;
}

PathInfo inspect_path(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        PathInfo missing;
        // Nothing there, or a file where a folder was named: plain missing.
        if (errno != ENOENT && errno != ENOTDIR) missing.why = std::strerror(errno);
        return missing;
    }
    return {kind_of(st.st_mode), {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}, {}};
}

bool list_folder(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = ::opendir(path.empty() ? "." : path.c_str());
    if (dir == nullptr) return false;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    return true;
}

bool current_folder(std::string& path) {
    std::vector<char> buffer(256);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            path = buffer.data();
            return true;
        }
        if (errno != ERANGE) return false;
        buffer.resize(buffer.size() * 2);
    }
}

bool is_symbolic_link(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool resolve_path(const std::string& path, std::string& resolved) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        // Something is there (a link to nothing included): it resolves whole.
        char* real = ::realpath(path.c_str(), nullptr);
        if (real == nullptr) return false;
        resolved = real;
        std::free(real);
        return true;
    }
    if (errno != ENOENT) return false;
    // A missing file: its folder resolves, its name stays.
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::size_t slash = folder.rfind('/');
    const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : folder.substr(0, slash);
    if (name.empty() || name == "." || name == "..") {
        errno = EISDIR;
        return false;
    }
    char* real = ::realpath(folder.c_str(), nullptr);
    if (real == nullptr) return false;
    resolved = real;
    std::free(real);
    if (resolved.back() != '/') resolved += '/';
    resolved += name;
    return true;
}

bool rename_path(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool may_write(const std::string& path) {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

bool remove_file(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

std::string utc_time_text() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    char text[32] = "";
    if (::gmtime_r(&now, &parts) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
        return "unknown";
    return text;
}

std::string last_error_text() {
    return std::strerror(errno);
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

bool File::create_exclusive(const std::string& path) {
    close();
    return keep_if_regular(
        open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
}

bool File::open_regular_for_appending(const std::string& path) {
    close();
    return keep_if_regular(open_retrying(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

bool File::open_regular_for_updating(const std::string& path) {
    close();
    return keep_if_regular(open_retrying(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), ofd_locks_(other.ofd_locks_) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        ofd_locks_ = other.ofd_locks_;
    }
    return *this;
}

bool File::open_checked(const std::string& path, int flags) {
    close();
    // A device is not even opened when the path already shows what it is:
    // opening one can have effects of its own.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = not_regular_error(st.st_mode);
        return false;
    }
    // O_NONBLOCK keeps a FIFO put there meanwhile from blocking the open; it
    // is cleared again once the file is known to be a regular one.
    return keep_if_regular(open_retrying(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
}

bool File::keep_if_regular(int fd) {
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int saved = not_regular_error(st.st_mode);
        ::close(fd);
        errno = saved;
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    return true;
}

bool File::open_regular(const std::string& path, bool writable) {
    return open_checked(path, writable ? O_RDWR : O_RDONLY);
}

bool File::open_regular_for_reading(const std::string& path) {
    return open_regular(path, false);
}

bool File::open_regular_for_reading_and_writing(const std::string& path) {
    return open_regular(path, true);
}

bool File::open_regular_for_rewriting(const std::string& path, bool& created) {
    close();
    created = false;
    constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = open_retrying(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        fd = open_retrying(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
        created = fd >= 0;
    }
    return keep_if_regular(fd);
}

bool File::truncate(std::uint64_t length) {
    for (;;) {
        if (::ftruncate(fd_, static_cast<off_t>(length)) == 0) return true;
        if (errno != EINTR) return false;
    }
}

FileId File::id() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool File::size(std::uint64_t& bytes) const {
    struct stat st {};
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (::fstat(fd_, &st) != 0) return false;
    bytes = static_cast<std::uint64_t>(st.st_size);
    return true;
}

std::ptrdiff_t File::read(void* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

std::ptrdiff_t File::read_at(void* buffer, std::size_t size, std::uint64_t offset) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::ptrdiff_t>(done);
}

bool File::write_all(const void* data, std::size_t size, std::size_t* done) {
    const auto* in = static_cast<const unsigned char*>(data);
    std::size_t written = 0;
    bool ok = true;
    while (written < size) {
        ssize_t n = ::write(fd_, in + written, size - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    if (done != nullptr) *done = written;
    return ok;
}

bool File::write_all_at(const void* data, std::size_t size, std::uint64_t offset) {
    const auto* in = static_cast<const unsigned char*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(fd_, in, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        in += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

LockResult File::lock_range(std::uint64_t offset, std::uint64_t length, int timeout_ms, LockKind kind) {
    struct flock lock = range_lock(kind == LockKind::SHARED ? F_RDLCK : F_WRLCK, offset, length);
    long long deadline = now_us() + static_cast<long long>(timeout_ms) * 1000;
    // Polled, so that a lock the other side drops is had within
    // milliseconds, without a timer signal to interrupt a blocking wait.
    long long pause = 1000;
    for (;;) {
        if (lock_call(fd_, ofd_locks_, false, lock) == 0) return LockResult::LOCKED;
        if (errno == EINTR && stop_signal() == 0) continue;  // a signal, not a lock in the way: ask again
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return LockResult::FAILED;
        const long long left = deadline - now_us();
        if (left <= 0) return LockResult::TIMED_OUT;
        if (stop_signal() != 0) return LockResult::STOPPED;
        sleep_us(pause < left ? pause : left);
        if (pause < 32000) pause *= 2;
        if (take_suspend()) {
            // Ctrl-Z while waiting: the caller holds no lock now (see
            // file.h), so the process may stop here; the time it was
            // stopped is no time spent waiting.
            const long long stopped_at = now_us();
            stop_process();
            deadline += now_us() - stopped_at;
        }
    }
}

void File::unlock_range(std::uint64_t offset, std::uint64_t length) {
    struct flock lock = range_lock(F_UNLCK, offset, length);
    lock_call(fd_, ofd_locks_, false, lock);
}

bool File::conflicting_lock(std::uint64_t offset, std::uint64_t length, LockInfo& info) {
    // An open-file-description query sees the classic locks too.
    struct flock lock = range_lock(F_WRLCK, offset, length);
    if (lock_call(fd_, ofd_locks_, true, lock) != 0) return false;
    if (lock.l_type == F_UNLCK) return false;
    info.start = static_cast<std::uint64_t>(lock.l_start);
    info.length = static_cast<std::uint64_t>(lock.l_len);
    info.pid = lock.l_pid > 0 ? static_cast<std::int64_t>(lock.l_pid) : -1;
    return true;
}

bool File::close() {
    if (fd_ < 0) return true;
    int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0;
}

}  // namespace tally::os
