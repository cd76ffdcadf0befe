#pragma once

// What the Windows files of the platform layer share: the program's UTF-8
// text as the system's UTF-16 and back, the handles behind the C
// runtime's descriptors, and the errors the layer makes up itself. Only
// src/os includes it.

#include <string>
#include <string_view>

#include <windows.h>

namespace tally::os::win32 {

// UTF-8 to UTF-16; bytes that are no UTF-8 become U+FFFD.
std::wstring widen(std::string_view text);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string narrow(std::wstring_view text);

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
