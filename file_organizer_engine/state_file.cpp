#include "state_file.h"

#include "platform/small_file.h"
#include "platform/system.h"

namespace file_organizer_engine {

std::string read_state_file(const std::filesystem::path& path, std::size_t max_size) {
    return platform::read_regular_file(path, max_size);
}

void write_state_file(const std::filesystem::path& path, std::string_view content) {
    platform::overwrite_regular_file(path, content);
}

std::string_view state_line_break() {
    return platform::line_separator();
}

} // namespace file_organizer_engine
