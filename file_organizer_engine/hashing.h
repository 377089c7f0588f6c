#pragma once

#include "file_record.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace file_organizer_engine {

// True once the user has cancelled; engine operations poll it.
using CancelPredicate = std::function<bool()>;

inline constexpr std::size_t HASH_CHUNK_SIZE = std::size_t{4} * 1024 * 1024;

// SHA-256 of a file's content as 64 lower-case hex digits, read in chunks. The predicate
// is polled after every read that returned data, before it is digested. Raises
// InterruptedError on a cancel and IoError when the file cannot be opened or read.
std::string sha256_file(const std::filesystem::path& path, const CancelPredicate& cancelled = {},
                        std::size_t chunk_size = HASH_CHUNK_SIZE);

// Groups of equal digests, in the order each digest was first computed; members in the
// order they were hashed. Only digests shared by two or more records.
using DuplicateGroups = std::vector<std::pair<std::string, RecordList>>;

using ProgressCallback =
    std::function<void(std::size_t position, std::size_t total, const RecordPtr& record)>;

// The bytes at the head of a file that candidates of one size are first compared by.
inline constexpr std::size_t FIRST_BLOCK_SIZE = std::size_t{64} * 1024;

// The head of the first block compared before the rest of it: a few KiB tell apart most
// files that differ, at a sixteenth of the block's cost.
inline constexpr std::size_t PROBE_SIZE = std::size_t{4} * 1024;

// Candidates of at least this size whose first blocks are shared are then compared by
// their last LAST_BLOCK_SIZE bytes. A file that turns out to have a copy reads its last
// block twice, since the whole file's digest cannot go on from it: so only where that block
// is at most a fifteenth of the rest. A smaller file is read whole at once.
inline constexpr std::size_t LAST_BLOCK_SIZE = FIRST_BLOCK_SIZE;
inline constexpr std::uintmax_t LAST_BLOCK_MIN_FILE_SIZE = std::uintmax_t{16} * FIRST_BLOCK_SIZE;

// The digests of a file's first PROBE_SIZE and FIRST_BLOCK_SIZE bytes and of its last
// LAST_BLOCK_SIZE bytes (64 hex digits each), each empty where it is not known.
struct HeadDigests {
    std::string probe;
    std::string block;
    std::string tail;

    bool operator==(const HeadDigests&) const = default;
};

// Head and last-block digests kept from pass to pass, so that a rescan rules out the same
// candidates without reading them again.
class HeadMemory {
public:
    // The head digests of the file the record names as an earlier pass found them.
    virtual HeadDigests known_heads(const FileRecord& record) const = 0;
    // Told, once the pass is complete, of the head digests it had of a candidate.
    virtual void learn_heads(const FileRecord& record, const HeadDigests& heads) = 0;

protected:
    ~HeadMemory() = default;
};

// The number of hashing threads where the storage cannot be told: the cores this process
// may use, at most 8.
unsigned default_hash_threads();

// The devices that hold the files a pass reads, counted by kind.
struct StorageCounts {
    std::size_t solid_state = 0;
    std::size_t rotational = 0;
    std::size_t unknown = 0;
};

// Hashing threads for files on `devices` with `allowed_cores` cores to run on: every core
// when only solid-state or memory-backed devices hold them, two per spinning disk when only
// spinning disks do (more readers only seek against each other), and default_hash_threads()
// otherwise (a mix, a device that could not be told, or none).
unsigned choose_hash_threads(unsigned allowed_cores, const StorageCounts& devices);

// Told of a candidate that cannot be read, with "{path}: {message}".
using WarningCallback = std::function<void(const std::string& message)>;

// The digest of a candidate that is known without reading the file (64 hex digits), or an
// empty text when the file must be read.
using KnownDigest = std::function<std::string(const FileRecord& record)>;

// Where the digests of a pass came from: `known` gave them, or their files were read whole.
struct DigestCounts {
    std::size_t known = 0;
    std::size_t computed = 0;
};

// Finds exact duplicates: records are bucketed by size, and the candidates are the records
// of every bucket with more than one member (bucket after bucket). An online-only record is
// never a candidate: it is not read, nor asked of `known` or `heads`, and joins no group.
// Candidates larger than FIRST_BLOCK_SIZE are first compared by a digest of their first block, read
// once: one whose first block no other candidate of its size shares is ruled out, exactly like a
// record of a unique size (never hashed whole, no digest, no progress call, no group). Of those
// left, the ones of at least LAST_BLOCK_MIN_FILE_SIZE are compared by a digest of their last block
// in the same way. The others are read whole from their start, each once: those of one size
// whose compared blocks are equal in step, a chunk at a time, one member of each distinct
// content hashed and the others compared with it byte for byte. Each gets the digest of the
// bytes it gave, as if hashed alone, and equal digests form groups, whose ids (12 hex digits)
// and sizes are written into the members once all are read. The groups are those hashing every
// candidate whole would give, in the same order.
//
// A candidate that cannot be opened or read (gone, no access, locked, a path the system
// refuses) is left without a digest (empty `sha256`) and joins no group: its error goes to
// `on_warning` and the pass goes on with the others. `on_progress` is called for every
// candidate that was not ruled out, read or not; its total counts those.
//
// Candidates are read on up to `threads` threads (0: as many as choose_hash_threads() gives
// for the devices that hold them): when the system refuses to start one, on those that did
// start, and on the calling thread when none did. Everything observable is as for one thread:
// `sha256` fields are written and the callbacks are called in candidate order on the calling
// thread. Raises InterruptedError on a cancel, and passes on what a callback raises; either
// ends the whole pass.
//
// `known` is asked for every candidate once, on the calling thread, before any is read; a
// candidate it gives a digest for is otherwise treated as if it was hashed whole, and its
// file is not opened while every candidate of its size has a known digest (then none of
// them is ruled out). Beside one that has none, the first block (and the last, where those
// are compared) of one file per known digest is read, so that the same candidates are ruled
// out as in a pass without known digests.
//
// `heads`, when given, is asked for the head and last-block digests of the candidates whose
// first blocks are compared, on the calling thread; a digest it knows is not read again. Once
// the pass is complete it learns, in candidate order, every such digest the pass had.
//
// `counts`, when given, is set once the pass is complete: of the candidates left with a
// digest, how many `known` gave and how many were read.
DuplicateGroups identify_duplicates(const RecordList& records,
                                    const CancelPredicate& cancelled = {},
                                    const ProgressCallback& on_progress = {},
                                    const WarningCallback& on_warning = {}, unsigned threads = 0,
                                    const KnownDigest& known = {}, HeadMemory* heads = nullptr,
                                    DigestCounts* counts = nullptr);

} // namespace file_organizer_engine
