/*
 * Starts a program with chosen streams, environment and limits, then collects its output, exit
 * status, peak memory and running time. start_process prepares everything before the fork; the
 * child side becomes the program, while the test's pipe ends go into a Child. finish_process takes
 * that Child once: it feeds the input and drains both outputs in a single poll loop, then reaps
 * the process through wait_for_child. Deadline and duration use the same monotonic clock, and a
 * deadline of 0 means none. The tallyman functions at the end are thin wrappers over this pair.
 */
#include "support/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fixtures.h"

extern char** environ;

namespace tally::test {

namespace {

// The child's descriptors are moved out of the way of 0, 1 and 2 to here
// first: a descriptor to hand on may itself be 0, 1 or 2.
constexpr int kOutOfTheWay = 10;

// What the child gets, made before the fork: after it the child does
// nothing but system calls.
struct Prepared {
    std::string program;
    std::vector<std::string> arg_storage;
    // argv and envp point into the strings of arg_storage and env_storage, so those vectors must
    // not change once the pointers are taken. Both pointer lists end with a null pointer, as exec
    // requires.
    std::vector<char*> argv;
    std::vector<std::string> env_storage;
    std::vector<char*> envp;
    std::array<int, 3> child_fds = {-1, -1, -1};  // what becomes 0, 1, 2; -1: closed
    std::array<int, 3> close_after = {-1, -1, -1};  // opened here for the child: the test closes them after the fork
    std::array<int, 3> ours = {-1, -1, -1};       // the test's ends of the pipes
};

std::string name_of(const std::string& entry) {
    // Without a '=' find gives npos, and the whole entry counts as the name.
    return entry.substr(0, entry.find('='));
}

void prepare_environment(Prepared& prepared, const std::vector<std::string>& added) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // An added entry displaces the inherited one of the same name: with TZ=UTC added, an
        // inherited TZ=CET is left out, so the program never finds two values for it.
        const bool replaced = std::any_of(added.begin(), added.end(),
                                          [&](const std::string& a) { return name_of(a) == name_of(text); });
        if (!replaced) prepared.env_storage.push_back(text);
    }
    prepared.env_storage.insert(prepared.env_storage.end(), added.begin(), added.end());
    // Pointers are taken only after the last insertion: a growing vector moves its strings, and a
    // short string holds its characters inside itself.
    for (std::string& entry : prepared.env_storage) prepared.envp.push_back(entry.data());
    prepared.envp.push_back(nullptr);
}

