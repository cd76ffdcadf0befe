#include "os/session_win32.h"

#include <cwchar>

#include "os/wide_win32.h"

namespace tally::os::win32 {

bool on_interactive_station() {
    const HWINSTA station = ::GetProcessWindowStation();
    if (station == nullptr) return false;
    wchar_t name[64] = {};
    DWORD needed = 0;
    if (!::GetUserObjectInformationW(station, UOI_NAME, name, sizeof name - sizeof name[0], &needed)) return false;
    USEROBJECTFLAGS flags{};
    if (!::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) return false;
    return ::_wcsicmp(name, L"WinSta0") == 0 && (flags.dwFlags & WSF_VISIBLE) != 0;
}

bool in_services_session() {
    DWORD session = 0;
    return ::ProcessIdToSessionId(::GetCurrentProcessId(), &session) && session == 0;
}

}  // namespace tally::os::win32
