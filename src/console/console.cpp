#include "console/console.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "console/cp437.h"
#include "console/usual_line.h"
#include "os/clock.h"
#include "os/process.h"
#include "os/signals.h"
#include "os/terminal.h"

namespace tally {

struct console_detail::Access {
    static console_detail::State& of(Console& console) { return console.state_; }
    static const console_detail::State& of(const Console& console) { return console.state_; }
};

namespace {

using console_detail::Access;
using console_detail::State;

// About 30 frames a second: enough to watch, and a walk over a fast disk
// is not held up by the terminal.
constexpr long long kFrameIntervalMs = 33;

// Window positions of the error window's texts (the main window's come
// from the layout). The reason's lines follow a blank row.
constexpr int kErrorLineX = 1, kErrorLineY = 2;
constexpr int kPressKeyX = 1, kPressKeyY = 3;
constexpr int kReasonX = 1, kReasonY = 5;

// The waiting line: a row of its own, in front of the main window's
// bottom edge, its text set off from the frame by a blank on each side.
constexpr WindowSpec kWaitingLine{0, 0, 0, 0, kWhite, kBlack, false, false, false, false, "", kBlack, kBlack};

constexpr int kBaseWindow = 0;

// Texts that come from a configuration are shown at most this long.
constexpr std::size_t kMaxShownText = 4096;

long long now_ms(const State& console) {
    return console.clock ? console.clock() : os::monotonic_ms();
}

bool write_to(ConsoleSink& sink, std::string_view bytes, os::WriteFailure* failure = nullptr) {
    if (bytes.empty()) return true;
    if (sink.text != nullptr) {
        sink.text->append(bytes);
        return true;
    }
    return sink.fd >= 0 && os::write_bytes(sink.fd, bytes, failure);
}

// Standard output: the terminal's bytes or the log. After a failure
// nothing more is tried; the walk goes on. A reader that went away (a
// closed pipe) chose not to read on, so only other failures (a full disk)
// are kept for the run to tell.
void write_out(State& console, std::string_view bytes) {
    if (!bytes.empty() && console.out_may_wait && console.before_output) console.before_output();
    os::WriteFailure failure;
    if (!console.out_failed && !write_to(console.out, bytes, &failure)) {
        console.out_failed = true;
        if (!failure.reader_gone) console.out_error = failure.reason;
    }
}

void write_out(State& console, std::string& bytes) {
    write_out(console, std::string_view(bytes));
    bytes.clear();
}

// Lines of text for standard output (the log, the summary), their line
// ends made this system's.
void write_lines_out(State& console, std::string_view text) {
    write_out(console, os::with_line_ends(text, console.lines_room, console.line_end));
}

void write_lines_out(State& console, std::string& text) {
    write_lines_out(console, std::string_view(text));
    text.clear();
}

// Bytes of the log not yet written out: the screen's lines, then the list
// window's rows' (see list_back_to_cells: the screen's are the older).
std::size_t log_pending(const State& console) {
    return console.screen.line_log.size() + console.list.log_pending();
}

// The rows' log lines written out (their rows take back their text first).
void write_rows_log(State& console) {
    write_lines_out(console, console.list.settled_log());
    console.list.log_passed();
}

void write_log(State& console) {
    write_lines_out(console, console.screen.line_log);
    write_rows_log(console);
    console.last_write_ms = now_ms(console);
}

void write_message(State& console, std::string_view prefix, std::string_view text) {
    std::string line(prefix);
    append_host_text(line, text, console.choice.err_utf8);
    line.push_back('\n');
    if (console.err_may_wait && console.before_output) console.before_output();
    write_to(console.err, os::with_line_ends(line, console.lines_room, console.line_end));
}

// What gives the terminal back: the shell's screen, or a blank one where
// there is no alternate screen to leave.
std::string terminal_restore_bytes(const State& console) {
    std::string bytes(vt::kCancel);
    bytes += vt::kResetAttributes;
    if (console.choice.alternate_screen) {
        bytes += vt::kLeaveAlternateScreen;
    } else {
        bytes += vt::kClearScreen;
        bytes += vt::kCursorHome;
    }
    bytes += vt::kShowCursor;
    return bytes;
}

// The size the windows are laid out for: the terminal's; a log's rows are
// always 80 columns wide in 25 rows.
ConsoleLayout current_layout(const State& console) {
    if (!console.choice.terminal) return console_layout(kScreenColumns, kDefaultScreenRows);
    return console_layout(console.renderer.columns, console.renderer.rows);
}

// The window as laid out for the terminal's size: its edges, and whether it
// is shown at all.
WindowSpec placed(WindowSpec window, const WindowPlace& place) {
    auto edge = [](int value) { return static_cast<std::uint16_t>(std::clamp(value, 0, int{UINT16_MAX})); };
    window.left = edge(place.left);
    window.top = edge(place.top);
    window.right = edge(place.right);
    window.bottom = edge(place.bottom);
    window.hidden = !place.shown;
    return window;
}

void place(Screen& screen, int window, const WindowPlace& where) {
    place_window(screen, window, where.left, where.top, where.right, where.bottom);
    screen.windows[static_cast<std::size_t>(window)].layout.hidden = !where.shown;
}

// Writes into a window other than the current one.
template <typename Write>
void write_into(Screen& screen, int window, Write write) {
    const int current = screen.current;
    screen.current = window;
    write(screen);
    screen.current = current;
}

void write_main_texts(State& console, const ConsoleLayout& layout) {
    write_into(console.screen, console.main_window, [&](Screen& screen) {
        clear_window(screen);
        const int width = current_window(screen).width;
        move_cursor(screen, centred_column(width, kTitle.size()), layout.title_y);
        write_text(screen, kTitle);
        move_cursor(screen, notice_column(width, console.texts.notice.size()), layout.notice_y);
        write_text(screen, console.texts.notice);
        if (layout.users_y > 0) {
            move_cursor(screen, layout.contact_x, layout.users_y);
            write_text(screen, host_text_cells(console.texts.users_line));
            move_cursor(screen, layout.contact_x, layout.report_y);
            write_text(screen, host_text_cells(console.texts.report_line));
        }
    });
}

void write_error_texts(State& console) {
    write_into(console.screen, console.error_window, [&](Screen& screen) {
        clear_window(screen);
        move_cursor(screen, kErrorLineX, kErrorLineY);
        write_text(screen, kCannotOpen);
        write_text(screen, host_text_cells(console.error_name));  // as it stands: a '%' is a '%'
        move_cursor(screen, kPressKeyX, kPressKeyY);
        write_text(screen, kPressAnyKey);
        const Window& window = current_window(screen);
        const std::vector<std::string> lines =
            wrap_words(host_text_cells(console.error_reason), window.width - kReasonX + 1, window.height - kReasonY + 1);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            move_cursor(screen, kReasonX, kReasonY + static_cast<int>(i));
            write_text(screen, lines[i]);
        }
    });
}

// Cells the name takes: a BEL takes none.
std::size_t glyph_cells(std::string_view text) {
    return text.size() - static_cast<std::size_t>(std::count(text.begin(), text.end(), '\a'));
}

void place_waiting_line(State& console, const ConsoleLayout& layout) {
    const std::size_t cells = 1 + kWaitingFor.size() + glyph_cells(console.waiting_name) + kRecordLocked.size() + 1;
    place(console.screen, console.waiting_window, waiting_place(layout, cells));
    const int beeps = console.screen.beeps;  // a BEL in the name beeps once, when the wait begins
    write_into(console.screen, console.waiting_window, [&](Screen& screen) {
        clear_window(screen);
        write_text(screen, " ");
        write_text(screen, kWaitingFor);
        write_glyphs(screen, console.waiting_name);
        write_text(screen, kRecordLocked);
    });
    console.screen.beeps = beeps;
}

// The list window in the screen: its cells.
Window& list_cells(State& console) {
    return console.screen.windows[static_cast<std::size_t>(console.list_window)];
}

// The list window's cells show what its rows hold (once there is a list
// window: the error window may be drawn before it).
void update_list_cells(State& console) {
    if (console.list_window < 0) return;
    console.list.show_in(list_cells(console));
}

// The list window's text in its cells alone: before anything but a line
// changes them (a new size, a clear) or looks at them for good. The rows'
// log lines join the screen's, ahead of any the cells log from now on.
void list_back_to_cells(State& console) {
    console.list.back_to_cells(list_cells(console), console.screen.line_log);
}

// The list window's rows made from its cells, for writes into it; false
// when its writes go through the cells.
bool take_list_into_rows(State& console) {
    if (console.list_window < 0 || console.screen.current != console.list_window) return false;
    return console.list.take_rows(list_cells(console), console.screen.log_utf8);
}

// Whether a write goes into the list window's rows.
bool writes_into_rows(State& console) {
    if (console.list.in_rows() && console.screen.current == console.list_window) return true;
    return take_list_into_rows(console);
}

// The windows laid out again for the console's size, their texts with them.
void relayout(State& console) {
    if (console.list_window >= 0) list_back_to_cells(console);
    const ConsoleLayout layout = current_layout(console);
    Screen& screen = console.screen;
    if (console.choice.terminal && screen.rows != console.renderer.rows) resize_screen(screen, console.renderer.rows);
    if (console.main_window >= 0) {
        place(screen, console.main_window, layout.main);
        write_main_texts(console, layout);
    }
    if (console.list_window >= 0) place(screen, console.list_window, layout.list);
    if (console.error_window >= 0) {
        place(screen, console.error_window, layout.error);
        write_error_texts(console);
    }
    if (console.waiting_window >= 0 && !screen.windows[static_cast<std::size_t>(console.waiting_window)].layout.hidden)
        place_waiting_line(console, layout);
}

// The terminal has this size now; what it shows is not known.
void take_size(State& console, int columns, int rows) {
    invalidate_terminal(console.renderer, columns, rows);
    relayout(console);
}

// A new size from the terminal given in the options, where it has one.
void take_given_size(State& console) {
    int columns = 0, rows = 0;
    if (console.terminal_resized && console.terminal_resized(columns, rows)) take_size(console, columns, rows);
}

// The terminal's size as it says, else the one known.
void take_terminal_size(State& console) {
    os::TerminalSize size;
    if (!os::terminal_size(console.out.fd, size)) size = {console.renderer.columns, console.renderer.rows};
    take_size(console, size.columns, size.rows);
}

// Whether the process's own terminal may be written now: not while the
// process is in its background, where it would scribble over the shell's
// screen. Back in the foreground after a stop or a time in the background,
// the terminal is set up and drawn again from scratch.
bool may_draw(State& console) {
    if (!console.real_terminal) return true;
    const bool continued = os::take_continue();
    if (os::is_background_terminal(console.out.fd)) {
        console.away = true;
        return false;
    }
    if (continued || console.away) {
        console.away = false;
        if (console.modes_quiet && console.key_fd >= 0) os::quiet_terminal_input(console.key_fd);
        // The shell had the terminal meanwhile, and its size may have
        // changed: laid out and drawn again from scratch, on the alternate
        // screen entered again (the stop left it; entering it while there
        // keeps the shell's screen as it was). The cursor and attributes
        // are not known either.
        take_terminal_size(console);
        console.alternate_on = false;
        console.renderer.cursor_visible = -1;
        console.renderer.attr_in_force = -1;
        console.renderer.cursor_column = -1;
        console.renderer.cursor_row = -1;
    }
    return true;
}

// What the clock says now, and when it is looked at next: every
// clock_stride-th write does. While the writes come fast the stride
// doubles, up to its most; after a pause between two looks the next write
// looks again, so that slow lines are not held back. noinline: kept out
// of the writes that seldom call it, the clock's call does not cost them
// their registers (1.5% of LOCAL, 2.5% on a terminal, at 1,000,000 callers).
[[gnu::noinline]] long long look_at_clock(State& console) {
    const long long now = now_ms(console);
    console.clock_stride =
        now - console.last_clock_ms < 2 ? std::min(console.clock_stride * 2, console.max_clock_stride) : 1;
    console.last_clock_ms = now;
    console.writes_to_clock = console.clock_stride;
    return now;
}

// Whether this write looks at the clock, and what it says then.
bool clock_due(State& console, long long& now) {
    if (--console.writes_to_clock > 0) return false;
    now = look_at_clock(console);
    return true;
}

// Brings the terminal up to date with the screen.
void draw(State& console) {
    if (!may_draw(console)) {
        console.last_write_ms = now_ms(console);  // asked again a frame later
        return;
    }
    if (!console.drawn) {
        console.drawn = true;
        if (console.real_terminal) os::arm_terminal_restore(console.out.fd, terminal_restore_bytes(console));
    }
    if (console.real_terminal && os::take_resize()) take_terminal_size(console);
    take_given_size(console);
    if (console.choice.alternate_screen && !console.alternate_on) {
        // The alternate screen comes up blank: the frame draws all of it.
        console.out_buffer += vt::kEnterAlternateScreen;
        console.alternate_on = true;
        invalidate_terminal(console.renderer, console.renderer.columns, console.renderer.rows);
    }
    // However many BELs were written since the last frame, one beep.
    if (console.screen.beeps > 0) console.out_buffer += vt::kBell;
    console.screen.beeps = 0;
    update_list_cells(console);
    render_frame(console.renderer, console.screen, console.out_buffer);
    write_out(console, console.out_buffer);
    console.last_write_ms = now_ms(console);
}

// What follows every write into a window: a frame, or the log's write-out,
// when it is due.
void after_write(State& console) {
    long long now = 0;
    if (console.choice.terminal) {
        if (console.drawn && clock_due(console, now) && now - console.last_write_ms >= kFrameIntervalMs) draw(console);
        return;
    }
    console.screen.beeps = 0;  // no sound in a log
    const std::size_t pending = log_pending(console);
    if (pending == 0) return;
    if (pending >= kLogWriteBytes ||
        (clock_due(console, now) && now - console.last_write_ms >= kLogWriteIntervalMs)) {
        write_log(console);
    }
}

// after_write, after a line (in a log, its line feed at least is pending):
// inline while the clock is not to be looked at and the log has room,
// which is all but one of every so many lines (always_inline: 1 to 2% of
// a run on a terminal at 1,000,000 callers; nothing in a log).
[[gnu::always_inline]] inline void after_line(State& console) {
    if (console.choice.terminal) {
        if (!console.drawn) return;
        if (console.writes_to_clock > 1) {
            --console.writes_to_clock;
            return;
        }
    } else {
        if (log_pending(console) < kLogWriteBytes && console.writes_to_clock > 1) {
            console.screen.beeps = 0;  // no sound in a log
            --console.writes_to_clock;
            return;
        }
    }
    after_write(console);
}

bool names_utf8(const char* locale) {
    std::string_view name = locale;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < name.size(); ++i) {
        for (std::string_view form : {std::string_view("utf-8"), std::string_view("utf8")}) {
            if (name.size() - i < form.size()) continue;
            bool same = true;
            for (std::size_t k = 0; k < form.size() && same; ++k) same = lower(name[i + k]) == form[k];
            if (same) return true;
        }
    }
    return false;
}

