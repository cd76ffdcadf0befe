// The console of a real process: in a real terminal (tmux, 80 x 25) and
// with its output redirected. A small stand-in program (console_demo)
// drives the console as a run does.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "console/console.h"
#include "e2e/board.h"
#include "os/signals.h"
#include "support/fixtures.h"
#include "support/process_watch.h"
#include "support/process.h"

namespace tally {
namespace {

using test::pauses;
using test::signal_pending;
using test::soon;
using test::TempDir;
using test::waits_for_a_key;

const std::string kDemo = CONSOLE_DEMO;

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

struct ShellResult {
    int status = -1;
    std::string out;
};

// A command line of the shell (tmux's, mostly), its output captured.
ShellResult shell(const std::string& command) {
    test::ProcessOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", command};
    const test::RunResult r = test::run_process(options);
    return {r.signal == 0 ? r.status : -1, r.out};
}

// The demo itself, its output captured, standard input /dev/null.
test::RunResult demo(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    test::ProcessOptions options;
    options.program = kDemo;
    options.args = args;
    options.env = env;
    options.deadline_ms = 20000;
    return test::run_process(options);
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string repeat(const std::string& glyph, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += glyph;
    return out;
}

// Box drawing glyphs (U+2500-U+257F): a frame, or a piece of one.
bool has_box_glyph(const std::string& row) {
    return row.find("\xE2\x94") != std::string::npos || row.find("\xE2\x95") != std::string::npos;
}

// ---------------------------------------------------------------------------
// Redirected output: the plain log.

TEST(RedirectedRun, LogHasTitleNoticeAndOneLinePerCallerWithoutEscapes) {
    const test::RunResult r = demo({"log", "5"}, {"TERM=xterm-256color", "LC_ALL=C.UTF-8"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Tally Upload/Download Ratio Manager\n"
              "LOCAL mode: the users file is not changed\n"
              "Users file: /bbs/PCB/USERS\n"
              "Report: /bbs/RATIO.RPT\n"
              "            CALLER 000001\n"
              "            CALLER 000002 Bad Ratio (Security Adjusted)\n"
              "   ←[2J←[31mEVIL←]0;pwned\n"
              "            CALLER 000004 Bad Ratio (Security Adjusted)\n"
              "            CALLER 000005\n");
    EXPECT_EQ(r.err, "Run complete\n");
}

// The log keeps every glyph under the C locale and with no locale at all
// (a bare crontab line); a locale named for another character set, even
// one that is not installed, keeps the ASCII stand-ins.
TEST(RedirectedRun, CLocaleLogIsUtf8AndOnlyANamedOtherLocaleIsAscii) {
    const struct {
        std::vector<std::string> env;
        std::string line;
    } cases[] = {
        {{"TERM=xterm", "LC_ALL=C"}, "   ←[2J←[31mEVIL←]0;pwned"},
        {{"TERM=xterm", "LC_ALL=POSIX"}, "   ←[2J←[31mEVIL←]0;pwned"},
        {{"TERM=xterm", "LC_ALL=", "LC_CTYPE=", "LANG="}, "   ←[2J←[31mEVIL←]0;pwned"},
        {{"TERM=xterm", "LC_ALL=", "LC_CTYPE=", "LANG=en_US.ISO-8859-1"}, "   ?[2J?[31mEVIL?]0;pwned"},
    };
    for (const auto& c : cases) {
        const test::RunResult r = demo({"log", "3"}, c.env);
        EXPECT_EQ(lines_of(r.out).at(6), c.line) << c.env.back();
    }
}

TEST(RedirectedRun, ALongLogIsComplete) {
    const test::RunResult r = demo({"log", "100000"}, {"TERM=xterm", "LC_ALL=C.UTF-8"});
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 100004);
}

// Nobody can press a key: the run ends by itself, long before the deadline.
TEST(RedirectedRun, OpenErrorWithNoTerminalIsOneLineAndDoesNotWait) {
    const test::RunResult r =
        demo({"error", "C:\\PCB\\%s\\A-NAME-OF-FORTY-CHARACTERS-IN-ALL.DAT"}, {"TERM=xterm", "LC_ALL=C.UTF-8"});
    EXPECT_FALSE(r.timed_out) << "it waited";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Cannot Open/Read C:\\PCB\\%s\\A-NAME-OF-FORTY-CHARACTERS-IN-ALL.DAT: no reason\n");
}

TEST(RedirectedRun, NoteMakesControlBytesVisible) {
    const test::RunResult r = demo({"note", "x\x1b[2Jy\x9b"});
    EXPECT_EQ(r.err, "x\\x1B[2Jy\\x9B\n");
}

// ---------------------------------------------------------------------------
// A real terminal: tmux, 80 x 25.

class Tmux : public ::testing::Test {
protected:
    void SetUp() override {
        if (shell("command -v tmux >/dev/null 2>&1 && echo yes").out != "yes\n") {
            const char* ci = std::getenv("CI");
            if (ci != nullptr && std::string(ci) == "true") {
                FAIL() << "tmux is needed for the terminal tests and is not installed";
            }
            GTEST_SKIP() << "tmux is not installed";
        }
        // A server of its own for every test: a server that is still going
        // away must not take the next test's session with it.
        std::string folder = dir_.path().substr(dir_.path().rfind('/') + 1);
        tmux_ = "env -u TMUX LC_ALL=C.UTF-8 tmux -u -f /dev/null -L tally-console-" + folder + " ";
    }

    void TearDown() override {
        if (tmux_.empty()) return;
        std::string socket = shell(tmux_ + "display -p '#{socket_path}' 2>/dev/null").out;
        shell(tmux_ + "kill-server 2>/dev/null");
        if (watcher_.pid > 0) test::finish_process(watcher_);  // it leaves with the server
        if (files_ >= 0) ::close(files_);
        while (!socket.empty() && socket.back() == '\n') socket.pop_back();
        if (!socket.empty()) ::unlink(socket.c_str());
    }

    // Once the session is there: a control-mode client of the server
    // reports every output of the pane, and inotify every file made in the
    // test's folder. Those are all that change what the tests wait for:
    // the screen and its cursor, and the files the scripts leave.
    void watch() {
        test::ProcessOptions options;
        options.program = "/bin/sh";
        options.args = {"-c", tmux_ + "-C attach"};
        options.stdio = {test::Stdio::pipe(), test::Stdio::pipe(), test::Stdio::null()};
        options.deadline_ms = 300000;
        watcher_ = test::start_process(options);  // attached while its input is open
        files_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(files_, 0);
        ASSERT_GE(::inotify_add_watch(files_, dir_.path().c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO), 0);
    }

    // Waits for the next change of the pane or of the folder; false when
    // none came before the deadline.
    bool next_change(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[2] = {{watcher_.out_fd, POLLIN, 0}, {files_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready <= 0) return ready < 0 && errno == EINTR;
        char buffer[65536];
        if (fds[0].revents != 0 && ::read(watcher_.out_fd, buffer, sizeof buffer) <= 0) {
            ::close(watcher_.out_fd);  // the client is gone: only files tell from now on
            watcher_.out_fd = -1;
        }
        if (fds[1].revents != 0) {
            while (::read(files_, buffer, sizeof buffer) > 0) {
            }
        }
        return true;
    }

    // Waits until condition holds, looking again after every change;
    // false when it did not hold within timeout_ms.
    bool eventually(const std::function<bool()>& condition, int timeout_ms = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!condition()) {
            if (!next_change(deadline)) return condition();
        }
        return true;
    }

    // The program's own process id, written by the script before it
    // becomes the program; -1 until then.
    pid_t program_pid() {
        const std::string text = read_text(dir_.file("pid"));
        return text.empty() || text.back() != '\n' ? -1 : static_cast<pid_t>(std::atol(text.c_str()));
    }

    // The command line of the script that runs the program: a shell that
    // writes its process id and then becomes the program, so the id is the
    // program's.
    std::string program_line(const std::string& args) const {
        return "sh -c 'echo $$ > \"$0\" && exec \"$@\"' " + quoted(dir_.file("pid")) + " " +
               quoted(program_) + " " + args;
    }

    // Runs the demo with args in a fresh pane (80 x 25 unless set), after
    // the prelude. The terminal modes before and after and the exit status
    // are written to files, and the pane then stays as the demo left it:
    // tail keeps it open and draws nothing.
    void start(const std::string& args, const std::string& environment = "TERM=tmux-256color",
               const std::string& redirect = "") {
        std::ofstream script(dir_.file("run.sh"));
        script << "unset NO_COLOR\n"
               << "export LC_ALL=C.UTF-8 " << environment << "\n"
               << "stty -g > " << quoted(dir_.file("modes.before")) << "\n"
               << prelude_ << "\n"
               << program_line(args) << " " << redirect << "\n"
               << "echo $? > " << quoted(dir_.file("status.tmp")) << "\n"
               << "stty -g > " << quoted(dir_.file("modes.after")) << "\n"
               << "mv " << quoted(dir_.file("status.tmp")) << " " << quoted(dir_.file("status")) << "\n"
               << "exec tail -f /dev/null\n";
        script.close();
        ShellResult r = shell(tmux_ + "new-session -d -x " + std::to_string(columns_) + " -y " +
                              std::to_string(rows_) + " " + quoted("sh " + quoted(dir_.file("run.sh"))));
        ASSERT_EQ(r.status, 0) << r.out;
        watch();
    }

    std::vector<std::string> capture(bool escapes = false) {
        std::vector<std::string> rows = lines_of(shell(tmux_ + "capture-pane -p" + (escapes ? " -e" : "")).out);
        for (std::string& row : rows) {
            while (!row.empty() && row.back() == ' ') row.pop_back();
        }
        rows.resize(static_cast<std::size_t>(rows_));
        return rows;
    }

    // Column, row and visibility of the terminal's cursor.
    std::string cursor() { return shell(tmux_ + "display -p '#{cursor_x},#{cursor_y},#{cursor_flag}'").out; }

    bool screen_shows(const std::string& text) {
        for (const std::string& row : capture()) {
            if (row.find(text) != std::string::npos) return true;
        }
        return false;
    }

    bool finished() { return exists(dir_.file("status")); }

    std::string pane_tty() {
        std::string tty = shell(tmux_ + "display -p '#{pane_tty}'").out;
        while (!tty.empty() && tty.back() == '\n') tty.pop_back();
        return tty;
    }

    // Whether the pane's terminal holds its output back (Ctrl-S): a write
    // to it that may not wait is refused. The probe is a NUL, which shows
    // as nothing when it does go through.
    bool output_paused() {
        const int fd = ::open(pane_tty().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        const bool paused = ::write(fd, "", 1) < 0 && errno == EAGAIN;
        ::close(fd);
        return paused;
    }
    int status() { return std::atoi(read_text(dir_.file("status")).c_str()); }
    void keys(const std::string& k) { shell(tmux_ + "send-keys " + k); }

    void expect_blank_screen_and_terminal_as_found() {
        for (const std::string& row : capture()) EXPECT_EQ(row, "");
        EXPECT_EQ(cursor(), "0,0,1\n");
        EXPECT_EQ(read_text(dir_.file("modes.after")), read_text(dir_.file("modes.before")));
    }

    // The screen as the shell had it (blank here), and the run's summary on
    // it, the cursor on the row after it.
    void expect_summary_on_the_shells_screen(const std::string& summary) {
        const std::vector<std::string> rows = capture();
        EXPECT_EQ(rows[0], summary);
        for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i], "") << "row " << i;
        EXPECT_EQ(cursor(), "0,1,1\n");
        EXPECT_EQ(read_text(dir_.file("modes.after")), read_text(dir_.file("modes.before")));
    }

    // The shell's own screen, whatever it showed: no frame left, the cursor
    // shown at the start of the row after its last output.
    void expect_the_shells_screen_and_terminal_as_found() {
        const std::vector<std::string> rows = capture();
        std::size_t used = rows.size();
        while (used > 0 && rows[used - 1].empty()) --used;
        for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_FALSE(has_box_glyph(rows[i])) << "row " << i;
        EXPECT_EQ(cursor(), "0," + std::to_string(used) + ",1\n");
        EXPECT_EQ(read_text(dir_.file("modes.after")), read_text(dir_.file("modes.before")));
    }

    // The blank screen, then the line that says why a file could not be
    // opened (wrapped by the terminal at 80 columns), and nothing else.
    void expect_reason_on_blank_screen(const std::string& line) {
        const std::vector<std::string> rows = capture();
        const std::size_t used = (line.size() + 79) / 80;
        std::string shown;
        for (std::size_t i = 0; i < used; ++i) shown += rows.at(i);
        EXPECT_EQ(shown, line);
        for (std::size_t i = used; i < rows.size(); ++i) EXPECT_EQ(rows[i], "") << "row " << i;
        EXPECT_EQ(cursor(), "0," + std::to_string(used) + ",1\n");
        EXPECT_EQ(read_text(dir_.file("modes.after")), read_text(dir_.file("modes.before")));
    }

    // The shell's own screen is back, what it showed before the run on top,
    // and the line that says why a file could not be opened stands under
    // it, the cursor on the row after; no frame is left.
    void expect_reason_under_the_shells_output(const std::string& line) {
        const std::vector<std::string> rows = capture();
        std::size_t first = 0;
        while (first < rows.size() && rows[first].rfind("Cannot Open/Read ", 0) != 0) ++first;
        ASSERT_LT(first, rows.size()) << "the reason is not on the screen";
        EXPECT_GT(first, 0u) << "the shell's earlier output is gone";
        for (std::size_t i = 0; i < first; ++i) EXPECT_FALSE(has_box_glyph(rows[i])) << "row " << i;
        const std::size_t used = (line.size() + 79) / 80;
        std::string shown;
        for (std::size_t i = first; i < first + used && i < rows.size(); ++i) shown += rows[i];
        EXPECT_EQ(shown, line);
        for (std::size_t i = first + used; i < rows.size(); ++i) EXPECT_EQ(rows[i], "") << "row " << i;
        EXPECT_EQ(cursor(), "0," + std::to_string(first + used) + ",1\n");
        EXPECT_EQ(read_text(dir_.file("modes.after")), read_text(dir_.file("modes.before")));
    }

    std::string tmux_;
    std::string program_ = kDemo;  // what start() runs
    std::string prelude_;          // what the shell does first
    int columns_ = 80, rows_ = 25;  // the pane's size
    TempDir dir_;
    test::Child watcher_;
    int files_ = -1;
};

// size bytes of a captured row from a screen column on. Columns count
// glyphs: `column` UTF-8 characters are skipped.
std::string column_text(const std::string& line, int column, std::size_t size) {
    std::size_t byte = 0;
    for (int c = 0; c < column && byte < line.size(); ++c) {
        ++byte;
        while (byte < line.size() && (static_cast<unsigned char>(line[byte]) & 0xC0) == 0x80) ++byte;
    }
    return line.substr(byte, size);
}

// Text that should stand at a screen column of a captured row.
void expect_at(const std::vector<std::string>& rows, int row, int column, const std::string& text) {
    const std::string& line = rows.at(static_cast<std::size_t>(row));
    EXPECT_EQ(column_text(line, column, text.size()), text) << "row " << row << ", column " << column << ": " << line;
}

// Text that should stand at a screen column of a row.
struct At {
    int row;
    int column;
    std::string text;
};

bool shows_all(const std::vector<std::string>& rows, const std::vector<At>& expected) {
    return std::all_of(expected.begin(), expected.end(), [&](const At& at) {
        return column_text(rows.at(static_cast<std::size_t>(at.row)), at.column, at.text.size()) == at.text;
    });
}

TEST_F(Tmux, RunShowsTheWindowsThenLeavesABlankScreenWithTheCursorAtHome) {
    start("lines 14 hold");
    ASSERT_TRUE(eventually([&] { return screen_shows("CALLER 000014"); }));
    std::vector<std::string> rows = capture();
    const std::string main_edge = "║" + std::string(78, ' ') + "║";
    EXPECT_EQ(rows[0], "╔" + repeat("═", 78) + "╗");
    EXPECT_EQ(rows[24], "╚" + repeat("═", 78) + "╝");
    EXPECT_EQ(rows[1], main_edge);
    expect_at(rows, 2, 21, "Tally Upload/Download Ratio Manager");
    expect_at(rows, 3, 22, "LOCAL mode: the users file is not changed");
    expect_at(rows, 5, 0, "║     ┌" + repeat("─", 67) + "┐    ║");
    expect_at(rows, 19, 0, "║     └" + repeat("─", 67) + "┘    ║");
    // 14 line ends: the 13th and 14th scrolled callers 1 and 2 away.
    expect_at(rows, 6, 0, "║     │");
    expect_at(rows, 6, 7, "   ←[2J←[31mEVIL←]0;pwned");
    for (int n = 4; n <= 14; ++n) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "            CALLER %06d", n);
        expect_at(rows, 6 + n - 3, 7, expected);
    }
    expect_at(rows, 7, 32, " Bad Ratio (Security Adjusted)");
    expect_at(rows, 18, 0, "║     │" + std::string(67, ' ') + "│    ║");
    expect_at(rows, 21, 17, "Users file: /bbs/PCB/USERS");
    expect_at(rows, 22, 17, "Report: /bbs/RATIO.RPT");
    // The cursor is hidden; the name could not set the title or clear.
    EXPECT_EQ(cursor().substr(cursor().rfind(',')), ",0\n");
    EXPECT_EQ(shell(tmux_ + "display -p '#{pane_title}'").out.find("pwned"), std::string::npos);

