/*
 * Turns paths and error codes between the program's UTF-8 and the UTF-16 that Windows calls take.
 * A path on its way to a call goes through widen, then full_path, and long_path puts the prefix on
 * the result; ordinary_path undoes that for display. The conversions return an empty string both
 * for empty input and on failure. set_not_shared_error and error_text share a name kept per
 * thread, so the code and its text belong to the same thread.
 */
#include "os/wide_win32.h"

#include <io.h>

#include <utility>

namespace tally::os::win32 {

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    // With no buffer the call only counts. The length is passed in, so no terminator is counted:
    // the two bytes of "é" give 1.
    const int wide = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (wide <= 0) return {};
    std::wstring out(static_cast<std::size_t>(wide), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), wide);
    return out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), bytes, nullptr, nullptr);
    return out;
}

namespace {

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";

bool is_slash(wchar_t c) {
    return c == L'\\' || c == L'/';
}

}  // namespace

bool full_path(std::string_view path, std::wstring& full) {
    const std::wstring wide = widen(path);
    // An empty path reaches no system call that would set an error, so one is set here for the
    // caller to read.
    if (wide.empty()) {
        ::SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    // As large a buffer as the answer needs.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (length == 0) return false;
        // When the path fits, the result excludes the terminator; when it doesn't, it is the size
        // needed including it. A path of 300 characters first gives 301, the buffer grows to 302,
        // and the second pass gives 300.
        if (length < buffer.size()) {
            buffer.resize(length);
            full = std::move(buffer);
            return true;
        }
        buffer.resize(length + 1);
    }
}

std::wstring long_path(std::string_view path) {
    std::wstring wide = widen(path);
    // \\?\ and \\.\ already name what they mean: unchanged.
    if (wide.size() >= 4 && is_slash(wide[0]) && is_slash(wide[1]) && (wide[2] == L'?' || wide[2] == L'.') &&
        is_slash(wide[3]))
        return wide;
    std::wstring full;
    if (!full_path(path, full)) return wide;
    // Device names such as \\.\NUL also begin with two backslashes, so they are returned before
    // the UNC prefix could be put on them.
    if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') {
        // \\server\share\...: only the two leading backslashes give way.
        if (full.size() >= 4 && (full[2] == L'?' || full[2] == L'.') && full[3] == L'\\') return full;
        return std::wstring(kLongUncPrefix) + full.substr(2);
    }
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return std::wstring(kLongPrefix) + full;
    return full;  // no drive and no server (not made by GetFullPathNameW): as it is
}

std::string ordinary_path(std::wstring_view path) {
    // Tested first, because this prefix begins with the shorter one, which would leave
    // UNC\server\share.
    if (path.substr(0, kLongUncPrefix.size()) == kLongUncPrefix)
        return "\\\\" + narrow(path.substr(kLongUncPrefix.size()));
    if (path.substr(0, kLongPrefix.size()) == kLongPrefix) return narrow(path.substr(kLongPrefix.size()));
    return narrow(path);
}

HANDLE handle_of(int fd) {
    if (fd < 0) return INVALID_HANDLE_VALUE;
    // The descriptor still owns the handle, so callers must not close it; -2 means a descriptor
    // with no stream behind it.
    const intptr_t handle = ::_get_osfhandle(fd);
    if (handle == -1 || handle == -2) return INVALID_HANDLE_VALUE;
    return reinterpret_cast<HANDLE>(handle);
}

namespace {

// The file the thread's last kErrorNotShared is about.
thread_local std::string not_shared_name;

}  // namespace

void set_not_shared_error(std::string_view name) {
    // Stored before the error is set, since allocating for the name could change the thread's last
    // error.
    not_shared_name = name;
    ::SetLastError(kErrorNotShared);
}

std::string error_text(DWORD code) {
    switch (code) {
    case kErrorNotShared:
        return "another program has " + not_shared_name + " open without sharing it";
    case kErrorReadOnlyAttribute:
        return "it has the read-only attribute";
    case kErrorIsDirectory:
        return "Is a directory";
    case kErrorNotRegular:
        return "Not a regular file";
    case kErrorIsLink:
        return "Is a symbolic link";
    case kErrorTooManyFiles:
        return "Too many open files";
    default:
        break;
    }
    wchar_t* buffer = nullptr;
    // The system allocates the text and writes its address into buffer, hence the cast and the
    // LocalFree. Inserts are ignored because no arguments are passed for them.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) text = narrow(std::wstring_view(buffer, length));
    if (buffer != nullptr) ::LocalFree(buffer);
    // One line, as the POSIX texts are: no line end, no full stop.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    if (text.empty()) text = "Windows error " + std::to_string(code);
    return text;
}

}  // namespace tally::os::win32
