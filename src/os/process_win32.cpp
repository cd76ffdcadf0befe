/*
 * Takes the arguments from the wide command line and puts NUL behind each standard descriptor that
 * has no working handle. A replacement goes from a Win32 handle to a C runtime descriptor, then to
 * the wanted number, and last to the process's standard handle. Binary mode is set after that
 * loop, when the descriptors are in place.
 */
#include "os/process.h"

#include <cstdio>

#include <fcntl.h>
#include <io.h>

#include "os/wide_win32.h"

#include <shellapi.h>  // after windows.h, which it needs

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
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        if (argc < 1) return {};
        return std::vector<std::string>(argv + 1, argv + argc);
    }
    std::vector<std::string> args;
    // The pointers and their strings share one block, freed once after the last is converted.
    for (int i = 1; i < count; ++i) args.push_back(win32::narrow(wide[i]));
    ::LocalFree(wide);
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
