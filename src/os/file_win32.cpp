#include "os/file.h"

#include <cstdio>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <io.h>

#include "os/signals.h"
#include "os/wide_win32.h"

namespace tally::os {

namespace {

using win32::handle_of;
using win32::full_path;
using win32::kMaxLongPath;
using win32::long_path;

// Every open lets the board's nodes open, write and rename the file
// meanwhile, as the DOS share modes the board itself uses do.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// The last name of path: what a reserved device name is looked for in.
std::string_view last_name(std::string_view path) {
    const std::size_t at = path.find_last_of("\\/:");
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

// CON, PRN, AUX, NUL, COM1-9, LPT1-9 (and the superscript digits),
// CONIN$ and CONOUT$, with or without an extension and blanks before it:
// Windows opens the device for any of them, in any folder.
bool is_reserved_device_name(std::string_view name) {
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = upper(c);
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (stem == device) return true;
    if (stem.size() < 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0)) return false;
    const std::string_view number = std::string_view(stem).substr(3);
    if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
    // U+00B9, U+00B2, U+00B3 in UTF-8.
    return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// A path that names a device rather than a file: a reserved name, or the
// device namespace (\\.\PIPE\..., \\.\PhysicalDrive0). Never opened.
bool names_device(std::string_view path) {
    if (path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) && path[2] == '.' && is_separator(path[3]))
        return true;
    return is_reserved_device_name(last_name(path));
}

// Keeps the thread's last error across a clean-up call.
void close_keeping_error(HANDLE handle) {
    const DWORD saved = ::GetLastError();
    ::CloseHandle(handle);
    ::SetLastError(saved);
}

// Calls attempt (true when it succeeded) again while it fails because
// another program holds the file open without sharing it (a viewer that
// denies writing, an editor that denies everything), as a node's record
// lock is waited for: polled, for up to kLockWaitMs, and no longer once a
// stop signal has arrived. Once that is over the failure is
// kErrorNotShared, about name.
template <typename Attempt>
bool wait_while_unshared(std::string_view name, Attempt attempt) {
    if (attempt()) return true;
    if (::GetLastError() != ERROR_SHARING_VIOLATION) return false;
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(kLockWaitMs);
    long long pause = 1;
    for (;;) {
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline || stop_signal() != 0) break;
        const auto left = static_cast<long long>(deadline - now);
        ::Sleep(static_cast<DWORD>(pause < left ? pause : left));
        if (pause < 32) pause *= 2;
        if (attempt()) return true;
        if (::GetLastError() != ERROR_SHARING_VIOLATION) return false;
    }
    win32::set_not_shared_error(name);
    return false;
}

constexpr DWORD kWriteAccess = GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA;

// Whether path names a file (not a folder) with the read-only attribute.
bool has_read_only_attribute(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

HANDLE open_handle(const std::string& path, DWORD access, DWORD creation, DWORD flags) {
    const std::wstring wide = long_path(path);
    // Windows refuses to open a file with the read-only attribute for
    // writing, answering only "Access is denied": the sysop is told what
    // to clear. Asked first, so that an administrator's open is refused
    // the same way wherever the system would let it through.
    const bool writes = (access & kWriteAccess) != 0;
    if (writes && has_read_only_attribute(wide)) {
        ::SetLastError(win32::kErrorReadOnlyAttribute);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (wait_while_unshared(last_name(path), [&] {
            handle = ::CreateFileW(wide.c_str(), access, kShareAll, nullptr, creation, FILE_ATTRIBUTE_NORMAL | flags,
                                   nullptr);
            return handle != INVALID_HANDLE_VALUE;
        }))
        return handle;
    // The attribute set meanwhile.
    if (writes && ::GetLastError() == ERROR_ACCESS_DENIED) {
        ::SetLastError(has_read_only_attribute(wide) ? win32::kErrorReadOnlyAttribute : ERROR_ACCESS_DENIED);
    }
    return INVALID_HANDLE_VALUE;
}

// A handle of path for asking about it, following links; folders too.
HANDLE open_for_query(const std::string& path) {
    return open_handle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
}

FileId id_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// A symbolic link or a junction: a reparse point that stands for another name.
bool is_link_handle(HANDLE handle, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return true;
    return IsReparseTagNameSurrogate(tag.ReparseTag);
}

// The flags open_checked takes.
constexpr int kReading = 1;
constexpr int kWriting = 2;

OVERLAPPED at_offset(std::uint64_t offset) {
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(offset);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return overlapped;
}

// Reads and writes of at most this many bytes a call (a DWORD counts them).
constexpr std::size_t kMaxTransfer = 1u << 30;

DWORD transfer_size(std::size_t size) {
    return static_cast<DWORD>(size < kMaxTransfer ? size : kMaxTransfer);
}

// A lock's length as LockFileEx takes it: 0 is "to the end of the file,
// however long it grows", all that lies beyond offset.
void lock_length(std::uint64_t offset, std::uint64_t length, DWORD& low, DWORD& high) {
    const std::uint64_t bytes = length != 0 ? length : ~std::uint64_t{0} - offset;
    low = static_cast<DWORD>(bytes);
    high = static_cast<DWORD>(bytes >> 32);
}

// The serial number of the volume that the file or folder at path is on.
bool volume_serial(const std::wstring& path, DWORD& serial) {
    const HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION about{};
    const bool ok = ::GetFileInformationByHandle(handle, &about) != 0;
    ::CloseHandle(handle);
    serial = about.dwVolumeSerialNumber;
    return ok;
}

// The final path put together from the file's name on its volume (every
// link on the way followed, as GetFinalPathNameByHandleW's) below the drive
// that opened names, when the file is on that drive's volume. For a system
// whose GetFinalPathNameByHandleW answers ERROR_MORE_DATA for a path longer
// than MAX_PATH whatever the buffer (Wine 8 does: it asks for the name into
// a buffer of its own of MAX_PATH); Windows itself says how much it needs.
bool final_path_on_drive(HANDLE handle, std::string_view opened, std::string& resolved) {
    std::wstring full;
    if (!full_path(opened, full) || full.size() < 3 || full[1] != L':' || full[2] != L'\\') return false;
    std::vector<DWORD> words((sizeof(FILE_NAME_INFO) + kMaxLongPath * sizeof(wchar_t)) / sizeof(DWORD) + 1);
    auto* name = reinterpret_cast<FILE_NAME_INFO*>(words.data());
    if (!::GetFileInformationByHandleEx(handle, FileNameInfo, name, static_cast<DWORD>(words.size() * sizeof(DWORD))))
        return false;
    BY_HANDLE_FILE_INFORMATION about{};
    DWORD drive = 0;
    if (!::GetFileInformationByHandle(handle, &about) || !volume_serial(full.substr(0, 3), drive) ||
        drive != about.dwVolumeSerialNumber)
        return false;
    resolved = win32::narrow(full.substr(0, 2) +
                             std::wstring(name->FileName, name->FileNameLength / sizeof(wchar_t)));
    return true;
}

// The path of the open file, every link on the way followed; opened is the
// path it was opened by.
bool final_path(HANDLE handle, std::string_view opened, std::string& resolved) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0 && ::GetLastError() == ERROR_MORE_DATA) {
            if (buffer.size() < kMaxLongPath) {
                buffer.resize(kMaxLongPath);
                continue;
            }
            if (final_path_on_drive(handle, opened, resolved)) return true;
            ::SetLastError(ERROR_MORE_DATA);
            return false;
        }
        if (length == 0) return false;
        if (length < buffer.size()) {
            buffer.resize(length);
            resolved = win32::ordinary_path(buffer);
            return true;
        }
        buffer.resize(length + 1);
    }
}