bool is_set(const char* value) {
    return value != nullptr && value[0] != '\0';
}

bool names_default(std::string_view locale) {
    return locale == "C" || locale == "POSIX";
}

// Terminals that keep a screen aside for full-screen programs with
// xterm's mode 1049, by the first part of their name. Any other terminal
// (the Linux console, a VT220) gets a blank screen at the end instead.
bool has_alternate_screen(std::string_view term) {
    const std::string_view family = term.substr(0, term.find_first_of("-."));
    constexpr std::string_view kFamilies[] = {
        "xterm",   "tmux",    "screen", "rxvt",  "urxvt",  "mrxvt",   "aterm",      "kterm",       "Eterm",
        "putty",   "st",      "foot",   "kitty", "vte",    "gnome",   "konsole",    "alacritty",   "wezterm",
        "iterm",   "iterm2",  "mintty", "contour", "mlterm", "terminator", "terminology",
    };
    return std::find(std::begin(kFamilies), std::end(kFamilies), family) != std::end(kFamilies);
}

}  // namespace

ScreenTexts make_screen_texts(bool adjust_mode, std::string_view users_path, bool report_on,
                              std::string_view report_path) {
    ScreenTexts texts;
    texts.notice = adjust_mode ? kAdjustNotice : kLocalNotice;
    texts.users_line = "Users file: ";
    texts.users_line += users_path;
    texts.report_line = "Report: ";
    texts.report_line += report_on ? report_path : std::string_view("off");
    return texts;
}

