#pragma once

// Starting a program under test as a child process: the real tallyman
// (named by $TALLYMAN) unless another program is named, in a folder, with
// more environment, with its descriptors 0, 1 and 2 each from /dev/null, a
// pipe, a file, a descriptor of the test or closed, with limits of its own,
// and a deadline after which it is killed. Every test that starts a
// program starts it through here.

#include <array>
#include <string>
#include <vector>

namespace tally::test {

// What one of the child's descriptors 0, 1 and 2 is.
struct Stdio {
    enum class Kind {
        DEV_NULL,  // /dev/null, for reading (0) or writing (1, 2)
        PIPE,      // 0: fed with ProcessOptions::input; 1, 2: read into RunResult::out, err
        GIVEN,     // a descriptor of the test, handed on as it is
        FILE,      // a file: read (0), or created or cut to nothing and written (1, 2)
        CLOSED,    // not open at all
    };
    Kind kind = Kind::DEV_NULL;
    int fd = -1;       // GIVEN
    std::string path;  // FILE

    static Stdio null() { return {}; }
    static Stdio pipe() { return {Kind::PIPE, -1, {}}; }
    static Stdio given(int fd) { return {Kind::GIVEN, fd, {}}; }
    static Stdio file(std::string path) { return {Kind::FILE, -1, std::move(path)}; }
    static Stdio closed() { return {Kind::CLOSED, -1, {}}; }
};

struct ProcessOptions {
    std::string program;             // a path or a name on $PATH; empty: the tallyman under test
    std::vector<std::string> args;   // after the program's name
    std::string working_dir;         // empty: the test's own
    std::vector<std::string> env;    // NAME=VALUE, added to the test's environment (or replacing NAME there)
    std::array<Stdio, 3> stdio = {Stdio::null(), Stdio::pipe(), Stdio::pipe()};
    std::string input;               // what a piped standard input reads before its end
    // A process group of its own, whose parent (the test) is in another
    // one: the system never drops a Ctrl-Z (SIGTSTP) sent to it as it
    // does for an orphaned group, however the tests themselves were started.
    bool own_process_group = false;
    long long file_size_limit = -1;  // RLIMIT_FSIZE in bytes; -1: the test's own
    long long open_files_limit = -1; // RLIMIT_NOFILE; -1: the test's own
    std::vector<int> ignored_signals;  // set to SIG_IGN before the program starts
    long long deadline_ms = 0;       // after this long it is killed (SIGKILL); 0: no deadline
    // The tallyman under test: its output as it wrote it, line ends and
    // all, in place of with_lf_line_ends of it.
    bool raw_line_ends = false;
};

// How the program ended, and what it wrote to the pipes.
struct RunResult {
    int status = -1;         // exit status, or 128 + signal number
    std::string out;         // the tallyman under test's: with_lf_line_ends of what it wrote
    std::string err;
    int signal = 0;          // the signal that ended it, 0 when it exited
    bool timed_out = false;  // killed by the test at its deadline
    long long duration_us = 0;
    long max_rss_kb = 0;     // its largest resident size (as wait4 tells)
};

// A started program. The descriptors are the test's ends of the pipes, -1
// where the stream was not piped.
struct Child {
    int pid = -1;
    int in_fd = -1;
    int out_fd = -1;
    int err_fd = -1;
    std::string input;  // not yet written to in_fd
    long long started_us = 0;
    long long deadline_us = 0;  // monotonic; 0: none
    bool lf_line_ends = false;  // its output is given with_lf_line_ends
};

// Starts it and returns at once; throws when it cannot be started at all.
// The program's own failures are its status: 126 when working_dir cannot
// be entered or a descriptor not set up, 127 when the program cannot be
// run.
Child start_process(const ProcessOptions& options);

// Feeds the rest of the input, reads the pipes to their end, and waits for
// the program to end (killing it at its deadline). child is done with.
RunResult finish_process(Child& child);

// start_process, then finish_process.
RunResult run_process(const ProcessOptions& options);

// Waits for a child process of the test (one started here, or forked)
// until it ends or, with a deadline (monotonic microseconds, 0: none),
// until then, when it is killed. Fills status, signal, timed_out and
// max_rss_kb.
void wait_for_child(int pid, long long deadline_us, RunResult& result);

// Monotonic microseconds, the clock of the deadlines.
long long monotonic_us();

// The tallyman under test: $TALLYMAN as an absolute path; throws when it
// is not set.
std::string tallyman_program();

// Whether the tallyman under test is the Windows build, whose lines of
// text end in CR LF: tests/windows/run.sh names the helper of its tests
// then (TALLY_WINDOWS_HOLD_FILE).
bool tallyman_is_windows_build();

// A path of the test's as the tallyman under test shows it: the Windows
// build under Wine sees the POSIX root as its drive Z: and writes a
// backslash between folders. The POSIX build's path as it is.
std::string as_shown_path(const std::string& path);

// Text the tallyman under test wrote, with its lines ending in LF as the
// tests compare them: the Windows build's CR LF made LF, and an LF there
// without its CR marked "[LF without CR]" before it, so that a comparison
// fails and shows where. The POSIX build's text as it is.
std::string with_lf_line_ends(std::string text);

}  // namespace tally::test
