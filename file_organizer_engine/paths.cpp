#include "paths.h"

#include "errors.h"
#include "platform/file_system.h"
#include "platform/system.h"

namespace file_organizer_engine {

std::string path_to_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
    return platform::wide_to_utf8(path.native());
#else
    return path.native();
#endif
}

std::filesystem::path utf8_to_path(std::string_view text) {
#ifdef _WIN32
    return std::filesystem::path(platform::utf8_to_wide(text));
#else
    return std::filesystem::path(std::string(text));
#endif
}

bool same_location(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (platform::same_path_text(a.lexically_normal(), b.lexically_normal())) {
        return true;
    }
    try {
        const platform::FileStat x = platform::stat_path(a);
        const platform::FileStat y = platform::stat_path(b);
        return x.device == y.device && x.inode == y.inode;
    } catch (const IoError&) {
        return false; // one of them does not exist
    }
}

std::filesystem::path local_app_data_base() {
    if (auto value = platform::environment_variable("LOCALAPPDATA"); value && !value->empty()) {
        return *value;
    }
#ifdef _WIN32
    return platform::home_folder() / "AppData" / "Local";
#else
    // The XDG base directory rules ignore a relative XDG_DATA_HOME.
    if (auto value = platform::environment_variable("XDG_DATA_HOME");
        value && !value->empty() && value->is_absolute()) {
        return *value;
    }
    return platform::home_folder() / ".local" / "share";
#endif
}

std::filesystem::path app_state_folder(std::string_view maker, std::string_view product) {
    const std::filesystem::path folder =
        local_app_data_base() / utf8_to_path(maker) / utf8_to_path(product);
    platform::create_private_directories(folder);
    return folder;
}

std::filesystem::path app_data_root() {
    return app_state_folder("Corvantis", "FileOrganizer");
}

} // namespace file_organizer_engine