LocaleText locale_text(const char* lc_all, const char* lc_ctype, const char* lang) {
    for (const char* locale : {lc_all, lc_ctype, lang}) {
        if (!is_set(locale)) continue;
        if (names_utf8(locale)) return LocaleText::UTF8;
        return names_default(locale) ? LocaleText::DEFAULT : LocaleText::OTHER;
    }
    return LocaleText::DEFAULT;
}

bool writes_utf8(LocaleText locale, bool is_terminal, bool takes_utf8) {
    if (takes_utf8 || locale == LocaleText::UTF8) return true;
    return !is_terminal && locale == LocaleText::DEFAULT;
}

ConsoleChoice choose_console(const ConsoleEnvironment& environment) {
    ConsoleChoice choice;
    choice.terminal = environment.stdout_is_terminal && is_set(environment.term) &&
                      std::string_view(environment.term) != "dumb";
    choice.colour = choice.terminal && !is_set(environment.no_color);
    choice.alternate_screen = choice.terminal && has_alternate_screen(environment.term);
    const LocaleText locale = locale_text(environment.lc_all, environment.lc_ctype, environment.lang);
    // A terminal whose type is of no use gets a log, in the terminal's
    // character set all the same.
    choice.utf8 = writes_utf8(locale, environment.stdout_is_terminal, environment.stdout_takes_utf8);
    choice.err_utf8 = writes_utf8(locale, environment.stderr_is_terminal, environment.stderr_takes_utf8);
    return choice;
}

