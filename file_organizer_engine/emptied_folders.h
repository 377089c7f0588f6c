#pragma once

#include "protection.h"

#include <filesystem>
#include <string>
#include <vector>

namespace file_organizer_engine {

class ActionLedger;

// What became of a folder handed to recycle_emptied_folders.
struct FolderRemoval {
    std::string path;
    bool removed = false;
    std::string reason; // why it stays, when the bin refused it
};

// The folders that held one of `removed_files`, or one of the folders this returns, and now
// hold nothing at all (hidden entries count) but folders returned before them: deepest
// first, so that a folder comes after the folders inside it. Only folders below `root`
// (never the root), each reached from it through folders alone (no link, no junction), none
// a trash folder or inside one, none protected, inside a protected folder or holding one.
// Looks at the disk now.
std::vector<std::filesystem::path>
emptied_folders(const std::vector<std::filesystem::path>& removed_files,
                const std::filesystem::path& root, const ProtectedFolders& protected_folders);

// Sends the folders to the Recycle Bin in one batch (recycle_empty_folders: a folder that
// holds anything by its turn stays) and journals each: "folder_removed" with "path", or
// "folder_remove_failed" with "path" and "reason" when the bin refuses it. One outcome per
// folder the bin was asked about, in their order. Raises IoError when a line cannot be written
// or the bin fails as a whole.
std::vector<FolderRemoval>
recycle_emptied_folders(const std::vector<std::filesystem::path>& folders, ActionLedger& ledger);

} // namespace file_organizer_engine
