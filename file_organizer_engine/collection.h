#pragma once

#include "digest_cache.h"
#include "file_record.h"
#include "hashing.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

namespace file_organizer_engine {

// Where collected files land below the destination.
enum class Structure {
    preserve, // at the source's path relative to the scan root
    flatten,  // side by side in the destination root
};

// The planned path of a source in the destination. The source and the scan root are
// resolved first; a source outside the scan root lands under its file name alone.
std::filesystem::path destination_for(const std::filesystem::path& source,
                                      const std::filesystem::path& source_root,
                                      const std::filesystem::path& destination_root,
                                      Structure structure);

// Raises InvalidInputError when the destination root is the scan root ("The collection
// destination must differ from the scan root.") or lies inside it ("The collection
// destination must lie outside the scan root."): its copies and session records would join
// the scanned tree. Both are resolved first (resolve_path; IoError when that fails) and
// compared by same_location and inside_location.
void check_destination_outside(const std::filesystem::path& destination_root,
                               const std::filesystem::path& source_root);

// `path` when nothing (file, folder, link or anything else) is there, otherwise the first
// free "{stem}_{n}{suffix}" beside it. Raises IoError when a name cannot be looked at.
std::filesystem::path unique_destination(const std::filesystem::path& path);

// Copies the record's file into the destination so that a file under a final name there is
// always a complete copy with the source's SHA-256: a temporary ".partial" copy is made,
// forced to the device, read back and compared, then moved into place without ever
// replacing a file. Writes the record's `sha256` (the source digest) and never changes the
// source. A source whose size or modification time changed since the scan is hashed again;
// when its content is no longer the recorded one, it has left its duplicate group: the
// record's group is cleared (so is the result's, which is always the record's), and its copy
// never stands for that group. A copy that differs from the recorded digest while it equals
// the source, read again and unchanged meanwhile, shows the recorded digest stale: the copy
// is verified with the source's digest, and the record leaves its group just the same.
//
// Only a plain file at the planned path (looked at without following a link) can be found
// as the copy; anything else there but a folder (a link, even to a file of the same
// content, a FIFO) sends the copy to the next free name, and a folder stays in the way.
// A copy found is named in the result by its name as stored (platform::stored_name).
// Below the destination root every folder on the way must be a real folder.
//
// A failure of this file alone gives a "failed" result with its message: a missing or
// unreadable source, a planned path that is the source itself, a folder below the
// destination root that cannot be made or a link where one must be, a copy that fails
// (then no temporary copy stays behind). Raises InterruptedError on a cancel (also then
// without a temporary copy) and IoError when the destination root cannot be made or is no
// folder, which no file could be collected into.
OperationResult collect_one(const RecordPtr& record, const std::filesystem::path& source_root,
                            const std::filesystem::path& destination_root,
                            Structure structure = Structure::preserve,
                            const CancelPredicate& cancelled = {});

// A run of collect_one calls into one destination. The scan root and the destination root
// are resolved once, a source's folder once while the sources come from it, and the name
// length limit once per destination folder; what the names on the way hold (links above
// all) is still looked at for every file, so every rule of collect_one holds per file.
class Collector {
public:
    // Raises IoError when a root cannot be resolved.
    Collector(const std::filesystem::path& source_root,
              const std::filesystem::path& destination_root,
              Structure structure = Structure::preserve);

    // collect_one of the record into this run's destination.
    OperationResult collect(const RecordPtr& record, const CancelPredicate& cancelled = {});

    // The digests that collect() found stale since the last call, each with the file's
    // key, for the digest cache.
    std::vector<DigestCorrection> take_corrections();

private:
    // The status of the collection; raises for the failures collect() reports.
    std::string_view collect_file(const RecordPtr& record, OperationResult& result,
                                  const CancelPredicate& cancelled);
    std::filesystem::path resolved_source(const std::filesystem::path& source);
    std::size_t name_limit(const std::filesystem::path& folder);

    std::filesystem::path m_source_root;
    std::filesystem::path m_destination_root;
    Structure m_structure;
    // The last source folder as the record named it, and resolved.
    std::filesystem::path m_source_folder;
    std::filesystem::path m_resolved_folder;
    std::filesystem::path m_limit_folder;
    std::size_t m_limit = 0;
    std::vector<DigestCorrection> m_corrections;
};

// Removes below the destination root the temporary copies that a run of this program left
// behind when it was killed: plain files (never links, looked at without following them)
// named exactly like a temporary copy of collect_one, that did not change for at least
// `min_age` (by their change time, which a copy cannot set back the way it sets the
// modification time), so that a copy another running instance is making or verifying stays.
// A caller that knows no other instance runs may pass 0. Links to folders are not followed,
// folders that cannot be listed and files that cannot be removed are passed over. The root
// is resolved like collect_one's (an IoError there propagates). Returns how many it
// removed; raises InterruptedError on a cancel.
std::size_t remove_stale_partials(const std::filesystem::path& destination_root,
                                  std::chrono::seconds min_age = std::chrono::hours(1),
                                  const CancelPredicate& cancelled = {});

} // namespace file_organizer_engine
