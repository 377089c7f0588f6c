#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace file_organizer_engine {

// The program's own small state files in its data folder (the announcements a user has seen):
// what the application reads and writes there, without reaching into the platform layer.

// The whole file, when it is a regular file of at most `max_size` bytes; nothing put in its
// place (a FIFO, a device) is waited on. Raises IoError otherwise.
std::string read_state_file(const std::filesystem::path& path, std::size_t max_size);

// Replaces the file's content in place, creating it when missing; anything that is not a
// regular file is left untouched. Raises IoError.
void write_state_file(const std::filesystem::path& path, std::string_view content);

// The line break of text a user may open in the system's editor.
std::string_view state_line_break();

} // namespace file_organizer_engine