// Sleeps for ms; a stop signal is looked at by the caller after it.
void sleep_ms(long long ms) {
    ::Sleep(static_cast<DWORD>(ms));
}

}  // namespace

const char kPathSeparator = '\\';
const bool kDosPathsAreNative = true;
const bool kMandatoryLocks = true;
const bool kQuotesInNames = false;

bool is_path_separator(char c) {
    return is_separator(c);
}

std::size_t path_root_length(std::string_view path) {
    // \\server\share\ (and \\?\C:\, which is the same shape).
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        std::size_t at = 2;
        for (int part = 0; part < 2 && at < path.size(); ++part) {
            while (at < path.size() && !is_separator(path[at])) ++at;
            if (at < path.size()) ++at;
        }
        return at;
    }
    if (!path.empty() && is_separator(path[0])) return 1;  // the current drive's root
    const bool letter = path.size() >= 2 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    if (letter && path[1] == ':') return path.size() >= 3 && is_separator(path[2]) ? 3 : 2;
    return 0;
}

PathInfo inspect_path(const std::string& path) {
    if (path.empty()) return {};
    if (names_device(path)) return {PathKind::OTHER, {}, {}};
    const HANDLE handle = open_for_query(path);
    if (handle == INVALID_HANDLE_VALUE) {
        PathInfo missing;
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_CANT_RESOLVE_FILENAME)
            missing.why = win32::error_text(error);
        return missing;
    }
    PathInfo info;
    BY_HANDLE_FILE_INFORMATION about{};
    if (::GetFileInformationByHandle(handle, &about)) {
        info.id = id_of(about);
        if ((about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            info.kind = PathKind::DIRECTORY;
        } else {
            info.kind = ::GetFileType(handle) == FILE_TYPE_DISK ? PathKind::REGULAR : PathKind::OTHER;
        }
    } else {
        info.kind = PathKind::OTHER;
    }
    ::CloseHandle(handle);
    return info;
}

