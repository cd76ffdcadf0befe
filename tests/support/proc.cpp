#include "support/proc.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/syscall.h>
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

// The system call the process sleeps in, as /proc/PID/syscall gives it:
// its number, then its arguments in hexadecimal.
bool sleeps_in(pid_t pid, long number, const char* first_argument = nullptr) {
    if (pid <= 0 || state_of(pid) != 'S') return false;
    std::istringstream call(proc_file(pid, "syscall"));
    long got = -1;
    std::string argument;
    if (!(call >> got >> argument) || got != number) return false;
    return first_argument == nullptr || argument == first_argument;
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
    if (n <= 0 || std::string(target, static_cast<std::size_t>(n)).rfind("/dev/pts/", 0) != 0) return false;
    return sleeps_in(pid, SYS_read, "0x0");
}

bool pauses(pid_t pid) {
    return sleeps_in(pid, SYS_clock_nanosleep) || sleeps_in(pid, SYS_nanosleep);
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