    // Colours: blue main frame, white title, red list frame, green text.
    std::vector<std::string> coloured = capture(true);
    EXPECT_NE(coloured[0].find("\x1b[34m"), std::string::npos) << coloured[0];
    EXPECT_NE(coloured[2].find("\x1b[97m"), std::string::npos) << coloured[2];
    EXPECT_NE(coloured[5].find("\x1b[31m"), std::string::npos) << coloured[5];
    EXPECT_NE(coloured[7].find("\x1b[92m"), std::string::npos) << coloured[7];

    keys("x");
    ASSERT_TRUE(eventually([&] { return finished(); }));
    EXPECT_EQ(status(), 0);
    expect_blank_screen_and_terminal_as_found();
    EXPECT_EQ(capture(true)[0], "");  // attributes reset: no colour left behind
}

TEST_F(Tmux, ErrorWindowWaitsForAKeyThenLeavesABlankScreen) {
    const std::string name = "C:\\PCB\\%s%d\\NAME-OF-FORTY-CHARACTERS.DAT";
    ASSERT_EQ(name.size(), 40u);
    start(quoted("error") + " " + quoted(name));
    ASSERT_TRUE(eventually([&] { return screen_shows("Press Any Key To Continue"); }));
    std::vector<std::string> rows = capture();
    for (int row = 0; row < 5; ++row) EXPECT_EQ(rows[static_cast<std::size_t>(row)], "");
    EXPECT_EQ(rows[5], "      ┌" + repeat("─", 47) + "┐");
    EXPECT_EQ(rows[6], "      │" + std::string(47, ' ') + "│");
    EXPECT_EQ(rows[7], "      │Cannot Open/Read " + name.substr(0, 30) + "│");
    EXPECT_EQ(rows[8], "      │Press Any Key To Continue" + std::string(22, ' ') + "│");
    EXPECT_EQ(rows[18], "      └" + repeat("─", 47) + "┘");
    EXPECT_EQ(rows[19], "");
    EXPECT_EQ(cursor().substr(cursor().rfind(',')), ",0\n");

    // The window is up and the demo sleeps in a read of the terminal.
    EXPECT_TRUE(soon([&] { return waits_for_a_key(program_pid()); })) << "the error window did not wait for a key";
    EXPECT_FALSE(finished());
    keys("Up");  // a key that sends several bytes is one key
    ASSERT_TRUE(eventually([&] { return finished(); }));
    EXPECT_EQ(status(), 1);
    expect_reason_on_blank_screen("Cannot Open/Read " + name + ": no reason");
}

