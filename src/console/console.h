#pragma once

// The run's screen: framed text windows shown on a terminal, or a plain log
// of the list window's lines when there is no terminal.
//
// Both ways run the same window model (screen.h). On a terminal the
// composed screen is drawn with VT/ANSI sequences (render.h), at most about
// 30 times a second during the walk and always before a key wait and at
// tear-down; the text cursor is hidden from set-up to tear-down. The list
// window's text is kept as rows of bytes while lines are written into it
// (list_text.h), and its cells are made from them when the screen is drawn
// or the console does anything else with its windows. Without a
// terminal (standard output redirected, TERM=dumb, or a Windows console that
// takes no escape sequences: os::terminal_type) no escape sequence is
// written: set-up writes the main window's title and notice line, and from
// then on every row of the list window goes to standard output, as one
// line, when a line feed leaves it. Every other message goes to standard
// error. Either way board text is shown only as CP437 glyphs, and host
// text (paths, the system's error texts) as cp437.h says.
//
// On a terminal that has an alternate screen (xterm's, see
// choose_console) the run is drawn there: the shell's screen and cursor
// are kept aside from the first frame to the tear-down, and are what the
// terminal shows again afterwards. On any other terminal the tear-down
// leaves a blank screen. The windows follow the terminal's size, by the
// rule in layout.h.
//
// On the process's own terminal the console never writes or changes modes
// while the process is in the terminal's background: after Ctrl-Z and bg
// it draws nothing and leaves the modes alone, and whenever the process is
// continued in the foreground it sets the terminal up and draws everything
// again.

#include <functional>
#include <string>
#include <string_view>

#include "console/layout.h"
#include "console/list_rows.h"
#include "console/list_text.h"
#include "console/render.h"
#include "console/screen.h"
#include "os/terminal.h"

