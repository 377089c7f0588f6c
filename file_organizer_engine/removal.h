#pragma once

#include <string>
#include <vector>

namespace file_organizer_engine {

// Every list in input order. The paths are the texts as they were given, so that the caller
// matches them to its records by exact text.
struct RecycleResult {
    std::vector<std::string> recycled;
    // Still where they were, and why, one reason per path (empty where unknown).
    std::vector<std::string> remaining;
    std::vector<std::string> reasons;
    // Gone, but not into the Recycle Bin: the system deleted them for good. Never on Linux,
    // where the move to the trash either happens or not.
    std::vector<std::string> deleted;
};

struct DeleteResult {
    std::vector<std::string> deleted;
    // What could not be removed, and the reason (the system's message), one per path.
    std::vector<std::string> failed;
    std::vector<std::string> reasons;
};

// Sends the files of the batch to the Recycle Bin (on Linux, the trash) in one operation.
// Paths with nothing, a folder or anything but a file or link at them are dropped: in
// no list. A path counts as recycled only when nothing stands there afterwards and the
// system did not delete it for good; the rest is `remaining`. A link is moved as the link, never
// its target. Raises IoError when the shell reports failure, and on systems without a Recycle Bin
// or trash when the batch holds at least one file; an empty batch succeeds everywhere.
RecycleResult recycle_files(const std::vector<std::string>& paths);

// Removes the files for good, one after the other, never stopping early: a folder, anything
// else that is not a file or link, a text that names no path, and a file the system refuses
// to remove go to `failed`, with the reason; a read-only file is removed, as asked. A path with
// nothing at it is in neither list. A link is removed as the link, never its target. Never raises
// for a single file.
DeleteResult delete_files(const std::vector<std::string>& paths);

} // namespace file_organizer_engine
