#include "support/proc.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace tally::test {

namespace {

std::string proc_file(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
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
    const Asleep asleep = sleeps_in(pid, SYS_read, "0x0");
    if (asleep != Asleep::UNKNOWN) return asleep == Asleep::YES;
    // Else: asleep in a terminal's read, with the terminal in the key
    // wait's modes (no line editing).
    const int fd = ::open(terminal.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    termios modes{};
    const bool raw = ::tcgetattr(fd, &modes) == 0 && (modes.c_lflag & ICANON) == 0;
    ::close(fd);
    return raw && sleeps_where(pid, {"n_tty_read", "wait_woken"});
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

}  // namespace tally::test
