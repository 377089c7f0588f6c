#include "protection.h"

#include "paths.h"

#include <utility>

namespace file_organizer_engine {

ProtectedFolders::ProtectedFolders(std::vector<std::filesystem::path> folders) {
    for (std::filesystem::path& folder : folders) {
        if (!folder.empty()) {
            m_folders.push_back(std::move(folder));
        }
    }
}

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

} // namespace file_organizer_engine
