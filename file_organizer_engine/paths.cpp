#include "paths.h"

#include "errors.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/system.h"

#include <cstdint>
#include <type_traits>

namespace file_organizer_engine {

namespace {

using Unit = std::filesystem::path::value_type;
constexpr std::size_t NIBBLES_PER_UNIT = sizeof(Unit) * 2;

} // namespace

std::string path_to_utf8(const std::filesystem::path& path) {
    return platform::native_to_utf8(path);
}

std::filesystem::path utf8_to_path(std::string_view text) {
    return platform::utf8_to_native(text);
}

std::string native_hex(const std::filesystem::path& path) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(path.native().size() * NIBBLES_PER_UNIT);
    for (const Unit unit : path.native()) {
        const auto value =
            static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Unit>>(unit));
        for (int shift = static_cast<int>(NIBBLES_PER_UNIT - 1) * 4; shift >= 0; shift -= 4) {
            hex += digits[(value >> shift) & 0xfU];
        }
    }
    return hex;
}

std::optional<std::filesystem::path> path_from_native_hex(std::string_view hex) {
    if (hex.size() % NIBBLES_PER_UNIT != 0) {
        return std::nullopt;
    }
    std::filesystem::path::string_type text;
    for (std::size_t i = 0; i < hex.size(); i += NIBBLES_PER_UNIT) {
        std::uint32_t value = 0;
        for (std::size_t j = 0; j < NIBBLES_PER_UNIT; ++j) {
            const char c = hex[i + j];
            std::uint32_t digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<std::uint32_t>(c - 'a' + 10);
            } else {
                return std::nullopt;
            }
            value = (value << 4U) | digit;
        }
        text += static_cast<Unit>(value);
    }
    return std::filesystem::path(std::move(text));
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

bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const std::filesystem::path inner = path.lexically_normal();
    const std::filesystem::path outer = folder.lexically_normal();
    auto part = inner.begin();
    for (const std::filesystem::path& name : outer) {
        if (name.empty()) {
            continue; // a trailing separator
        }
        if (part == inner.end() || !platform::same_path_text(*part, name)) {
            return false;
        }
        ++part;
    }
    // Below it only when a name follows, not a trailing separator alone.
    for (; part != inner.end(); ++part) {
        if (!part->empty()) {
            return true;
        }
    }
    return false;
}

bool inside_location(const std::filesystem::path& path, const std::filesystem::path& folder) {
    if (lies_inside(path, folder)) {
        return true;
    }
    std::filesystem::path above = path.lexically_normal();
    if (above.filename().empty()) {
        above = above.parent_path(); // "a/b/" names "a/b"
    }
    while (above.has_relative_path()) {
        above = above.parent_path();
        if (same_location(above, folder)) {
            return true;
        }
    }
    return false;
}

std::filesystem::path local_app_data_base() {
    // A relative value would move with the current folder, as a relative XDG_DATA_HOME would.
    if (auto value = platform::environment_variable("LOCALAPPDATA");
        value && !value->empty() && value->is_absolute()) {
        return *value;
    }
    return platform::default_local_app_data();
}

std::filesystem::path app_state_folder(std::string_view maker, std::string_view product) {
    std::filesystem::path folder =
        local_app_data_base() / utf8_to_path(maker) / utf8_to_path(product);
    platform::create_private_directories(folder);
    return folder;
}

std::filesystem::path app_data_root() {
    return app_state_folder("Corvantis", "FileOrganizer");
}

} // namespace file_organizer_engine
