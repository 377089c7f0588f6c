#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace file_organizer_engine::platform {

// The separator the system writes between path components.
#ifdef _WIN32
inline constexpr char PATH_SEPARATOR = '\\';
#else
inline constexpr char PATH_SEPARATOR = '/';
#endif

// Whether names that differ in letter case name the same file, as the system's own
// name rules have it.
#ifdef _WIN32
inline constexpr bool NAMES_IGNORE_CASE = true;
#else
inline constexpr bool NAMES_IGNORE_CASE = false;
#endif

// Whether the character separates path components ('/' everywhere, '\\' on Windows too);
// for UTF-8 text and for the native path characters alike.
template <typename Char>
constexpr bool is_path_separator(Char c) {
#ifdef _WIN32
    return c == Char('/') || c == Char('\\');
#else
    return c == Char('/');
#endif
}

// A native path as UTF-8 (through UTF-16 on Windows; the exact bytes on POSIX) and back.
std::string native_to_utf8(const std::filesystem::path& path);
std::filesystem::path utf8_to_native(std::string_view text);

// Whether a listed name survives the trip to UTF-8 and back: a name Windows allows but UTF-8
// cannot carry (a lone surrogate) would name another file once converted back.
bool name_round_trips(const std::filesystem::path::string_type& name);

// The per-user data folder when LOCALAPPDATA is not set: AppData\Local under the home folder
// on Windows, the XDG data folder elsewhere.
std::filesystem::path default_local_app_data();

} // namespace file_organizer_engine::platform