Console make_console(const ConsoleOptions& options) {
    Console made;
    State& console = console_detail::Access::of(made);
    console.choice = options.choice;
    console.out = options.out;
    console.err = options.err;
    console.key_fd = options.key_fd;
    console.key_in_view = options.key_in_view;
    console.key_wait_ms = options.key_wait_ms;
    console.line_end = options.line_end;
    // A string stands for a reader that may be slow.
    console.out_may_wait = options.out.text != nullptr || os::may_wait_for_reader(options.out.fd);
    console.err_may_wait = options.err.text != nullptr || os::may_wait_for_reader(options.err.fd);
    console.real_terminal = options.real_terminal && options.choice.terminal;
    console.clock = options.clock;
    console.list = ListText(options.cells_only);
    console.terminal_resized = options.terminal_resized;
    console.max_clock_stride = options.clock_stride > 0 ? options.clock_stride : options.clock ? 1 : kClockStride;
    init_screen(console.screen, options.choice.terminal ? options.rows : kDefaultScreenRows);
    console.screen.log_utf8 = options.choice.utf8;
    console.renderer.colour = options.choice.colour;
    console.renderer.utf8 = options.choice.utf8;
    invalidate_terminal(console.renderer, options.columns, options.rows);
    console.last_write_ms = now_ms(console);
    console.last_clock_ms = console.last_write_ms;
    return made;
}

