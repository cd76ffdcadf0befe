// The Windows console layer (terminal.h, signals.h) against a real
// console: Wine's, which it makes for a program started on a terminal
// (CTest runs this test under script(1) for one). What Wine's console
// cannot show is said at each test: its window is on no screen, so a
// double-click's close wait is held as a decision (close_wait_test.cpp);
// it sends no close, logoff or shutdown event, so the handler is handed
// them as the system would (console_event_child.cpp); and Wine 8 sends no
// Ctrl-Break to a process group.

#include <chrono>
#include <cwctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "console/console.h"
#include "os/terminal.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace tally {
namespace {

// The console's input or output as a descriptor of its own, whatever the
// test's standard handles are (its output goes to a file).
class ConsoleFd {
public:
    explicit ConsoleFd(const wchar_t* name) {
        const HANDLE handle = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle != INVALID_HANDLE_VALUE) fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
        DWORD mode = 0;
        if (fd_ >= 0 && ::GetConsoleMode(this->handle(), &mode)) as_found_ = mode;
    }
    ~ConsoleFd() {
        if (fd_ < 0) return;
        ::SetConsoleMode(handle(), as_found_);
        ::_close(fd_);
    }
    ConsoleFd(const ConsoleFd&) = delete;
    ConsoleFd& operator=(const ConsoleFd&) = delete;

    int fd() const { return fd_; }
    HANDLE handle() const { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd_)); }
    DWORD mode() const {
        DWORD mode = 0;
        ::GetConsoleMode(handle(), &mode);
        return mode;
    }
    void set_mode(DWORD mode) const { ::SetConsoleMode(handle(), mode); }

private:
    int fd_ = -1;
    DWORD as_found_ = 0;
};

bool has_console() {
    ConsoleFd out(L"CONOUT$");
    return out.fd() >= 0 && os::is_terminal(out.fd());
}

#define NEEDS_CONSOLE()                                                                                  \
    if (!has_console())                                                                                  \
    GTEST_SKIP() << "no console: Wine makes one only for a program started on a terminal (CTest runs " \
                    "this test under script)"

TEST(WindowsConsole, TheRunTurnsVtOutputOnAndPutsTheModeAsFoundBack) {
    NEEDS_CONSOLE();
    ConsoleFd out(L"CONOUT$");
    out.set_mode(out.mode() & ~static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_PROCESSING));
    const DWORD found = out.mode();
    // Asking what the console is tries VT processing and leaves it off.
    EXPECT_STREQ(os::terminal_type(out.fd()), std::getenv("TERM") != nullptr && std::getenv("TERM")[0] != '\0'
                                                  ? std::getenv("TERM")
                                                  : "xterm");
    EXPECT_EQ(out.mode(), found);
    os::arm_terminal_restore(out.fd(), "\x1b[0m");
    EXPECT_NE(out.mode() & ENABLE_VIRTUAL_TERMINAL_PROCESSING, 0u);
    EXPECT_TRUE(os::write_bytes(out.fd(), "\x1b[0m"));
    os::restore_terminal_modes();
    os::disarm_terminal_restore();
    EXPECT_EQ(out.mode(), found);
}

TEST(WindowsConsole, ASecondStopsRestorePutsTheModesAsFoundBack) {
    NEEDS_CONSOLE();
    ConsoleFd out(L"CONOUT$");
    ConsoleFd in(L"CONIN$");
    out.set_mode(out.mode() & ~static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_PROCESSING));
    const DWORD out_found = out.mode();
    const DWORD in_found = in.mode();
    ASSERT_TRUE(os::quiet_terminal_input(in.fd()));
    os::arm_terminal_restore(out.fd(), "\x1b[0m\x1b[?25h");
    ASSERT_NE(out.mode(), out_found);
    ASSERT_NE(in.mode(), in_found);
    // What the control handler calls before it ends the process.
    os::restore_terminal_now();
    EXPECT_EQ(out.mode(), out_found);
    EXPECT_EQ(in.mode(), in_found);
    os::restore_terminal_modes();
    os::disarm_terminal_restore();
}

