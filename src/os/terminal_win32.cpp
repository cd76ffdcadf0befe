#include "os/terminal.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>

#include "os/session_win32.h"
#include "os/signals.h"
#include "os/wide_win32.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
#ifndef DISABLE_NEWLINE_AUTO_RETURN
#define DISABLE_NEWLINE_AUTO_RETURN 0x0008
#endif

namespace tally::os {

namespace {

using win32::handle_of;

// What the console control handler needs to put the console back: it runs
// on a thread of its own and cannot reach the console's state, so the few
// bytes and the modes as found live here, written only outside it.
struct RestoreState {
    std::atomic<int> input_saved{0};
    HANDLE input = INVALID_HANDLE_VALUE;
    DWORD input_as_found = 0;
    std::atomic<int> output_saved{0};
    HANDLE output = INVALID_HANDLE_VALUE;
    DWORD output_as_found = 0;
    std::atomic<int> armed{0};
    HANDLE bytes_handle = INVALID_HANDLE_VALUE;
    char bytes[128] = {};
    std::size_t byte_count = 0;
};

RestoreState restore_state;

// How often a key wait looks for a stop signal and a new size: Ctrl-C
// reaches the control handler, not the wait.
constexpr DWORD kKeyPollMs = 50;

bool console_mode(HANDLE handle, DWORD& mode) {
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

void remember_input_as_found(HANDLE handle, DWORD mode) {
    if (restore_state.input_saved != 0) return;
    restore_state.input = handle;
    restore_state.input_as_found = mode;
    restore_state.input_saved = 1;
}

// Writes the armed bytes as the control handler may: no allocation. They
// are escape sequences, ASCII.
void write_armed_bytes() {
    if (restore_state.armed == 0) return;
    wchar_t wide[sizeof restore_state.bytes];
    const std::size_t count = restore_state.byte_count;
    for (std::size_t i = 0; i < count; ++i) wide[i] = static_cast<unsigned char>(restore_state.bytes[i]);
    DWORD mode = 0;
    DWORD written = 0;
    if (console_mode(restore_state.bytes_handle, mode)) {
        ::WriteConsoleW(restore_state.bytes_handle, wide, static_cast<DWORD>(count), &written, nullptr);
    } else {
        ::WriteFile(restore_state.bytes_handle, restore_state.bytes, static_cast<DWORD>(count), &written, nullptr);
    }
}

void put_modes_back() {
    if (restore_state.input_saved != 0) ::SetConsoleMode(restore_state.input, restore_state.input_as_found);
    if (restore_state.output_saved != 0) ::SetConsoleMode(restore_state.output, restore_state.output_as_found);
}

bool is_modifier_key(WORD key) {
    switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
        return true;
    default:
        return false;
    }
}

bool same_size(const TerminalSize& a, const TerminalSize& b) {
    return a.columns == b.columns && a.rows == b.rows;
}

// Writes UTF-16 to a console, in pieces that never split a surrogate pair.
bool write_console(HANDLE handle, std::wstring_view text, WriteFailure* failure) {
    constexpr std::size_t kPiece = 8192;
    while (!text.empty()) {
        std::size_t piece = text.size() < kPiece ? text.size() : kPiece;
        if (piece < text.size() && text[piece - 1] >= 0xD800 && text[piece - 1] <= 0xDBFF) --piece;
        DWORD written = 0;
        if (!::WriteConsoleW(handle, text.data(), static_cast<DWORD>(piece), &written, nullptr) || written == 0) {
            if (failure != nullptr) {
                failure->reader_gone = false;
                failure->reason = win32::error_text(::GetLastError());
            }
            return false;
        }
        text.remove_prefix(written);
    }
    return true;
}

}  // namespace

bool is_terminal(int fd) {
    DWORD mode = 0;
    return console_mode(handle_of(fd), mode);
}

const char* terminal_type(int fd) {
    const HANDLE handle = handle_of(fd);
    DWORD mode = 0;
    const char* term = std::getenv("TERM");
    if (!console_mode(handle, mode)) return term;
    // Tried and put back: the run turns it on once it draws (arm_terminal_restore).
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
        if (!::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return "dumb";
        ::SetConsoleMode(handle, mode);
    }
    return term != nullptr && term[0] != '\0' ? term : "xterm";
}

bool terminal_takes_utf8(int fd) {
    return is_terminal(fd);
}

void widen_pipe(int) {
    // An anonymous pipe's size is set by whoever creates it.
}

bool may_wait_for_reader(int fd) {
    const HANDLE handle = handle_of(fd);
    switch (::GetFileType(handle)) {
    case FILE_TYPE_PIPE:
        return true;
    case FILE_TYPE_CHAR:
        return is_terminal(fd);  // NUL is a character device too, and takes everything at once
    case FILE_TYPE_DISK:
        return false;
    default:
        return true;
    }
}

bool terminal_in_view(int fd) {
    // A console window that nobody can see: a task run by the scheduler
    // has a hidden one, or none at all, and a service's window station
    // is shown on no screen.
    return is_terminal(fd) && win32::console_window_visible() && win32::on_interactive_station();
}

ConsoleAtClose console_at_close() {
    ConsoleAtClose console;
    // Asked for one process, the list tells how many share the console:
    // a console made for this process alone holds it alone. A program
    // started from cmd shares cmd's, which outlives it.
    DWORD processes[2] = {};
    console.console_alone = ::GetConsoleProcessList(processes, 2) == 1;
    console.standard_handles = is_terminal(0) && is_terminal(1) && is_terminal(2);
    // Where that already says no wait, the window is not asked for: Wine,
    // with no screen to show it on, takes 10 s to say it has none.
    if (!console.console_alone || !console.standard_handles) return console;
    console.window_shown = win32::console_window_visible();
    console.interactive_station = win32::on_interactive_station();
    return console;
}

bool is_foreground_terminal(int fd) {
    return is_terminal(fd);
}

bool is_background_terminal(int) {
    return false;
}

bool terminal_size(int fd, TerminalSize& size) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(handle_of(fd), &info)) return false;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    if (columns <= 0 || rows <= 0) return false;
    size.columns = columns;
    size.rows = rows;
    return true;
}