Console make_process_console(int key_wait_ms) {
    ConsoleEnvironment environment;
    environment.stdout_is_terminal = os::is_terminal(1);
    // The system says what the terminal is: TERM on POSIX, the console
    // itself on Windows.
    environment.term = os::terminal_type(1);
    environment.stdout_takes_utf8 = os::terminal_takes_utf8(1);
    environment.stderr_is_terminal = os::is_terminal(2);
    environment.stderr_takes_utf8 = os::terminal_takes_utf8(2);
    environment.no_color = std::getenv("NO_COLOR");
    environment.lc_all = std::getenv("LC_ALL");
    environment.lc_ctype = std::getenv("LC_CTYPE");
    environment.lang = std::getenv("LANG");
    ConsoleOptions options;
    options.choice = choose_console(environment);
    options.out.fd = 1;
    options.err.fd = 2;
    options.line_end = os::text_line_end();
    options.key_wait_ms = key_wait_ms;
    if (!options.choice.terminal) os::widen_pipe(1);
    if (options.choice.terminal) {
        options.real_terminal = true;
        options.key_fd = os::is_foreground_terminal(0) ? 0 : -1;
        // Nobody to press a key (a scheduled task's hidden console): no
        // wait. Asked at the wait: on Windows the question loads what would
        // keep a shutdown from the walk's grace.
        options.key_in_view = os::terminal_in_view;
        os::TerminalSize size;
        if (os::terminal_size(1, size)) {
            options.columns = size.columns;
            options.rows = size.rows;
        }
    }
    return make_console(options);
}

