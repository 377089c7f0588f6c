#include "emptied_folders.h"

#include "action_ledger.h"
#include "errors.h"
#include "paths.h"
#include "platform/file_system.h"
#include "removal.h"
#include "trash_places.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <set>
#include <utility>

namespace file_organizer_engine {

namespace {

namespace fs = std::filesystem;

std::size_t depth_of(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(folder.begin(), folder.end()));
}

// The folder is `outer` or lies inside it: then a name below the folder lies inside `outer`.
bool at_or_inside(const fs::path& folder, const fs::path& outer) {
    return lies_inside(folder / "x", outer);
}

bool touches_protection(const fs::path& folder, const ProtectedFolders& protected_folders) {
    return std::any_of(protected_folders.folders().begin(), protected_folders.folders().end(),
                       [&folder](const fs::path& protected_folder) {
                           return at_or_inside(folder, protected_folder) ||
                                  lies_inside(protected_folder, folder);
                       });
}

// The folder and each one between it and the root is a folder of its own: whatever lies
// behind a link or a junction is not the scanned tree's to tidy up.
bool reached_through_folders(const fs::path& folder, const fs::path& root) {
    for (fs::path level = folder; lies_inside(level, root); level = level.parent_path()) {
        try {
            if (platform::kind_at(level) != platform::EntryKind::directory) {
                return false;
            }
        } catch (const IoError&) {
            return false;
        }
    }
    return true;
}

// Nothing in the folder but folders already chosen; false when it cannot be listed.
bool holds_only(const fs::path& folder, const std::set<fs::path::string_type>& chosen) {
    try {
        platform::Directory listing(folder);
        platform::Directory::Entry entry;
        while (listing.next(entry)) {
            if (chosen.count((folder / entry.name).native()) == 0) {
                return false;
            }
        }
        return true;
    } catch (const IoError&) {
        return false;
    }
}

} // namespace

std::vector<fs::path> emptied_folders(const std::vector<fs::path>& removed_files,
                                      const fs::path& root,
                                      const ProtectedFolders& protected_folders) {
    if (root.empty()) {
        return {};
    }
    // Every folder from a removed file's own up to (not including) the root.
    std::set<fs::path::string_type> seen;
    std::vector<fs::path> candidates;
    for (const fs::path& file : removed_files) {
        for (fs::path folder = file.lexically_normal().parent_path(); lies_inside(folder, root);
             folder = folder.parent_path()) {
            if (!seen.insert(folder.native()).second) {
                break; // its parents are in already
            }
            candidates.push_back(folder);
        }
    }
    // Deepest first: a folder is judged once the folders inside it are.
    std::sort(candidates.begin(), candidates.end(), [](const fs::path& a, const fs::path& b) {
        const std::size_t depth_a = depth_of(a);
        const std::size_t depth_b = depth_of(b);
        return depth_a != depth_b ? depth_a > depth_b : a.native() < b.native();
    });
    const TrashPlaces trash;
    std::set<fs::path::string_type> chosen;
    std::vector<fs::path> folders;
    for (fs::path& folder : candidates) {
        if (touches_protection(folder, protected_folders) || trash.is_trash_folder(folder) ||
            trash.contains(folder) || !reached_through_folders(folder, root) ||
            !holds_only(folder, chosen)) {
            continue;
        }
        chosen.insert(folder.native());
        folders.push_back(std::move(folder));
    }
    return folders;
}

std::vector<FolderRemoval> recycle_emptied_folders(const std::vector<fs::path>& folders,
                                                   ActionLedger& ledger) {
    std::vector<std::string> paths;
    paths.reserve(folders.size());
    for (const fs::path& folder : folders) {
        paths.push_back(path_to_utf8(folder));
    }
    const std::vector<RemovalOutcome> outcomes = recycle_empty_folders(paths);
    std::vector<FolderRemoval> removals;
    std::vector<ActionLedger::Line> lines;
    for (std::size_t i = 0; i < paths.size() && i < outcomes.size(); ++i) {
        const RemovalOutcome& outcome = outcomes[i];
        if (outcome.kind == RemovalOutcome::Kind::skipped) {
            continue; // gone meanwhile, or no folder of its own any more: not ours to report
        }
        // An empty folder the system deleted for good lost nothing: it is removed all the same.
        const bool removed = outcome.kind != RemovalOutcome::Kind::failed;
        if (removed) {
            lines.push_back({"folder_removed", Json{{"path", paths[i]}}});
        } else {
            lines.push_back(
                {"folder_remove_failed", Json{{"path", paths[i]}, {"reason", outcome.reason}}});
        }
        removals.push_back({paths[i], removed, removed ? std::string() : outcome.reason});
    }
    if (!lines.empty()) {
        ledger.append_lines(lines);
    }
    return removals;
}

} // namespace file_organizer_engine
