#include "os/process.h"

#include <cstdio>

#include <fcntl.h>
#include <io.h>

#include "os/wide_win32.h"

// The C runtime's own split of the wide command line, the one wmain is
// given: the rules of CommandLineToArgvW without SHELL32, which would load
// USER32 (session_win32.h says why it must not be). Not in the headers;
// msvcrt.dll exports it.
extern "C" __declspec(dllimport) int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env,
                                                            int expand_wildcards, int* start_info);

namespace tally::os {

namespace {

// Whether descriptor fd has a handle that works.
bool has_handle(int fd) {
    const HANDLE handle = win32::handle_of(fd);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
    ::SetLastError(NO_ERROR);
    // FILE_TYPE_UNKNOWN can also be a valid answer, so it counts as failure only with an error set
    // since the reset above.
    return ::GetFileType(handle) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
}

}  // namespace

std::string_view text_line_end() {
    return "\r\n";
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    // Names as typed: no wildcard is expanded; the runtime's new-handler
    // mode (the int of its _startupinfo) left as it is.
    int new_mode = 0;
    if (::__wgetmainargs(&count, &wide, &environment, 0, &new_mode) < 0 || wide == nullptr) {
        if (argc < 1) return {};
        return std::vector<std::string>(argv + 1, argv + argc);
    }
    // The arrays are the runtime's, kept for the process's life.
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(win32::narrow(wide[i]));
    return args;
}

std::string_view null_device_name() {
    return "NUL";
}

bool open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (has_handle(fd)) continue;
        const DWORD access = fd == 0 ? GENERIC_READ : GENERIC_WRITE;
        const HANDLE null = ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (null == INVALID_HANDLE_VALUE) return false;
        // On success the descriptor owns the handle, and _close releases both; CloseHandle is for
        // failure only.
        const int opened = ::_open_osfhandle(reinterpret_cast<intptr_t>(null), fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (opened < 0) {
            ::CloseHandle(null);
            ::SetLastError(win32::kErrorTooManyFiles);
            return false;
        }
        if (opened != fd) {
            // _dup2 returns 0 on success, unlike POSIX dup2, which returns the new number.
            const bool moved = ::_dup2(opened, fd) == 0;
            ::_close(opened);
            if (!moved) {
                ::SetLastError(win32::kErrorTooManyFiles);
                return false;
            }
        }
        ::SetStdHandle(fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE,
                       win32::handle_of(fd));
    }
    // Bytes as they are: a log line's CR LF must not become CR CR LF.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    return true;
}

}  // namespace tally::os