TEST(WindowsConsole, TheEchoIsOffForTheRunAndBackAfterIt) {
    NEEDS_CONSOLE();
    ConsoleFd in(L"CONIN$");
    in.set_mode(in.mode() | ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT);
    const DWORD found = in.mode();
    ASSERT_TRUE(os::quiet_terminal_input(in.fd()));
    EXPECT_EQ(in.mode() & ENABLE_ECHO_INPUT, 0u);
    os::restore_terminal_modes();
    EXPECT_EQ(in.mode(), found);
}

TEST(WindowsConsole, AKeyWaitWithNoKeyTimesOutAndLeavesTheModeAsFound) {
    NEEDS_CONSOLE();
    ConsoleFd in(L"CONIN$");
    in.set_mode(in.mode() | ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT);
    const DWORD found = in.mode();
    EXPECT_EQ(os::wait_for_key(in.fd(), true, 200), os::KeyWait::TIMED_OUT);
    EXPECT_EQ(in.mode(), found);
    os::restore_terminal_modes();
    EXPECT_EQ(in.mode(), found);
}

// A key press in the console's input, as typed.
void type_key(const ConsoleFd& in, wchar_t key) {
    INPUT_RECORD records[2] = {};
    for (int i = 0; i < 2; ++i) {
        records[i].EventType = KEY_EVENT;
        records[i].Event.KeyEvent.bKeyDown = i == 0;
        records[i].Event.KeyEvent.wRepeatCount = 1;
        records[i].Event.KeyEvent.wVirtualKeyCode = static_cast<WORD>(::towupper(key));
        records[i].Event.KeyEvent.uChar.UnicodeChar = key;
    }
    DWORD written = 0;
    ASSERT_TRUE(::WriteConsoleInputW(in.handle(), records, 2, &written));
    ASSERT_EQ(written, 2u);
}

TEST(WindowsConsole, AKeyTypedBeforeTheWaitEndsItOnlyWhereItIsKept) {
    NEEDS_CONSOLE();
    ConsoleFd in(L"CONIN$");
    const DWORD found = in.mode();
    type_key(in, L'x');
    EXPECT_EQ(os::wait_for_key(in.fd(), false, 5000), os::KeyWait::KEY);
    // Typed before the window could be read: dropped, the wait runs out.
    type_key(in, L'x');
    EXPECT_EQ(os::wait_for_key(in.fd(), true, 200), os::KeyWait::TIMED_OUT);
    EXPECT_EQ(in.mode(), found);
    os::restore_terminal_modes();
}

