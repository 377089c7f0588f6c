#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace file_organizer_engine::platform {

// Small state files that the GUI thread reads and writes: neither call can block on
// something put in the file's place (a FIFO, a device), and a read never takes more than
// its cap. Every failure raises IoError "{path}: {message}".

// The whole content of the regular file at `path` (links followed). Raises IoError also for
// anything that is not a regular file, and for a file larger than `max_size` bytes.
std::string read_regular_file(const std::filesystem::path& path, std::size_t max_size);

// Replaces the content of the file at `path` with `content`, creating the file when missing,
// in place (no temporary, no flush). Anything that is not a regular file is left untouched
// and raises IoError.
void overwrite_regular_file(const std::filesystem::path& path, std::string_view content);

#ifndef _WIN32
// A descriptor of the regular file at `path` (links followed), opened for reading without
// blocking; the caller owns and closes it. Raises IoError for anything else. (Windows keeps
// pipes and devices out of folders, so a name in a folder is opened there as it is.)
int open_regular_for_reading(const std::filesystem::path& path);
#endif

} // namespace file_organizer_engine::platform
