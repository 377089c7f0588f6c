#include "errors.h"
#include "paths.h"
#include "platform/system.h"
#include "test_support.h"

#include <gtest/gtest.h>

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

} // namespace
