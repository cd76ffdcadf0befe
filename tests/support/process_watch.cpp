#include "support/process_watch.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace tally::test {

namespace {

// /proc/PID/NAME, or /proc/NAME for pid 0.
std::string proc_file(pid_t pid, const char* name) {
    std::ifstream in(pid == 0 ? std::string("/proc/") + name : "/proc/" + std::to_string(pid) + "/" + name,
                     std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The state letter of /proc/PID/stat (after the command name, which may
// hold blanks and parentheses itself).
char state_of(pid_t pid) {
    const std::string stat = proc_file(pid, "stat");
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

enum class Asleep { NO, YES, UNKNOWN };

// Whether the process sleeps in the system call number (with that first
// argument, in hexadecimal, if one is given), as /proc/PID/syscall says.
// UNKNOWN where the system does not let this process read that file (Yama
// lets only a tracer's ancestors read it, and tmux's programs are none of
// the test's descendants).
Asleep sleeps_in(pid_t pid, long number, const char* first_argument) {
    if (pid <= 0 || state_of(pid) != 'S') return Asleep::NO;
    std::istringstream call(proc_file(pid, "syscall"));
    long got = -1;
    std::string argument;
    if (!(call >> got >> argument)) return Asleep::UNKNOWN;
    if (got != number) return Asleep::NO;
    return first_argument == nullptr || argument == first_argument ? Asleep::YES : Asleep::NO;
}

// The kernel function the process sleeps in names what it waits for.
bool sleeps_where(pid_t pid, const std::vector<std::string>& names) {
    if (state_of(pid) != 'S') return false;
    const std::string wchan = proc_file(pid, "wchan");
    for (const std::string& name : names)
        if (wchan.find(name) != std::string::npos) return true;
    return false;
}

// A lock as /proc/locks writes it, after its number: "POSIX ADVISORY WRITE
// 123 fe:00:4567 0 EOF". False for any other line (a waiter's "->").
bool parse_lock(const std::string& line, const std::string& file_id, FileLock& lock) {
    std::istringstream in(line);
    std::string number, advisory, type, id, start, end;
    if (!(in >> number >> lock.kind) || lock.kind == "->") return false;
    if (!(in >> advisory >> type >> lock.pid >> id >> start >> end)) return false;
    if (id != file_id) return false;
    lock.write = type == "WRITE";
    lock.start = std::stoull(start);
    lock.end = end == "EOF" ? ~0ULL : std::stoull(end);
    return true;
}

// The file's device and inode as the lock table writes them, "fe:00:4567";
// empty when it cannot be looked at.
std::string lock_table_id(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return id;
}

// Whether the terminal at path is in the key wait's modes (no line editing).
bool in_key_wait_modes(const std::string& terminal) {
    const int fd = ::open(terminal.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    termios modes{};
    const bool raw = ::tcgetattr(fd, &modes) == 0 && (modes.c_lflag & ICANON) == 0;
    ::close(fd);
    return raw;
}

}  // namespace

bool soon(const std::function<bool()>& condition, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

bool waits_for_a_key(pid_t pid) {
    char target[256];
    const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    const std::string terminal(target, static_cast<std::size_t>(n));
    if (terminal.rfind("/dev/pts/", 0) != 0) return false;
    // A read of the terminal, or a poll for it (a wait with a time-out),
    // with the terminal in the key wait's modes.
    if (!in_key_wait_modes(terminal)) return false;
    bool unknown = false;
    const std::pair<long, const char*> calls[] = {
        {long{SYS_read}, "0x0"},
#ifdef SYS_poll
        {long{SYS_poll}, nullptr},
#endif
        {long{SYS_ppoll}, nullptr},
    };
    for (const auto& [number, first_argument] : calls) {
        const Asleep asleep = sleeps_in(pid, number, first_argument);
        if (asleep == Asleep::YES) return true;
        unknown = unknown || asleep == Asleep::UNKNOWN;
    }
    return unknown && sleeps_where(pid, {"n_tty_read", "wait_woken", "do_sys_poll", "poll_schedule_timeout"});
}

bool pauses(pid_t pid) {
    for (const long number : {long{SYS_clock_nanosleep}, long{SYS_nanosleep}}) {
        const Asleep asleep = sleeps_in(pid, number, nullptr);
        if (asleep == Asleep::YES) return true;
        if (asleep == Asleep::UNKNOWN) return sleeps_where(pid, {"nanosleep", "nsleep"});
    }
    return false;
}

bool signal_pending(pid_t pid, int sig) {
    std::istringstream status(proc_file(pid, "status"));
    const unsigned long long bit = 1ULL << (sig - 1);
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            if ((std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return true;
        }
    }
    return false;
}

bool blocked_writing(pid_t pid, int fd) {
    char argument[32];
    std::snprintf(argument, sizeof argument, "0x%x", fd);
    const Asleep asleep = sleeps_in(pid, SYS_write, argument);
    if (asleep != Asleep::UNKNOWN) return asleep == Asleep::YES;
    return sleeps_where(pid, {"n_tty_write", "pipe_write", "wait_woken"});
}

std::vector<FileLock> locks_on(const std::string& path) {
    std::vector<FileLock> locks;
    const std::string id = lock_table_id(path);
    if (id.empty()) return locks;
    std::istringstream table(proc_file(0, "locks"));
    for (std::string line; std::getline(table, line);) {
        FileLock lock;
        if (parse_lock(line, id, lock)) locks.push_back(lock);
    }
    return locks;
}

std::vector<FileLock> locks_held_by(pid_t pid, const std::string& path) {
    std::vector<FileLock> locks;
    const std::string id = lock_table_id(path);
    if (id.empty()) return locks;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(folder.c_str());
    if (fds == nullptr) return locks;
    while (const dirent* entry = ::readdir(fds)) {
        if (entry->d_name[0] == '.') continue;
        if (lock_table_id(folder + "/" + entry->d_name) != id) continue;
        std::istringstream info(proc_file(pid, (std::string("fdinfo/") + entry->d_name).c_str()));
        for (std::string line; std::getline(info, line);) {
            FileLock lock;
            if (line.rfind("lock:", 0) == 0 && parse_lock(line.substr(5), id, lock)) locks.push_back(lock);
        }
    }
    ::closedir(fds);
    return locks;
}

std::string describe(const std::vector<FileLock>& locks) {
    std::string text;
    for (const FileLock& lock : locks) {
        if (!text.empty()) text += ", ";
        text += lock.kind + (lock.write ? " WRITE " : " READ ") + std::to_string(lock.start) + "-" +
                (lock.end == ~0ULL ? std::string("EOF") : std::to_string(lock.end)) + " (pid " +
                std::to_string(lock.pid) + ")";
    }
    return text.empty() ? "none" : text;
}

}  // namespace tally::test
