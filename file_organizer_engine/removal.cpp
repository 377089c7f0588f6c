#include "removal.h"

#include "paths.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "platform/trash.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace file_organizer_engine {

namespace {

namespace fs = std::filesystem;

// The absolute, normalised path that a text names, or nothing when it names none. A text
// that does not convert back to itself (a NUL inside, bad UTF-8 on Windows) would act on
// some other file than the one the record names.
std::optional<fs::path> normalised(const std::string& text) {
    if (text.empty() || text.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    const fs::path path = utf8_to_path(text);
    if (path_to_utf8(path) != text) {
        return std::nullopt;
    }
    // A record's path is absolute already; the library's absolute() would hand it to
    // GetFullPathName on Windows, which drops a trailing dot or space of a name.
    if (path.is_absolute()) {
        return path.lexically_normal();
    }
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error) {
        return std::nullopt;
    }
    return absolute.lexically_normal();
}

bool is_removable(platform::PathEntry entry) {
    return entry == platform::PathEntry::file || entry == platform::PathEntry::link;
}

} // namespace

RecycleResult recycle_files(const std::vector<std::string>& paths) {
    std::vector<const std::string*> texts;
    std::vector<fs::path> kept;
    for (const std::string& text : paths) {
        if (const auto path = normalised(text); path && is_removable(platform::path_entry(*path))) {
            texts.push_back(&text);
            kept.push_back(*path);
        }
    }
    RecycleResult result;
    if (kept.empty()) {
        return result;
    }
    const std::vector<platform::TrashOutcome> outcomes = platform::move_to_trash(kept);
    // Anything the system cannot rule out counts as still there.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (platform::path_entry(kept[i]) != platform::PathEntry::none) {
            result.remaining.push_back(*texts[i]);
            result.reasons.push_back(outcomes[i].reason);
        } else if (outcomes[i].kind == platform::TrashOutcome::Kind::deleted) {
            result.deleted.push_back(*texts[i]);
        } else {
            result.recycled.push_back(*texts[i]);
        }
    }
    return result;
}

DeleteResult delete_files(const std::vector<std::string>& paths) {
    DeleteResult result;
    const auto fail = [&result](const std::string& text, std::string reason) {
        result.failed.push_back(text);
        result.reasons.push_back(std::move(reason));
    };
    for (const std::string& text : paths) {
        const auto path = normalised(text);
        if (!path) {
            fail(text, "The text names no path of this system.");
            continue;
        }
        const platform::PathEntry entry = platform::path_entry(*path);
        if (entry == platform::PathEntry::none) {
            continue;
        }
        if (!is_removable(entry)) {
            fail(text, platform::path_error(*path, entry == platform::PathEntry::folder
                                                       ? "This is a folder, not a file"
                                                       : "This is not a file"));
        } else if (platform::remove_entry(*path)) {
            result.deleted.push_back(text);
        } else {
            fail(text, platform::path_error(*path, platform::last_error_message()));
        }
    }
    return result;
}

} // namespace file_organizer_engine