// Each number becomes -1 once closed, so a second call cannot close a descriptor that has since
// been given to something else.
void close_all(std::array<int, 3>& fds) {
    for (int& fd : fds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

// Can throw partway. What was opened until then is already noted in prepared, and start_process
// closes it from there.
void prepare_streams(Prepared& prepared, const std::array<Stdio, 3>& stdio) {
    for (std::size_t i = 0; i < 3; ++i) {
        const bool reading = i == 0;
        const Stdio& stream = stdio[i];
        switch (stream.kind) {
        case Stdio::Kind::DEV_NULL:
        case Stdio::Kind::FILE: {
            const std::string path = stream.kind == Stdio::Kind::FILE ? stream.path : "/dev/null";
            const int flags = reading ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
            // Close-on-exec keeps this number out of the program; the copy that dup2 later puts at
            // 0, 1 or 2 does not inherit the flag.
            const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
            if (fd < 0) throw std::runtime_error("cannot open " + path + " for the program");
            prepared.child_fds[i] = prepared.close_after[i] = fd;
            break;
        }
        case Stdio::Kind::PIPE: {
            // Close-on-exec matters for the test's end too: a program that held the writing end of
            // its own standard input would never see the input end.
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
            prepared.child_fds[i] = prepared.close_after[i] = reading ? ends[0] : ends[1];
            prepared.ours[i] = reading ? ends[1] : ends[0];
            break;
        }
        case Stdio::Kind::GIVEN:
            // Not entered in close_after: the descriptor stays the caller's, and the test's copy
            // is still open after the start.
            prepared.child_fds[i] = stream.fd;
            break;
        case Stdio::Kind::CLOSED:
            break;
        }
    }
}

// The child's side of the fork: never returns.
[[noreturn]] void become_program(const ProcessOptions& options, const Prepared& prepared) {
    if (options.own_process_group) ::setpgid(0, 0);
    if (options.file_size_limit >= 0) {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // Only the soft limit changes, and it is cut to the hard one, since a soft limit above it
        // is refused: 4096 asked for under a hard limit of 1024 becomes 1024.
        limit.rlim_cur = static_cast<rlim_t>(options.file_size_limit);
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) limit.rlim_cur = limit.rlim_max;
        // Failures before the exec end with 126 and a failed exec with 127, as in a shell. _exit
        // skips exit handlers and buffered output copied from the test, which exit would run and
        // write a second time.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    for (int number : options.ignored_signals) {
        struct sigaction ignore {};
        // An ignored signal stays ignored across the exec, whereas a handler would be reset to the
        // default.
        ignore.sa_handler = SIG_IGN;
        ::sigaction(number, &ignore, nullptr);
    }
    std::array<int, 3> moved{};
    // All three are copied before any of 0, 1 and 2 is overwritten. With child_fds {1, 0, 2}, a
    // direct dup2(1, 0) would destroy the descriptor that is still to become 1.
    for (std::size_t i = 0; i < 3; ++i) {
        moved[i] = prepared.child_fds[i] < 0 ? -1 : ::fcntl(prepared.child_fds[i], F_DUPFD, kOutOfTheWay);
        if (prepared.child_fds[i] >= 0 && moved[i] < 0) ::_exit(126);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const int target = static_cast<int>(i);
        // The copies in moved lack close-on-exec, so each is closed by hand after its dup2; a
        // leftover one would stay open in the program.
        if (moved[i] >= 0) {
            if (::dup2(moved[i], target) < 0) ::_exit(126);
            ::close(moved[i]);
        } else {
            ::close(target);
        }
    }
    // FILE streams were opened before the fork, so their relative paths start from the test's
    // folder, not from working_dir.
    if (!options.working_dir.empty() && ::chdir(options.working_dir.c_str()) != 0) ::_exit(126);
    // Set last: moving the descriptors above uses numbers past a small limit.
    if (options.open_files_limit >= 0) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(options.open_files_limit);
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    }
    ::execvpe(prepared.program.c_str(), prepared.argv.data(), prepared.envp.data());
    ::_exit(127);
}

// Writes what it can of input without waiting; false once the reader is
// gone. SIGPIPE is held back meanwhile, so that a program that never reads
// its input does not end the test.
bool feed(int fd, std::string& input) {
    sigset_t pipe_signal, old;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    const ssize_t n = ::write(fd, input.data(), input.size());
    // Saved at once, because the calls below may change errno.
    const int error = errno;
    // The failed write has left a SIGPIPE pending. It is taken here, with a wait of zero, because
    // restoring the mask would otherwise deliver it and end the test.
    if (n < 0 && error == EPIPE) {
        const timespec now{0, 0};
        ::sigtimedwait(&pipe_signal, nullptr, &now);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // A pipe may take only part of the input; the rest stays for the next call.
    if (n > 0) input.erase(0, static_cast<std::size_t>(n));
    // A full pipe (EAGAIN) or an interruption is no failure: the caller polls and tries again.
    return n >= 0 || error == EAGAIN || error == EINTR;
}

void decode(int status, RunResult& result) {
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
        result.signal = 0;
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        // A shell's convention: SIGKILL (9) gives status 137. A program that itself exits with 137
        // differs in having signal 0.
        result.status = 128 + result.signal;
    }
}

// A descriptor that becomes readable when the process ends (Linux 5.3 on);
// -1 where the system has none. Through syscall(): the C library's header
// for it cannot be included from C++ everywhere.
int open_pidfd(int pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

int wait4_retrying(int pid, int& status, rusage& usage) {
    for (;;) {
        const pid_t done = ::wait4(pid, &status, 0, &usage);
        if (done >= 0 || errno != EINTR) return static_cast<int>(done);
    }
}

// Milliseconds left until deadline_us, for poll: -1 without a deadline.
int poll_timeout(long long deadline_us) {
    if (deadline_us == 0) return -1;
    const long long left_us = deadline_us - monotonic_us();
    if (left_us <= 0) return 0;
    // Rounded up, so that poll does not wake just short of the deadline and spin: 1500 us left
    // gives 2 ms. The cap keeps the number within an int, so a timeout need not mean the deadline
    // has come, and callers look at the clock again.
    return static_cast<int>(std::min<long long>((left_us + 999) / 1000, 1000000));
}

}  // namespace

