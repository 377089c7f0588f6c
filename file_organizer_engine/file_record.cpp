#include "file_record.h"

#include "paths.h"
#include "platform/crypto.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace file_organizer_engine {

namespace {

// One lock per record would cost 40 bytes each; a fixed pool of locks shared by address
// serves as well, since each accessor holds its lock only for a copy.
std::mutex& lock_for(const FileRecord* record) {
    static std::array<std::mutex, 64> stripes;
    const auto address = reinterpret_cast<std::uintptr_t>(record);
    return stripes[(address / alignof(std::max_align_t)) % stripes.size()];
}

// The devices records were found on: one per volume, so a handful, shared by millions of
// records. Slots are never removed, so a slot stays valid for every record that holds it.
// Reading one takes no lock: a rescan asks every record for its identity more than once,
// and one lock for all records cost more than the rest of such a look-up.
class DeviceTable {
public:
    std::uint32_t slot_of(std::uint64_t device) {
        std::lock_guard guard(m_lock);
        const auto [found, inserted] = m_slots.try_emplace(device, m_count);
        if (inserted) {
            if (m_count == CHUNK_COUNT * CHUNK_SIZE) {
                m_slots.erase(found);
                throw std::length_error("too many devices for one process");
            }
            std::atomic<std::uint64_t>* chunk = m_chunks[m_count / CHUNK_SIZE].load();
            if (chunk == nullptr) {
                m_owned.push_back(std::make_unique<std::atomic<std::uint64_t>[]>(CHUNK_SIZE));
                chunk = m_owned.back().get();
                m_chunks[m_count / CHUNK_SIZE].store(chunk, std::memory_order_release);
            }
            chunk[m_count % CHUNK_SIZE].store(device, std::memory_order_relaxed);
            ++m_count;
        }
        return found->second;
    }

    // The record that holds `slot` was made after its device was stored, and reached this
    // thread after that: its device is there to be read.
    std::uint64_t device_at(std::uint32_t slot) const {
        return m_chunks[slot / CHUNK_SIZE].load(std::memory_order_acquire)[slot % CHUNK_SIZE].load(
            std::memory_order_relaxed);
    }

private:
    static constexpr std::uint32_t CHUNK_SIZE = 1024;
    static constexpr std::uint32_t CHUNK_COUNT = 1024;

    std::mutex m_lock;
    std::unordered_map<std::uint64_t, std::uint32_t> m_slots;
    std::uint32_t m_count = 0;
    std::array<std::atomic<std::atomic<std::uint64_t>*>, CHUNK_COUNT> m_chunks{};
    std::vector<std::unique_ptr<std::atomic<std::uint64_t>[]>> m_owned;
};

DeviceTable& device_table() {
    static DeviceTable table;
    return table;
}

} // namespace

FileRecord::FileRecord(std::string path, std::string_view folder, std::string_view name,
                       std::string extension, std::uintmax_t size, double modified, double changed,
                       FileIdentity identity, Presence presence)
    : m_path(std::move(path))
    , m_extension(std::move(extension))
    , m_folder_length(static_cast<std::uint32_t>(folder.size()))
    , m_name_offset(static_cast<std::uint32_t>(m_path.size() - name.size()))
    , m_size(size)
    , m_modified(modified)
    , m_changed(changed)
    , m_presence(presence)
    , m_device_slot(device_table().slot_of(identity.device))
    , m_inode(identity.inode) {
    if (folder.size() + name.size() > m_path.size() ||
        m_path.compare(0, folder.size(), folder) != 0 ||
        m_path.compare(m_name_offset, name.size(), name) != 0) {
        throw std::invalid_argument("record folder and name must frame its path");
    }
}

std::string_view FileRecord::name() const {
    return std::string_view(m_path).substr(m_name_offset);
}

std::string_view FileRecord::folder() const {
    return std::string_view(m_path).substr(0, m_folder_length);
}

FileIdentity FileRecord::identity() const {
    return {device_table().device_at(m_device_slot), m_inode};
}

std::filesystem::path FileRecord::file_path() const {
    return utf8_to_path(m_path);
}

FileRecord::Extra& FileRecord::extra() {
    if (!m_extra) {
        m_extra = std::make_unique<Extra>();
    }
    return *m_extra;
}

std::string FileRecord::sha256() const {
    std::array<std::uint8_t, 32> bytes;
    {
        std::lock_guard guard(lock_for(this));
        if (m_digest_form != DigestForm::packed) {
            return m_digest_form == DigestForm::text ? m_extra->sha256 : std::string();
        }
        bytes = m_digest;
    }
    return platform::to_hex(bytes.data(), bytes.size());
}

bool FileRecord::has_sha256() const {
    std::lock_guard guard(lock_for(this));
    return m_digest_form != DigestForm::none;
}

void FileRecord::set_sha256(std::string digest) {
    // Only the lower-case form packs: any other text reads back as it was written.
    std::array<std::uint8_t, 32> bytes{};
    const bool packs = platform::from_hex(digest, bytes.data(), bytes.size());
    std::lock_guard guard(lock_for(this));
    if (packs) {
        m_digest = bytes;
        m_digest_form = DigestForm::packed;
        if (m_extra) {
            m_extra->sha256.clear();
        }
    } else if (digest.empty()) {
        m_digest_form = DigestForm::none;
        if (m_extra) {
            m_extra->sha256.clear();
        }
    } else {
        extra().sha256 = std::move(digest);
        m_digest_form = DigestForm::text;
    }
}

std::string FileRecord::duplicate_group() const {
    std::lock_guard guard(lock_for(this));
    return m_extra ? m_extra->duplicate_group : std::string();
}

std::int64_t FileRecord::duplicate_count() const {
    std::lock_guard guard(lock_for(this));
    return m_extra ? m_extra->duplicate_count : 0;
}

void FileRecord::set_duplicate(std::string group, std::int64_t count) {
    std::lock_guard guard(lock_for(this));
    if (!m_extra && group.empty() && count == 0) {
        return; // nothing to hold
    }
    Extra& held = extra();
    held.duplicate_group = std::move(group);
    held.duplicate_count = count;
}

Action FileRecord::action() const {
    std::lock_guard guard(lock_for(this));
    return m_action;
}

void FileRecord::set_action(Action action) {
    std::lock_guard guard(lock_for(this));
    m_action = action;
}

} // namespace file_organizer_engine