// Nobody at the terminal (a scheduled run on a console nobody watches):
// the error window waits its time for a key, then the run goes on as if
// one had been pressed. The demo's wait is a second; the program's is a
// minute.
TEST_F(Tmux, ErrorWindowEndsByItselfOnceItsTimeIsUp) {
    const auto started = std::chrono::steady_clock::now();
    start("error NAME " + quoted("no reason") + " 1000");
    ASSERT_TRUE(eventually([&] { return screen_shows("Press Any Key To Continue"); }));
    EXPECT_TRUE(soon([&] { return waits_for_a_key(program_pid()); })) << "the error window did not wait for a key";
    ASSERT_TRUE(eventually([&] { return finished(); }, 10000)) << "the wait went on past its time";
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000)) << "it did not wait";
    EXPECT_EQ(status(), 1);
    expect_reason_on_blank_screen("Cannot Open/Read NAME: no reason");
}

TEST(KeyWait, TheProgramsErrorWindowWaitsAMinuteAtMost) {
    EXPECT_EQ(kKeyWaitMs, 60 * 1000);
    EXPECT_EQ(key_wait_ms(make_process_console()), kKeyWaitMs);
}

TEST_F(Tmux, WithoutKeyboardTheErrorWindowDoesNotWaitAndTheMessageStays) {
    start("error NAME", "TERM=tmux-256color", "</dev/null 2>" + quoted(dir_.file("err")));
    ASSERT_TRUE(eventually([&] { return finished(); }, 5000));
    EXPECT_EQ(status(), 1);
    EXPECT_EQ(read_text(dir_.file("err")), "Cannot Open/Read NAME: no reason\n");
    expect_blank_screen_and_terminal_as_found();
}

TEST_F(Tmux, RedirectedOutputInATerminalDoesNotWaitForAKey) {
    start("error NAME", "TERM=tmux-256color", "> " + quoted(dir_.file("out")) + " 2> " + quoted(dir_.file("err")));
    ASSERT_TRUE(eventually([&] { return finished(); }, 5000));
    EXPECT_EQ(status(), 1);
    EXPECT_EQ(read_text(dir_.file("out")), "");
    EXPECT_EQ(read_text(dir_.file("err")), "Cannot Open/Read NAME: no reason\n");
}

TEST_F(Tmux, DumbTerminalGetsThePlainLog) {
    start("lines 2", "TERM=dumb");
    ASSERT_TRUE(eventually([&] { return finished(); }));
    std::vector<std::string> rows = capture();
    EXPECT_EQ(rows[0], "Tally Upload/Download Ratio Manager");
    EXPECT_EQ(rows[1], "LOCAL mode: the users file is not changed");
    EXPECT_EQ(rows[2], "Users file: /bbs/PCB/USERS");
    EXPECT_EQ(rows[3], "Report: /bbs/RATIO.RPT");
    EXPECT_EQ(rows[4], "            CALLER 000001");
    EXPECT_EQ(rows[5], "            CALLER 000002 Bad Ratio (Security Adjusted)");
    EXPECT_EQ(rows[6], "");
}

TEST_F(Tmux, NoColorKeepsTheFrames) {
    start("lines 1 hold", "TERM=tmux-256color NO_COLOR=1");
    ASSERT_TRUE(eventually([&] { return screen_shows("CALLER 000001"); }));
    std::vector<std::string> coloured = capture(true);
    EXPECT_EQ(coloured[0], "╔" + repeat("═", 78) + "╗");
    EXPECT_EQ(coloured[2].find("\x1b["), std::string::npos) << coloured[2];
    keys("x");
    ASSERT_TRUE(eventually([&] { return finished(); }));
    expect_blank_screen_and_terminal_as_found();
}

TEST_F(Tmux, ResizeRedrawsTheScreen) {
    start("lines 4 hold");
    ASSERT_TRUE(eventually([&] { return screen_shows("CALLER 000004"); }));
    shell(tmux_ + "resize-window -x 60 -y 20");
    ASSERT_TRUE(eventually([&] { return capture()[0] == "╔" + repeat("═", 58) + "╗"; }));
    std::vector<std::string> rows = capture();
    expect_at(rows, 2, 11, "Tally Upload/Download Ratio Manager");
    expect_at(rows, 15, 0, "║     └" + repeat("─", 47) + "┘    ║");

    shell(tmux_ + "resize-window -x 100 -y 30");
    // The bottom frame was never on the 20-row terminal: only a redraw
    // brings it back, on row 25 of a taller screen.
    ASSERT_TRUE(eventually([&] {
        std::vector<std::string> r = lines_of(shell(tmux_ + "capture-pane -p").out);
        return r.size() > 25 && r[25].rfind("╚", 0) == 0 && r[25].find("╝") != std::string::npos;
    }));
    rows = lines_of(shell(tmux_ + "capture-pane -p").out);
    for (std::string& row : rows) {
        while (!row.empty() && row.back() == ' ') row.pop_back();
    }
    EXPECT_EQ(rows[0], "╔" + repeat("═", 78) + "╗");
    expect_at(rows, 9, 7, "            CALLER 000004");
    for (std::size_t row = 26; row < rows.size(); ++row) EXPECT_EQ(rows[row], "");
    keys("x");
    ASSERT_TRUE(eventually([&] { return finished(); }));
    EXPECT_EQ(status(), 0);
}

// The highest number of a "CALLER nnnnnn" line on the screen, 0 for none.
long last_caller_shown(const std::vector<std::string>& rows) {
    long last = 0;
    for (const std::string& row : rows) {
        const std::size_t at = row.find("CALLER ");
        if (at != std::string::npos) last = std::max(last, std::atol(row.c_str() + at + 7));
    }
    return last;
}

