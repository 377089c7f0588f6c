#include "errors.h"
#include "paths.h"
#include "platform/system.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fo = file_organizer_engine;
using test_support::ScopedEnv;
using test_support::TempDir;

namespace {

#ifdef _WIN32
constexpr const char* HOME_VARIABLE = "USERPROFILE";
#else
constexpr const char* HOME_VARIABLE = "HOME";
#endif

TEST(AppDataRoot, UsesLocalAppDataWhenSet) {
    TempDir temp;
    ScopedEnv local("LOCALAPPDATA", temp.path());
    const auto expected = temp.path() / "Corvantis" / "FileOrganizer";
    EXPECT_EQ(fo::app_data_root(), expected);
    EXPECT_TRUE(std::filesystem::is_directory(expected));
    // Every call creates it again; an existing folder is no error.
    EXPECT_EQ(fo::app_data_root(), expected);
    EXPECT_EQ(fo::app_state_folder("Corvantis", "Tellwyn"), temp.path() / "Corvantis" / "Tellwyn");
}

// Without LOCALAPPDATA (unset or empty) the platform's per-user data place is used.
TEST(AppDataRoot, FallsBackToThePlatformPlace) {
    for (const auto& local_value :
         {std::optional<std::filesystem::path>(), std::optional<std::filesystem::path>("")}) {
        TempDir temp;
        ScopedEnv local("LOCALAPPDATA", local_value);
        ScopedEnv home(HOME_VARIABLE, temp.path());
#ifdef _WIN32
        const auto expected = temp.path() / "AppData" / "Local" / "Corvantis" / "FileOrganizer";
        EXPECT_EQ(fo::app_data_root(), expected);
#else
        {
            ScopedEnv xdg("XDG_DATA_HOME", temp.path() / "xdg");
            EXPECT_EQ(fo::app_data_root(), temp.path() / "xdg" / "Corvantis" / "FileOrganizer");
        }
        // Unset, empty or relative XDG_DATA_HOME all mean ~/.local/share.
        for (const auto& xdg_value :
             {std::optional<std::filesystem::path>(), std::optional<std::filesystem::path>(""),
              std::optional<std::filesystem::path>("relative/x")}) {
            ScopedEnv xdg("XDG_DATA_HOME", xdg_value);
            EXPECT_EQ(fo::app_data_root(),
                      temp.path() / ".local" / "share" / "Corvantis" / "FileOrganizer");
        }
        const auto expected = temp.path() / ".local" / "share" / "Corvantis" / "FileOrganizer";
#endif
        EXPECT_TRUE(std::filesystem::is_directory(expected));
    }
}

// A relative LOCALAPPDATA would move with the current folder: the platform's place instead.
TEST(AppDataRoot, ARelativeLocalAppDataFallsBack) {
    TempDir temp;
    ScopedEnv home(HOME_VARIABLE, temp.path());
#ifdef _WIN32
    const auto expected = temp.path() / "AppData" / "Local" / "Corvantis" / "FileOrganizer";
    const char* const values[] = {"relative\\x", "x", ".", "C:relative", "\\rooted\\x"};
#else
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    const auto expected = temp.path() / ".local" / "share" / "Corvantis" / "FileOrganizer";
    const char* const values[] = {"relative/x", "x", "."};
#endif
    for (const char* value : values) {
        ScopedEnv local("LOCALAPPDATA", std::filesystem::path(value));
        // Checked first, so that a relative base never has folders made below the current one.
        ASSERT_EQ(fo::local_app_data_base() / "Corvantis" / "FileOrganizer", expected) << value;
        EXPECT_EQ(fo::app_data_root(), expected) << value;
    }
}

#ifndef _WIN32
TEST(AppDataRoot, FoldersItCreatesArePrivate) {
    TempDir temp;
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", temp.path());
    const mode_t old_mask = ::umask(0);
    fo::app_data_root();
    ::umask(old_mask);
    for (const auto& folder : {temp.path() / ".local", temp.path() / ".local" / "share",
                               temp.path() / ".local" / "share" / "Corvantis",
                               temp.path() / ".local" / "share" / "Corvantis" / "FileOrganizer"}) {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
}
#endif

TEST(AppDataRoot, AFileInTheWayIsAnIoError) {
    TempDir temp;
    test_support::write_file(temp / "Corvantis", "not a folder");
    ScopedEnv local("LOCALAPPDATA", temp.path());
    EXPECT_THROW(fo::app_data_root(), fo::IoError);
}

// By the texts alone, part by part: the same table on every platform, letter case aside.
TEST(LiesInside, Table) {
#ifdef _WIN32
    const std::string top = "C:\\";
    const bool case_folds = true;
#else
    const std::string top = "/";
    const bool case_folds = false;
#endif
    const auto at = [&top](const std::string& rest) { return fo::utf8_to_path(top + rest); };
    struct Case {
        std::string path;
        std::string folder;
        bool inside;
    };
    const Case cases[] = {
        {"photos/2024", "photos", true},
        {"photos/2024/jan/a.jpg", "photos", true},
        {"photos/2024/", "photos/", true},
        {"photos", "photos", false},
        {"photos/", "photos", false},
        {"photos", "photos/", false},
        {"photos", "photos/2024", false},
        // A name that merely begins with the folder's is beside it.
        {"photos-copies", "photos", false},
        {"photos2/a", "photos", false},
        {"other/photos/a", "photos", false},
        // Dot parts are settled first.
        {"photos/2024/..", "photos", false},
        {"photos/./2024", "photos", true},
        {"photos/../photos/2024", "photos", true},
        {"music/../photos/x", "photos", true},
        {"photos/../music", "photos", false},
        {"a", "", true},
        {"", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fo::lies_inside(at(c.path), at(c.folder)), c.inside)
            << c.path << " in " << c.folder;
    }
    EXPECT_EQ(fo::lies_inside(at("Photos/2024"), at("photos")), case_folds);
    EXPECT_EQ(fo::lies_inside(at("PHOTOS"), at("photos")), false);
    // Relative paths compare the same way; a relative path is inside no absolute folder.
    EXPECT_TRUE(fo::lies_inside(fo::utf8_to_path("photos/2024"), fo::utf8_to_path("photos")));
    EXPECT_FALSE(fo::lies_inside(fo::utf8_to_path("photos/2024"), at("photos")));
}

// Below another name of the folder: a link's own path is not the folder's, its target is.
TEST(InsideLocation, GoesByTheFolderAboveWhenTheTextsDiffer) {
    TempDir temp;
    const std::filesystem::path base = std::filesystem::canonical(temp.path());
    std::filesystem::create_directories(base / "root" / "sub");
    EXPECT_TRUE(fo::inside_location(base / "root" / "sub", base / "root"));
    EXPECT_TRUE(fo::inside_location(base / "root" / "not" / "there", base / "root"));
    EXPECT_FALSE(fo::inside_location(base / "root", base / "root"));
    EXPECT_FALSE(fo::inside_location(base / "root-copies", base / "root"));
    EXPECT_FALSE(fo::inside_location(base, base / "root"));
#ifndef _WIN32
    std::filesystem::create_directory_symlink(base / "root", base / "alias");
    EXPECT_TRUE(fo::inside_location(base / "alias" / "sub", base / "root"));
    EXPECT_TRUE(fo::inside_location(base / "alias" / "new", base / "root"));
    // The link itself is the same place, not inside it.
    EXPECT_FALSE(fo::inside_location(base / "alias", base / "root"));
    EXPECT_FALSE(fo::inside_location(base / "alias" / "", base / "root"));
#endif
}

TEST(LineSeparator, IsThePlatformsTextLineBreak) {
#ifdef _WIN32
    EXPECT_EQ(fo::platform::line_separator(), "\r\n");
#else
    EXPECT_EQ(fo::platform::line_separator(), "\n");
#endif
}

TEST(PathText, RoundTripsNonAsciiNames) {
    const std::string name = "/tmp/\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7.jpg";
    EXPECT_EQ(fo::path_to_utf8(fo::utf8_to_path(name)), name);
#ifndef _WIN32
    // On Linux a name is bytes: invalid UTF-8 survives exactly.
    const std::string raw = "/tmp/caf\xe9.jpg";
    EXPECT_EQ(fo::utf8_to_path(raw).native(), raw);
    EXPECT_EQ(fo::path_to_utf8(fo::utf8_to_path(raw)), raw);
#endif
}

#ifdef _WIN32

// Every Win32 file call gets an absolute path in the long form, settled as Win32 settles the
// plain one but with every name kept as it is; other paths go as they are.
TEST(Win32Path, AbsolutePathsTakeTheLongForm) {
    struct Case {
        const wchar_t* given;
        const wchar_t* win32;
    };
    const Case cases[] = {
        {L"C:\\Photos\\a.jpg", L"\\\\?\\C:\\Photos\\a.jpg"},
        {L"c:/Photos/./2024//../a.jpg", L"\\\\?\\c:\\Photos\\a.jpg"},
        {L"C:\\..\\Photos\\", L"\\\\?\\C:\\Photos\\"},
        // Names that the plain form would cut to "name" and "a.jpg".
        {L"C:\\Photos\\name. \\a.jpg.", L"\\\\?\\C:\\Photos\\name. \\a.jpg."},
        {L"\\\\server\\share\\a.jpg", L"\\\\?\\UNC\\server\\share\\a.jpg"},
        {L"//server/share/x/../a.jpg", L"\\\\?\\UNC\\server\\share\\a.jpg"},
        {L"\\\\server\\share\\..\\..\\a.jpg", L"\\\\?\\UNC\\server\\share\\a.jpg"},
        {L"\\\\server\\share", L"\\\\?\\UNC\\server\\share\\"},
        {L"\\\\?\\C:\\Photos\\.\\a.jpg", L"\\\\?\\C:\\Photos\\.\\a.jpg"},
        {L"\\\\.\\pipe\\name", L"\\\\.\\pipe\\name"},
        {L"Photos\\a.jpg", L"Photos\\a.jpg"},
        {L"C:a.jpg", L"C:a.jpg"},
        {L"\\Photos\\a.jpg", L"\\Photos\\a.jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fo::platform::win32_path(c.given), c.win32) << fo::path_to_utf8(c.given);
    }
    for (const auto& [returned, plain] :
         {std::pair{L"\\\\?\\C:\\", L"C:\\"},
          std::pair{L"\\\\?\\UNC\\server\\share\\", L"\\\\server\\share\\"},
          std::pair{L"\\\\?\\Volume{0d1c2b3a-0000-0000-0000-100000000000}\\",
                    L"\\\\?\\Volume{0d1c2b3a-0000-0000-0000-100000000000}\\"},
          std::pair{L"C:\\Photos", L"C:\\Photos"}}) {
        EXPECT_EQ(fo::platform::without_win32_prefix(returned), plain)
            << fo::path_to_utf8(returned);
    }
}

// A value that grows between the reader's two calls is read again at its new size, never
// past the buffer of the old one.
TEST(EnvironmentVariable, AValueChangingWhileReadComesWhole) {
    const std::wstring short_value = L"short";
    const std::wstring long_value(5000, L'x');
    ScopedEnv variable("FO_TEST_CHANGING", std::filesystem::path(short_value));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (bool grow = true; !done.load(); grow = !grow) {
            fo::platform::set_environment_variable(
                "FO_TEST_CHANGING", std::filesystem::path(grow ? long_value : short_value));
        }
    });
    int torn = 0;
    for (int read = 0; read < 100000; ++read) {
        const auto value = fo::platform::environment_variable("FO_TEST_CHANGING");
        if (!value || (value->native() != short_value && value->native() != long_value)) {
            ++torn;
        }
    }
    done = true;
    writer.join();
    EXPECT_EQ(torn, 0);
}

#endif

} // namespace