long long monotonic_us() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::string tallyman_program() {
    const char* program = std::getenv("TALLYMAN");
    if (program == nullptr) throw std::runtime_error("TALLYMAN is not set");
    // Made absolute while still in the test's folder: the child changes to working_dir before the
    // exec, where a relative path would name something else.
    return std::filesystem::absolute(program).string();
}

bool tallyman_is_windows_build() {
    const char* helper = std::getenv("TALLY_WINDOWS_HOLD_FILE");
    return helper != nullptr && *helper != '\0';
}

std::string as_shown_path(const std::string& path) {
    // For a Windows build "/tmp/PCB" becomes "Z:\tmp\PCB"; relative and empty paths come back
    // unchanged.
    if (!tallyman_is_windows_build() || path.empty() || path[0] != '/') return path;
    std::string shown = "Z:" + path;
    std::replace(shown.begin(), shown.end(), '/', '\\');
    return shown;
}

std::string with_lf_line_ends(std::string text) {
    if (!tallyman_is_windows_build()) return text;
    std::string lf;
    lf.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        // A bare LF is marked instead of passed on, so that a comparison fails visibly: "a\r\nb\n"
        // becomes "a\nb[LF without CR]\n". A CR that no LF follows is kept.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) lf += "[LF without CR]";
        lf += text[i];
    }
    return lf;
}

Child start_process(const ProcessOptions& options) {
    Prepared prepared;
    prepared.program = options.program.empty() ? tallyman_program() : options.program;
    prepared.arg_storage.push_back(prepared.program);
    prepared.arg_storage.insert(prepared.arg_storage.end(), options.args.begin(), options.args.end());
    for (std::string& arg : prepared.arg_storage) prepared.argv.push_back(arg.data());
    prepared.argv.push_back(nullptr);
    prepare_environment(prepared, options.env);
    try {
        prepare_streams(prepared, options.stdio);
    } catch (...) {
        close_all(prepared.close_after);
        close_all(prepared.ours);
        throw;
    }

    Child child;
    child.started_us = monotonic_us();
    child.deadline_us = options.deadline_ms > 0 ? child.started_us + options.deadline_ms * 1000 : 0;
    const pid_t pid = ::fork();
    if (pid < 0) {
        close_all(prepared.close_after);
        close_all(prepared.ours);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) become_program(options, prepared);
    // The test must give up its copies of the child's ends: while it held a writing end of an
    // output pipe itself, reading that pipe would never reach the end.
    close_all(prepared.close_after);
    child.pid = pid;
    child.in_fd = prepared.ours[0];
    child.out_fd = prepared.ours[1];
    child.err_fd = prepared.ours[2];
    child.input = options.input;
    // Only the tallyman under test has its line ends converted; output of a program named in the
    // options stays as written.
    child.lf_line_ends = options.program.empty() && !options.raw_line_ends;
    // With a blocking write, an input larger than the pipe could stop the test while the program
    // in turn waits for its output to be read.
    if (child.in_fd >= 0) ::fcntl(child.in_fd, F_SETFL, ::fcntl(child.in_fd, F_GETFL) | O_NONBLOCK);
    return child;
}

