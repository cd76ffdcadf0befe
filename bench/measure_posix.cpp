// measure: runs one command and says how long it took and how much memory
// it held at its peak. A benchmark tool only; tallyman never links it.
//
//   measure [--cpu N] [--pty | --pipe] [--cwd FOLDER] -- COMMAND [ARGUMENT...]
//   measure [--cpu N] --pwrite FILE COUNT
//
// Prints one line: "WALL_US MAXRSS_KB STATUS" (STATUS is the exit status,
// or 128 + the signal that ended the command). The wall time runs from just
// before the fork to the reaping of the command, so every command measured
// pays the same start-up. Standard error goes to /dev/null. Without --pty
// standard input comes from /dev/null and standard output goes to
// /dev/null; with --pty both are a new pseudo-terminal of 80x25 whose
// output is read and thrown away, as a terminal emulator would; with --pipe
// standard output is a pipe whose other end this tool reads and throws
// away, as a pager or a log collector would.
//
// --pwrite times COUNT one-byte writes of the level byte (offset 107) of
// records 0, 1, ... of FILE, each byte written as it stands, in one
// process: what one move costs a design that writes one byte per caller.
// It prints "WALL_US 0 0", the wall time of the writes alone.
//
// --cpu N runs the command (or the writes) on processor N alone; the
// reader of a pipe or terminal stays where the system puts it. On a
// virtual machine whose processors differ in speed, runs compared on one
// processor tell the commands apart rather than the processors.

#include <cerrno>
#include <cstddef>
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
#include <sched.h>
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
    std::fputs("usage: measure [--cpu N] [--pty | --pipe] [--cwd FOLDER] -- COMMAND [ARGUMENT...]\n"
               "       measure [--cpu N] --pwrite FILE COUNT\n",
               stderr);
    return 2;
}

// Keeps the calling process on processor cpu (none: -1).
bool pin_to(int cpu) {
    if (cpu < 0) return true;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<std::size_t>(cpu), &set);
    return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

int time_pwrites(const char* path, long long count) {
    const int fd = ::open(path, O_RDWR);
    if (fd < 0) {
        std::perror("measure: --pwrite");
        return 1;
    }
    constexpr off_t kRecord = 400, kLevel = 107;
    std::vector<unsigned char> levels(static_cast<std::size_t>(count));
    for (long long k = 0; k < count; ++k) {
        if (::pread(fd, &levels[static_cast<std::size_t>(k)], 1, static_cast<off_t>(k) * kRecord + kLevel) != 1) {
            std::fputs("measure: --pwrite: the file has fewer records\n", stderr);
            return 1;
        }
    }
    const long long start = now_us();
    for (long long k = 0; k < count; ++k) {
        if (::pwrite(fd, &levels[static_cast<std::size_t>(k)], 1, static_cast<off_t>(k) * kRecord + kLevel) != 1) {
            std::perror("measure: pwrite");
            return 1;
        }
    }
    const long long wall = now_us() - start;
    ::close(fd);
    std::printf("%lld 0 0\n", wall);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool pty = false;
    bool pipe_out = false;
    const char* cwd = nullptr;
    int cpu = -1;
    int first = 1;
    if (argc >= 3 && std::string_view(argv[1]) == "--cpu") {
        cpu = std::atoi(argv[2]);
        first = 3;
    }
    if (argc - first == 3 && std::string_view(argv[first]) == "--pwrite") {
        if (!pin_to(cpu)) {
            std::perror("measure: --cpu");
            return 1;
        }
        return time_pwrites(argv[first + 1], std::atoll(argv[first + 2]));
    }
    for (; first < argc; ++first) {
        std::string_view arg = argv[first];
        if (arg == "--pty") {
            pty = true;
        } else if (arg == "--pipe") {
            pipe_out = true;
        } else if (arg == "--cwd" && first + 1 < argc) {
            cwd = argv[++first];
        } else if (arg == "--") {
            ++first;
            break;
        } else {
            return usage();
        }
    }
    if (first >= argc || (pty && pipe_out)) return usage();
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
    int pipe_fds[2] = {-1, -1};
    if (pipe_out && ::pipe(pipe_fds) != 0) {
        std::perror("measure: pipe");
        return 1;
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
        if (!pin_to(cpu)) ::_exit(126);
        if (pty) {
            ::close(master);
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
            ::dup2(slave, 0);
            ::dup2(slave, 1);
            if (slave > 1) ::close(slave);
        } else if (pipe_out) {
            ::close(pipe_fds[0]);
            ::dup2(null_fd, 0);
            move_fd(pipe_fds[1], 1);
        } else {
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
        }
        move_fd(null_fd, 2);
        exec_or_die(command);
    }
    ::close(null_fd);
    if (pty || pipe_out) {
        int reader = master;
        if (pty) {
            ::close(slave);
        } else {
            ::close(pipe_fds[1]);
            reader = pipe_fds[0];
        }
        // Read until the command's side of the terminal or pipe is gone.
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t n = ::read(reader, buffer.data(), buffer.size());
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
    if (pipe_out) ::close(pipe_fds[0]);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%lld %ld %d\n", wall, usage.ru_maxrss, code);
    return 0;
}
