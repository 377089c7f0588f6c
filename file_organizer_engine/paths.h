#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace file_organizer_engine {

// Record text <-> file system path. On Windows through UTF-16; on Linux the bytes are
// the name, kept exactly, so that the file a record names is the file acted on.
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path utf8_to_path(std::string_view text);

// The native text of a path in lower-case hex, unit by unit (two digits a byte on Linux, four
// a UTF-16 unit on Windows), and back: a raw name reads back the same, where text may not.
// Nothing for hex that is not of that form.
std::string native_hex(const std::filesystem::path& path);
std::optional<std::filesystem::path> path_from_native_hex(std::string_view hex);

// Whether two resolved paths name the same place: equal by the platform's rules (letter
// case does not count on Windows), or the same existing file or folder (a bind mount, a
// case-insensitive mount).
bool same_location(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `path` lies below `folder` by their texts alone, dot parts settled: part by part by
// the platform's rules (letter case does not count on Windows). The folder itself is not
// inside it. Touches nothing on disk.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Whether the resolved `path` lies below the place the resolved `folder` names: by their
// texts, or below an existing folder that is the same location (a bind mount, a
// case-insensitive mount).
bool inside_location(const std::filesystem::path& path, const std::filesystem::path& folder);

// Base of all per-user state: LOCALAPPDATA when it is set to an absolute path; otherwise the
// home folder's AppData\Local on Windows, and on Linux $XDG_DATA_HOME or ~/.local/share.
std::filesystem::path local_app_data_base();

// The base joined with the two given folder names, created with all missing parents on
// every call (private to the user on Linux). Raises IoError when it cannot be created.
std::filesystem::path app_state_folder(std::string_view maker, std::string_view product);

// The engine's per-user data folder: <base>/Corvantis/FileOrganizer, created on every call.
std::filesystem::path app_data_root();

} // namespace file_organizer_engine