struct StopCase {
    const char* name;
    int signal;
    int status;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class TmuxStop : public Tmux, public ::testing::WithParamInterface<StopCase> {};

TEST_P(TmuxStop, SecondStopSignalRestoresTheTerminalAndEndsAtOnce) {
    start("spin ignore");
    ASSERT_TRUE(eventually([&] { return program_pid() > 0 && screen_shows("Tally Upload"); }));
    const pid_t pid = program_pid();
    ASSERT_EQ(::kill(pid, GetParam().signal), 0);
    // Once the demo has taken the signal, it still shows callers it had not
    // shown before.
    ASSERT_TRUE(soon([&] { return !signal_pending(pid, GetParam().signal); }));
    const long shown_then = last_caller_shown(capture());
    EXPECT_TRUE(eventually([&] { return last_caller_shown(capture()) > shown_then; }))
        << "the first signal is only recorded";
    EXPECT_FALSE(finished()) << "the first signal is only recorded";
    ASSERT_EQ(::kill(pid, GetParam().signal), 0);
    ASSERT_TRUE(eventually([&] { return finished(); }));
    EXPECT_EQ(status(), GetParam().status);
    expect_blank_screen_and_terminal_as_found();
}

TEST_P(TmuxStop, FirstStopSignalEndsAPollingRunInOrder) {
    start("spin poll");
    ASSERT_TRUE(eventually([&] { return program_pid() > 0 && screen_shows("CALLER"); }));
    ASSERT_EQ(::kill(program_pid(), GetParam().signal), 0);
    ASSERT_TRUE(eventually([&] { return finished(); }));
    EXPECT_EQ(status(), GetParam().status);
    expect_blank_screen_and_terminal_as_found();
}

INSTANTIATE_TEST_SUITE_P(Signals, TmuxStop,
                         ::testing::Values(StopCase{"SIGINT", SIGINT, 130}, StopCase{"SIGTERM", SIGTERM, 143},
                                           StopCase{"SIGHUP", SIGHUP, 129}, StopCase{"SIGQUIT", SIGQUIT, 131}),
                         [](const ::testing::TestParamInfo<StopCase>& param) { return std::string(param.param.name); });

TEST_F(Tmux, StopSignalDuringTheKeyWaitEndsTheWaitAndRestoresTheTerminal) {
    start("error NAME");
    ASSERT_TRUE(eventually([&] { return program_pid() > 0 && screen_shows("Press Any Key"); }));
    ASSERT_EQ(::kill(program_pid(), SIGTERM), 0);
    ASSERT_TRUE(eventually([&] { return finished(); }));
    EXPECT_EQ(status(), 1);
    expect_reason_on_blank_screen("Cannot Open/Read NAME: no reason");
}

// The real program in the same terminal: the error window for a missing
// ratio configuration, and the screen of a run caught in the middle of its
// walk (stopped with SIGSTOP), then the blank screen it leaves.
class TmuxTallyman : public Tmux {
protected:
    void SetUp() override {
        Tmux::SetUp();
        const char* tallyman = std::getenv("TALLYMAN");
        ASSERT_NE(tallyman, nullptr);
        program_ = tallyman;
    }
};

TEST_F(TmuxTallyman, MissingConfigurationShowsTheErrorWindowAndWaitsForAKey) {
    start(quoted(dir_.file("Missing.Cfg")));
    ASSERT_TRUE(eventually([&] { return screen_shows("Press Any Key To Continue"); }));
    std::vector<std::string> rows = capture();
    EXPECT_EQ(rows[5], "      ┌" + repeat("─", 47) + "┐");
    expect_at(rows, 7, 7, "Cannot Open/Read " + dir_.file("Missing.Cfg").substr(0, 30));
    EXPECT_TRUE(soon([&] { return waits_for_a_key(program_pid()); })) << "the error window did not wait for a key";
    EXPECT_FALSE(finished());
    keys("Enter");
    ASSERT_TRUE(eventually([&] { return finished(); }));
    EXPECT_EQ(status(), 1);
    const std::string missing = dir_.file("Missing.Cfg");
    expect_reason_on_blank_screen("Cannot Open/Read " + missing + ": No such file or directory");
}

// The error window says why as well as which file: the reason stands
// below its lines, wrapped at blanks inside the window, its folder named
// as the system gives it; after the key the same reason stays on the
// shell's screen.
TEST_F(TmuxTallyman, TheErrorWindowShowsTheReasonWrappedBelowItsLines) {
    const std::string drive = dir_.file("B\xC3\xA4" "der");
    test::make_folder(drive);
    test::make_folder(drive + "/PCB");
    test::make_folder(drive + "/PCB/MAIN");
    test::write_file(drive + "/PCBOARD.DAT", test::board_config_text("C:\\PCB\\MAIN\\USERS"));
    test::write_file(dir_.file("TALLY.CFG"),
                     test::ratio_config_text("C:\\PCBOARD.DAT", "N", "", {}, {{"20", "10", "F", "3", "0"}}));
    start("--drive " + quoted("C=" + drive) + " " + quoted(dir_.file("TALLY.CFG")));
    ASSERT_TRUE(eventually([&] { return screen_shows("Press Any Key To Continue"); }));
    const std::vector<std::string> rows = capture();
    expect_at(rows, 7, 7, "Cannot Open/Read C:\\PCB\\MAIN\\USERS");
    expect_at(rows, 8, 7, "Press Any Key To Continue");
    expect_at(rows, 9, 6, "│" + std::string(47, ' ') + "│");
    // "USERS not found in FOLDER" is longer than the window's 47 columns:
    // broken at the last blank that fits, the folder on the next row (cut
    // at the window's edge should it be longer than a row).
    const std::string folder = drive + "/PCB/MAIN";
    expect_at(rows, 10, 6, "│USERS not found in" + std::string(47 - 18, ' ') + "│");
    const std::string folder_row = rows.at(11).substr(0, rows.at(11).rfind("│"));
    EXPECT_EQ(folder_row.substr(0, folder_row.find_last_not_of(' ') + 1),
              "      │" + folder.substr(0, std::min<std::size_t>(folder.size(), 48)))
        << rows.at(11);
    EXPECT_EQ(rows.at(11).find("\xE2\x94\x9C\xC3\xB1"), std::string::npos) << "the folder read as CP437";
    EXPECT_EQ(rows[18], "      └" + repeat("─", 47) + "┘");
    keys("Enter");
    ASSERT_TRUE(eventually([&] { return finished(); }));
    EXPECT_EQ(status(), 1);
    expect_reason_on_blank_screen("Cannot Open/Read C:\\PCB\\MAIN\\USERS: USERS not found in " + folder);
}

TEST_F(TmuxTallyman, RunShowsTheMainAndListWindowsThenTheShellsScreenWithTheSummary) {
    // The walk is held in the middle: this test holds the record lock of
    // the one caller the run must move, as a node of the board would, so
    // the screen can be read while the run waits for it.
    constexpr std::size_t kCallers = 200000;
    constexpr std::size_t kHeld = 100000;
    std::vector<test::Caller> callers(kCallers, test::Caller{"RUNNING CALLER", 20, 1, 1, 0, 0});
    callers[kHeld].downloads = 9;
    test::write_file(dir_.file("USERS"), test::users_file_bytes(callers));
    test::write_file(dir_.file("PCBOARD.DAT"), test::board_config_text(dir_.file("USERS")));
    test::write_file(dir_.file("TALLY.CFG"), test::ratio_config_text(dir_.file("PCBOARD.DAT"), "N", "", {},
                                                                   {{"20", "10", "F", "3", "0"}}));
    int lock_fd = ::open(dir_.file("USERS").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock_fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(kHeld * 400);
    lock.l_len = 400;
    ASSERT_EQ(::fcntl(lock_fd, F_OFD_SETLK, &lock), 0);

    start(quoted(dir_.file("TALLY.CFG")) + " /ADJUST");
    ASSERT_TRUE(eventually([&] {
        std::vector<std::string> rows = capture();
        return rows[17].find("Previous Good Ratio (Nothing Done)") != std::string::npos;
    }, 20000));
    // Before it waits for the record, the run draws its screen: once it is
    // seen pausing in that wait (its one pause), the screen it leaves is
    // the one to read.
    ASSERT_TRUE(soon([&] { return pauses(program_pid()); })) << "the run never waited for the record";
    ASSERT_TRUE(eventually([&] { return capture()[24].find(" Waiting for RUNNING CALLER") != std::string::npos; }));
    const std::vector<At> expected = [&] {
        std::vector<At> at = {
            {0, 0, "╔" + repeat("═", 78) + "╗"},
            {1, 0, "║" + std::string(78, ' ') + "║"},
            {24, 0, "╚" + repeat("═", 7) + " Waiting for RUNNING CALLER: record locked by another program " +
                        repeat("═", 9) + "╝"},
            {2, 21, "Tally Upload/Download Ratio Manager"},
            {3, 22, "ADJUST mode: changed levels are written back"},
            {5, 0, "║     ┌" + repeat("─", 67) + "┐    ║"},
            {19, 0, "║     └" + repeat("─", 67) + "┘    ║"},
            {21, 17, "Users file: " + dir_.file("USERS").substr(0, 50)},
            {22, 17, "Report: off"},
        };
        for (int row = 6; row <= 17; ++row)
            at.push_back({row, 0, "║     │RUNNING CALLER           Previous Good Ratio (Nothing Done)        │    ║"});
        return at;
    }();
    EXPECT_TRUE(eventually([&] { return shows_all(capture(), expected); })) << "the screen was never complete";
    std::vector<std::string> rows = capture();
    EXPECT_FALSE(finished());
    for (const At& at : expected) expect_at(rows, at.row, at.column, at.text);
    EXPECT_EQ(cursor().substr(cursor().rfind(',')), ",0\n") << "the cursor is hidden during the run";

    ::close(lock_fd);  // the node is done with the caller
    ASSERT_TRUE(eventually([&] { return finished(); }, 20000));
    EXPECT_EQ(status(), 0);
    expect_summary_on_the_shells_screen("Done: 200000 callers, 1 moves down, 0 moves up, 0 left alone");
    EXPECT_EQ(static_cast<unsigned char>(test::read_file(dir_.file("USERS"))[kHeld * 400 + 107]), 10u);
}

// Ctrl-Z in a shell with job control (dash and bash alike with set -m).
// The walk is held twice by a node's record lock: at the first held caller
// the run is stopped, at the second its screen is read after it goes on.
class TmuxJobControl : public TmuxTallyman {
protected:
    static constexpr std::size_t kCallers = 2000;
    static constexpr std::size_t kFirstHeld = 1000;
    static constexpr std::size_t kSecondHeld = 1100;  // in a later block

    void SetUp() override {
        TmuxTallyman::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::vector<test::Caller> callers(kCallers, test::Caller{"RUNNING CALLER", 20, 1, 1, 0, 0});
        callers[kFirstHeld - 1].name = "BEFORE THE WAIT";
        callers[kFirstHeld].downloads = 9;  // both held callers are moved
        callers[kSecondHeld].downloads = 9;
        test::write_file(dir_.file("USERS"), test::users_file_bytes(callers));
        test::write_file(dir_.file("PCBOARD.DAT"), test::board_config_text(dir_.file("USERS")));
        test::write_file(dir_.file("TALLY.CFG"), test::ratio_config_text(dir_.file("PCBOARD.DAT"), "N", "", {},
                                                                       {{"20", "10", "F", "3", "0"}}));
        first_ = std::make_unique<test::RecordLock>(dir_.file("USERS"), kFirstHeld);
        second_ = std::make_unique<test::RecordLock>(dir_.file("USERS"), kSecondHeld);
    }

    // Starts the run under a shell with job control. Once the run is
    // stopped, the shell writes the terminal's modes and the file
    // "stopped", reads a line, then resumes the run with `resume`; the
    // status of the run, the modes after it and "status" follow.
    void start_job(const std::string& resume, const std::string& args = "") {
        std::ofstream script(dir_.file("job.sh"));
        script << "set -m\n"
               << "unset NO_COLOR\n"
               << "export LC_ALL=C.UTF-8 TERM=tmux-256color\n"
               << "stty -g > " << quoted(dir_.file("modes.before")) << "\n"
               << program_line(args.empty() ? quoted(dir_.file("TALLY.CFG")) + " /ADJUST" : args) << "\n"
               << "stty -g > " << quoted(dir_.file("modes.stopped")) << "\n"
               << ": > " << quoted(dir_.file("stopped")) << "\n"
               << "read line\n"
               << resume << "\n"
               << "echo $? > " << quoted(dir_.file("status.tmp")) << "\n"
               << "stty -g > " << quoted(dir_.file("modes.after")) << "\n"
               << "mv " << quoted(dir_.file("status.tmp")) << " " << quoted(dir_.file("status")) << "\n"
               << "exec tail -f /dev/null\n";
        script.close();
        ShellResult r = shell(tmux_ + "new-session -d -x 80 -y 25 " + quoted("sh " + quoted(dir_.file("job.sh"))));
        ASSERT_EQ(r.status, 0) << r.out;
        watch();
    }

    bool frame_shown() {
        for (const std::string& row : capture()) {
            if (row.find("═") != std::string::npos || row.find("║") != std::string::npos) return true;
        }
        return false;
    }

    bool cursor_shown() { return cursor().substr(cursor().rfind(',')) == ",1\n"; }

    // The shell has the terminal as it was: the modes as found, typed text
    // echoed.
    void expect_modes_given_back() {
        EXPECT_EQ(read_text(dir_.file("modes.stopped")), read_text(dir_.file("modes.before")));
        keys("resume-now");
        EXPECT_TRUE(eventually([&] { return screen_shows("resume-now"); })) << "typed text is not echoed";
    }

    // Ctrl-Z while the run waits for the first held caller: the shell gets
    // its terminal back as it was, no frame left, the cursor shown, typed
    // text echoed.
    void stop_with_ctrl_z() {
        ASSERT_TRUE(eventually([&] { return screen_shows("BEFORE THE WAIT"); }));
        keys("C-z");
        ASSERT_TRUE(eventually([&] { return exists(dir_.file("stopped")); })) << "the run did not stop";
        EXPECT_TRUE(eventually([&] { return !frame_shown() && cursor_shown(); }))
            << "the frame or the hidden cursor was left to the shell";
        expect_modes_given_back();
    }

    void expect_both_held_callers_moved() {
        const std::string users = test::read_file(dir_.file("USERS"));
        EXPECT_EQ(static_cast<unsigned char>(users[kFirstHeld * 400 + 107]), 10u);
        EXPECT_EQ(static_cast<unsigned char>(users[kSecondHeld * 400 + 107]), 10u);
    }

    std::unique_ptr<test::RecordLock> first_;
    std::unique_ptr<test::RecordLock> second_;
};

TEST_F(TmuxJobControl, CtrlZGivesTheTerminalBackAndFgDrawsEverythingAgain) {
    start_job("fg");
    stop_with_ctrl_z();
    first_->release();  // the node is done while the run is stopped
    keys("Enter");
    // Only a full redraw brings the frames back onto the cleared screen.
    ASSERT_TRUE(eventually([&] {
        std::vector<std::string> rows = capture();
        return rows[0] == "╔" + repeat("═", 78) + "╗" && rows[24].rfind("╚═", 0) == 0 &&
               rows[24].find("═╝") != std::string::npos;
    })) << "the screen was not drawn again";
    std::vector<std::string> rows = capture();
    expect_at(rows, 2, 21, "Tally Upload/Download Ratio Manager");
    expect_at(rows, 3, 22, "ADJUST mode: changed levels are written back");
    expect_at(rows, 5, 0, "║     ┌" + repeat("─", 67) + "┐    ║");
    expect_at(rows, 19, 0, "║     └" + repeat("─", 67) + "┘    ║");
    expect_at(rows, 22, 17, "Report: off");
    EXPECT_FALSE(screen_shows("resume-now"));
    EXPECT_FALSE(cursor_shown()) << "the cursor is hidden again";

    second_->release();
    ASSERT_TRUE(eventually([&] { return finished(); }, 20000));
    EXPECT_EQ(status(), 0);
    expect_the_shells_screen_and_terminal_as_found();
    EXPECT_TRUE(screen_shows("resume-now")) << "what the shell showed meanwhile is gone";
    expect_both_held_callers_moved();
}

TEST_F(TmuxJobControl, AfterBgTheRunEndsWithoutTouchingTheTerminal) {
    start_job("bg; wait %1");
    stop_with_ctrl_z();
    first_->release();
    second_->release();
    keys("Enter");
    ASSERT_TRUE(eventually([&] { return finished(); }, 20000)) << "the run in the background did not end";
    EXPECT_EQ(status(), 0);
    // What the shell showed is still there: nothing was drawn or cleared.
    EXPECT_TRUE(screen_shows("resume-now"));
    EXPECT_FALSE(frame_shown());
    EXPECT_TRUE(cursor_shown());
    EXPECT_EQ(read_text(dir_.file("modes.after")), read_text(dir_.file("modes.before")));
    expect_both_held_callers_moved();
}

TEST_F(TmuxJobControl, CtrlZDuringTheErrorWindowsKeyWaitShowsItAgainAfterFg) {
    start_job("fg", quoted(dir_.file("Missing.Cfg")));
    ASSERT_TRUE(eventually([&] { return screen_shows("Press Any Key To Continue"); }));
    keys("C-z");
    ASSERT_TRUE(eventually([&] { return exists(dir_.file("stopped")); })) << "the run did not stop";
    EXPECT_TRUE(eventually([&] { return !screen_shows("Press Any Key") && cursor_shown(); }));
    expect_modes_given_back();
    keys("Enter");
    ASSERT_TRUE(eventually([&] { return screen_shows("Press Any Key To Continue") && !screen_shows("resume-now"); }));
    EXPECT_FALSE(cursor_shown());
    EXPECT_TRUE(soon([&] { return waits_for_a_key(program_pid()); })) << "the error window did not wait for a key again";
    EXPECT_FALSE(finished());
    keys("x");
    ASSERT_TRUE(eventually([&] { return finished(); }));
    EXPECT_EQ(status(), 1);
    const std::string missing = dir_.file("Missing.Cfg");
    expect_reason_under_the_shells_output("Cannot Open/Read " + missing + ": No such file or directory");
}

// ---------------------------------------------------------------------------
// The shell's screen is the sysop's own: the run is drawn on the terminal's
// alternate screen and gives it back as it was.

TEST_F(Tmux, ASecondStopSignalGivesTheShellsScreenBack) {
    prelude_ = "echo MARKER";
    start("spin ignore");
    ASSERT_TRUE(eventually([&] { return exists(dir_.file("pid")) && screen_shows("Tally Upload"); }));
    EXPECT_FALSE(screen_shows("MARKER")) << "the run is not on a screen of its own";
    // Signals until it ends: the first is only recorded, a later one ends
    // the run at once (two sent together may arrive as one).
    const pid_t pid = program_pid();
    ASSERT_TRUE(eventually([&] {
        if (finished()) return true;
        ::kill(pid, SIGTERM);
        return false;
    }));
    EXPECT_EQ(status(), 128 + SIGTERM);
    std::vector<std::string> rows = capture();
    EXPECT_EQ(rows[0], "MARKER");
    for (std::size_t row = 1; row < rows.size(); ++row) EXPECT_EQ(rows[row], "") << "row " << row;
    EXPECT_EQ(cursor(), "0,1,1\n");
    EXPECT_EQ(read_text(dir_.file("modes.after")), read_text(dir_.file("modes.before")));
}

// A stream of resizes while the error window waits: the key typed among
// them ends the wait, none is thrown away.
TEST_F(Tmux, AKeyTypedDuringAStreamOfResizesEndsTheErrorWindowsWait) {
    start("error NAME");
    ASSERT_TRUE(eventually([&] { return screen_shows("Press Any Key To Continue"); }));
    // The resizes go on until the run has ended (or for a bounded while).
    const std::string storm = dir_.file("storm");
    shell("( i=0; while [ ! -e " + quoted(dir_.file("status")) + " ] && [ $i -lt 400 ]; do " + tmux_ +
          "resize-window -x 70 -y 20; " + tmux_ + "resize-window -x 80 -y 25; i=$((i+1)); [ $i -eq 3 ] && : > " +
          quoted(storm) + "; done ) >/dev/null 2>&1 &");
    ASSERT_TRUE(eventually([&] { return exists(storm); }));
    shell(tmux_ + "resize-window -x 72 -y 21 \\; send-keys x \\; resize-window -x 80 -y 25");
    EXPECT_TRUE(eventually([&] { return finished(); }, 8000)) << "the key was thrown away";
    if (!finished()) {
        keys("y");
        ASSERT_TRUE(eventually([&] { return finished(); }));
    }
    EXPECT_EQ(status(), 1);
}

// A pseudo-terminal for a test's child: its master, and its slave's path
// in slave_path; -1 when none can be had.
int open_pty(std::string& slave_path) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
    slave_path = ::ptsname(master);
    return master;
}

// In the child: the slave opened as the console's real terminal of 80 x
// 25 (output and keys), standard error into err, the stop signals set.
ConsoleOptions pty_console_options(int master, const std::string& slave_path, std::string& err, int& slave) {
    slave = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) ::_exit(10);
    struct winsize size {};
    size.ws_col = 80;
    size.ws_row = 25;
    ::ioctl(master, TIOCSWINSZ, &size);
    os::install_stop_signals();
    ConsoleOptions options;
    options.choice = ConsoleChoice{true, true, true, false};
    options.out.fd = slave;
    options.err.text = &err;
    options.key_fd = slave;
    return options;
}

