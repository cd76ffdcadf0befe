#include "console/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "console/cp437.h"
#include "os/signals.h"
#include "os/terminal.h"

namespace tally {

namespace {

// About 30 frames a second: enough to watch, and a walk over a fast disk
// is not held up by the terminal.
constexpr long long kFrameIntervalMs = 33;
// The log is written in large pieces, and at least once a second while
// lines keep coming, so that a follower of the log sees progress.
constexpr std::size_t kLogWriteBytes = 64 * 1024;
constexpr long long kLogWriteIntervalMs = 1000;

// Window positions of the main window's texts.
constexpr int kTitleX = 21, kTitleY = 2;
constexpr int kNoticeX = 22, kNoticeY = 3;
constexpr int kUsersLineX = 17, kUsersLineY = 21;
constexpr int kReportLineX = 17, kReportLineY = 22;
// ... and of the error window's.
constexpr int kErrorLineX = 1, kErrorLineY = 2;
constexpr int kPressKeyX = 1, kPressKeyY = 3;

constexpr int kBaseWindow = 0;

// Texts that come from a configuration are shown at most this long.
constexpr std::size_t kMaxShownText = 4096;

long long now_ms(const Console& console) {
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
void write_out(Console& console, std::string& bytes) {
    if (!bytes.empty() && console.before_output) console.before_output();
    os::WriteFailure failure;
    if (!console.out_failed && !write_to(console.out, bytes, &failure)) {
        console.out_failed = true;
        if (!failure.reader_gone) console.out_error = failure.reason;
    }
    bytes.clear();
}

void write_log(Console& console) {
    write_out(console, console.screen.line_log);
    console.last_write_ms = now_ms(console);
}

void write_message(Console& console, std::string_view prefix, std::string_view text) {
    std::string line(prefix);
    append_glyphs(line, text, console.choice.utf8);
    line.push_back('\n');
    write_to(console.err, line);
}

std::string terminal_restore_bytes() {
    std::string bytes(vt::kCancel);
    bytes += vt::kResetAttributes;
    bytes += vt::kClearScreen;
    bytes += vt::kCursorHome;
    bytes += vt::kShowCursor;
    return bytes;
}

// Whether the process's own terminal may be written now: not while the
// process is in its background, where it would scribble over the shell's
// screen. Back in the foreground after a stop or a time in the background,
// the terminal is set up and drawn again from scratch.
bool may_draw(Console& console) {
    if (!console.real_terminal) return true;
    const bool continued = os::take_continue();
    if (os::is_background_terminal(console.out.fd)) {
        console.away = true;
        return false;
    }
    if (continued || console.away) {
        console.away = false;
        if (console.modes_quiet && console.key_fd >= 0) os::quiet_terminal_input(console.key_fd);
        os::TerminalSize size;
        if (!os::terminal_size(console.out.fd, size)) size = {console.renderer.columns, console.renderer.rows};
        invalidate_terminal(console.renderer, size.columns, size.rows);
        // The shell had the terminal meanwhile: its cursor and attributes
        // are not known either.
        console.renderer.cursor_visible = -1;
        console.renderer.attr_in_force = -1;
        console.renderer.cursor_column = -1;
        console.renderer.cursor_row = -1;
    }
    return true;
}

// Brings the terminal up to date with the screen.
void draw(Console& console) {
    if (!may_draw(console)) {
        console.last_write_ms = now_ms(console);  // asked again a frame later
        return;
    }
    if (!console.drawn) {
        console.drawn = true;
        if (console.real_terminal) os::arm_terminal_restore(console.out.fd, terminal_restore_bytes());
    }
    if (console.real_terminal && os::take_resize()) {
        os::TerminalSize size;
        if (os::terminal_size(console.out.fd, size)) {
            invalidate_terminal(console.renderer, size.columns, size.rows);
        } else {
            invalidate_terminal(console.renderer, console.renderer.columns, console.renderer.rows);
        }
    }
    // However many BELs were written since the last frame, one beep.
    if (console.screen.beeps > 0) console.out_buffer += vt::kBell;
    console.screen.beeps = 0;
    render_frame(console.renderer, console.screen, console.out_buffer);
    write_out(console, console.out_buffer);
    console.last_write_ms = now_ms(console);
}

void after_write(Console& console) {
    if (console.choice.terminal) {
        if (console.drawn && now_ms(console) - console.last_write_ms >= kFrameIntervalMs) draw(console);
        return;
    }
    console.screen.beeps = 0;  // no sound in a log
    if (console.screen.line_log.empty()) return;
    if (console.screen.line_log.size() >= kLogWriteBytes ||
        now_ms(console) - console.last_write_ms >= kLogWriteIntervalMs) {
        write_log(console);
    }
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

ConsoleChoice choose_console(const ConsoleEnvironment& environment) {
    ConsoleChoice choice;
    choice.terminal = environment.stdout_is_terminal && is_set(environment.term) &&
                      std::string_view(environment.term) != "dumb";
    choice.colour = choice.terminal && !is_set(environment.no_color);
    // The first of these that is set decides, as for the C library.
    for (const char* locale : {environment.lc_all, environment.lc_ctype, environment.lang}) {
        if (is_set(locale)) {
            choice.utf8 = names_utf8(locale);
            break;
        }
    }
    return choice;
}

Console make_console(const ConsoleOptions& options) {
    Console console;
    console.choice = options.choice;
    console.out = options.out;
    console.err = options.err;
    console.key_fd = options.key_fd;
    console.real_terminal = options.real_terminal && options.choice.terminal;
    console.clock = options.clock;
    init_screen(console.screen, options.choice.terminal ? options.rows : kDefaultScreenRows);
    console.screen.log_utf8 = options.choice.utf8;
    console.renderer.colour = options.choice.colour;
    console.renderer.utf8 = options.choice.utf8;
    invalidate_terminal(console.renderer, options.columns, options.rows);
    console.last_write_ms = now_ms(console);
    return console;
}

Console make_process_console() {
    ConsoleEnvironment environment;
    environment.stdout_is_terminal = os::is_terminal(1);
    environment.term = std::getenv("TERM");
    environment.no_color = std::getenv("NO_COLOR");
    environment.lc_all = std::getenv("LC_ALL");
    environment.lc_ctype = std::getenv("LC_CTYPE");
    environment.lang = std::getenv("LANG");
    ConsoleOptions options;
    options.choice = choose_console(environment);
    options.out.fd = 1;
    options.err.fd = 2;
    if (options.choice.terminal) {
        options.real_terminal = true;
        options.key_fd = os::is_foreground_terminal(0) ? 0 : -1;
        os::TerminalSize size;
        if (os::terminal_size(1, size)) {
            options.columns = size.columns;
            options.rows = size.rows;
        }
    }
    return make_console(options);
}

void set_up_screen(Console& console, const ScreenTexts& texts) {
    Screen& screen = console.screen;
    set_cursor(screen, false);
    clear_window(screen);
    open_window(screen, kMainWindow);
    move_cursor(screen, kTitleX, kTitleY);
    write_text(screen, kTitle);
    move_cursor(screen, kNoticeX, kNoticeY);
    write_text(screen, texts.notice);
    move_cursor(screen, kUsersLineX, kUsersLineY);
    write_text(screen, texts.users_line);
    move_cursor(screen, kReportLineX, kReportLineY);
    write_text(screen, texts.report_line);
    console.list_window = open_window(screen, kListWindow);

    if (!console.choice.terminal) {
        screen.windows[static_cast<std::size_t>(console.list_window)].logged = true;
        append_glyphs(screen.line_log, kTitle, console.choice.utf8);
        screen.line_log.push_back('\n');
        append_glyphs(screen.line_log, texts.notice, console.choice.utf8);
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

void window_write(Console& console, std::string_view text) {
    write_text(console.screen, text);
    after_write(console);
}

void window_write_glyphs(Console& console, std::string_view text) {
    write_glyphs(console.screen, text);
    after_write(console);
}

void window_print(Console& console, const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    auto size = static_cast<std::size_t>(length);
    if (size < sizeof small) {
        va_end(again);
        window_write(console, std::string_view(small, size));
        return;
    }
    console.scratch.resize(size + 1);
    std::vsnprintf(console.scratch.data(), size + 1, format, again);
    va_end(again);
    window_write(console, std::string_view(console.scratch.data(), size));
}

void show_open_error(Console& console, std::string_view name, std::string_view reason) {
    Screen& screen = console.screen;
    set_cursor(screen, false);
    clear_window(screen);
    open_window(screen, kErrorWindow);
    move_cursor(screen, kErrorLineX, kErrorLineY);
    write_text(screen, kCannotOpen);
    write_text(screen, name.substr(0, kMaxShownText));  // as it stands: a '%' is a '%'
    move_cursor(screen, kPressKeyX, kPressKeyY);
    write_text(screen, kPressAnyKey);

    if (console.choice.terminal) {
        draw(console);
        while (console.key_fd >= 0) {
            const os::KeyWait wait = os::wait_for_key(console.key_fd);
            if (wait == os::KeyWait::SUSPENDED) {
                console_suspend(console);  // continued: the window is shown again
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
    line += name.substr(0, kMaxShownText);
    line += ": ";
    line += reason.substr(0, kMaxShownText);
    write_message(console, "", line);
}

void tear_down_screen(Console& console) {
    Screen& screen = console.screen;
    if (!console.choice.terminal) {
        bring_to_front(screen, kBaseWindow);
        set_cursor(screen, true);
        log_unfinished_rows(screen);
        screen.beeps = 0;
        write_log(console);
        return;
    }
    if (console.drawn) draw(console);  // the last frame of the run
    bring_to_front(screen, kBaseWindow);
    set_cursor(screen, true);
    if (console.drawn) {
        draw(console);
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

void console_note(Console& console, std::string_view line) {
    flush_screen(console);
    write_message(console, "", line);
}

void flush_screen(Console& console) {
    if (!console.choice.terminal) {
        write_log(console);
    } else if (console.drawn) {
        draw(console);
    }
}

void console_suspend(Console& console) {
    os::stop_process();
    if (console.drawn) draw(console);
}

void console_resized(Console& console, int columns, int rows) {
    invalidate_terminal(console.renderer, columns, rows);
    if (console.drawn) draw(console);
}

}  // namespace tally
