#pragma once

#include "file_record.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace file_organizer_engine {

// The reason a removal of a file in a protected folder is refused with.
inline constexpr std::string_view PROTECTED_REASON = "protected";

// Folders whose files may be kept or collected but never taken away: no staging archives,
// recycles or deletes them, and the plan run refuses to remove them whatever was staged.
class ProtectedFolders {
public:
    ProtectedFolders() = default;
    // Blank entries are ignored; the folders are taken as given (resolve them first where
    // links or dot parts may lead elsewhere).
    explicit ProtectedFolders(std::vector<std::filesystem::path> folders);

    // Whether `path` lies below one of the folders, by their texts (lies_inside); a folder
    // itself is not below it.
    bool covers(const std::filesystem::path& path) const;
    bool covers(const FileRecord& record) const;
    // The first folder that covers `path`, or nullptr.
    const std::filesystem::path* folder_of(const std::filesystem::path& path) const;

    bool empty() const { return m_folders.empty(); }
    const std::vector<std::filesystem::path>& folders() const { return m_folders; }

private:
    std::vector<std::filesystem::path> m_folders;
};

// Whether the action takes the file away from where it is (archive, recycle, delete).
bool removes_file(Action action);

// The records worth handing to identify_duplicates, in their order: all of them when nothing
// is protected; otherwise every unprotected record, and a protected one only when some
// unprotected record that the pass can read (not online only) has its size, since two
// protected copies could never free anything.
RecordList worth_comparing(const RecordList& records, const ProtectedFolders& protection);

} // namespace file_organizer_engine
