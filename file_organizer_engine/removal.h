#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace file_organizer_engine {

// What became of one path handed to recycle_files or delete_files. Each call gives one per
// path, in the order the paths were given, so the caller knows each of its own by place,
// whatever the texts.
struct RemovalOutcome {
    enum class Kind : std::uint8_t {
        recycled, // in the Recycle Bin (on Linux, the trash)
        // Gone for good: as asked, or (only on Windows) by the system when asked to recycle.
        deleted,
        // Not removed; `reason` says why (the system's message; when recycling, empty where
        // unknown).
        failed,
        // Not acted on: nothing at the path, or (when recycling) nothing but a file or link.
        skipped,
    };
    Kind kind = Kind::skipped;
    std::string reason;
};

// Sends the files of the batch to the Recycle Bin (on Linux, the trash) in one operation.
// A path with nothing, a folder or anything but a file or link at it is skipped, and so is a
// text that names no path. A path counts as recycled only when nothing stands there afterwards
// and the system did not delete it for good (then it is deleted); the rest failed. A link is
// moved as the link, never its target. Raises IoError when the shell reports failure, and on
// systems without a Recycle Bin or trash when the batch holds at least one file; an empty batch
// succeeds everywhere.
std::vector<RemovalOutcome> recycle_files(const std::vector<std::string>& paths);

// Sends empty folders to the Recycle Bin (on Linux, the trash) in one operation, in the order
// given: a folder after the folders inside it that go too. A path that is no folder of its
// own (nothing, a file, a link to a folder, a junction) is skipped; a folder that holds
// anything when its turn comes stays and failed (FOLDER_NOT_EMPTY_REASON). Recycled and
// deleted as for recycle_files; raises as recycle_files does.
std::vector<RemovalOutcome> recycle_empty_folders(const std::vector<std::string>& paths);

// Removes the files for good, one after the other, never stopping early: a folder, anything
// else that is not a file or link, a text that names no path, and a file the system refuses
// to remove failed, with the reason; a read-only file is removed, as asked. A path with
// nothing at it is skipped. A link is removed as the link, never its target. Never raises
// for a single file.
std::vector<RemovalOutcome> delete_files(const std::vector<std::string>& paths);

} // namespace file_organizer_engine