// A real Windows shows a double-click's window on the screen, and the
// close wait holds it; Wine's console has a window that is never shown,
// as a hidden console (a scheduled task's) has.
TEST(WindowsConsole, AConsoleNobodySeesDoesNotWaitAtTheClose) {
    NEEDS_CONSOLE();
    const HWND window = ::GetConsoleWindow();
    if (window != nullptr && ::IsWindowVisible(window))
        GTEST_SKIP() << "this console's window is on the screen; the test is for one that is not";
    const os::ConsoleAtClose console = os::console_at_close();
    EXPECT_FALSE(console.window_shown);
    // The test's output goes to a file: not the console's.
    EXPECT_FALSE(console.standard_handles);
    EXPECT_FALSE(window_waits_at_close(console));
    ConsoleFd in(L"CONIN$");
    EXPECT_FALSE(os::terminal_in_view(in.fd()));
    const auto started = std::chrono::steady_clock::now();
    hold_window_at_close(kCloseWaitMs);
    // Waiting would take the whole minute.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// console_event_child.exe, beside this test, with its output and status.
struct ChildRun {
    std::string output;
    DWORD status = 0;
};

std::wstring child_path() {
    wchar_t self[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    path.resize(path.find_last_of(L"\\/") + 1);
    return path + L"console_event_child.exe";
}

class Child {
public:
    Child(const std::wstring& arguments, DWORD flags) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE write_end = nullptr;
        if (!::CreatePipe(&read_end_, &write_end, &inherit, 0)) return;
        ::SetHandleInformation(read_end_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = write_end;
        startup.hStdError = write_end;
        std::wstring command = L"\"" + child_path() + L"\" " + arguments;
        started_ = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                    &startup, &process_) != 0;
        ::CloseHandle(write_end);
    }
    ~Child() {
        if (started_) {
            ::TerminateProcess(process_.hProcess, 99);
            ::CloseHandle(process_.hProcess);
            ::CloseHandle(process_.hThread);
        }
        if (read_end_ != nullptr) ::CloseHandle(read_end_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return started_; }
    DWORD id() const { return process_.dwProcessId; }

    // The child's output up to the end of its next line ("" once it ends).
    std::string line() {
        std::string text;
        char byte = 0;
        DWORD got = 0;
        while (::ReadFile(read_end_, &byte, 1, &got, nullptr) && got == 1) {
            if (byte == '\n') return text;
            if (byte != '\r') text.push_back(byte);
        }
        return text;
    }

    // The rest of its output, and its status once it has ended.
    ChildRun finish() {
        ChildRun run;
        for (std::string next = line(); !next.empty(); next = line()) run.output += next + "\n";
        ::WaitForSingleObject(process_.hProcess, INFINITE);
        ::GetExitCodeProcess(process_.hProcess, &run.status);
        return run;
    }

private:
    HANDLE read_end_ = nullptr;
    PROCESS_INFORMATION process_{};
    bool started_ = false;
};

ChildRun run_child(const std::wstring& arguments) {
    Child child(arguments, 0);
    EXPECT_TRUE(child.started());
    if (!child.started()) return {};
    return child.finish();
}

struct HandlerCase {
    const wchar_t* arguments;
    const char* output;
    DWORD status;
};

// What a real Windows sends: Ctrl-C and Ctrl-Break from the keyboard, a
// close from the window's button, a logoff and a shutdown from the
// system. Here the routine the console was given is called as the system
// calls it, on a thread of its own.
TEST(WindowsConsole, TheControlHandlerStopsHoldsOrPassesOnEachEvent) {
    const HandlerCase cases[] = {
        {L"own c", "stop 2, handler returned\n", 0},
        {L"own break", "stop 15, handler returned\n", 0},
        // The system ends the process once the handler returns: it holds
        // it while the walk ends, and the walk's end (main returning) ends
        // the process.
        {L"own close", "stop 15, handler holds\n", 0},
        {L"other close", "stop 15, handler holds\n", 0},
        {L"own shutdown", "stop 15, handler holds\n", 0},
        {L"other shutdown", "stop 15, handler holds\n", 0},
        {L"own logoff", "stop 15, handler holds\n", 0},
        // Out of the user's sight, a logoff is someone else's.
        {L"other logoff", "passed on\n", 0},
        // A second event while the first is pending ends the process at
        // once, with 128 + the first one's signal.
        {L"own break twice", "stop 15, handler returned\n", 143},
        {L"own close twice", "stop 15, handler holds\n", 143},
        {L"own c twice", "stop 2, handler returned\n", 130},
    };
    for (const HandlerCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "console_event_child " << std::string(c.arguments, c.arguments + wcslen(c.arguments)));
        const ChildRun run = run_child(c.arguments);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.status, c.status);
    }
}

// A console process that has loaded USER32 is not called for a logoff or
// a shutdown: the system ends it without the walk's grace. What the run
// does before its walk must not load it; the window station asked for at
// the close wait does (which shows that the look for it sees it).
TEST(WindowsConsole, NothingTheRunDoesBeforeItsWalkLoadsUser32) {
    NEEDS_CONSOLE();
    const ChildRun run = run_child(L"libraries");
    EXPECT_EQ(run.output, "before the walk: no user32\nonce asked: user32\n");
    EXPECT_EQ(run.status, 0u);
}

// A Ctrl-Break sent to the run's process group reaches the handler
// installed as a run installs it.
TEST(WindowsConsole, ACtrlBreakToTheProcessGroupStopsTheRun) {
    NEEDS_CONSOLE();
    Child child(L"wait", CREATE_NEW_PROCESS_GROUP);
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.line(), "ready");
    if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.id())) {
        const DWORD error = ::GetLastError();
        GTEST_SKIP() << "this console sends no Ctrl-Break to a process group (error " << error
                     << "; Wine 8's refuses it); a real Windows does";
    }
    const ChildRun run = child.finish();
    EXPECT_EQ(run.output, "stop 15\n");
    EXPECT_EQ(run.status, 0u);
}

}  // namespace
}  // namespace tally
