#pragma once

// What the Windows files of the platform layer share: the program's UTF-8
// text as the system's UTF-16 and back, paths in the long form the file
// calls take and back, the handles behind the C runtime's descriptors, and
// the errors the layer makes up itself. Only src/os includes it.

#include <string>
#include <string_view>

#include <windows.h>

namespace tally::os::win32 {

// UTF-8 to UTF-16; bytes that are no UTF-8 become U+FFFD.
std::wstring widen(std::string_view text);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string narrow(std::wstring_view text);

// The full path of path (GetFullPathNameW: relative to the current folder,
// '/' as '\', "." and ".." taken out, trailing dots and blanks of a name
// dropped, as every Win32 call would), however long. False when the system
// cannot make one.
bool full_path(std::string_view path, std::wstring& full);

// The form of path every file call of the layer is given: its full path
// behind the \\?\ prefix (\\?\UNC\ for \\server\share), which lifts the
// system's limit of MAX_PATH (260) characters to some 32,767, as a board's
// folder may lie deep. The prefix turns the system's own normalising off,
// so full_path does it first. A path in that form already, or in the
// device namespace (\\.\), is left as it is; one the system cannot make
// full is given as it stands, so that the call itself says why. Never
// shown: ordinary_path is the form people read.
std::wstring long_path(std::string_view path);
// The longest path the long form may have, in UTF-16 units.
inline constexpr std::size_t kMaxLongPath = 32768;

// A path the system gave (GetFinalPathNameByHandleW) as people write it:
// \\?\C:\... as C:\..., \\?\UNC\server\share\... as \\server\share\....
std::string ordinary_path(std::wstring_view path);

// The handle behind a C runtime descriptor; INVALID_HANDLE_VALUE when it
// has none.
HANDLE handle_of(int fd);

// Errors of the layer's own, beside the system's: application-defined
// codes (bit 29), which last_error_text names.
inline constexpr DWORD kErrorIsDirectory = 0x20000001;
inline constexpr DWORD kErrorNotRegular = 0x20000002;
inline constexpr DWORD kErrorIsLink = 0x20000003;
inline constexpr DWORD kErrorTooManyFiles = 0x20000004;
// Another program holds the file open without sharing it as an open
// needs, and did so for as long as the open waited; the name comes from
// set_not_shared_error.
inline constexpr DWORD kErrorNotShared = 0x20000005;
// An open for writing met the file's read-only attribute.
inline constexpr DWORD kErrorReadOnlyAttribute = 0x20000006;

// Sets the thread's last error to kErrorNotShared, about the file called
// name. The name is kept with the thread, as the error code itself is,
// until the next call.
void set_not_shared_error(std::string_view name);

// The text for an error code: the system's (FormatMessageW, without its
// trailing full stop and line end), or the layer's own.
std::string error_text(DWORD code);

}  // namespace tally::os::win32
