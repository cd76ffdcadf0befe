// The long form every file call of the Windows layer is given: the full,
// normalised path behind \\?\ (or \\?\UNC\), made before the prefix turns
// the system's own normalising off; and back to the form people read.
// A system that does not hold paths to 260 characters (Wine) opens long
// paths either way, so the form itself is what is looked at here.

#include <string>

#include <gtest/gtest.h>

#include "os/wide_win32.h"

namespace tally {
namespace {

struct FormCase {
    const char* path;
    const wchar_t* long_form;
};

TEST(LongPath, IsTheFullNormalisedPathBehindTheLongPrefix) {
    const FormCase cases[] = {
        {"C:\\PCB\\MAIN\\USERS", L"\\\\?\\C:\\PCB\\MAIN\\USERS"},
        {"C:\\PCB\\MAIN\\..\\USERS", L"\\\\?\\C:\\PCB\\USERS"},
        {"C:/PCB/./MAIN/USERS", L"\\\\?\\C:\\PCB\\MAIN\\USERS"},
        {"C:\\PCB\\USERS. ", L"\\\\?\\C:\\PCB\\USERS"},
        {"C:\\", L"\\\\?\\C:\\"},
        {"\\\\server\\share\\PCB\\USERS", L"\\\\?\\UNC\\server\\share\\PCB\\USERS"},
        {"//server/share/PCB/../USERS", L"\\\\?\\UNC\\server\\share\\USERS"},
        // Already in a form of the system's own: as it is.
        {"\\\\?\\C:\\PCB\\..\\USERS", L"\\\\?\\C:\\PCB\\..\\USERS"},
        {"\\\\?\\UNC\\server\\share\\USERS", L"\\\\?\\UNC\\server\\share\\USERS"},
        {"\\\\.\\PIPE\\board", L"\\\\.\\PIPE\\board"},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(os::win32::long_path(c.path), c.long_form);
    }
}

TEST(LongPath, ARelativePathStartsAtTheCurrentFolderAndALongOneKeepsEveryName) {
    wchar_t current[32768] = L"";
    const DWORD length = ::GetCurrentDirectoryW(32768, current);
    ASSERT_GT(length, 0u);
    std::wstring folder(current, length);
    if (folder.back() != L'\\') folder += L'\\';
    ASSERT_EQ(folder[1], L':') << "the test runs in a drive's folder";
    EXPECT_EQ(os::win32::long_path("PCB\\USERS"), L"\\\\?\\" + folder + L"PCB\\USERS");

    std::string deep = "C:";
    std::wstring expected = L"\\\\?\\C:";
    for (int i = 0; i < 30; ++i) {
        deep += "\\folder " + std::to_string(i) + " of a deep board";
        expected += L"\\folder " + std::to_wstring(i) + L" of a deep board";
    }
    ASSERT_GT(deep.size(), 600u);
    EXPECT_EQ(os::win32::long_path(deep + "\\.\\USERS"), expected + L"\\USERS");
}

TEST(LongPath, ThePathsTheSystemGivesBackArePeoplesForm) {
    EXPECT_EQ(os::win32::ordinary_path(L"\\\\?\\C:\\PCB\\USERS"), "C:\\PCB\\USERS");
    EXPECT_EQ(os::win32::ordinary_path(L"\\\\?\\UNC\\server\\share\\USERS"), "\\\\server\\share\\USERS");
    EXPECT_EQ(os::win32::ordinary_path(L"C:\\PCB\\USERS"), "C:\\PCB\\USERS");
}

}  // namespace
}  // namespace tally
