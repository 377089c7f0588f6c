#include "platform/path_text.h"

#include "platform/system.h"

namespace file_organizer_engine::platform {

std::string native_to_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
    return wide_to_utf8(path.native());
#else
    return path.native();
#endif
}

std::filesystem::path utf8_to_native(std::string_view text) {
#ifdef _WIN32
    return std::filesystem::path(utf8_to_wide(text));
#else
    return std::filesystem::path(std::string(text));
#endif
}

bool name_round_trips(const std::filesystem::path::string_type& name) {
#ifdef _WIN32
    return utf8_to_wide(wide_to_utf8(name)) == name;
#else
    (void)name;
    return true; // a POSIX name is kept as its bytes
#endif
}

std::filesystem::path default_local_app_data() {
#ifdef _WIN32
    return home_folder() / "AppData" / "Local";
#else
    // The XDG base directory rules ignore a relative XDG_DATA_HOME.
    if (auto value = environment_variable("XDG_DATA_HOME");
        value && !value->empty() && value->is_absolute()) {
        return *value;
    }
    return home_folder() / ".local" / "share";
#endif
}

} // namespace file_organizer_engine::platform
