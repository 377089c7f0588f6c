/*
 * Tells by path whether a file lies in a protected folder, and uses that to thin out the records
 * compared for duplicates. Both covers overloads end in folder_of, a linear search in the order
 * the folders were given. The methods here only read the folder list once the constructor has
 * filled it.
 */
#include "protection.h"

#include "paths.h"

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <utility>

namespace file_organizer_engine {

ProtectedFolders::ProtectedFolders(std::vector<std::filesystem::path> folders) {
    for (std::filesystem::path& folder : folders) {
        if (!folder.empty()) {
            m_folders.push_back(std::move(folder));
        }
    }
}

// The pointer leads into m_folders, so it must not outlive this object or an assignment to it.
const std::filesystem::path* ProtectedFolders::folder_of(const std::filesystem::path& path) const {
    for (const std::filesystem::path& folder : m_folders) {
        if (lies_inside(path, folder)) {
            return &folder;
        }
    }
    return nullptr;
}

bool ProtectedFolders::covers(const std::filesystem::path& path) const {
    return folder_of(path) != nullptr;
}

bool ProtectedFolders::covers(const FileRecord& record) const {
    return !m_folders.empty() && covers(record.file_path());
}

bool removes_file(Action action) {
    return action == Action::archive || action == Action::recycle || action == Action::delete_;
}

RecordList worth_comparing(const RecordList& records, const ProtectedFolders& protection) {
    if (protection.empty()) {
        return records;
    }
    // Two passes, since an unprotected record may come after the protected one whose size it
    // matches.
    std::vector<char> covered(records.size(), 0);
    std::unordered_set<std::uintmax_t> unprotected_sizes;
    for (std::size_t i = 0; i < records.size(); ++i) {
        covered[i] = protection.covers(*records[i]) ? 1 : 0;
        if (covered[i] == 0 && !records[i]->online_only()) {
            unprotected_sizes.insert(records[i]->size());
        }
    }
    RecordList worth;
    worth.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        // With protected files of 5 and 7 bytes and a readable unprotected one of 5, only the 7 is
        // dropped.
        if (covered[i] == 0 || unprotected_sizes.count(records[i]->size()) > 0) {
            worth.push_back(records[i]);
        }
    }
    return worth;
}

} // namespace file_organizer_engine