// The moment the tmux test above can only hope to hit, made certain: a
// key typed while the error window is drawn again after a resize. In a
// child process of its own (signal handlers, a thread): the window waits
// on a pseudo-terminal, a thread interrupts the wait as resizes do, and
// the first redraw after one types the key. A wait that dropped the key
// would go on until the thread gives up and types another.
TEST(ErrorWindowKeyWait, AKeyTypedWhileTheWindowIsDrawnAgainAfterAResizeEndsTheWait) {
    std::string slave_path;
    const int master = open_pty(slave_path);
    ASSERT_GE(master, 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string err;
        int slave = -1;
        ConsoleOptions options = pty_console_options(master, slave_path, err, slave);
        options.real_terminal = true;
        Console console = make_console(options);
        std::atomic<int> draws{0};
        std::atomic<bool> typed{false}, done{false}, gave_up{false};
        set_before_output(console, [&] {
            // The first draw is the window's own; the next follow resizes.
            // The key is Enter, a whole line: the terminal has it once it
            // counts it as waiting to be read.
            if (++draws != 2 || ::write(master, "\r", 1) != 1) return;
            // Until the terminal shows the key readable (resizes interrupt
            // the poll; a deadline stands for a terminal that never does).
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            struct pollfd readable {slave, POLLIN, 0};
            while (std::chrono::steady_clock::now() < until &&
                   (::poll(&readable, 1, 100) <= 0 || (readable.revents & POLLIN) == 0)) {
            }
            int waiting = 0;
            ::ioctl(slave, FIONREAD, &waiting);
            typed = waiting > 0;
        });
        const pthread_t waiter = ::pthread_self();
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        std::thread resizer([&] {
            sigset_t winch;
            sigemptyset(&winch);
            sigaddset(&winch, SIGWINCH);
            ::pthread_sigmask(SIG_BLOCK, &winch, nullptr);
            char drained[4096];
            // Once the key is there the wait ends at the next redraw; one
            // still going 10 s later dropped it, and another key ends it.
            std::chrono::steady_clock::time_point give_up_at{};
            while (!done) {
                while (::read(master, drained, sizeof drained) > 0) {
                }
                ::pthread_kill(waiter, SIGWINCH);
                if (typed && give_up_at == std::chrono::steady_clock::time_point{})
                    give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                if (typed && !gave_up && std::chrono::steady_clock::now() > give_up_at) {
                    gave_up = true;
                    if (::write(master, "z", 1) != 1) ::_exit(11);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));  // paces the storm; waits for nothing
            }
        });
        show_open_error(console, "NAME", "why");
        done = true;
        resizer.join();
        ::_exit(!typed ? 12 : gave_up ? 13 : err == "Cannot Open/Read NAME: why\n" ? 0 : 14);
    }
    ::close(master);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 13) << "the key typed during the redraw was dropped";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Whether anybody can see the terminal is asked when the error window
