#include "platform/shell_target.h"
#include "platform/small_file.h"
#include "platform/system.h"
#include "test_support.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <optional>
#include <string>

namespace fs = std::filesystem;
namespace platform = file_organizer_engine::platform;
using test_support::TempDir;

namespace {

std::string narrow(std::wstring_view text) {
    std::string result;
    for (const wchar_t c : text) {
        result += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return result;
}

TEST(ShellText, Win32ReadsUnchangedOnlyWhatItLeavesAlone) {
    struct Case {
        std::wstring text;
        bool unchanged;
    };
    const Case cases[] = {
        {L"C:\\Photos\\a.jpg", true},
        {L"C:\\Photos\\a,b\\x y.jpg", true},
        {L"\\\\server\\share\\a.jpg", true},
        {L"C:\\", true},
        // A trailing dot or space of any name is dropped.
        {L"C:\\Photos\\photo.jpg.", false},
        {L"C:\\Photos\\photo.jpg ", false},
        {L"C:\\Holiday.\\p.jpg", false},
        {L"C:\\Holiday \\p.jpg", false},
        {L"C:\\Photos\\..\\a.jpg", false},
        // A device's name, in any case, with or without an extension or spaces before it.
        {L"C:\\Photos\\CON.jpg", false},
        {L"C:\\Photos\\con", false},
        {L"C:\\Photos\\Nul .txt", false},
        {L"C:\\Photos\\aux.tar.gz", false},
        {L"C:\\Photos\\PRN", false},
        {L"C:\\Photos\\COM1.jpg", false},
        {L"C:\\Photos\\lpt9.png", false},
        {L"C:\\Photos\\COM\u00b2.jpg", false},
        {L"C:\\Photos\\CONOUT$.txt", false},
        {L"C:\\AUX\\a.jpg", false},
        // Names that only look like one.
        {L"C:\\Photos\\CONSOLE.jpg", true},
        {L"C:\\Photos\\COM10.jpg", true},
        {L"C:\\Photos\\COMA.jpg", true},
        {L"C:\\Photos\\my con.jpg", true},
        {L"C:\\Photos\\.con", true},
        // MAX_PATH counts the closing null; the shell knows no device form.
        {L"C:\\" + std::wstring(256, L'a'), true},
        {L"C:\\" + std::wstring(257, L'a'), false},
        {L"\\\\?\\C:\\a.jpg", false},
        {L"\\\\.\\C:\\a.jpg", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::win32_reads_unchanged(c.text), c.unchanged) << narrow(c.text);
    }
}

TEST(ShellText, TakesThePlainFormThenTheShortOneElseNothing) {
    struct Case {
        std::wstring plain;
        std::optional<std::wstring> short_form;
        std::optional<std::wstring> chosen;
    };
    const Case cases[] = {
        {L"C:\\Photos\\a.jpg", L"C:\\Photos\\a.jpg", L"C:\\Photos\\a.jpg"},
        {L"C:\\Long folder\\a.jpg", std::nullopt, L"C:\\Long folder\\a.jpg"},
        {L"C:\\Photos\\photo.jpg.", L"C:\\Photos\\PHOTOJ~1", L"C:\\Photos\\PHOTOJ~1"},
        {L"C:\\Photos\\photo.jpg.", std::nullopt, std::nullopt},
        // A short form that is still a device's name or too long reaches no better.
        {L"C:\\Photos\\CON.jpg", L"C:\\Photos\\CON.jpg", std::nullopt},
        {L"C:\\" + std::wstring(300, L'a'), L"C:\\" + std::wstring(300, L'A'), std::nullopt},
        {L"C:\\" + std::wstring(300, L'a'), L"C:\\AAAAAA~1", L"C:\\AAAAAA~1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::choose_shell_text(c.plain, c.short_form), c.chosen) << narrow(c.plain);
    }
}

// What the shell opens for a path: it reads the plain form as Win32 settles it. Only a disk
// file is read, so that a path reaching the console cannot wait on it.
std::optional<std::string> read_as_the_shell_would(const fs::path& target) {
#ifdef _WIN32
    const HANDLE file = CreateFileW(target.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::optional<std::string> content;
    char buffer[256];
    DWORD got = 0;
    if (GetFileType(file) == FILE_TYPE_DISK &&
        ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
        content = std::string(buffer, got);
    }
    CloseHandle(file);
    return content;
#else
    return platform::read_regular_file(target, 256);
#endif
}

TEST(DesktopPath, ReachesTheVeryFileOrNothing) {
    TempDir temp;
    const std::string deep(60, 'd');
    const fs::path deepest = temp / deep / deep / deep / deep / deep / "far.jpg";
    const fs::path files[] = {
        temp / "photo.jpg.", temp / "trailing.jpg ", temp / "Holiday." / "p.jpg",
        temp / "CON.jpg",    temp / "lpt1.png",      deepest,
    };
    for (const fs::path& neighbour : {temp / "photo.jpg", temp / "trailing.jpg"}) {
        platform::overwrite_regular_file(neighbour, "the neighbour");
    }
    platform::create_private_directories(temp / "Holiday");
    platform::overwrite_regular_file(temp / "Holiday" / "p.jpg", "the neighbour");
    for (const fs::path& file : files) {
        platform::create_private_directories(file.parent_path());
        platform::overwrite_regular_file(file, "this very file");
    }
    platform::overwrite_regular_file(temp / "plain.jpg", "plain");
    const std::optional<fs::path> plain = platform::desktop_path(temp / "plain.jpg");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, (temp / "plain.jpg").lexically_normal());
    for (const fs::path& file : files) {
        const std::optional<fs::path> target = platform::desktop_path(file);
#ifndef _WIN32
        // A name is its bytes: every path reaches its file as it is.
        EXPECT_EQ(target, file);
#endif
        if (target) {
            EXPECT_EQ(read_as_the_shell_would(*target), "this very file") << target->string();
        }
#ifdef _WIN32
        // The Recycle Bin's shell call takes the same decision.
        const std::optional<std::wstring> shell = platform::shell_path(file);
        EXPECT_EQ(shell.has_value(), target.has_value()) << file.string();
        if (shell && target) {
            EXPECT_EQ(*shell, target->native());
        }
#endif
    }
}

} // namespace
