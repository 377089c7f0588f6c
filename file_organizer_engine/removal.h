#pragma once

#include <string>
#include <vector>

namespace file_organizer_engine {

// Both lists in input order. The paths are the texts as they were given, so that the caller
// matches them to its records by exact text.
struct RecycleResult {
    std::vector<std::string> recycled;
    std::vector<std::string> remaining;
};

struct DeleteResult {
    std::vector<std::string> deleted;
    std::vector<std::string> failed;
};

// Sends the files of the batch to the Recycle Bin (on Linux, the trash) in one operation.
// Paths with nothing, a folder or anything but a file or link at them are dropped: in
// neither list. A path counts as recycled only when nothing stands there afterwards; the
// rest is `remaining`. A link is moved as the link, never its target. Raises IoError when
// the shell reports failure, and on systems without a Recycle Bin or trash when the batch
// holds at least one file; an empty batch succeeds everywhere.
RecycleResult recycle_files(const std::vector<std::string>& paths);

// Removes the files for good, one after the other, never stopping early: a folder, anything
// else that is not a file or link, a text that names no path, and a file the system refuses
// to remove go to `failed`; a path with nothing at it is in neither list. A link is removed
// as the link, never its target. Never raises for a single file.
DeleteResult delete_files(const std::vector<std::string>& paths);

} // namespace file_organizer_engine