// would wait, not when the console is made (on Windows the question loads
// what would keep a shutdown from the walk's grace); with nobody to see
// it, the window does not wait.
TEST(ErrorWindowKeyWait, AsksWhetherAnybodySeesTheTerminalOnlyAtTheWait) {
    std::string slave_path;
    const int master = open_pty(slave_path);
    ASSERT_GE(master, 0);
    const int slave = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    std::string out;
    std::string err;
    ConsoleOptions options;
    options.choice = ConsoleChoice{true, true, true, false};
    options.out.text = &out;
    options.err.text = &err;
    options.key_fd = slave;
    options.key_wait_ms = 60000;
    std::vector<int> asked;
    options.key_in_view = [&asked](int fd) {
        asked.push_back(fd);
        return false;
    };
    Console console = make_console(options);
    EXPECT_TRUE(asked.empty()) << "asked when the console was made";
    const auto started = std::chrono::steady_clock::now();
    show_open_error(console, "NAME", "why");
    // Waiting would take the whole minute.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(asked, std::vector<int>{slave});
    EXPECT_EQ(err, "Cannot Open/Read NAME: why\n");
    ::close(slave);
    ::close(master);
}

// The time-out holds however often the wait is interrupted: a stream of
// resizes (a thread interrupts the wait as they do) draws the window again
// and again, and the wait still ends once its time is up. A wait that
// began its time again after each would go on until the thread gives up.
TEST(ErrorWindowKeyWait, EndsOnceItsTimeIsUpThoughResizesKeepComing) {
    std::string slave_path;
    const int master = open_pty(slave_path);
    ASSERT_GE(master, 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string err;
        int slave = -1;
        ConsoleOptions options = pty_console_options(master, slave_path, err, slave);
        options.key_wait_ms = 300;
        options.real_terminal = true;
        Console console = make_console(options);
        std::atomic<int> draws{0};
        set_before_output(console, [&draws] { ++draws; });
        std::atomic<bool> done{false}, gave_up{false};
        const pthread_t waiter = ::pthread_self();
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        std::thread resizer([&] {
            sigset_t winch;
            sigemptyset(&winch);
            sigaddset(&winch, SIGWINCH);
            ::pthread_sigmask(SIG_BLOCK, &winch, nullptr);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            char drained[4096];
            while (!done) {
                while (::read(master, drained, sizeof drained) > 0) {
                }
                if (std::chrono::steady_clock::now() > until && !gave_up) {
                    gave_up = true;
                    if (::write(master, "z", 1) != 1) ::_exit(11);
                }
                ::pthread_kill(waiter, SIGWINCH);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));  // paces the storm; waits for nothing
            }
        });
        const auto started = std::chrono::steady_clock::now();
        show_open_error(console, "NAME", "why");
        const auto waited = std::chrono::steady_clock::now() - started;
        done = true;
        resizer.join();
        if (gave_up) ::_exit(12);
        // The console's clock is a coarse one, some milliseconds behind.
        if (waited < std::chrono::milliseconds(300 - 20)) ::_exit(13);
        if (draws < 3) ::_exit(14);  // the window, again after resizes, the tear-down
        ::_exit(err == "Cannot Open/Read NAME: why\n" ? 0 : 15);
    }
    ::close(master);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 12) << "the resizes kept the wait going";
    EXPECT_NE(WEXITSTATUS(status), 13) << "the wait ended before its time";
    EXPECT_NE(WEXITSTATUS(status), 14) << "the resizes never reached the wait";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The real program on a small board, held by a node's record lock on the
