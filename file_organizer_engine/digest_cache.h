#pragma once

#include "clock.h"
#include "file_record.h"
#include "hashing.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace file_organizer_engine {

// How much the cache keeps. An entry is one file (its identity), however often it was
// hashed: 176 bytes in the file and about 190 in memory with its index, so a million files
// cost about 176 MB on disk, plus the files removed or replaced within the last `passes`
// passes.
struct DigestCacheLimits {
    // An entry whose file none of this many passes hashed or took from the cache is dropped.
    // A pass that only repeats the last one does not count, so rescanning one library never
    // ages it; sixteen keep the entries of someone who scans a few drives and file sets in
    // turn.
    std::uint32_t passes = 16;
    // At most this many entries (about 700 MB), those seen longest ago dropped first: a few
    // million-file libraries scanned in turn, never an unbounded file.
    std::size_t entries = 4'000'000;
};

// A digest is kept only for a file whose modification and change times lie this long before
// the pass began. A write right after the file was read could otherwise leave both times as
// they were (FAT keeps 2-second times; a file server's clock may be a few seconds off), and
// the cache would keep the digest of content that is gone.
inline constexpr std::chrono::seconds DIGEST_SETTLE_TIME{10};

// Which digests an entry holds.
inline constexpr std::uint32_t CACHED_WHOLE = 1;
inline constexpr std::uint32_t CACHED_PROBE = 2;
inline constexpr std::uint32_t CACHED_BLOCK = 4;
inline constexpr std::uint32_t CACHED_TAIL = 8;

// One file's digests with the key it was read under: of the whole file, or only of its
// head and last block when a pass ruled it out by those.
struct DigestCacheEntry {
    FileIdentity identity;
    std::uint64_t size = 0;
    double modified = 0.0;
    double changed = 0.0;
    std::uint32_t seen = 0; // the pass that last hashed it or took it from the cache
    std::uint32_t parts = 0;
    std::array<std::uint8_t, 32> digest{}; // CACHED_WHOLE
    std::array<std::uint8_t, 32> probe{};  // CACHED_PROBE: the first PROBE_SIZE bytes
    std::array<std::uint8_t, 32> block{};  // CACHED_BLOCK: the first FIRST_BLOCK_SIZE bytes
    std::array<std::uint8_t, 32> tail{};   // CACHED_TAIL: the last LAST_BLOCK_SIZE bytes
};

// A digest found stale: the file under this key holds `sha256` (64 hex digits) now,
// although its size and times are those it had when the other digest was read.
struct DigestCorrection {
    FileIdentity identity;
    std::uint64_t size = 0;
    double modified = 0.0;
    double changed = 0.0;
    std::string sha256;
};

// The digests of earlier duplicate passes, so that a rescan reads only files that changed.
// An entry answers for a record only when the file's identity, size, modification time and
// change time all equal the ones it was hashed with. Not for concurrent use.
class DigestCache final : public HeadMemory {
public:
    explicit DigestCache(DigestCacheLimits limits = {});

    // The cache stored at `path`. A file that is missing, unreadable, damaged, truncated,
    // foreign or of a newer version gives an empty cache; this never raises.
    static DigestCache load(const std::filesystem::path& path, DigestCacheLimits limits = {});

    // The cached digest (64 hex digits) of the file the record names, or an empty text.
    // Remembers the hits until the next add_pass().
    std::string find(const FileRecord& record) const;

    HeadDigests known_heads(const FileRecord& record) const override;
    // Kept aside until add_pass() takes them in with the pass's digests.
    void learn_heads(const FileRecord& record, const HeadDigests& heads) override;

    // Takes in one completed pass that began at `pass_started`: the digest of every record
    // that has one, and the head digests learnt since the last call, replace the entry of
    // its file (head digests of an unchanged file stay where the pass had none); entries not seen
    // for `limits.passes` passes, and the oldest beyond `limits.entries`, are dropped. False when
    // the pass only repeated the last one (it took every entry, and nothing else): then nothing
    // changed and there is nothing to save. When the records with a digest are as many as
    // the hits of find() since the last call, each is taken for one of them, holding the
    // digest find() gave; otherwise every record is looked up again.
    bool add_pass(const RecordList& records, TimePoint pass_started);

    // add_pass() in two steps: what it reads of the records, while they are still the
    // pass's own (none when the pass only repeated the last one), and the rest, which needs
    // no record and can go on after the records have been handed on.
    struct PassItems {
        std::vector<DigestCacheEntry> items;
        double settled = 0.0;
    };
    std::optional<PassItems> read_pass(const RecordList& records, TimePoint pass_started);
    void add_items(PassItems pass);

    // Puts right what was found stale: an entry under the key of a correction holds its
    // digest alone from now on (its head digests were read from the content that is gone).
    // An entry under another key describes the file as it was and stays. False when no
    // entry changed.
    bool correct(const std::vector<DigestCorrection>& corrections);

    // Writes the cache to a temporary name beside `path`, forces it to the device and
    // renames it over `path`: a reader sees the old file or the new one, and of two writers
    // the last wins whole. Raises IoError.
    void save(const std::filesystem::path& path) const;

    std::size_t size() const { return m_entries.size(); }
    // The number of passes taken in since the cache was started.
    std::uint32_t passes() const { return m_passes; }

private:
    const DigestCacheEntry* entry_of(const FileIdentity& identity) const;
    const DigestCacheEntry* entry_for(const FileRecord& record) const;
    std::vector<DigestCacheEntry> pass_items(const RecordList& records) const;
    bool repeats_last_pass(const RecordList& records, double settled) const;
    void set_entries(std::vector<DigestCacheEntry> entries);

    DigestCacheLimits m_limits;
    std::uint32_t m_passes = 0;
    std::vector<DigestCacheEntry> m_entries; // by identity, each identity once
    // Open addressing over m_entries (index + 1, 0 for a free slot): one probe or two per
    // lookup, where a binary search would miss the processor's caches a dozen times.
    std::vector<std::uint32_t> m_slots;
    std::vector<DigestCacheEntry> m_learned; // head digests of the pass under way
    // The hits of find() since the last add_pass(), so that telling a repeated pass does not
    // look every record up again.
    struct Hits {
        std::vector<bool> taken; // by entry
        std::size_t entries = 0; // taken
        std::size_t count = 0;   // every hit, of hard links too
        double latest = 0.0;     // the latest modification or change time of a taken entry
        bool all_seen_last = true;
    };
    mutable Hits m_hits;
};

// Where the scan keeps its cache: "digest_cache.bin" in app_data_root(). Raises IoError
// when that folder cannot be created.
std::filesystem::path digest_cache_path();

} // namespace file_organizer_engine
