#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace file_organizer_engine::platform {

// A picture as plain pixels: rows top to bottom, four bytes per pixel in the order blue,
// green, red, alpha.
struct ThumbnailPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;
};

// The Windows shell's image of the file (its thumbnail or, without one, its type's icon),
// asked for at least `width` x `height` (each raised to 64) and returned at the shell's
// size. Nothing on other systems, and nothing whenever any step fails.
std::optional<ThumbnailPixels> shell_thumbnail(const std::filesystem::path& path, int width,
                                               int height);

// The file's modification time (links followed), which a cached thumbnail of it must carry to
// be current. Raises IoError with the system's message.
double thumbnail_source_time(const std::filesystem::path& path);

} // namespace file_organizer_engine::platform