namespace tally {

// What the main window says besides its title. The contact lines are
// host text (cp437.h): they name the system's paths as it gives them.
struct ScreenTexts {
    std::string notice;        // the run mode
    std::string users_line;    // the users file in use
    std::string report_line;   // the report file in use, or that it is off
};

// The texts for a run: its mode, the users file, and the report file
// (report_path is ignored when the report is off); both paths host text.
ScreenTexts make_screen_texts(bool adjust_mode, std::string_view users_path, bool report_on,
                              std::string_view report_path);

inline constexpr std::string_view kTitle = "Tally Upload/Download Ratio Manager";
inline constexpr std::string_view kLocalNotice = "LOCAL mode: the users file is not changed";
inline constexpr std::string_view kAdjustNotice = "ADJUST mode: changed levels are written back";
inline constexpr std::string_view kCannotOpen = "Cannot Open/Read ";
inline constexpr std::string_view kPressAnyKey = "Press Any Key To Continue";
inline constexpr std::string_view kWaitingFor = "Waiting for ";
inline constexpr std::string_view kRecordLocked = ": record locked by another program";

// The error window waits this long at most for a key, then goes on as if
// one had been pressed: a run started by a scheduler on a console that
// nobody sits at must end, or the nights after it are skipped. A minute
// is time enough to read the window and reach for a key.
inline constexpr int kKeyWaitMs = 60000;

// Where the window the run is shown in closes as the process ends (a
// double-click gives a program a console window of its own) and someone
// may be reading it, the last thing the process does is to say so and wait
// this long at most for a key: what the run ended with (its summary, the
// usage text, a refusal) stays readable. Nobody pressing one is as good as
// a key, so that the window goes in the end whoever started it.
inline constexpr int kCloseWaitMs = 60000;

// The line that says so (without its line end), for a wait of wait_ms.
std::string close_wait_line(int wait_ms);

// Whether the window waits: only where the console was made for this
// process alone (it closes with it), nothing is redirected, its window is
// shown and is on the logged-on user's screen. A scheduled task that runs
// with nobody logged on, a service, a hidden console, a program started
// from cmd (whose window stays) and output sent to a file or a pipe wait
// for nothing. Never on POSIX (os::console_at_close).
bool window_waits_at_close(const os::ConsoleAtClose& console);

// The close wait for this process: close_wait_line on standard error and
// a wait for a key on standard input, where window_waits_at_close says so;
// at once without one. A stop (Ctrl-C, the window closed) ends the wait.
void hold_window_at_close(int wait_ms = kCloseWaitMs);

// How to show the run, decided once from the process's surroundings.
struct ConsoleChoice {
    bool terminal = false;  // draw windows with escape sequences
    bool colour = false;    // (terminal only) draw in colour
    bool utf8 = false;      // standard output's glyphs as UTF-8, else ASCII stand-ins
    bool alternate_screen = false;  // (terminal only) the run is drawn on the terminal's alternate screen
    bool err_utf8 = false;  // standard error's text as UTF-8, else ASCII stand-ins
    friend bool operator==(const ConsoleChoice&, const ConsoleChoice&) = default;
};

// What the locale in force says of text: the first set, non-empty one of
// LC_ALL, LC_CTYPE and LANG decides, as for the C library (nullptr for an
// unset variable).
enum class LocaleText {
    UTF8,     // it names UTF-8 (en_US.UTF-8, C.utf8)
    DEFAULT,  // C or POSIX, or none is set (env -i, a bare crontab line)
    OTHER,    // any other one named (en_US.ISO-8859-1), installed or not
};
LocaleText locale_text(const char* lc_all, const char* lc_ctype, const char* lang);

// Whether text for an output is written as UTF-8 under that locale. A
// terminal's only when the locale names UTF-8 or the output shows UTF-8
// whatever the locale (takes_utf8): the terminal is set up for its
// locale, and frames drawn in UTF-8 on one that is not would be garbage.
// Anything else (a log, a pipe, a file) also under the default locale: as
// language runtimes of today read C and POSIX, so that a caller's letters
// are not lost in a scheduler's log. A locale named for another character
// set keeps the ASCII stand-ins.
bool writes_utf8(LocaleText locale, bool is_terminal, bool takes_utf8);

// The surroundings the choice depends on; nullptr for an unset variable.
struct ConsoleEnvironment {
    bool stdout_is_terminal = false;
    bool stdout_takes_utf8 = false;  // shown right as UTF-8 whatever the locale (os::terminal_takes_utf8)
    bool stderr_is_terminal = false;
    bool stderr_takes_utf8 = false;
    const char* term = nullptr;      // the terminal's type (os::terminal_type: TERM on POSIX)
    const char* no_color = nullptr;
    const char* lc_all = nullptr;
    const char* lc_ctype = nullptr;
    const char* lang = nullptr;
};

// A terminal when standard output is one and its type (term) is set and
// not "dumb"; colour unless NO_COLOR is set and not empty; UTF-8 on
// standard output and on standard error each by writes_utf8; the
// alternate screen on the terminals known to have one, by the
// first part of the type's name (xterm-256color: xterm): xterm, tmux,
// screen, rxvt and the others that take xterm's sequences for it. No
// terminal database is read.
ConsoleChoice choose_console(const ConsoleEnvironment& environment);

// Where bytes go: a file descriptor, or (tests) a string.
struct ConsoleSink {
    int fd = -1;
    std::string* text = nullptr;
};

struct ConsoleOptions {
    ConsoleChoice choice;
    ConsoleSink out;  // the screen or the log
    ConsoleSink err;  // messages
    int key_fd = -1;  // where a key press comes from; -1: nobody to press one
    int key_wait_ms = kKeyWaitMs;  // the error window's wait for a key, at most
    // Whether anybody can see the terminal key_fd when the error window
    // would wait for a key there (os::terminal_in_view for the process's
    // own): asked then, as the run ends, and not before its walk. Taken
    // for yes when empty.
    std::function<bool(int fd)> key_in_view;
    // How the lines of the log, the messages and the summary end
    // (os::text_line_end for the process's console); a terminal's frames
    // are drawn as they are.
    std::string_view line_end = "\n";
    int columns = kScreenColumns;  // the terminal's size
    int rows = kDefaultScreenRows;
    // The process's own terminal: follow its resizes, quiet its echo during
    // the run, and arm the restore that a second stop signal writes.
    bool real_terminal = false;
    std::function<long long()> clock;  // milliseconds; the system's when empty
    // Writes between two looks at the clock at most: 0 for every write
    // with a clock given here, kClockStride with the system's.
    int clock_stride = 0;
    // (tests) Every write through the windows' cells, as the reference for
    // the rows of bytes the list window's lines are kept in otherwise.
    bool cells_only = false;
    // (tests) A terminal that says its new size, in place of the process's
    // own: true with the size when it changed since it was last asked.
    // Asked at every frame and at every flush_screen, on a terminal and in
    // a log alike.
    std::function<bool(int& columns, int& rows)> terminal_resized;
};

// The clock costs more than a line of the walk: it is looked at after so
// many writes at most, and after every write again once the writes come
// more than a millisecond or two apart.
inline constexpr int kClockStride = 32;

// The log is written in large pieces, and at least once a second while
// lines keep coming, so that a follower of the log sees progress.
inline constexpr std::size_t kLogWriteBytes = std::size_t{64} * 1024;
inline constexpr long long kLogWriteIntervalMs = 1000;

namespace console_detail {

// The console's state. Only console.cpp reads or writes it, through
// Console's private member: it is declared here for Console's size alone.
struct State {
    ConsoleChoice choice;
    ConsoleSink out;
    ConsoleSink err;
    // Whether a write to out or err may wait for its reader (a terminal, a
    // pipe; a string is taken for one): before_output is called first.
    bool out_may_wait = true;
    bool err_may_wait = true;
    int key_fd = -1;
    int key_wait_ms = kKeyWaitMs;
    std::function<bool(int fd)> key_in_view;
    std::string_view line_end = "\n";
    std::string lines_room;  // text with its line ends made line_end (os::with_line_ends)
    bool real_terminal = false;
    std::function<long long()> clock;
    std::function<bool(int& columns, int& rows)> terminal_resized;
    Screen screen;
    Renderer renderer;
    int main_window = -1;
    int list_window = -1;
    int error_window = -1;
    int waiting_window = -1;
    // What the windows show, for drawing them again at another size.
    ScreenTexts texts;
    std::string error_name;    // as the error window shows it (host text)
    std::string error_reason;  // why, as the window shows it below
    std::string waiting_name;  // as the waiting line shows it
    std::string out_buffer;  // terminal bytes not yet written
    bool drawn = false;      // the terminal has been drawn on and not yet given back
    bool alternate_on = false;  // the alternate screen was entered and not left since
    bool modes_quiet = false;  // the run keeps the terminal's echo off
    bool away = false;         // (real terminal) in the background: nothing is drawn
    bool out_failed = false;   // standard output cannot be written: stop trying
    std::string out_error;     // why, unless its reader went away (a closed pipe)
    long long last_write_ms = 0;
    // The list window's text, in its cells or its rows (see list_text.h).
    ListText list;
    // When the clock is looked at next (see kClockStride).
    int max_clock_stride = 1;
    int clock_stride = 1;
    int writes_to_clock = 1;
    long long last_clock_ms = 0;
    // Called before bytes go to the screen, the log or standard error
    // where the write may wait for a slow or paused reader (out_may_wait,
    // err_may_wait), and before the process stops itself (Ctrl-Z): the
    // walk lets its locks go first.
    std::function<void()> before_output;
};

struct Access;  // console.cpp's door to a Console's state

}  // namespace console_detail

// The run's screen, as the comment at the top says. Made by make_console or
// make_process_console, and used through the functions below alone; its
// test seams (the sinks, the clock, the key wait) are given to make_console
// in ConsoleOptions.
class Console {
public:
    Console() = default;

private:
    friend struct console_detail::Access;
    console_detail::State state_;
};

// The console for this process: fd 1 and 2, keys from fd 0 when it is the
// foreground terminal and someone may be at it (os::terminal_in_view), the
// choice made from the environment; key_wait_ms for the error window.
Console make_process_console(int key_wait_ms = kKeyWaitMs);

// A console for the given options (tests, fuzzers, other descriptors).
Console make_console(const ConsoleOptions& options);

// Clears the screen, opens the main window with its texts and the list
// window; the list window receives all later output. On a terminal the
// alternate screen is entered first, where it has one.
void set_up_screen(Console& console, const ScreenTexts& texts);

// Bytes into the current window, without any format conversion.
void window_write(Console& console, std::string_view text);

// Bytes into the current window as data (a caller's name): each one is
// shown as its glyph and none acts as a control, on a terminal as in the
// log. A BEL is the one exception: it beeps (once a frame at most on a
// terminal, never in a log) and takes no cell.
void window_write_glyphs(Console& console, std::string_view text);

// A line of the walk: the name field as window_write_glyphs writes it (may
// be empty), then text as window_write writes it. Into the list window
// that costs a copy of its bytes; on a terminal the window's cells show it
// from the next frame on (window_write and window_write_glyphs show their
// text in the cells at once).
void window_write_line(Console& console, std::string_view name_field, std::string_view text);

// window_write_line with a text looked at once (line_text in list_rows.h)
// for all the lines that end with it: the same bytes.
void window_write_line(Console& console, std::string_view name_field, const LineText& text);

// window_write_line where name_field is printable ASCII, and true; for any
// other name field false, with nothing written. A board pads its callers'
// names with blanks, so that the usual name field is the record's own
// bytes, and is looked at only here, as its line is written: the walk's
// usual line costs its copy and little else.
bool window_write_printable_line(Console& console, std::string_view name_field, const LineText& text);

// The error window for a file that cannot be opened; waits for a key when
// there is someone to press one (keys typed before the window appeared do
// not count; one typed while the window is drawn again after a resize
// does), for key_wait_ms at most (drawn again after Ctrl-Z and fg, it
// waits that long again), then tears the screen down. The window shows the
// reason too, word-wrapped below its two lines (a blank row between), as
// far as it has rows. Then, in both modes, one line on standard error says
// which file and why: "Cannot Open/Read NAME: REASON", so the reason is
// kept after the window is gone (under the shell's own output, on a
// terminal with an alternate screen), and on a screen too small to show
// it. Name and reason are host text (cp437.h): a name as the board
// stores it comes through board_text.
void show_open_error(Console& console, std::string_view name, std::string_view reason);

// Gives the terminal back as it was found: the shell's own screen and
// cursor (a blank screen with the cursor visible in its top-left corner,
// on a terminal without an alternate screen), the modes as found, and no
// keys typed during the run left for the shell to read. The log is
// complete.
void tear_down_screen(Console& console);

// While the run waits for a node's record lock: "Waiting for NAME: record
// locked by another program" on the screen's last row, drawn at once (the
// wait may take seconds). NAME is shown without its trailing blanks, as
// glyphs. Nothing in plain mode, or before the screen is set up.
void show_waiting(Console& console, std::string_view name);

// The wait is over: the waiting line goes.
void clear_waiting(Console& console);

// A line for the operator after the run (standard error, never the log),
// given without its line end, as host text (cp437.h): board text in it
// comes through board_text; control bytes show escaped.
void console_note(Console& console, std::string_view line);

// The run's last line on standard output, after the screen has been given
// back (and after the log): it stays on the shell's screen.
void console_summary(Console& console, std::string_view line);

// True when the run is shown as a plain log of lines rather than drawn on
// a terminal: a log line stands alone, so it must say whose it is.
bool is_plain_log(const Console& console);

// Called before bytes go to the screen, the log or standard error where
// the write may wait for a slow or paused reader, and before the process
// stops itself (Ctrl-Z): the walk lets its locks go first. An empty one
// for none.
void set_before_output(Console& console, std::function<void()> before_output);

// Why standard output could not be written (a full disk), once a write to
// it failed; empty while it could, and when its reader went away (a closed
// pipe: it chose not to read on).
const std::string& output_error(const Console& console);

// The error window's wait for a key, at most.
int key_wait_ms(const Console& console);

// The window model as the screen shows it now (the list window's cells
// brought up to date with its rows), and the list window in it; -1 before
// the screen is set up.
const Screen& shown_screen(Console& console);
int list_window_index(const Console& console);

// Shows what has been written so far (a long pause of the walk ahead).
void flush_screen(Console& console);

// Ctrl-Z: gives the terminal back as far as the console can (attributes
// reset, the shell's screen or a blank one, the cursor shown, the modes as
// found), stops the process, and once it is continued sets the terminal up
// again and draws everything (in the foreground only). The caller lets its locks go first.
void console_suspend(Console& console);

}  // namespace tally