bool write_bytes(int fd, std::string_view bytes, WriteFailure* failure) {
    const HANDLE handle = handle_of(fd);
    DWORD mode = 0;
    if (console_mode(handle, mode)) return write_console(handle, win32::widen(bytes), failure);
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const DWORD piece = static_cast<DWORD>(left < (1u << 30) ? left : (1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle, data, piece, &written, nullptr) || written == 0) {
            const DWORD error = ::GetLastError();
            if (failure != nullptr) {
                // A pipe whose reader has closed it (or is closing it).
                failure->reader_gone =
                    error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
                failure->reason = win32::error_text(error);
            }
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

bool quiet_terminal_input(int fd) {
    const HANDLE handle = handle_of(fd);
    DWORD mode = 0;
    if (!console_mode(handle, mode)) return false;
    remember_input_as_found(handle, mode);
    return ::SetConsoleMode(handle, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
}

void restore_terminal_modes() {
    put_modes_back();
    restore_state.input_saved = 0;
    restore_state.output_saved = 0;
}

KeyWait wait_for_key(int fd, bool drop_typed_ahead, int timeout_ms) {
    const HANDLE handle = handle_of(fd);
    DWORD before = 0;
    if (!console_mode(handle, before)) return KeyWait::FAILED;
    remember_input_as_found(handle, before);
    // Key by key, without echo; Ctrl-C still goes to the control handler,
    // and a new size of the console arrives as an event.
    DWORD raw = before & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
    raw |= ENABLE_WINDOW_INPUT | ENABLE_PROCESSED_INPUT;
    if (!::SetConsoleMode(handle, raw)) return KeyWait::FAILED;
    if (drop_typed_ahead) ::FlushConsoleInputBuffer(handle);

    TerminalSize size_before;
    const bool sized = terminal_size(1, size_before);
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(timeout_ms < 0 ? 0 : timeout_ms);
    KeyWait result = KeyWait::FAILED;
    for (bool waiting = true; waiting;) {
        if (stop_signal() != 0) {
            result = KeyWait::STOPPED;
            break;
        }
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline) {
            result = KeyWait::TIMED_OUT;
            break;
        }
        TerminalSize size_now;
        if (sized && terminal_size(1, size_now) && !same_size(size_now, size_before)) {
            result = KeyWait::INTERRUPTED;
            break;
        }
        const auto slice = static_cast<DWORD>(std::min<ULONGLONG>(kKeyPollMs, deadline - now));
        const DWORD ready = ::WaitForSingleObject(handle, slice);
        if (ready == WAIT_TIMEOUT) continue;
        if (ready != WAIT_OBJECT_0) break;
        INPUT_RECORD records[16];
        DWORD count = 0;
        if (!::ReadConsoleInputW(handle, records, 16, &count)) break;
        for (DWORD i = 0; i < count && waiting; ++i) {
            const INPUT_RECORD& record = records[i];
            if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
                result = KeyWait::INTERRUPTED;
                waiting = false;
            } else if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
                       !is_modifier_key(record.Event.KeyEvent.wVirtualKeyCode)) {
                result = KeyWait::KEY;
                waiting = false;
            }
        }
    }
    ::SetConsoleMode(handle, before);
    return result;
}

void discard_typed_input(int fd) {
    if (is_terminal(fd)) ::FlushConsoleInputBuffer(handle_of(fd));
}

void arm_terminal_restore(int fd, std::string_view bytes) {
    restore_state.armed = 0;
    const std::size_t count =
        bytes.size() < sizeof restore_state.bytes ? bytes.size() : sizeof restore_state.bytes - 1;
    for (std::size_t i = 0; i < count; ++i) restore_state.bytes[i] = bytes[i];
    restore_state.byte_count = count;
    restore_state.bytes_handle = handle_of(fd);
    // The run's escape sequences are read from now on, with xterm's
    // wrapping at the last column (no scroll at the bottom right corner).
    const HANDLE output = handle_of(fd);
    DWORD mode = 0;
    if (restore_state.output_saved == 0 && console_mode(output, mode)) {
        restore_state.output = output;
        restore_state.output_as_found = mode;
        restore_state.output_saved = 1;
        if (!::SetConsoleMode(output, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING |
                                          DISABLE_NEWLINE_AUTO_RETURN))
            ::SetConsoleMode(output, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
    restore_state.armed = 1;
}

void disarm_terminal_restore() {
    restore_state.armed = 0;
}

void restore_terminal_now() {
    write_armed_bytes();
    put_modes_back();
}

void give_back_terminal() {
    write_armed_bytes();
    restore_terminal_modes();
}

}  // namespace tally::os
