// measure: runs one command and says how long it took and how much memory
// it held at its peak. A benchmark tool only; tallyman never links it.
//
//   measure [--pty] [--cwd FOLDER] -- COMMAND [ARGUMENT...]
//
// Prints one line: "WALL_US MAXRSS_KB STATUS" (STATUS is the exit status,
// or 128 + the signal that ended the command). The wall time runs from just
// before the fork to the reaping of the command, so every command measured
// pays the same start-up. Standard error goes to /dev/null. Without --pty
// standard input comes from /dev/null and standard output goes to
// /dev/null; with --pty both are a new pseudo-terminal of 80x25 whose
// output is read and thrown away, as a terminal emulator would.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

long long now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

[[noreturn]] void exec_or_die(char** command) {
    ::execvp(command[0], command);
    std::fprintf(stderr, "measure: cannot run %s: %s\n", command[0], std::strerror(errno));
    ::_exit(127);
}

void move_fd(int from, int to) {
    if (from != to) {
        ::dup2(from, to);
        ::close(from);
    }
}

int usage() {
    std::fputs("usage: measure [--pty] [--cwd FOLDER] -- COMMAND [ARGUMENT...]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool pty = false;
    const char* cwd = nullptr;
    int first = 1;
    for (; first < argc; ++first) {
        std::string_view arg = argv[first];
        if (arg == "--pty") {
            pty = true;
        } else if (arg == "--cwd" && first + 1 < argc) {
            cwd = argv[++first];
        } else if (arg == "--") {
            ++first;
            break;
        } else {
            return usage();
        }
    }
    if (first >= argc) return usage();
    char** command = argv + first;

    int master = -1, slave = -1;
    if (pty) {
        winsize size{};
        size.ws_col = 80;
        size.ws_row = 25;
        if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
            std::perror("measure: openpty");
            return 1;
        }
    }
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0) {
        std::perror("measure: /dev/null");
        return 1;
    }

    const long long start = now_us();
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("measure: fork");
        return 1;
    }
    if (pid == 0) {
        if (cwd != nullptr && ::chdir(cwd) != 0) ::_exit(126);
        if (pty) {
            ::close(master);
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
            ::dup2(slave, 0);
            ::dup2(slave, 1);
            if (slave > 1) ::close(slave);
        } else {
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
        }
        move_fd(null_fd, 2);
        exec_or_die(command);
    }
    ::close(null_fd);
    if (pty) {
        ::close(slave);
        // Read until the command's side of the terminal is gone.
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t n = ::read(master, buffer.data(), buffer.size());
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            break;
        }
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const long long wall = now_us() - start;
    if (pty) ::close(master);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%lld %ld %d\n", wall, usage.ru_maxrss, code);
    return 0;
}
