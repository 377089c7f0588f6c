#pragma once

#include "categories.h"
#include "file_record.h"
#include "hashing.h"
#include "name_patterns.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace file_organizer_engine {

struct ScanOptions {
    // False: only the files directly in the root.
    bool recursive = true;
    // Every regular file is wanted, whatever its extension and also without one; the
    // extension set is then not read and may be empty.
    bool every_file = false;
    // Folders whose subtrees are left out; blank entries are ignored.
    std::vector<std::filesystem::path> excluded_roots;
    // Files and folders whose names match are left out; such a folder is not entered, not
    // even listed, and nothing of either is reported. The root itself is never matched.
    NamePatterns excluded_names;
    // Told once, after a walk that ran to its end (not after a cancel), how many folders it
    // left out: folders whose names matched and excluded roots met inside the tree.
    std::function<void(std::size_t folders)> on_folders_left_out;
    // Polled before each folder and before each listed file.
    CancelPredicate cancelled;
    // One message per folder below the root that cannot be listed or whose name cannot be
    // represented, and per wanted file that cannot be read; after the walk, one for the trash
    // folders it left out.
    std::function<void(const std::string& message)> on_error;
    // The one message naming the trash folders the walk left out; to on_error when unset.
    std::function<void(const std::string& message)> on_trash_left_out;
    // Threads that list folders ahead of the walk (0: as many as choose_listing_threads()
    // gives for the root's storage; 1: the calling thread lists each folder itself).
    unsigned listing_threads = 0;
};

// Listing threads for a tree on `devices` with `allowed_cores` cores to run on: every core on
// solid-state or memory-backed storage, one on a spinning disk (parallel listings only seek
// against each other), and the cores up to 8 where the storage cannot be told.
unsigned choose_listing_threads(unsigned allowed_cores, const StorageCounts& devices);

// Called once per record, before the walk goes on.
using RecordSink = std::function<void(RecordPtr record)>;

// Walks the tree under `source_root` top-down and hands every file whose extension is
// wanted (or every file, see ScanOptions::every_file) to `on_record`, in walk order. Trash
// folders (see TrashPlaces) are never entered, nor are folders behind links. Raises
// InvalidInputError for a root that is not a folder ("Source folder does not exist: ...") and
// for an empty extension set ("At least one file extension is required."), before any record,
// and IoError "{root}: {message}" for a root that cannot be listed. A cancel ends the walk
// quietly. Folders may be listed ahead on threads of their own (see
// ScanOptions::listing_threads); everything observable is as for one thread: the records,
// messages and cancel polls come in the same order, every callback on the calling thread.
void scan_files(const std::filesystem::path& source_root, const ExtensionSet& extensions,
                const RecordSink& on_record, const ScanOptions& options = {});
void scan_files(const std::filesystem::path& source_root, std::string_view extensions,
                const RecordSink& on_record, const ScanOptions& options = {});

// The lower-cased extension of a file name with its dot, or empty when it has none: the
// last dot, neither the first nor the last character ("photo.JPG" gives ".jpg").
std::string file_extension(std::string_view name);

// "~" expanded, made absolute, links and dot parts resolved; parts that do not exist stay
// as written. Raises IoError when resolving fails (for example a loop of links).
std::filesystem::path resolve_path(const std::filesystem::path& path);

} // namespace file_organizer_engine
