#pragma once

#include "action.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace file_organizer_engine {

// Which file a record names, whatever its path: device and inode (on Windows volume serial
// and file index). All zero when the scan could not tell.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

// Whether a file's content is on the device, or only in the cloud behind a placeholder.
enum class Presence : std::uint8_t { local, online_only };

// One scanned file. Records are shared between the window and the workers, never copied.
// The scan fixes path, name, folder, extension, size, modified, changed, identity and
// presence at creation. The other four fields may be written by a worker thread while the GUI
// thread reads them, so they are reached only through accessors that take a lock: a read never sees
// a torn value.
//
// A scan may hold millions of records, so the record is compact: name and folder are
// views into the path, and the locks are shared among records (striped).
class FileRecord {
public:
    // `folder` and `name` must be the start and the end of `path` (the folder, a separator
    // unless the folder already ends in one, then the name).
    FileRecord(std::string path, std::string_view folder, std::string_view name,
               std::string extension, std::uintmax_t size, double modified, double changed = 0.0,
               FileIdentity identity = {}, Presence presence = Presence::local);

    FileRecord(const FileRecord&) = delete;
    FileRecord& operator=(const FileRecord&) = delete;

    const std::string& path() const { return m_path; }
    std::string_view name() const;
    std::string_view folder() const;
    const std::string& extension() const { return m_extension; }
    std::uintmax_t size() const { return m_size; }
    double modified() const { return m_modified; }
    // The change time the scan saw (platform::FileStat::changed); not journalled. With size
    // and modified it tells whether the file is still as the scan found it.
    double changed() const { return m_changed; }
    // The identity the scan saw (platform::FileStat::device and inode).
    FileIdentity identity() const;
    // A placeholder the scan found (platform::FileStat::online_only): never read, since
    // reading it downloads it.
    bool online_only() const { return m_presence == Presence::online_only; }

    // The file this record names, for file operations (the exact bytes of the scan on Linux).
    std::filesystem::path file_path() const;

    std::string sha256() const;
    // Whether sha256() is not empty, without a copy of it.
    bool has_sha256() const;
    void set_sha256(std::string digest);

    std::string duplicate_group() const;
    std::int64_t duplicate_count() const;
    // Group id and count change together, so a reader sees both old or both new.
    void set_duplicate(std::string group, std::int64_t count);

    Action action() const;
    void set_action(Action action);

private:
    std::string m_path;
    std::string m_extension;
    std::uint32_t m_folder_length;
    std::uint32_t m_name_offset;
    std::uintmax_t m_size;
    double m_modified;
    double m_changed;
    // A digest as the hashing writes it (64 lower-case hex digits) is held as its 32 bytes;
    // any other text, and a duplicate group, go in Extra, which few records need. Held as
    // strings, the three fields cost each record 72 bytes and each digest 80 more.
    struct Extra {
        std::string sha256;
        std::string duplicate_group;
        std::int64_t duplicate_count = 0;
    };
    enum class DigestForm : std::uint8_t { none, packed, text };
    // Made once, never taken away, under the record's lock.
    Extra& extra();

    std::array<std::uint8_t, 32> m_digest{};
    std::unique_ptr<Extra> m_extra;
    DigestForm m_digest_form = DigestForm::none;
    Action m_action = Action::keep;
    Presence m_presence;
    // The device as a slot of a table shared by all records: it fits in the padding that
    // follows the action, where the device itself would cost eight more bytes per record.
    std::uint32_t m_device_slot;
    std::uint64_t m_inode;
};

using RecordPtr = std::shared_ptr<FileRecord>;
using RecordList = std::vector<RecordPtr>;

// The outcome of collecting one record.
struct OperationResult {
    std::string source;
    std::string destination;
    std::uintmax_t size = 0;
    std::string sha256;
    std::string status; // "verified", "already_verified" or "failed"
    Action action = Action::keep;
    std::string duplicate_group;
    std::string error;
};

inline constexpr std::string_view STATUS_VERIFIED = "verified";
inline constexpr std::string_view STATUS_ALREADY_VERIFIED = "already_verified";
inline constexpr std::string_view STATUS_FAILED = "failed";

} // namespace file_organizer_engine
