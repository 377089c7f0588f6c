#pragma once

#include <filesystem>

namespace file_organizer_engine::platform {

// The path made absolute, with links and dot parts resolved for the parts that exist; the
// parts that do not exist follow as written. On Windows every part is looked at through the
// "\\?\" form, so that deep paths resolve and no name loses a trailing dot or space, and the
// dot parts are settled first, as Win32 settles them. Raises IoError "{path}: {message}"
// when resolving fails (for example a loop of links).
std::filesystem::path resolved_path(const std::filesystem::path& path);

} // namespace file_organizer_engine::platform
