// tallyman.exe's own resources, read as Windows reads them: the version
// that Explorer's Properties shows, and the manifest the loader applies.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

namespace {

// Both tests take the executable's path from the TALLYMAN environment variable and inspect the
// file on disk without running it. The first copies the version resource into a buffer, then
// checks its strings through version_string() and its binary numbers directly. The second maps the
// file as data, copies the manifest out as text and searches it for required and forbidden
// settings. An unset variable gives an empty path, which the first test reports by name.
std::wstring program() {
    const char* path = std::getenv("TALLYMAN");
    const std::string text = path != nullptr ? path : "";
    return std::wstring(text.begin(), text.end());  // the build's paths are ASCII
}

// The string of the version resource's U.S. English, Unicode block.
std::wstring version_string(const std::vector<char>& info, const wchar_t* name) {
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    // A missing or empty string comes back as L"", so the caller's expectation fails with a
    // readable difference. Testing for zero also keeps length - 1 below from wrapping round.
    if (!::VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0) return L"";
    // The length counts the terminating null, which is dropped here. The value points into info,
    // so the text is copied out.
    return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

TEST(Resources, TheVersionNamesTheProgramItsVersionAndItsLicence) {
    const std::wstring exe = program();
    ASSERT_FALSE(exe.empty()) << "TALLYMAN names no program";
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version resource";
    std::vector<char> info(size);
    ASSERT_TRUE(::GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));

    const std::wstring version(TALLY_VERSION_WIDE);
    EXPECT_EQ(version_string(info, L"FileVersion"), version);
    EXPECT_EQ(version_string(info, L"ProductVersion"), version);
    EXPECT_EQ(version_string(info, L"OriginalFilename"), L"tallyman.exe");
    EXPECT_NE(version_string(info, L"ProductName").find(L"tallyman"), std::wstring::npos);
    EXPECT_NE(version_string(info, L"FileDescription").find(L"PCBoard"), std::wstring::npos);
    EXPECT_NE(version_string(info, L"LegalCopyright").find(L"MIT License"), std::wstring::npos);

    void* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", &fixed, &length));
    // The block must be at least as long as the structure before its fields are read through the
    // cast.
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    const auto* numbers = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    const std::wstring dotted = std::to_wstring(HIWORD(numbers->dwFileVersionMS)) + L"." +
                                std::to_wstring(LOWORD(numbers->dwFileVersionMS)) + L"." +
                                std::to_wstring(HIWORD(numbers->dwFileVersionLS));
    // Each 32-bit field packs two parts: 0x00010002 and 0x00030000 give "1.2.3". The fourth part
    // is left out of the text and checked separately below.
    EXPECT_EQ(dotted, version);
    EXPECT_EQ(LOWORD(numbers->dwFileVersionLS), 0u);
    EXPECT_EQ(numbers->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST(Resources, TheManifestAsksForLongPathsTheCallersRightsAndWindows7To11) {
    // Mapping as a data file gives access to the resources without running the program's code.
    HMODULE module = ::LoadLibraryExW(program().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr) << "cannot read the program's resources";
    // The manifest of a program: RT_MANIFEST, resource 1.
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr) << "no manifest";
    const DWORD size = ::SizeofResource(module, found);
    const auto* bytes = static_cast<const char*>(::LockResource(::LoadResource(module, found)));
    ASSERT_NE(bytes, nullptr);
    // The resource's size sets the length, as the bytes need not end in a null. The copy must come
    // before FreeLibrary, which ends the mapping that bytes points into.
    const std::string manifest(bytes, size);
    ::FreeLibrary(module);

    EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
                            "</longPathAware>"),
              std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_EQ(manifest.find("<activeCodePage"), std::string::npos) << "the process code page is the system's";
    for (const char* os : {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                           "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
        EXPECT_NE(manifest.find(os), std::string::npos) << "supportedOS " << os;
}

}  // namespace
