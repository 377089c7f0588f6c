#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

constexpr const wchar_t* SETTINGS_2005 = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
constexpr const wchar_t* SETTINGS_2016 = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";

// A setting of this program's manifest as the loader read it; a manifest it could not parse
// declares nothing.
std::wstring manifest_setting(const wchar_t* space, const wchar_t* name) {
    wchar_t value[128] = {};
    SIZE_T written = 0;
    if (!QueryActCtxSettingsW(0, nullptr, space, name, value, 128, &written)) {
        return L"(not declared)";
    }
    return value;
}

TEST(ProgramResources, ManifestDeclaresLongPathsAndPerMonitorDpiAwareness) {
    EXPECT_EQ(manifest_setting(SETTINGS_2016, L"longPathAware"), L"true");
    EXPECT_EQ(manifest_setting(SETTINGS_2016, L"dpiAwareness"), L"PerMonitorV2, PerMonitor");
    // For systems older than the dpiAwareness setting.
    EXPECT_EQ(manifest_setting(SETTINGS_2005, L"dpiAware"), L"true/pm");
}

TEST(ProgramResources, VersionInformationIsTheProjectsVersion) {
    wchar_t self[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(self, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(self, 0, size, data.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), FO_VERSION_MAJOR);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), FO_VERSION_MINOR);
    EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), FO_VERSION_PATCH);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    const auto text = [&](const wchar_t* name) {
        wchar_t* value = nullptr;
        UINT chars = 0;
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        if (!VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &chars) ||
            value == nullptr) {
            return std::wstring(L"(missing)");
        }
        return std::wstring(value);
    };
    EXPECT_EQ(text(L"ProductName"), L"Corvantis File Organizer");
    EXPECT_EQ(text(L"CompanyName"), L"Corvantis");
    EXPECT_EQ(text(L"FileVersion"), L"" FO_VERSION_TEXT);
    EXPECT_EQ(text(L"ProductVersion"), L"" FO_VERSION_TEXT);
    EXPECT_EQ(text(L"OriginalFilename"), L"file_organizer.exe");
}

// The first icon of the program file is the one the shell shows for it.
TEST(ProgramResources, ProgramIconIsTheFirstIcon) {
    const HMODULE self = GetModuleHandleW(nullptr);
    const HRSRC group =
        FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)); // RT_GROUP_ICON
    ASSERT_NE(group, nullptr);
    EXPECT_GT(SizeofResource(self, group), 6u);
    EXPECT_NE(LoadIconW(self, MAKEINTRESOURCEW(1)), nullptr);
}

} // namespace