bool list_folder(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    std::string pattern = path.empty() ? std::string(".") : path;
    if (!is_separator(pattern.back())) pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAW entry{};
    const HANDLE find = ::FindFirstFileExW(long_path(pattern).c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                           nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;  // an empty drive root
    do {
        const std::wstring_view name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        names.push_back(win32::narrow(name));
    } while (::FindNextFileW(find, &entry));
    const DWORD error = ::GetLastError();
    ::FindClose(find);
    if (error != ERROR_NO_MORE_FILES) {
        ::SetLastError(error);
        return false;
    }
    return true;
}

bool current_folder(std::string& path) {
    const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return false;
    std::wstring buffer(needed, L'\0');
    const DWORD length = ::GetCurrentDirectoryW(needed, buffer.data());
    if (length == 0 || length >= needed) return false;
    buffer.resize(length);
    path = win32::ordinary_path(buffer);
    return true;
}

bool is_symbolic_link(const std::string& path) {
    if (path.empty()) return false;
    const DWORD attributes = ::GetFileAttributesW(long_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool resolve_path(const std::string& path, std::string& resolved) {
    if (path.empty()) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (names_device(path)) {
        // A device has no final path: its full name (\\.\NUL) is refused
        // by whatever opens it.
        std::wstring full;
        if (!full_path(path, full)) return false;
        resolved = win32::narrow(full);
        return true;
    }
    if (::GetFileAttributesW(long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
        // Something is there (a link to nothing included): it resolves whole.
        const HANDLE handle = open_for_query(path);
        if (handle == INVALID_HANDLE_VALUE) return false;
        const bool ok = final_path(handle, path, resolved);
        close_keeping_error(handle);
        return ok;
    }
    if (::GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    // A missing file: its folder resolves, its name stays.
    std::wstring full;
    if (!full_path(path, full)) return false;
    while (full.size() > 1 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    const std::size_t slash = full.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    const std::string name = win32::narrow(std::wstring_view(full).substr(slash + 1));
    if (name.empty() || name == "." || name == "..") {
        ::SetLastError(win32::kErrorIsDirectory);
        return false;
    }
    const std::string folder = win32::narrow(std::wstring_view(full).substr(0, slash + 1));
    const HANDLE handle = open_for_query(folder);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool ok = final_path(handle, folder, resolved);
    close_keeping_error(handle);
    if (!ok) return false;
    if (!is_separator(resolved.back())) resolved += '\\';
    resolved += name;
    return true;
}

namespace {

// A rename that another program's open keeps from happening (either name
// held without delete sharing) is waited out as an open is; the name held
// is told by trying to open from for deleting.
bool move_replacing(const std::string& from, const std::string& to, const std::wstring& source,
                    const std::wstring& target) {
    const auto move = [&] { return ::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0; };
    if (wait_while_unshared({}, move)) return true;
    if (::GetLastError() != win32::kErrorNotShared) return false;
    const HANDLE probe = ::CreateFileW(source.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool from_held = probe == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION;
    if (probe != INVALID_HANDLE_VALUE) ::CloseHandle(probe);
    win32::set_not_shared_error(last_name(from_held ? from : to));
    return false;
}

}  // namespace

bool rename_path(const std::string& from, const std::string& to) {
    const std::wstring source = long_path(from);
    const std::wstring target = long_path(to);
    if (move_replacing(from, to, source, target)) return true;
    // A read-only file at to keeps Windows from replacing it, where POSIX
    // replaces it all the same: its attribute is dropped for the rename,
    // and put back if the rename still fails.
    const DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (error != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_READONLY) == 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::SetLastError(error);
        return false;
    }
    if (!::SetFileAttributesW(target.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
        ::SetLastError(error);
        return false;
    }
    if (move_replacing(from, to, source, target)) return true;
    const DWORD again = ::GetLastError();
    ::SetFileAttributesW(target.c_str(), attributes);
    ::SetLastError(again);
    return false;
}

bool may_write(const std::string& path) {
    if (!has_read_only_attribute(long_path(path))) return true;
    ::SetLastError(win32::kErrorReadOnlyAttribute);
    return false;
}

bool remove_file(const std::string& path) {
    // DeleteFileW removes a link to a file itself, not its target, and
    // refuses a folder.
    return ::DeleteFileW(long_path(path).c_str()) != 0;
}

std::string utc_time_text() {
    SYSTEMTIME now{};
    ::GetSystemTime(&now);
    char text[32] = "";
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    return text;
}

std::string last_error_text() {
    return win32::error_text(::GetLastError());
}

File::~File() {
    if (fd_ >= 0) ::_close(fd_);
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), ofd_locks_(other.ofd_locks_) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::_close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        ofd_locks_ = other.ofd_locks_;
    }
    return *this;
}

bool File::keep_if_regular(int fd) {
    if (fd < 0) return false;
    const HANDLE handle = handle_of(fd);
    BY_HANDLE_FILE_INFORMATION about{};
    DWORD error = 0;
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        error = win32::kErrorNotRegular;
    } else if (!::GetFileInformationByHandle(handle, &about)) {
        error = ::GetLastError();
    } else if ((about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = win32::kErrorIsDirectory;
    } else if (is_link_handle(handle, about.dwFileAttributes)) {
        // Opened without following it: a link at the last name is refused.
        error = win32::kErrorIsLink;
    }
    if (error != 0) {
        ::_close(fd);
        ::SetLastError(error);
        return false;
    }
    fd_ = fd;
    return true;
}

namespace {

// The handle as a C runtime descriptor, which File keeps; -1 (the handle
// closed) when the runtime has no descriptor left.
int descriptor_of(HANDLE handle, int flags) {
    if (handle == INVALID_HANDLE_VALUE) return -1;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        ::SetLastError(win32::kErrorTooManyFiles);
    }
    return fd;
}

}  // namespace

bool File::create_exclusive(const std::string& path) {
    close();
    if (names_device(path)) {
        ::SetLastError(win32::kErrorNotRegular);
        return false;
    }
    // CREATE_NEW fails for anything there, a link (to anything) included:
    // the reparse point is looked at, not followed.
    const HANDLE handle =
        open_handle(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT);
    return keep_if_regular(descriptor_of(handle, _O_WRONLY));
}

bool File::open_regular_for_appending(const std::string& path) {
    close();
    if (names_device(path)) {
        ::SetLastError(win32::kErrorNotRegular);
        return false;
    }
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end.
    const HANDLE handle = open_handle(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT);
    return keep_if_regular(descriptor_of(handle, _O_WRONLY | _O_APPEND));
}

bool File::open_regular_for_updating(const std::string& path) {
    close();
    if (names_device(path)) {
        ::SetLastError(win32::kErrorNotRegular);
        return false;
    }
    // The reparse point itself is opened, and keep_if_regular refuses it.
    const HANDLE handle = open_handle(path, GENERIC_READ | GENERIC_WRITE | FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT);
    return keep_if_regular(descriptor_of(handle, _O_RDWR));
}

bool File::open_checked(const std::string& path, int flags) {
    close();
    // A device is not even opened: opening one can have effects of its own.
    if (names_device(path)) {
        ::SetLastError(win32::kErrorNotRegular);
        return false;
    }
    const DWORD attributes = ::GetFileAttributesW(long_path(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::SetLastError(win32::kErrorIsDirectory);
        return false;
    }
    DWORD access = FILE_READ_ATTRIBUTES;
    if ((flags & kReading) != 0) access |= GENERIC_READ;
    if ((flags & kWriting) != 0) access |= GENERIC_WRITE;
    const HANDLE handle = open_handle(path, access, OPEN_EXISTING, 0);
    return keep_if_regular(descriptor_of(handle, (flags & kWriting) != 0 ? _O_RDWR : _O_RDONLY));
}

bool File::open_regular(const std::string& path, bool writable) {
    return open_checked(path, writable ? kReading | kWriting : kReading);
}

bool File::open_regular_for_reading(const std::string& path) {
    return open_regular(path, false);
}

bool File::open_regular_for_reading_and_writing(const std::string& path) {
    return open_regular(path, true);
}

bool File::open_regular_for_rewriting(const std::string& path, bool& created) {
    close();
    created = false;
    if (names_device(path)) {
        ::SetLastError(win32::kErrorNotRegular);
        return false;
    }
    constexpr DWORD kAccess = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    HANDLE handle = open_handle(path, kAccess, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_NOT_FOUND) {
        handle = open_handle(path, kAccess, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT);
        created = handle != INVALID_HANDLE_VALUE;
    }
    return keep_if_regular(descriptor_of(handle, _O_WRONLY));
}

bool File::truncate(std::uint64_t length) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    return ::SetFileInformationByHandle(handle_of(fd_), FileEndOfFileInfo, &end, sizeof end) != 0;
}

FileId File::id() const {
    BY_HANDLE_FILE_INFORMATION about{};
    if (fd_ < 0 || !::GetFileInformationByHandle(handle_of(fd_), &about)) return {};
    return id_of(about);
}

bool File::size(std::uint64_t& bytes) const {
    if (fd_ < 0) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(handle_of(fd_), &length)) return false;
    bytes = static_cast<std::uint64_t>(length.QuadPart);
    return true;
}

std::ptrdiff_t File::read(void* buffer, std::size_t size) {
    DWORD got = 0;
    if (!::ReadFile(handle_of(fd_), buffer, transfer_size(size), &got, nullptr)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
        return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t File::read_at(void* buffer, std::size_t size, std::uint64_t offset) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED at = at_offset(offset + done);
        DWORD got = 0;
        if (!::ReadFile(handle_of(fd_), out + done, transfer_size(size - done), &got, &at)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF) break;
            // Another open's lock over part of the range: nothing of it
            // can be read now, however much was read before it.
            if (error == ERROR_LOCK_VIOLATION) return kRangeLocked;
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<std::ptrdiff_t>(done);
}

bool File::write_all(const void* data, std::size_t size, std::size_t* done) {
    const auto* in = static_cast<const unsigned char*>(data);
    std::size_t written = 0;
    bool ok = true;
    while (written < size) {
        DWORD put = 0;
        if (!::WriteFile(handle_of(fd_), in + written, transfer_size(size - written), &put, nullptr) || put == 0) {
            ok = false;
            break;
        }
        written += put;
    }
    if (done != nullptr) *done = written;
    return ok;
}

bool File::write_all_at(const void* data, std::size_t size, std::uint64_t offset) {
    const auto* in = static_cast<const unsigned char*>(data);
    while (size > 0) {
        OVERLAPPED at = at_offset(offset);
        DWORD put = 0;
        if (!::WriteFile(handle_of(fd_), in, transfer_size(size), &put, &at) || put == 0) return false;
        in += put;
        offset += put;
        size -= put;
    }
    return true;
}

LockResult File::lock_range(std::uint64_t offset, std::uint64_t length, int timeout_ms, LockKind kind) {
    DWORD low = 0;
    DWORD high = 0;
    lock_length(offset, length, low, high);
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(timeout_ms < 0 ? 0 : timeout_ms);
    // Polled, as on POSIX: a lock the other side drops is had within
    // milliseconds, and a stop signal ends the wait.
    long long pause = 1;
    for (;;) {
        OVERLAPPED at = at_offset(offset);
        const DWORD exclusive = kind == LockKind::EXCLUSIVE ? LOCKFILE_EXCLUSIVE_LOCK : 0;
        if (::LockFileEx(handle_of(fd_), exclusive | LOCKFILE_FAIL_IMMEDIATELY, 0, low, high, &at))
            return LockResult::LOCKED;
        const DWORD error = ::GetLastError();
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return LockResult::FAILED;
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline) return LockResult::TIMED_OUT;
        if (stop_signal() != 0) return LockResult::STOPPED;
        const auto left = static_cast<long long>(deadline - now);
        sleep_ms(pause < left ? pause : left);
        if (pause < 32) pause *= 2;
    }
}

void File::unlock_range(std::uint64_t offset, std::uint64_t length) {
    DWORD low = 0;
    DWORD high = 0;
    lock_length(offset, length, low, high);
    OVERLAPPED at = at_offset(offset);
    ::UnlockFileEx(handle_of(fd_), 0, low, high, &at);
}

bool File::conflicting_lock(std::uint64_t, std::uint64_t, LockInfo&) {
    // Windows does not tell where another open's lock lies, nor whose it is.
    return false;
}

bool File::close() {
    if (fd_ < 0) return true;
    const int fd = std::exchange(fd_, -1);
    return ::_close(fd) == 0;
}

}  // namespace tally::os