void wait_for_child(int pid, long long deadline_us, RunResult& result) {
    int status = 0;
    const int pidfd = deadline_us == 0 ? -1 : open_pidfd(pid);
    // Without a pidfd (a system older than Linux 5.3) the wait has no
    // deadline: ctest's own timeout ends a test that hangs.
    if (pidfd >= 0) {
        for (;;) {
            pollfd ended{pidfd, POLLIN, 0};
            const int ready = ::poll(&ended, 1, poll_timeout(deadline_us));
            if (ready > 0) break;
            if (ready < 0 && errno == EINTR) continue;
            // The timeout may have been poll_timeout's cap and not the deadline itself.
            if (ready == 0 && monotonic_us() < deadline_us) continue;
            ::kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        ::close(pidfd);
    }
    rusage usage{};
    // Also reached after a kill, so that no zombie stays behind. If the wait fails, status and
    // memory keep the values result came with.
    if (wait4_retrying(pid, status, usage) == pid) {
        decode(status, result);
        result.max_rss_kb = usage.ru_maxrss;
    }
}

RunResult finish_process(Child& child) {
    RunResult result;
    // With nothing to feed, the pipe is closed now, so that a program reading its input sees the
    // end at once.
    if (child.in_fd >= 0 && child.input.empty()) {
        ::close(child.in_fd);
        child.in_fd = -1;
    }
    // The pipes are read to their end: the program's end, or its kill at
    // the deadline. A reader that outlives it (a process it started) is
    // given a few seconds more.
    long long stop_reading_us = child.deadline_us;
    char buffer[65536];
    while (child.in_fd >= 0 || child.out_fd >= 0 || child.err_fd >= 0) {
        // poll skips negative descriptors and sets their revents to 0, so closed streams can keep
        // their places in the array.
        pollfd fds[3] = {{child.in_fd, POLLOUT, 0}, {child.out_fd, POLLIN, 0}, {child.err_fd, POLLIN, 0}};
        const int ready = ::poll(fds, 3, poll_timeout(stop_reading_us));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) {
            if (stop_reading_us != 0 && monotonic_us() < stop_reading_us) continue;
            // A second expiry, after the kill and its grace time: some other process still holds a
            // pipe, and what has been read so far must do.
            if (result.timed_out) break;
            ::kill(child.pid, SIGKILL);
            result.timed_out = true;
            // The grace time is 5 s. Reading goes on, so output already in the pipes at the kill
            // is still collected.
            stop_reading_us = monotonic_us() + 5000000;
            continue;
        }
        if (fds[0].fd >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            // Closed once all input is written, which shows the program its end, or once nobody
            // reads any more; the unwritten rest is then dropped.
            if (!feed(child.in_fd, child.input) || child.input.empty()) {
                ::close(child.in_fd);
                child.in_fd = -1;
            }
        }
        for (int i = 1; i < 3; ++i) {
            // POLLHUP can come with bytes still in the pipe, so a stream is closed on a read that
            // returns nothing, not on the hangup.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            int& fd = i == 1 ? child.out_fd : child.err_fd;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(fd);
                fd = -1;
            } else {
                (i == 1 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    for (int* fd : {&child.in_fd, &child.out_fd, &child.err_fd}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    // Converted as a whole, after the reading: a CR LF pair may be split between two reads.
    if (child.lf_line_ends) {
        result.out = with_lf_line_ends(std::move(result.out));
        result.err = with_lf_line_ends(std::move(result.err));
    }
    const bool killed = result.timed_out;
    // A program can close its outputs and run on, so the deadline holds for this wait too. After a
    // kill it is 0, a plain wait, since SIGKILL cannot be ignored.
    wait_for_child(child.pid, killed ? 0 : child.deadline_us, result);
    // wait_for_child may have set timed_out itself; either kill counts.
    result.timed_out = result.timed_out || killed;
    result.duration_us = monotonic_us() - child.started_us;
    // The system may reuse the pid once the process is reaped, so the caller's Child must not keep
    // it.
    child = {};
    return result;
}

RunResult run_process(const ProcessOptions& options) {
    Child child = start_process(options);
    return finish_process(child);
}

// The tallyman under test, as fixtures.h offers it.
RunningTallyman start_tallyman(const std::vector<std::string>& args, const std::string& working_dir,
                               const std::vector<std::string>& env) {
    // program is left unset, so start_process takes the one that TALLYMAN names.
    ProcessOptions options;
    options.args = args;
    options.working_dir = working_dir;
    options.env = env;
    return start_process(options);
}

RunResult finish_tallyman(RunningTallyman& running) {
    return finish_process(running);
}

RunResult run_tallyman(const std::vector<std::string>& args, const std::string& working_dir,
                       const std::vector<std::string>& env) {
    RunningTallyman running = start_tallyman(args, working_dir, env);
    return finish_tallyman(running);
}

}  // namespace tally::test