std::string close_wait_line(int wait_ms) {
    const int seconds = (wait_ms + 999) / 1000;
    return "Press any key to close this window (it closes by itself in " + std::to_string(seconds) + " s)";
}

bool window_waits_at_close(const os::ConsoleAtClose& console) {
    return console.console_alone && console.standard_handles && console.window_shown && console.interactive_station;
}

void hold_window_at_close(int wait_ms) {
    // After a stop (Ctrl-C, the window closed) the process just ends.
    if (os::stop_signal() != 0 || !window_waits_at_close(os::console_at_close())) return;
    std::string line = close_wait_line(wait_ms);
    line += os::text_line_end();
    if (!os::write_bytes(2, line)) return;
    // A key typed during the run does not close the window before its end
    // could be read; a resize (the window made larger to read it) goes on
    // waiting for the time left.
    bool drop_typed_ahead = true;
    const long long deadline = os::monotonic_ms() + wait_ms;
    for (long long left = wait_ms; left > 0; left = deadline - os::monotonic_ms()) {
        const os::KeyWait wait = os::wait_for_key(0, drop_typed_ahead, static_cast<int>(left));
        drop_typed_ahead = false;
        if (wait != os::KeyWait::INTERRUPTED) break;
    }
}

namespace {

// Used before they are defined below.
void tear_down_screen(State& console);
void flush_screen(State& console);
void console_suspend(State& console);

void set_up_screen(State& console, const ScreenTexts& texts) {
    Screen& screen = console.screen;
    if (console.list_window >= 0) list_back_to_cells(console);
    set_cursor(screen, false);
    clear_window(screen);
    console.texts = texts;
    const ConsoleLayout layout = current_layout(console);
    console.main_window = open_window(screen, placed(kMainWindow, layout.main));
    write_main_texts(console, layout);
    console.list_window = open_window(screen, placed(kListWindow, layout.list));

    if (!console.choice.terminal) {
        screen.windows[static_cast<std::size_t>(console.list_window)].logged = true;
        append_glyphs(screen.line_log, kTitle, console.choice.utf8);
        screen.line_log.push_back('\n');
        append_glyphs(screen.line_log, texts.notice, console.choice.utf8);
        screen.line_log.push_back('\n');
        // Which files the run used, as the main window shows them.
        append_host_text(screen.line_log, texts.users_line, console.choice.utf8);
        screen.line_log.push_back('\n');
        append_host_text(screen.line_log, texts.report_line, console.choice.utf8);
        screen.line_log.push_back('\n');
        screen.beeps = 0;
        write_log(console);
        return;
    }
    if (console.real_terminal && console.key_fd >= 0 && !console.modes_quiet) {
        console.modes_quiet = os::quiet_terminal_input(console.key_fd);
    }
    draw(console);
}

// Whether window_write and window_write_glyphs go into the list window's
// rows: in a log they do; on a terminal they write the cells, which then
// show their text at once.
bool writes_text_into_rows(State& console) {
    if (!console.choice.terminal) return writes_into_rows(console);
    if (console.list.in_rows() && console.screen.current == console.list_window) list_back_to_cells(console);
    return false;
}

void window_write(State& console, std::string_view text) {
    if (writes_text_into_rows(console)) {
        console.screen.beeps += console.list.write_text(text);
    } else {
        write_text(console.screen, text);
    }
    after_write(console);
}

void window_write_glyphs(State& console, std::string_view text) {
    if (writes_text_into_rows(console)) {
        console.screen.beeps += console.list.write_glyphs(text);
    } else {
        write_glyphs(console.screen, text);
    }
    after_write(console);
}

void window_write_line(State& console, std::string_view name_field, const LineText& text) {
    const bool usual = console.screen.current == console.list_window && console.list.write_usual_line(name_field, text);
    if (usual) {
        // written
    } else if (writes_into_rows(console)) {
        console.screen.beeps += console.list.write_line(name_field, text.text);
    } else {
        write_glyphs(console.screen, name_field);
        write_text(console.screen, text.text);
    }
    after_write(console);
}

bool window_write_printable_line(State& console, std::string_view name_field, const LineText& text) {
    if (console.screen.current == console.list_window && console.list.write_usual_line(name_field, text)) {
        after_line(console);
        return true;
    }
    if (!rows_printable(name_field)) return false;
    window_write_line(console, name_field, text);
    return true;
}

void show_open_error(State& console, std::string_view name, std::string_view reason) {
    Screen& screen = console.screen;
    if (console.list_window >= 0) list_back_to_cells(console);
    set_cursor(screen, false);
    clear_window(screen);
    console.error_name = name.substr(0, kMaxShownText);
    console.error_reason = reason.substr(0, kMaxShownText);
    console.error_window = open_window(screen, placed(kErrorWindow, current_layout(console).error));
    write_error_texts(console);

    if (console.choice.terminal) {
        draw(console);
        if (console.key_fd >= 0 && console.real_terminal && !console.modes_quiet) {
            // No echo between two waits either (a resize), nor a key lost.
            console.modes_quiet = os::quiet_terminal_input(console.key_fd);
        }
        // Keys typed before the window was (again) on the screen do not
        // end the wait; a key typed while it is drawn again after a resize
        // does. Nobody pressing one for key_wait_ms is as good as a key.
        bool window_new = true;
        long long deadline = now_ms(console) + console.key_wait_ms;
        const bool someone_to_press =
            console.key_fd >= 0 && (!console.key_in_view || console.key_in_view(console.key_fd));
        while (someone_to_press) {
            const long long left = deadline - now_ms(console);
            if (left <= 0) break;
            const os::KeyWait wait = os::wait_for_key(console.key_fd, window_new, static_cast<int>(left));
            window_new = false;
            if (wait == os::KeyWait::SUSPENDED) {
                console_suspend(console);  // continued: the window is shown again, and waits its time again
                window_new = true;
                deadline = now_ms(console) + console.key_wait_ms;
            } else if (wait == os::KeyWait::INTERRUPTED) {
                draw(console);  // a resize: show the window again and go on waiting
            } else {
                break;
            }
        }
    } else {
        write_log(console);  // nobody watches a log: no wait
    }
    tear_down_screen(console);
    std::string line(kCannotOpen);
    line += console.error_name;
    line += ": ";
    line += console.error_reason;
    write_message(console, "", line);
}

void tear_down_screen(State& console) {
    Screen& screen = console.screen;
    if (console.list_window >= 0) list_back_to_cells(console);
    if (!console.choice.terminal) {
        bring_to_front(screen, kBaseWindow);
        set_cursor(screen, true);
        log_unfinished_rows(screen);
        screen.beeps = 0;
        write_log(console);
        return;
    }
    // The last frame of the run (on the alternate screen, entered again if
    // a stop left it).
    if (console.drawn) draw(console);
    bring_to_front(screen, kBaseWindow);
    set_cursor(screen, true);
    if (console.drawn) {
        if (!console.choice.alternate_screen) {
            draw(console);  // the blank screen
        } else if (console.alternate_on && !console.away) {
            console.out_buffer += vt::kResetAttributes;
            console.out_buffer += vt::kLeaveAlternateScreen;
            console.out_buffer += vt::kShowCursor;
            write_out(console, console.out_buffer);
        }
        console.alternate_on = false;
        // The shell's screen again: what the terminal shows is its own.
        invalidate_terminal(console.renderer, console.renderer.columns, console.renderer.rows);
        console.renderer.cursor_visible = -1;
        console.renderer.attr_in_force = -1;
        console.renderer.cursor_column = -1;
        console.renderer.cursor_row = -1;
        // Keys typed during the run were meant for it, not for the shell.
        if (console.real_terminal && console.key_fd >= 0) os::discard_typed_input(console.key_fd);
        // Back to the modes as found, whether the run quieted the echo or
        // only a key wait changed them.
        if (console.real_terminal) {
            os::restore_terminal_modes();
            os::disarm_terminal_restore();
        }
        console.modes_quiet = false;
        console.drawn = false;
    }
}

void show_waiting(State& console, std::string_view name) {
    if (!console.choice.terminal || console.main_window < 0) return;
    name = name.substr(0, kMaxShownText);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    console.waiting_name = name;
    if (console.waiting_window < 0) {
        Screen& screen = console.screen;
        const int current = screen.current;
        console.waiting_window = open_window(screen, kWaitingLine);
        screen.current = current;
    }
    place_waiting_line(console, current_layout(console));
    if (console.drawn) draw(console);
}

void clear_waiting(State& console) {
    if (console.waiting_window < 0) return;
    Window& line = console.screen.windows[static_cast<std::size_t>(console.waiting_window)];
    if (line.layout.hidden) return;
    line.layout.hidden = true;
    console.waiting_name.clear();
    if (console.drawn) draw(console);
}

void console_note(State& console, std::string_view line) {
    flush_screen(console);
    write_message(console, "", line);
}

void console_summary(State& console, std::string_view line) {
    flush_screen(console);
    std::string bytes;
    append_host_text(bytes, line, console.choice.utf8);
    bytes.push_back('\n');
    write_lines_out(console, bytes);
}


void flush_screen(State& console) {
    take_given_size(console);
    if (console.list_window >= 0) update_list_cells(console);
    if (!console.choice.terminal) {
        write_log(console);
    } else if (console.drawn) {
        draw(console);
    }
}

void console_suspend(State& console) {
    // Giving the terminal back is a write too.
    if (console.before_output) console.before_output();
    os::stop_process();
    if (console.drawn) draw(console);
}

}  // namespace

