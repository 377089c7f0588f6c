#include "file_record.h"

#include "paths.h"

#include <algorithm>
#include <utility>

namespace file_organizer_engine {

bool is_action_id(std::string_view id) {
    return std::find(std::begin(ACTION_IDS), std::end(ACTION_IDS), id) != std::end(ACTION_IDS);
}

std::string action_label(std::string_view id) {
    // Ids are ASCII; an unknown id keeps any other bytes as they are.
    std::string label(id);
    for (char& c : label) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return label;
}

FileRecord::FileRecord(std::string path_, std::string name_, std::string folder_,
                       std::string extension_, std::uintmax_t size_, double modified_)
    : path(std::move(path_))
    , name(std::move(name_))
    , folder(std::move(folder_))
    , extension(std::move(extension_))
    , size(size_)
    , modified(modified_) {}

std::filesystem::path FileRecord::file_path() const {
    return utf8_to_path(path);
}

std::string FileRecord::sha256() const {
    std::lock_guard guard(m_lock);
    return m_sha256;
}

void FileRecord::set_sha256(std::string digest) {
    std::lock_guard guard(m_lock);
    m_sha256 = std::move(digest);
}

std::string FileRecord::duplicate_group() const {
    std::lock_guard guard(m_lock);
    return m_duplicate_group;
}

std::int64_t FileRecord::duplicate_count() const {
    std::lock_guard guard(m_lock);
    return m_duplicate_count;
}

void FileRecord::set_duplicate(std::string group, std::int64_t count) {
    std::lock_guard guard(m_lock);
    m_duplicate_group = std::move(group);
    m_duplicate_count = count;
}

std::string FileRecord::action() const {
    std::lock_guard guard(m_lock);
    return m_action;
}

void FileRecord::set_action(std::string_view action_id) {
    std::lock_guard guard(m_lock);
    m_action.assign(action_id);
}

} // namespace file_organizer_engine