// one caller it must move; the run shows whom it waits for.
class TmuxHeldRun : public TmuxTallyman {
protected:
    static constexpr std::size_t kCallers = 2000;
    static constexpr std::size_t kHeld = 1000;
    static constexpr std::size_t kHeldCount = 5;

    void SetUp() override {
        TmuxTallyman::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::vector<test::Caller> callers(kCallers, test::Caller{"RUNNING CALLER", 20, 1, 1, 0, 0});
        // Five callers in a row are held, each waited for up to 5 s: the
        // test has 25 s to see the run waiting, however loaded the machine
        // (below the 30 s in all after which the run would give up).
        for (std::size_t held = kHeld; held < kHeld + kHeldCount; ++held) {
            callers[held].name = "HELD CALLER";
            callers[held].downloads = 9;
        }
        test::write_file(dir_.file("USERS"), test::users_file_bytes(callers));
        test::write_file(dir_.file("PCBOARD.DAT"), test::board_config_text(dir_.file("USERS")));
        test::write_file(dir_.file("TALLY.CFG"), test::ratio_config_text(dir_.file("PCBOARD.DAT"), "N", "", {},
                                                                       {{"20", "10", "F", "3", "0"}}));
        lock_ = std::make_unique<test::RecordLock>(dir_.file("USERS"), kHeld, kHeldCount);
    }

    std::string args() const { return quoted(dir_.file("TALLY.CFG")) + " /ADJUST"; }

    bool waiting_on_row(int row) {
        return capture()[static_cast<std::size_t>(row)].find(" Waiting for HELD CALLER: record locked by another") !=
               std::string::npos;
    }

    void expect_held_caller_moved() {
        EXPECT_EQ(static_cast<unsigned char>(test::read_file(dir_.file("USERS"))[kHeld * 400 + 107]), 10u);
    }

    // An interactive shell in a pane, as the sysop has one, its prompt
    // "$ ", in the board's folder. Typing "sh go" runs the program there;
    // the modes before and after and its status are written to files.
    void start_shell() {
        std::ofstream go(dir_.file("go"));
        go << "stty -g > " << quoted(dir_.file("modes.before")) << "\n"
           << quoted(program_) << " " << args() << "\n"
           << "echo $? > " << quoted(dir_.file("status.tmp")) << "\n"
           << "stty -g > " << quoted(dir_.file("modes.after")) << "\n"
           << "mv " << quoted(dir_.file("status.tmp")) << " " << quoted(dir_.file("status")) << "\n";
        go.close();
        ShellResult r = shell(tmux_ + "new-session -d -x 80 -y 25 -c " + quoted(dir_.path()) + " " +
                              quoted("env -u NO_COLOR -u ENV LC_ALL=C.UTF-8 TERM=tmux-256color PS1='$ ' sh -i"));
        ASSERT_EQ(r.status, 0) << r.out;
        watch();  // or every wait below would sleep out its whole time before it looked again
        ASSERT_TRUE(eventually([&] { return capture()[0] == "$"; })) << "no prompt";
    }

    // The shell is back at its prompt: the last row it wrote is "$ ".
    std::size_t prompt_row() {
        const std::vector<std::string> rows = capture();
        std::size_t used = rows.size();
        while (used > 0 && rows[used - 1].empty()) --used;
        return used > 0 && rows[used - 1] == "$" ? used - 1 : rows.size();
    }

