#include "trash_places.h"

#include "errors.h"
#include "platform/file_system.h"
#include "platform/path_resolution.h"
#include "platform/system.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace file_organizer_engine {

namespace {

using Name = std::filesystem::path::string_type;

enum class LetterCase { exact, ignored };

char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A native name against an ASCII one; a character outside ASCII never matches.
bool name_is(const Name& name, std::string_view ascii, LetterCase letter_case) {
    if (name.size() != ascii.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto code = static_cast<std::make_unsigned_t<Name::value_type>>(name[i]);
        if (code > 0x7f) {
            return false;
        }
        const char got = static_cast<char>(code);
        if (letter_case == LetterCase::ignored ? lower_ascii(got) != lower_ascii(ascii[i])
                                               : got != ascii[i]) {
            return false;
        }
    }
    return true;
}

bool all_digits(const Name& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](auto c) { return c >= '0' && c <= '9'; });
}

std::vector<Name> parts_of(const std::filesystem::path& normal) {
    std::vector<Name> parts;
    for (const auto& part : normal) {
        if (!part.empty()) {
            parts.push_back(part.native());
        }
    }
    return parts;
}

// Dot parts settled; a path without any stays as it is, since some libraries' lexical
// normal form turns a share's "\\server" into "\server".
std::filesystem::path settled(const std::filesystem::path& path) {
    for (const auto& part : path) {
        if (name_is(part.native(), ".", LetterCase::exact) ||
            name_is(part.native(), "..", LetterCase::exact)) {
            return path.lexically_normal();
        }
    }
    return path;
}

bool same_parts(const std::vector<Name>& a, const std::vector<Name>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Name& x, const Name& y) { return platform::same_path_text(x, y); });
}

} // namespace

TrashPlaces::TrashPlaces() {
    // A relative XDG_DATA_HOME is ignored by the base directory rules; without it the home
    // trash is a ".local/share/Trash" and needs no entry of its own.
    const auto data_home = platform::environment_variable("XDG_DATA_HOME");
    if (!data_home || data_home->empty() || !data_home->is_absolute()) {
        return;
    }
    const std::filesystem::path written = (*data_home / "Trash").lexically_normal();
    m_home_trashes.push_back(written);
    // Through the platform layer's long form, as every other path of ours.
    try {
        const std::filesystem::path resolved = platform::resolved_path(written);
        if (resolved != written) {
            m_home_trashes.push_back(resolved);
        }
    } catch (const IoError&) {
        // A trash that cannot be resolved is still known by the name as written.
    }
}

bool TrashPlaces::is_trash_folder(const std::filesystem::path& folder) const {
    std::filesystem::path normal = settled(folder);
    if (!normal.has_filename() && normal.has_relative_path()) {
        normal = normal.parent_path(); // a trailing separator
    }
    const std::vector<Name> parts = parts_of(normal);
    if (parts.empty()) {
        return false;
    }
    const Name& name = parts.back();
    const auto parent_is = [&](std::size_t up, std::string_view ascii) {
        return parts.size() > up && name_is(parts[parts.size() - 1 - up], ascii, LetterCase::exact);
    };
    const std::string_view top_prefix = ".Trash-";
    if (name_is(name, "$recycle.bin", LetterCase::ignored) ||
        (name.size() > top_prefix.size() &&
         name_is(name.substr(0, top_prefix.size()), top_prefix, LetterCase::exact) &&
         all_digits(name.substr(top_prefix.size()))) ||
        (all_digits(name) && parent_is(1, ".Trash")) ||
        (name_is(name, "Trash", LetterCase::exact) && parent_is(1, "share") &&
         parent_is(2, ".local"))) {
        return true;
    }
    if (name_is(name, "recycler", LetterCase::ignored) ||
        name_is(name, "recycled", LetterCase::ignored) ||
        name_is(name, "system volume information", LetterCase::ignored)) {
        // Only now: it looks at the file system.
        return platform::is_volume_top(normal.parent_path());
    }
    return std::any_of(m_home_trashes.begin(), m_home_trashes.end(),
                       [&](const auto& home) { return same_parts(parts, parts_of(home)); });
}

bool TrashPlaces::contains(const std::filesystem::path& path) const {
    // Dot parts first: "a/.Trash-1000/../b" does not lie in the trash.
    std::filesystem::path folder = settled(path).parent_path();
    while (!folder.empty()) {
        if (is_trash_folder(folder)) {
            return true;
        }
        std::filesystem::path parent = folder.parent_path();
        if (parent == folder) {
            break;
        }
        folder = std::move(parent);
    }
    return false;
}

bool lies_in_trash(const std::filesystem::path& path) {
    return TrashPlaces().contains(path);
}

} // namespace file_organizer_engine
