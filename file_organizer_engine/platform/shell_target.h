#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace file_organizer_engine::platform {

// What the shell (Open, Show in folder, thumbnails) is given for a file. It knows no "\\?\"
// form, and Win32 rewrites a plain path on the way: it stops at MAX_PATH, drops a trailing
// dot or space of any name ("photo.jpg." reaches "photo.jpg") and takes a device's name, with
// or without an extension, for the device ("CON.jpg" reaches the console). The decision is
// plain text, the same on every platform, so that it is tested everywhere.

// Whether Win32 reads the plain path text as that very path.
bool win32_reads_unchanged(std::wstring_view text);

// The text the shell is given for a file of plain form `plain` and, when its volume keeps
// one, short (8.3) form `short_form`: the first that Win32 reads unchanged, or nothing.
std::optional<std::wstring> choose_shell_text(std::wstring_view plain,
                                              const std::optional<std::wstring>& short_form);

// The path the desktop is handed for the file at `path`: on Windows the choice above over the
// file's own plain and short form; elsewhere the path itself, since a name is its bytes.
// Nothing when the shell cannot be given a path that reaches this very file.
std::optional<std::filesystem::path> desktop_path(const std::filesystem::path& path);

#ifdef _WIN32
// The path as the shell takes it (SHFileOperationW, SHCreateItemFromParsingName), which knows
// no "\\?\" form and stops at MAX_PATH: the path itself when Win32 reads it unchanged (shorter
// than MAX_PATH, no name ending in a dot or a space), else its short (8.3) form when Win32
// reads that one unchanged; nothing when neither does (a volume without short names).
std::optional<std::wstring> shell_path(const std::filesystem::path& path);
#endif

} // namespace file_organizer_engine::platform
