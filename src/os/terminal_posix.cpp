/*
 * Changes the terminal's modes through termios, waits for a key with poll and read, and keeps in
 * restore_state what is needed to undo it all. The first call of quiet_terminal_input or
 * wait_for_key records the modes, and arm_terminal_restore adds the bytes to write. From there a
 * second stop signal goes through restore_terminal_now, a suspension through give_back_terminal,
 * and restore_terminal_modes puts back the modes alone. Mode changes go through set_modes, which
 * refuses them in the background; restore_terminal_now makes the same check itself.
 */
#include "os/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "os/signals.h"

namespace tally::os {

namespace {

// What a signal handler needs to put the terminal back: it cannot reach
// the console's own state, so the few bytes and the modes as found live
// here, written only outside the handler.
struct RestoreState {
    // Set after modes_fd and modes_as_found are filled, and tested before they are used.
    volatile std::sig_atomic_t modes_saved = 0;
    int modes_fd = -1;
    termios modes_as_found{};
    volatile std::sig_atomic_t armed = 0;
    int bytes_fd = -1;
    char bytes[128] = {};
    std::size_t byte_count = 0;
};

RestoreState restore_state;

// The first call wins: after quiet_terminal_input the modes already lack ECHO, and recording them
// again in wait_for_key would leave the shell without echo at the end.
void remember_modes_as_found(int fd, const termios& modes) {
    if (restore_state.modes_saved != 0) return;
    restore_state.modes_fd = fd;
    restore_state.modes_as_found = modes;
    restore_state.modes_saved = 1;
}

// Async-signal-safe. Only the controlling terminal has a foreground group
// to be out of; for any other descriptor tcgetpgrp fails.
bool in_background(int fd) {
    const pid_t group = ::tcgetpgrp(fd);
    return group != -1 && group != ::getpgrp();
}

bool set_modes(int fd, const termios& modes, int when) {
    // install_stop_signals ignores SIGTTOU, so the system would let a background process change
    // the modes; this check is what holds it back.
    if (in_background(fd)) return false;
    while (::tcsetattr(fd, when, &modes) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// Writes the armed bytes as a signal handler may: no allocation, no errno
// text.
void write_armed_bytes() {
    if (restore_state.armed == 0 || in_background(restore_state.bytes_fd)) return;
    const char* data = restore_state.bytes;
    std::size_t left = restore_state.byte_count;
    while (left > 0) {
        ssize_t n = ::write(restore_state.bytes_fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

bool is_terminal(int fd) {
    return ::isatty(fd) == 1;
}

void widen_pipe(int fd) {
#ifdef F_SETPIPE_SZ
    struct stat st {};
    // The result is dropped: when the system refuses the size, the pipe keeps the one it has.
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#else
    (void)fd;
#endif
}

const char* terminal_type(int) {
    return std::getenv("TERM");
}

bool terminal_takes_utf8(int) {
    return false;
}

bool may_wait_for_reader(int fd) {
    struct stat st {};
    // A descriptor that cannot be examined counts as one that may wait.
    if (::fstat(fd, &st) != 0) return true;
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || (S_ISCHR(st.st_mode) && ::isatty(fd) == 1);
}

bool terminal_in_view(int fd) {
    return is_terminal(fd);
}

ConsoleAtClose console_at_close() {
    return {};
}

bool is_foreground_terminal(int fd) {
    if (!is_terminal(fd)) return false;
    pid_t group = ::tcgetpgrp(fd);
    // When tcgetpgrp fails both this and in_background say false, so a terminal that is not the
    // controlling one is neither foreground nor background.
    return group != -1 && group == ::getpgrp();
}

bool is_background_terminal(int fd) {
    return in_background(fd);
}

bool terminal_size(int fd, TerminalSize& size) {
    winsize ws{};
    // A terminal that reports 0 columns or rows does not know its size; the caller's size is left
    // untouched.
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    size.columns = ws.ws_col;
    size.rows = ws.ws_row;
    return true;
}

bool write_bytes(int fd, std::string_view bytes, WriteFailure* failure) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (failure != nullptr) {
                // EPIPE comes back as an error, instead of SIGPIPE ending the process, because
                // install_stop_signals ignores that signal.
                failure->reader_gone = errno == EPIPE;
                failure->reason = std::strerror(errno);
            }
            return false;
        }
        // A write may take only part: of 10 bytes with 4 taken, the next round starts at the fifth
        // with 6 left.
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

bool quiet_terminal_input(int fd) {
    termios modes{};
    if (::tcgetattr(fd, &modes) != 0) return false;
    remember_modes_as_found(fd, modes);
    termios quiet = modes;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    return set_modes(fd, quiet, TCSANOW);
}

void restore_terminal_modes() {
    if (restore_state.modes_saved == 0) return;
    set_modes(restore_state.modes_fd, restore_state.modes_as_found, TCSANOW);
    // Forgotten even when set_modes refused, so the next mode change records the modes afresh.
    restore_state.modes_saved = 0;
}

KeyWait wait_for_key(int fd, bool drop_typed_ahead, int timeout_ms) {
    termios before{};
    if (::tcgetattr(fd, &before) != 0) return KeyWait::FAILED;
    remember_modes_as_found(fd, before);
    termios raw = before;
    // Without ICANON a key arrives before Enter is pressed. ISIG is left as it was, so where it is
    // on Ctrl-C and Ctrl-Z still come as signals.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // The read returns once one byte is there, with whatever else has arrived up to 32: an arrow
    // key's three bytes go together.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (!set_modes(fd, raw, drop_typed_ahead ? TCSAFLUSH : TCSANOW)) return KeyWait::FAILED;

    KeyWait result = KeyWait::FAILED;
    // A signal handled before the poll does not interrupt it, so the flags are asked first; a stop
    // goes before a suspension.
    if (stop_signal() != 0) {
        result = KeyWait::STOPPED;
    } else if (take_suspend()) {
        result = KeyWait::SUSPENDED;
    } else {
        // The signals that interrupt a read interrupt the poll too; a
        // hangup makes the read end with nothing (FAILED).
        pollfd ready{fd, POLLIN, 0};
        // A negative timeout would make poll wait without end, so it counts as 0.
        const int polled = ::poll(&ready, 1, timeout_ms < 0 ? 0 : timeout_ms);
        char key[32];
        // When poll itself fails, n is -1 and errno is still poll's, so the EINTR branch below
        // serves both calls.
        const ssize_t n = polled > 0 ? ::read(fd, key, sizeof key) : -1;
        if (polled == 0) {
            result = KeyWait::TIMED_OUT;
        } else if (n > 0) {
            result = KeyWait::KEY;
        } else if (n < 0 && errno == EINTR) {
            result = stop_signal() != 0 ? KeyWait::STOPPED
                     : take_suspend()   ? KeyWait::SUSPENDED
                                        : KeyWait::INTERRUPTED;
        }
    }
    // Back to the modes at the call, not those as found: echo turned off by quiet_terminal_input
    // stays off between waits.
    set_modes(fd, before, TCSANOW);
    return result;
}

void discard_typed_input(int fd) {
    if (!is_terminal(fd) || in_background(fd)) return;
    ::tcflush(fd, TCIFLUSH);
}

void arm_terminal_restore(int fd, std::string_view bytes) {
    // Disarmed while the bytes change, so that a signal in the middle of the copy does not write a
    // mix of old and new ones.
    restore_state.armed = 0;
    // 200 bytes are cut to 127, while 127 or fewer are kept whole.
    std::size_t count = bytes.size() < sizeof restore_state.bytes ? bytes.size() : sizeof restore_state.bytes - 1;
    for (std::size_t i = 0; i < count; ++i) restore_state.bytes[i] = bytes[i];
    restore_state.byte_count = count;
    restore_state.bytes_fd = fd;
    restore_state.armed = 1;
}

void disarm_terminal_restore() {
    restore_state.armed = 0;
}

// Leaves restore_state as it is, and tries tcsetattr once, without the retry of set_modes.
void restore_terminal_now() {
    write_armed_bytes();
    if (restore_state.modes_saved != 0 && !in_background(restore_state.modes_fd)) {
        ::tcsetattr(restore_state.modes_fd, TCSANOW, &restore_state.modes_as_found);
    }
}

void give_back_terminal() {
    write_armed_bytes();
    // Modes that could not be put back stay recorded, for a later restore to try again.
    if (restore_state.modes_saved != 0 && set_modes(restore_state.modes_fd, restore_state.modes_as_found, TCSANOW)) {
        restore_state.modes_saved = 0;
    }
}

}  // namespace tally::os
