#include "removal.h"

#include "errors.h"
#include "paths.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "platform/trash.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <system_error>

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

// A folder itself, never one reached through a link or a junction at its name.
bool is_own_folder(const fs::path& path) {
    try {
        return platform::kind_at(path) == platform::EntryKind::directory;
    } catch (const IoError&) {
        return false;
    }
}

// Sends the paths that `takes` accepts to the bin in one batch; the others are skipped.
std::vector<RemovalOutcome> recycle_batch(const std::vector<std::string>& paths,
                                          bool (*takes)(const fs::path&)) {
    using Kind = RemovalOutcome::Kind;
    std::vector<RemovalOutcome> outcomes(paths.size());
    // The batch's paths, and the place of each among `paths`.
    std::vector<std::size_t> places;
    std::vector<fs::path> kept;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (const auto path = normalised(paths[i]); path && takes(*path)) {
            places.push_back(i);
            kept.push_back(*path);
        }
    }
    if (kept.empty()) {
        return outcomes;
    }
    const std::vector<platform::TrashOutcome> trashed = platform::move_to_trash(kept);
    // Anything the system cannot rule out counts as still there.
    for (std::size_t k = 0; k < kept.size(); ++k) {
        RemovalOutcome& outcome = outcomes[places[k]];
        if (platform::path_entry(kept[k]) != platform::PathEntry::none) {
            outcome = {Kind::failed, trashed[k].reason};
        } else if (trashed[k].kind == platform::TrashOutcome::Kind::deleted) {
            outcome.kind = Kind::deleted;
        } else {
            outcome.kind = Kind::recycled;
        }
    }
    return outcomes;
}

} // namespace

std::vector<RemovalOutcome> recycle_files(const std::vector<std::string>& paths) {
    return recycle_batch(
        paths, [](const fs::path& path) { return is_removable(platform::path_entry(path)); });
}

std::vector<RemovalOutcome> recycle_empty_folders(const std::vector<std::string>& paths) {
    return recycle_batch(paths, is_own_folder);
}

std::vector<RemovalOutcome> delete_files(const std::vector<std::string>& paths) {
    using Kind = RemovalOutcome::Kind;
    std::vector<RemovalOutcome> outcomes(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        RemovalOutcome& outcome = outcomes[i];
        const auto path = normalised(paths[i]);
        if (!path) {
            outcome = {Kind::failed, "The text names no path of this system."};
            continue;
        }
        const platform::PathEntry entry = platform::path_entry(*path);
        if (entry == platform::PathEntry::none) {
            continue;
        }
        if (!is_removable(entry)) {
            outcome = {Kind::failed,
                       platform::path_error(*path, entry == platform::PathEntry::folder
                                                       ? "This is a folder, not a file"
                                                       : "This is not a file")};
        } else if (platform::remove_entry(*path)) {
            outcome.kind = Kind::deleted;
        } else {
            outcome = {Kind::failed, platform::path_error(*path, platform::last_error_message())};
        }
    }
    return outcomes;
}

} // namespace file_organizer_engine
