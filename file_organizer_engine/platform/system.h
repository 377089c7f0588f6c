#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace file_organizer_engine::platform {

// The text of the system's last error (errno, or GetLastError on Windows).
std::string last_error_message();

// The platform's text-file line break: CR LF on Windows, LF elsewhere. Every writer of
// our text files takes it from here.
std::string_view line_separator();

// An environment variable as a path (UTF-16 on Windows, bytes on Linux); no value when unset.
std::optional<std::filesystem::path> environment_variable(std::string_view name);

// Sets or, given no value, removes an environment variable of this process.
void set_environment_variable(std::string_view name,
                              const std::optional<std::filesystem::path>& value);

// The user's home folder. Raises IoError when it cannot be determined.
std::filesystem::path home_folder();

// Creates the folder with all missing parents; an existing folder is no error. On Linux
// the folders it creates are private to the user (0700). Raises IoError with the
// system's message on failure.
void create_private_directories(const std::filesystem::path& folder);

// This process's id, and whether a process of that id runs now. An id in use by another
// process answers true: the caller must only ever be more careful for it.
std::uint64_t current_process_id();
bool process_is_running(std::uint64_t id);

#ifdef _WIN32
std::string wide_to_utf8(std::wstring_view text);
std::wstring utf8_to_wide(std::string_view text);

// The one place that makes the text every Win32 file call of the platform layer is given. An
// absolute path takes the "\\?\" form ("\\?\C:\...", "\\?\UNC\server\share\..."), in which
// Win32 neither stops at MAX_PATH nor rewrites a name (it drops a trailing dot or space, so
// that "photo.jpg." would reach "photo.jpg"); its separators and "." and ".." parts are
// settled first, as Win32 would have settled them. Any other path is passed as it is. The
// result goes to the system only: messages and records keep the path as the user knows it.
std::wstring win32_path(const std::filesystem::path& path);

// A path the system handed back in the "\\?\" form, written as the user knows it.
std::wstring without_win32_prefix(std::wstring_view text);

#endif

} // namespace file_organizer_engine::platform
