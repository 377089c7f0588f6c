#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace file_organizer_engine::platform {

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

#ifdef _WIN32
std::string wide_to_utf8(std::wstring_view text);
std::wstring utf8_to_wide(std::string_view text);
#endif

} // namespace file_organizer_engine::platform