    // Bytes typed into the pane that nobody has read yet.
    int typed_ahead() {
        const int fd = ::open(pane_tty().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return -1;
        int queued = -1;
        if (::ioctl(fd, FIONREAD, &queued) != 0) queued = -1;
        ::close(fd);
        return queued;
    }

    std::unique_ptr<test::RecordLock> lock_;
};

// Ctrl-S while the run waits for a node's record: the node lets the record
// go, the run writes the level, and then the screen it draws waits for
// the terminal. Meanwhile no lock of the run's is on the users file, so
// every node can go on with its callers; after Ctrl-Q the run completes.
TEST_F(TmuxHeldRun, WhileCtrlSHoldsTheScreenTheRunHoldsNoLock) {
    start(args());
    ASSERT_TRUE(eventually([&] { return waiting_on_row(24); }));
    const pid_t pid = program_pid();
    ASSERT_TRUE(soon([&] { return pauses(pid); })) << "the run never waited for the record";
    keys("C-s");
    ASSERT_TRUE(soon([&] { return output_paused(); })) << "the terminal did not take Ctrl-S";
    lock_->release();
    ASSERT_TRUE(soon([&] { return test::blocked_writing(pid, 1); }, 20000)) << "the run never waited for the terminal";
    const std::string users = dir_.file("USERS");
    EXPECT_EQ(test::describe(test::locks_held_by(pid, users)), "none") << "the run's own locks";
    EXPECT_EQ(test::describe(test::locks_on(users)), "none") << "the lock table";
    EXPECT_EQ(static_cast<unsigned char>(test::read_file(users)[kHeld * 400 + 107]), 10u)
        << "the level is written before the screen";
    EXPECT_TRUE(waiting_on_row(24)) << "the screen goes on showing what the terminal last took";
    EXPECT_FALSE(finished());

    keys("C-q");
    ASSERT_TRUE(eventually([&] { return finished(); }, 20000));
    EXPECT_EQ(status(), 0);
    expect_summary_on_the_shells_screen("Done: 2000 callers, 5 moves down, 0 moves up, 0 left alone");
    const std::string after = test::read_file(users);
    for (std::size_t held = kHeld; held < kHeld + kHeldCount; ++held)
        EXPECT_EQ(static_cast<unsigned char>(after[held * 400 + 107]), 10u) << "record " << held;
}

// /UNDO the same: Ctrl-S while it waits for a node's record, the node
// lets it go, the level is put back, and the screen drawn then waits for
// the terminal with no lock of the run's on the users file.
TEST_F(TmuxTallyman, WhileCtrlSHoldsTheScreenAnUndoHoldsNoLock) {
    std::vector<test::Caller> callers(300, test::Caller{"RUNNING CALLER", 20, 1, 9, 0, 0});
    callers[150].name = "HELD CALLER";
    const std::string users = dir_.file("USERS");
    test::write_file(users, test::users_file_bytes(callers));
    test::write_file(dir_.file("PCBOARD.DAT"), test::board_config_text(users));
    test::write_file(dir_.file("TALLY.CFG"), test::ratio_config_text(dir_.file("PCBOARD.DAT"), "N", "", {},
                                                                   {{"20", "10", "F", "3", "0"}}));
    const std::string before = test::read_file(users);
    const test::RunResult adjust = test::run_tallyman({dir_.file("TALLY.CFG"), "/ADJUST"}, dir_.path());
    ASSERT_EQ(adjust.status, 0) << adjust.err;
    test::RecordLock lock(users, 150);

    start(quoted(dir_.file("TALLY.CFG")) + " /UNDO");
    ASSERT_TRUE(eventually([&] {
        return capture()[24].find(" Waiting for HELD CALLER: record locked by another") != std::string::npos;
    }));
    const pid_t pid = program_pid();
    ASSERT_TRUE(soon([&] { return pauses(pid); })) << "the undo never waited for the record";
    keys("C-s");
    ASSERT_TRUE(soon([&] { return output_paused(); })) << "the terminal did not take Ctrl-S";
    lock.release();
    ASSERT_TRUE(soon([&] { return test::blocked_writing(pid, 1); }, 20000)) << "the undo never waited for the terminal";
    EXPECT_EQ(test::describe(test::locks_held_by(pid, users)), "none") << "the run's own locks";
    EXPECT_EQ(test::describe(test::locks_on(users)), "none") << "the lock table";
    EXPECT_EQ(static_cast<unsigned char>(test::read_file(users)[150 * 400 + 107]), 20u) << "put back before the screen";

    keys("C-q");
    ASSERT_TRUE(eventually([&] { return finished(); }, 20000));
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(test::read_file(users), before);
}

TEST_F(TmuxHeldRun, TheShellsScreenAndCursorAreAsTheyWereAfterTheRun) {
    start_shell();
    keys("'echo MARKER' Enter");
    ASSERT_TRUE(eventually([&] { return capture()[1] == "MARKER" && capture()[2] == "$"; }));
    keys("'sh go' Enter");
    // The run has the whole screen, on a screen of its own.
    ASSERT_TRUE(eventually([&] { return waiting_on_row(24); }));
    std::vector<std::string> rows = capture();
    EXPECT_EQ(rows[0], "╔" + repeat("═", 78) + "╗");
    EXPECT_FALSE(screen_shows("MARKER"));
    lock_->release();
    ASSERT_TRUE(eventually([&] { return finished() && prompt_row() < 25; }, 20000));
    EXPECT_EQ(status(), 0);

    rows = capture();
    EXPECT_EQ(rows[0], "$ echo MARKER");
    EXPECT_EQ(rows[1], "MARKER");
    EXPECT_EQ(rows[2], "$ sh go");
    for (std::size_t row = 0; row < rows.size(); ++row) EXPECT_FALSE(has_box_glyph(rows[row])) << "row " << row;
    // The summary stands under the command line, then the prompt with the
    // cursor after it.
    EXPECT_EQ(rows[3], "Done: 2000 callers, 5 moves down, 0 moves up, 0 left alone");
    const std::size_t prompt = prompt_row();
    ASSERT_EQ(prompt, 4u);
    EXPECT_EQ(cursor(), "2," + std::to_string(prompt) + ",1\n");
    EXPECT_EQ(read_text(dir_.file("modes.after")), read_text(dir_.file("modes.before")));
    expect_held_caller_moved();
}

TEST_F(TmuxHeldRun, KeysTypedDuringTheRunAreNotLeftForTheShell) {
    start_shell();
    keys("'sh go' Enter");
    ASSERT_TRUE(eventually([&] { return waiting_on_row(24); }));
    keys("qhello Enter");
    ASSERT_TRUE(soon([&] { return typed_ahead() >= 7; })) << "the keys did not arrive";
    EXPECT_FALSE(screen_shows("qhello")) << "typed text is echoed during the run";
    lock_->release();
    ASSERT_TRUE(eventually([&] { return finished(); }, 20000));
    EXPECT_EQ(status(), 0);
    // Had the shell got them, it would have run qhello before this.
    keys("'echo AFTER' Enter");
    ASSERT_TRUE(eventually([&] {
        for (const std::string& row : capture()) {
            if (row == "AFTER") return true;
        }
        return false;
    }));
    EXPECT_FALSE(screen_shows("qhello"));
    expect_held_caller_moved();
}

TEST_F(TmuxHeldRun, AtSixtyByTwentyNoFrameIsDrawnOverAnother) {
    columns_ = 60;
    rows_ = 20;
    start(args());
    ASSERT_TRUE(eventually([&] { return waiting_on_row(19); }));
    const std::vector<std::string> rows = capture();
    EXPECT_EQ(rows[0], "╔" + repeat("═", 58) + "╗");
    for (int row = 1; row <= 18; ++row) {
        expect_at(rows, row, 0, "║");
        expect_at(rows, row, 59, "║");
    }
    // The waiting line is cut inside the corners of the bottom edge.
    EXPECT_EQ(rows[19], "╚ Waiting for HELD CALLER: record locked by another program╝");
    expect_at(rows, 2, 11, "Tally Upload/Download Ratio Manager");
    expect_at(rows, 3, 15, "ADJUST mode: changed levels are written back");
    // The list window is inside the main window's interior...
    expect_at(rows, 5, 0, "║     ┌" + repeat("─", 47) + "┐    ║");
    for (int row = 6; row <= 14; ++row) {
        expect_at(rows, row, 0, row < 14 ? "║     │RUNNING CALLER  " : "║     │HELD CALLER  ");
        expect_at(rows, row, 54, "│    ║");
    }
    expect_at(rows, 15, 0, "║     └" + repeat("─", 47) + "┘    ║");
    // ... and the contact lines below it, cut at the main window's edge.
    std::string users_line = ("Users file: " + dir_.file("USERS")).substr(0, 42);
    users_line.resize(42, ' ');
    expect_at(rows, 17, 0, "║" + std::string(16, ' ') + users_line + "║");
    expect_at(rows, 18, 0, "║" + std::string(16, ' ') + "Report: off" + std::string(31, ' ') + "║");
    lock_->release();
    ASSERT_TRUE(eventually([&] { return finished(); }, 20000));
    EXPECT_EQ(status(), 0);
    expect_held_caller_moved();
}

TEST_F(TmuxHeldRun, AResizeDuringTheWaitLaysTheWindowsOutForTheNewSize) {
    rows_ = 10;
    start(args());
    // 10 rows: the list window keeps two rows, the contact lines give way.
    ASSERT_TRUE(eventually([&] { return waiting_on_row(9); }));
    std::vector<std::string> rows = capture();
    expect_at(rows, 9, 0, "╚═══════");
    expect_at(rows, 8, 0, "║     └");
    EXPECT_FALSE(screen_shows("Users file:"));

    shell(tmux_ + "resize-window -x 80 -y 25");
    rows_ = 25;
    ASSERT_TRUE(eventually([&] { return waiting_on_row(24); })) << "the run stays in 10 rows";
    rows = capture();
    expect_at(rows, 24, 0, "╚═══════");
    expect_at(rows, 24, 79, "╝");
    expect_at(rows, 9, 0, "║     │");
    expect_at(rows, 19, 0, "║     └" + repeat("─", 67) + "┘    ║");
    expect_at(rows, 21, 17, "Users file: " + dir_.file("USERS").substr(0, 50));
    expect_at(rows, 22, 17, "Report: off");
    // The list window kept its last line.
    expect_at(rows, 6, 7, "RUNNING CALLER           Previous Good Ratio (Nothing Done)");
    lock_->release();
    ASSERT_TRUE(eventually([&] { return finished(); }, 20000));
    EXPECT_EQ(status(), 0);
    expect_held_caller_moved();
}

// Without a terminal a wait shows nothing: the log has the callers' lines
// and nothing else.
TEST(RedirectedRun, AWaitForALockedRecordPutsNothingInTheLog) {
    test::TempDir dir;
    std::vector<test::Caller> callers(200, test::Caller{"RUNNING CALLER", 20, 1, 1, 0, 0});
    callers[99].name = "BEFORE THE WAIT";
    callers[100].name = "HELD CALLER";
    callers[100].downloads = 9;
    test::write_file(dir.file("USERS"), test::users_file_bytes(callers));
    test::write_file(dir.file("PCBOARD.DAT"), test::board_config_text(dir.file("USERS")));
    test::write_file(dir.file("TALLY.CFG"), test::ratio_config_text(dir.file("PCBOARD.DAT"), "N", "", {},
                                                                  {{"20", "10", "F", "3", "0"}}));
    test::RecordLock lock(dir.file("USERS"), 100);
    test::RunningTallyman running =
        test::start_tallyman({dir.file("TALLY.CFG"), "/ADJUST"}, "", {"TERM=xterm", "LC_ALL=C.UTF-8"});
    // The log is brought up to date before the wait: the line before the
    // held caller's shows that the run waits.
    std::string log;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (log.find("BEFORE THE WAIT") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        char buffer[4096];
        const ssize_t n = ::read(running.out_fd, buffer, sizeof buffer);
        if (n <= 0) break;
        log.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_NE(log.find("BEFORE THE WAIT"), std::string::npos);
    lock.release();
    test::RunResult result = test::finish_tallyman(running);
    EXPECT_EQ(result.status, 0);
    log += result.out;
    EXPECT_EQ(log.find("Waiting"), std::string::npos) << log;
    EXPECT_EQ(result.err.find("Waiting"), std::string::npos) << result.err;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_EQ(static_cast<unsigned char>(test::read_file(dir.file("USERS"))[100 * 400 + 107]), 10u);
}

}  // namespace
}  // namespace tally