// The public doors, each onto its own above.

void set_up_screen(Console& console, const ScreenTexts& texts) {
    set_up_screen(Access::of(console), texts);
}

void window_write(Console& console, std::string_view text) {
    window_write(Access::of(console), text);
}

void window_write_glyphs(Console& console, std::string_view text) {
    window_write_glyphs(Access::of(console), text);
}

void window_write_line(Console& console, std::string_view name_field, std::string_view text) {
    window_write_line(Access::of(console), name_field, line_text(text));
}

void window_write_line(Console& console, std::string_view name_field, const LineText& text) {
    window_write_line(Access::of(console), name_field, text);
}

bool window_write_printable_line(Console& console, std::string_view name_field, const LineText& text) {
    return window_write_printable_line(Access::of(console), name_field, text);
}

void show_open_error(Console& console, std::string_view name, std::string_view reason) {
    show_open_error(Access::of(console), name, reason);
}

void tear_down_screen(Console& console) {
    tear_down_screen(Access::of(console));
}

void show_waiting(Console& console, std::string_view name) {
    show_waiting(Access::of(console), name);
}

void clear_waiting(Console& console) {
    clear_waiting(Access::of(console));
}

void console_note(Console& console, std::string_view line) {
    console_note(Access::of(console), line);
}

void console_summary(Console& console, std::string_view line) {
    console_summary(Access::of(console), line);
}

bool is_plain_log(const Console& console) {
    return !Access::of(console).choice.terminal;
}

void flush_screen(Console& console) {
    flush_screen(Access::of(console));
}

void console_suspend(Console& console) {
    console_suspend(Access::of(console));
}

void set_before_output(Console& console, std::function<void()> before_output) {
    Access::of(console).before_output = std::move(before_output);
}

const std::string& output_error(const Console& console) {
    return Access::of(console).out_error;
}

int key_wait_ms(const Console& console) {
    return Access::of(console).key_wait_ms;
}

const Screen& shown_screen(Console& console) {
    State& state = Access::of(console);
    if (state.list_window >= 0) update_list_cells(state);
    return state.screen;
}

int list_window_index(const Console& console) {
    return Access::of(console).list_window;
}

}  // namespace tally
