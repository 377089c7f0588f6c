#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace file_organizer_engine {

inline constexpr std::string_view ACTION_KEEP = "keep";
inline constexpr std::string_view ACTION_COLLECT = "collect";
inline constexpr std::string_view ACTION_ARCHIVE = "archive";
inline constexpr std::string_view ACTION_RECYCLE = "recycle";
inline constexpr std::string_view ACTION_DELETE = "delete";

// The five action ids in table order; nothing else is ever staged.
inline constexpr std::string_view ACTION_IDS[] = {ACTION_KEEP, ACTION_COLLECT, ACTION_ARCHIVE,
                                                  ACTION_RECYCLE, ACTION_DELETE};

bool is_action_id(std::string_view id);

// Upper-case label of an action id; an unknown id is labelled by its own upper-case text.
std::string action_label(std::string_view id);

// One scanned file. Records are shared between the window and the workers, never copied.
// The scan fixes the first six fields at creation. The other four may be written by a
// worker thread while the GUI thread reads them, so they are reached only through
// accessors that take the record's lock: a read never sees a torn value.
class FileRecord {
public:
    FileRecord(std::string path, std::string name, std::string folder, std::string extension,
               std::uintmax_t size, double modified);

    FileRecord(const FileRecord&) = delete;
    FileRecord& operator=(const FileRecord&) = delete;

    const std::string path;
    const std::string name;
    const std::string folder;
    const std::string extension;
    const std::uintmax_t size;
    const double modified;

    // The file this record names, for file operations (the exact bytes of the scan on Linux).
    std::filesystem::path file_path() const;

    std::string sha256() const;
    void set_sha256(std::string digest);

    std::string duplicate_group() const;
    std::int64_t duplicate_count() const;
    // Group id and count change together, so a reader sees both old or both new.
    void set_duplicate(std::string group, std::int64_t count);

    std::string action() const;
    void set_action(std::string_view action_id);

private:
    mutable std::mutex m_lock;
    std::string m_sha256;
    std::string m_duplicate_group;
    std::int64_t m_duplicate_count = 0;
    std::string m_action{ACTION_KEEP};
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
    std::string action;
    std::string duplicate_group;
    std::string error;
};

inline constexpr std::string_view STATUS_VERIFIED = "verified";
inline constexpr std::string_view STATUS_ALREADY_VERIFIED = "already_verified";
inline constexpr std::string_view STATUS_FAILED = "failed";

} // namespace file_organizer_engine
