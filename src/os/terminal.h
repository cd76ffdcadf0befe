#pragma once

// The program's only door to the terminal: whether a descriptor is one, its
// size, its input modes, one key press, and the bytes that put it back in
// order when a signal ends or stops the process. A port to another system
// replaces terminal_posix.cpp and nothing else (terminal_win32.cpp is the
// Windows one).
//
// Modes are never changed while the process is in the terminal's
// background (a job sent there with bg): they are the shell's then, and a
// change would stop the process or change them under the shell's feet.
//
// Windows: the terminal is the console (GetConsoleMode tells one). It has
// no background, no Ctrl-Z and no TERM of its own; escape sequences are
// read once its VT processing is on, which arm_terminal_restore turns on
// for the run and restore_terminal_modes (or a second Ctrl-C) turns off
// again. Text for it is written as UTF-16 (WriteConsoleW), so what it
// shows does not depend on its code page.

#include <string>
#include <string_view>

namespace tally::os {

bool is_terminal(int fd);

// The terminal's type by name, as TERM gives it on POSIX (nullptr when it
// is not set). Windows: "dumb" for a console that cannot take escape
// sequences; for one that can, TERM when it is set, else "xterm" (the
// console takes xterm's sequences, the alternate screen included).
const char* terminal_type(int fd);

// Whether text for fd is shown right as UTF-8 whatever the locale says:
// false on POSIX (the locale tells); true for a Windows console, which is
// written in UTF-16.
bool terminal_takes_utf8(int fd);

// Whether a write to fd can wait for whoever reads it: a terminal, a pipe
// or a socket. A file, or /dev/null, takes what is written at once.
bool may_wait_for_reader(int fd);

// When fd is a pipe, asks the system for a larger one (1 MiB), so that a
// log of millions of lines goes through in fewer, larger steps with its
// reader. Nothing happens where the system has no such setting.
void widen_pipe(int fd);

// True when fd is a terminal and this process may read from it and change
// its modes without being stopped (it is in the terminal's foreground).
bool is_foreground_terminal(int fd);

// True when fd is the process's controlling terminal and another process
// group has its foreground: the job was sent to the background, and what it
// writes there lands on the shell's screen. A terminal that is not the
// controlling one (output sent to another terminal) has no background.
bool is_background_terminal(int fd);

struct TerminalSize {
    int columns = 0;
    int rows = 0;
};

// The terminal's size; false when fd cannot say.
bool terminal_size(int fd, TerminalSize& size);

// Why a write failed.
struct WriteFailure {
    bool reader_gone = false;  // a pipe that its reader has closed
    std::string reason;        // the system's text
};

// Writes every byte, going on after interruptions; false on a failure,
// described in failure when one is given. Windows: to a console, the
// UTF-8 text as UTF-16.
bool write_bytes(int fd, std::string_view bytes, WriteFailure* failure = nullptr);

// Turns the terminal's echo off for the run, so that keys typed meanwhile
// do not land on the screen (Windows: the console's echo input mode). The modes as found are kept for
// restore_terminal_modes and for a signal that ends the process.
bool quiet_terminal_input(int fd);

// Puts back the modes kept by quiet_terminal_input or wait_for_key.
void restore_terminal_modes();

enum class KeyWait {
    KEY,          // a key was pressed (and discarded)
    TIMED_OUT,    // none was pressed in the time given
    STOPPED,      // a stop signal arrived (see signals.h)
    SUSPENDED,    // Ctrl-Z: stop the process (stop_process), then wait again
    INTERRUPTED,  // another signal arrived, a resize for one; wait again
    FAILED,       // not a terminal, it went away, or the process is in the background
};

// Waits at most timeout_ms for one key press without echo and discards
// it, then puts the modes back as they were at the call. A key press that
// sends several bytes (an arrow key) is taken whole. With
// drop_typed_ahead, keys typed before the call are dropped first, so that
// the key that ends the wait is one pressed after the screen could be
// read; a wait taken up again after an interruption (a resize) keeps
// them, or a key typed meanwhile is lost.
KeyWait wait_for_key(int fd, bool drop_typed_ahead, int timeout_ms);

// Whether a person may be at the terminal fd, to read what it shows and
// press a key: on POSIX whenever fd is a terminal (nothing tells one that
// nobody watches); on Windows when fd is a console whose window is shown
// (GetConsoleWindow, IsWindowVisible) on the window station of the user
// logged on at the screen (WinSta0, visible): the console of a task that
// runs whether or not anybody is logged on has none, or a hidden one, and
// a service's station is shown to nobody.
bool terminal_in_view(int fd);

// What tells whether the window the process is shown in goes away with it
// while a person may still be reading it: a program started by a
// double-click gets a console window of its own, closed the moment the
// program ends. All false on POSIX, where a terminal outlives the program
// shown in it (the shell's, or a terminal started for it that its user
// closes). The window and the station are asked for only where the
// console is the process's alone and nothing is redirected (false
// otherwise).
struct ConsoleAtClose {
    bool console_alone = false;      // the console was made for this process: it is its only one
    bool standard_handles = false;   // input, output and error are all that console (nothing redirected)
    bool window_shown = false;       // its window is visible
    bool interactive_station = false;  // on the logged-on user's window station (WinSta0, visible)
    friend bool operator==(const ConsoleAtClose&, const ConsoleAtClose&) = default;
};
ConsoleAtClose console_at_close();

// Drops keys typed but not yet read, so that the shell does not run them
// once the process has ended; nothing when fd is no terminal or the
// process is in its background (the keys are the shell's then).
void discard_typed_input(int fd);

// Bytes to write to fd should a signal end the process while the screen is
// in use; at most 127 bytes are kept. Windows: also turns the console's VT
// processing on, its mode as found kept for restore_terminal_modes.
void arm_terminal_restore(int fd, std::string_view bytes);
void disarm_terminal_restore();

// Writes the armed bytes and puts back the terminal modes as found, unless
// the process is in the terminal's background. Async-signal-safe: the
// stop-signal handler calls it.
void restore_terminal_now();

// The same before the process stops: the bytes stay armed, and modes put
// back are forgotten, so that the modes found when the run takes the
// terminal again are the ones it leaves at the end.
void give_back_terminal();

}  // namespace tally::os
