#include "os/session_win32.h"

#include <cwchar>
#include <string_view>

#include "os/wide_win32.h"

namespace tally::os::win32 {

namespace {

// An entry of USER32, the library loaded now if it is not yet: never
// linked, so that it is not loaded before the walk (session_win32.h says
// why). Null where it cannot be had.
template <typename Function>
Function user32_entry(const char* name) {
    const HMODULE user32 = ::LoadLibraryW(L"user32.dll");
    if (user32 == nullptr) return nullptr;
    // Through the type that matches every function type, as GetProcAddress
    // gives an entry of any.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(user32, name)));
}

using GetProcessWindowStationEntry = HWINSTA(WINAPI*)();
using GetUserObjectInformationEntry = BOOL(WINAPI*)(HANDLE, int, void*, DWORD, DWORD*);
using IsWindowVisibleEntry = BOOL(WINAPI*)(HWND);

constexpr std::wstring_view kInteractiveStation = L"WinSta0";

}  // namespace

bool on_interactive_station() {
    const auto get_station = user32_entry<GetProcessWindowStationEntry>("GetProcessWindowStation");
    const auto get_information = user32_entry<GetUserObjectInformationEntry>("GetUserObjectInformationW");
    if (get_station == nullptr || get_information == nullptr) return false;
    const HWINSTA station = get_station();
    if (station == nullptr) return false;
    wchar_t name[64] = {};
    DWORD needed = 0;
    if (!get_information(station, UOI_NAME, name, sizeof name - sizeof name[0], &needed)) return false;
    USEROBJECTFLAGS flags{};
    if (!get_information(station, UOI_FLAGS, &flags, sizeof flags, &needed)) return false;
    return ::_wcsicmp(name, kInteractiveStation.data()) == 0 && (flags.dwFlags & WSF_VISIBLE) != 0;
}

bool console_window_visible() {
    const HWND window = ::GetConsoleWindow();
    if (window == nullptr) return false;
    const auto is_visible = user32_entry<IsWindowVisibleEntry>("IsWindowVisible");
    return is_visible != nullptr && is_visible(window) != 0;
}

bool started_on_interactive_station() {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ::GetStartupInfoW(&startup);
    if (startup.lpDesktop == nullptr) return true;
    // "STATION\DESKTOP", or a desktop alone on the starter's station.
    const std::wstring_view desktop(startup.lpDesktop);
    const std::size_t slash = desktop.find(L'\\');
    if (slash == std::wstring_view::npos) return true;
    const std::wstring station(desktop.substr(0, slash));
    return ::_wcsicmp(station.c_str(), kInteractiveStation.data()) == 0;
}

bool in_services_session() {
    DWORD session = 0;
    return ::ProcessIdToSessionId(::GetCurrentProcessId(), &session) && session == 0;
}

}  // namespace tally::os::win32
