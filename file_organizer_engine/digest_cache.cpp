#include "digest_cache.h"

#include "errors.h"
#include "paths.h"
#include "platform/crypto.h"
#include "platform/durable_file.h"
#include "platform/file_copy.h"
#include "platform/file_system.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <exception>
#include <string_view>
#include <tuple>
#include <utility>

namespace file_organizer_engine {

namespace {

namespace fs = std::filesystem;

// The file: a header (magic, version, passes, entry count), the entries in identity order,
// then the SHA-256 of everything before it. Numbers are little-endian; the times are the
// bits of the scan's values, so that equal means equal to the last bit.
constexpr std::string_view MAGIC = "FODIGEST";
constexpr std::uint32_t VERSION = 3;
constexpr std::size_t HEADER_SIZE = 24;
constexpr std::size_t ENTRY_SIZE = 176;
constexpr std::uint32_t ALL_PARTS = CACHED_WHOLE | CACHED_PROBE | CACHED_BLOCK | CACHED_TAIL;
constexpr std::size_t CHECKSUM_SIZE = 32;
constexpr std::size_t ENTRIES_PER_READ = 4096;

// A temporary older than this was left by a writer that died: no save takes that long.
constexpr auto ABANDONED_AFTER = std::chrono::hours(1);

void put_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

void put_u64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

std::uint32_t get_u32(const std::uint8_t* in) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | in[i];
    }
    return value;
}

std::uint64_t get_u64(const std::uint8_t* in) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | in[i];
    }
    return value;
}

bool identity_before(const FileIdentity& a, const FileIdentity& b) {
    return std::tie(a.device, a.inode) < std::tie(b.device, b.inode);
}

bool by_identity(const DigestCacheEntry& a, const DigestCacheEntry& b) {
    return identity_before(a.identity, b.identity);
}

bool same_key(const DigestCacheEntry& a, const DigestCacheEntry& b) {
    return a.identity == b.identity && a.size == b.size &&
           std::bit_cast<std::uint64_t>(a.modified) == std::bit_cast<std::uint64_t>(b.modified) &&
           std::bit_cast<std::uint64_t>(a.changed) == std::bit_cast<std::uint64_t>(b.changed);
}

void encode(std::string& out, const DigestCacheEntry& entry) {
    put_u64(out, entry.identity.device);
    put_u64(out, entry.identity.inode);
    put_u64(out, entry.size);
    put_u64(out, std::bit_cast<std::uint64_t>(entry.modified));
    put_u64(out, std::bit_cast<std::uint64_t>(entry.changed));
    put_u32(out, entry.seen);
    out.append(reinterpret_cast<const char*>(entry.digest.data()), entry.digest.size());
    put_u32(out, entry.parts);
    out.append(reinterpret_cast<const char*>(entry.probe.data()), entry.probe.size());
    out.append(reinterpret_cast<const char*>(entry.block.data()), entry.block.size());
    out.append(reinterpret_cast<const char*>(entry.tail.data()), entry.tail.size());
}

DigestCacheEntry decode(const std::uint8_t* in) {
    DigestCacheEntry entry;
    entry.identity = {get_u64(in), get_u64(in + 8)};
    entry.size = get_u64(in + 16);
    entry.modified = std::bit_cast<double>(get_u64(in + 24));
    entry.changed = std::bit_cast<double>(get_u64(in + 32));
    entry.seen = get_u32(in + 40);
    std::memcpy(entry.digest.data(), in + 44, entry.digest.size());
    entry.parts = get_u32(in + 76);
    std::memcpy(entry.probe.data(), in + 80, entry.probe.size());
    std::memcpy(entry.block.data(), in + 112, entry.block.size());
    std::memcpy(entry.tail.data(), in + 144, entry.tail.size());
    return entry;
}

// The digests of `from` that `into` lacks. False when both hold one that differs: then the
// file changed between the two reads and neither can be trusted.
bool combine(DigestCacheEntry& into, const DigestCacheEntry& from) {
    const auto part = [&](std::uint32_t bit,
                          std::array<std::uint8_t, 32> DigestCacheEntry::*digest) {
        if ((from.parts & bit) == 0) {
            return true;
        }
        if ((into.parts & bit) == 0) {
            into.*digest = from.*digest;
            into.parts |= bit;
            return true;
        }
        return into.*digest == from.*digest;
    };
    const bool whole = part(CACHED_WHOLE, &DigestCacheEntry::digest);
    const bool probe = part(CACHED_PROBE, &DigestCacheEntry::probe);
    const bool block = part(CACHED_BLOCK, &DigestCacheEntry::block);
    const bool tail = part(CACHED_TAIL, &DigestCacheEntry::tail);
    return whole && probe && block && tail;
}

// Whether every digest `item` holds is held, equal, by `entry`.
bool holds(const DigestCacheEntry& entry, const DigestCacheEntry& item) {
    return (item.parts & ~entry.parts) == 0 &&
           ((item.parts & CACHED_WHOLE) == 0 || item.digest == entry.digest) &&
           ((item.parts & CACHED_PROBE) == 0 || item.probe == entry.probe) &&
           ((item.parts & CACHED_BLOCK) == 0 || item.block == entry.block) &&
           ((item.parts & CACHED_TAIL) == 0 || item.tail == entry.tail);
}

bool parse_digest(const std::string& text, std::array<std::uint8_t, 32>& digest) {
    return platform::from_hex(text, digest.data(), digest.size());
}

// Reads `size` bytes, fewer only at the end of the file.
std::size_t read_full(platform::InputFile& file, std::uint8_t* buffer, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        const std::size_t got = file.read(buffer + filled, size - filled);
        if (got == 0) {
            break;
        }
        filled += got;
    }
    return filled;
}

std::size_t slot_hash(const FileIdentity& identity) {
    // splitmix64's finalizer: inodes come in runs, which must not crowd one stretch of slots.
    std::uint64_t x = identity.inode ^ (identity.device * 0x9E3779B97F4A7C15ull);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::size_t>(x ^ (x >> 31));
}

double seconds_since_epoch(TimePoint time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Temporaries that writers killed part-way left beside the cache; another writer's current
// one is younger and stays.
void remove_abandoned_temporaries(const fs::path& path) {
    const std::string prefix = path_to_utf8(path.filename()) + ".";
    const double abandoned_before =
        std::chrono::duration<double>(
            (std::chrono::system_clock::now() - ABANDONED_AFTER).time_since_epoch())
            .count();
    try {
        platform::Directory listing(path.parent_path());
        platform::Directory::Entry entry;
        while (listing.next(entry)) {
            const std::string name = path_to_utf8(entry.name);
            if (name.size() <= prefix.size() + 4 || name.rfind(prefix, 0) != 0 ||
                !name.ends_with(".tmp")) {
                continue;
            }
            try {
                if (listing.stat_entry(entry).modified < abandoned_before) {
                    platform::remove_file_quietly(path.parent_path() / entry.name);
                }
            } catch (const IoError&) {
                // Gone meanwhile, or a link to nothing: not ours to judge.
            }
        }
    } catch (const IoError&) {
        // A folder that cannot be listed (also part-way) holds nothing we can reach.
    }
}

// The `count` entries seen last by `pass`; among those of the cut-off age, the first ones
// in identity order.
std::vector<DigestCacheEntry> newest(const std::vector<DigestCacheEntry>& entries,
                                     std::size_t count, std::uint32_t pass) {
    if (count == 0) {
        return {};
    }
    std::vector<std::uint32_t> ages;
    ages.reserve(entries.size());
    for (const DigestCacheEntry& entry : entries) {
        ages.push_back(pass - entry.seen);
    }
    const auto last_kept = ages.begin() + static_cast<std::ptrdiff_t>(count - 1);
    std::nth_element(ages.begin(), last_kept, ages.end());
    const std::uint32_t oldest = *last_kept;
    std::size_t room =
        count - static_cast<std::size_t>(std::count_if(ages.begin(), ages.end(),
                                                       [&](auto age) { return age < oldest; }));
    std::vector<DigestCacheEntry> kept;
    kept.reserve(count);
    for (const DigestCacheEntry& entry : entries) {
        const std::uint32_t age = pass - entry.seen;
        if (age < oldest) {
            kept.push_back(entry);
        } else if (age == oldest && room > 0) {
            --room;
            kept.push_back(entry);
        }
    }
    return kept;
}

// The record's whole digest with its file's key; false where it has none to keep (not a
// candidate, ruled out, unreadable, or of a file without identity).
bool whole_item(const FileRecord& record, DigestCacheEntry& item) {
    if (!parse_digest(record.sha256(), item.digest)) {
        return false;
    }
    item.identity = record.identity();
    if (item.identity == FileIdentity{}) {
        return false;
    }
    item.size = record.size();
    item.modified = record.modified();
    item.changed = record.changed();
    item.parts = CACHED_WHOLE;
    return true;
}

} // namespace

DigestCache::DigestCache(DigestCacheLimits limits)
    : m_limits(limits) {}

DigestCache DigestCache::load(const fs::path& path, DigestCacheLimits limits) {
    DigestCache cache(limits);
    try {
        platform::InputFile file(path);
        std::uint8_t header[HEADER_SIZE];
        if (read_full(file, header, HEADER_SIZE) != HEADER_SIZE ||
            std::memcmp(header, MAGIC.data(), MAGIC.size()) != 0 ||
            get_u32(header + 8) != VERSION) {
            return cache;
        }
        const std::uint32_t passes = get_u32(header + 12);
        const std::uint64_t count = get_u64(header + 16);
        if (count > limits.entries) {
            return cache;
        }
        // The file read is whichever one the name held at the open, so the size of the name
        // now is only a hint: it keeps a damaged count from reserving memory for nothing.
        std::uint64_t room = 0;
        try {
            const std::uint64_t size = platform::stat_path(path).size;
            room = size > HEADER_SIZE ? (size - HEADER_SIZE) / ENTRY_SIZE : 0;
        } catch (const IoError&) {
        }
        platform::Sha256 checksum;
        checksum.update(header, HEADER_SIZE);
        std::vector<DigestCacheEntry> entries;
        entries.reserve(static_cast<std::size_t>(std::min(count, room)));
        std::vector<std::uint8_t> chunk(ENTRY_SIZE * ENTRIES_PER_READ);
        for (std::uint64_t left = count; left > 0;) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, ENTRIES_PER_READ));
            if (read_full(file, chunk.data(), n * ENTRY_SIZE) != n * ENTRY_SIZE) {
                return cache;
            }
            checksum.update(chunk.data(), n * ENTRY_SIZE);
            for (std::size_t i = 0; i < n; ++i) {
                entries.push_back(decode(chunk.data() + i * ENTRY_SIZE));
                if (entries.back().parts == 0 || (entries.back().parts & ~ALL_PARTS) != 0) {
                    return cache;
                }
            }
            left -= n;
        }
        // Exactly the checksum follows: a file that grew since the stat is no cache either.
        std::uint8_t stored[CHECKSUM_SIZE + 1];
        const platform::Sha256Digest computed = checksum.finish();
        if (read_full(file, stored, sizeof stored) != CHECKSUM_SIZE ||
            std::memcmp(stored, computed.data(), CHECKSUM_SIZE) != 0) {
            return cache;
        }
        for (std::size_t i = 1; i < entries.size(); ++i) {
            if (!by_identity(entries[i - 1], entries[i])) {
                return cache;
            }
        }
        cache.m_passes = passes;
        cache.set_entries(std::move(entries));
    } catch (const std::exception&) {
        // Whatever cannot be read is no cache: the pass reads the files instead.
    }
    return cache;
}

const DigestCacheEntry* DigestCache::entry_for(const FileRecord& record) const {
    DigestCacheEntry key;
    key.identity = record.identity();
    if (key.identity == FileIdentity{}) {
        return nullptr;
    }
    key.size = record.size();
    key.modified = record.modified();
    key.changed = record.changed();
    const DigestCacheEntry* found = entry_of(key.identity);
    return found != nullptr && same_key(*found, key) ? found : nullptr;
}

std::string DigestCache::find(const FileRecord& record) const {
    const DigestCacheEntry* found = entry_for(record);
    if (found == nullptr || (found->parts & CACHED_WHOLE) == 0) {
        return {};
    }
    const auto index = static_cast<std::size_t>(found - m_entries.data());
    if (!m_hits.taken[index]) {
        m_hits.taken[index] = true;
        ++m_hits.entries;
    }
    ++m_hits.count;
    m_hits.latest = std::max({m_hits.latest, found->modified, found->changed});
    m_hits.all_seen_last = m_hits.all_seen_last && found->seen == m_passes;
    return platform::to_hex(found->digest.data(), found->digest.size());
}

HeadDigests DigestCache::known_heads(const FileRecord& record) const {
    HeadDigests heads;
    const DigestCacheEntry* found = entry_for(record);
    if (found != nullptr) {
        if ((found->parts & CACHED_PROBE) != 0) {
            heads.probe = platform::to_hex(found->probe.data(), found->probe.size());
        }
        if ((found->parts & CACHED_BLOCK) != 0) {
            heads.block = platform::to_hex(found->block.data(), found->block.size());
        }
        if ((found->parts & CACHED_TAIL) != 0) {
            heads.tail = platform::to_hex(found->tail.data(), found->tail.size());
        }
    }
    return heads;
}

void DigestCache::learn_heads(const FileRecord& record, const HeadDigests& heads) {
    DigestCacheEntry item;
    item.identity = record.identity();
    if (item.identity == FileIdentity{}) {
        return;
    }
    if (parse_digest(heads.probe, item.probe)) {
        item.parts |= CACHED_PROBE;
    }
    if (parse_digest(heads.block, item.block)) {
        item.parts |= CACHED_BLOCK;
    }
    if (parse_digest(heads.tail, item.tail)) {
        item.parts |= CACHED_TAIL;
    }
    if (item.parts == 0) {
        return;
    }
    item.size = record.size();
    item.modified = record.modified();
    item.changed = record.changed();
    m_learned.push_back(item);
}

const DigestCacheEntry* DigestCache::entry_of(const FileIdentity& identity) const {
    if (m_slots.empty()) {
        return nullptr;
    }
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t slot = slot_hash(identity) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t held = m_slots[slot];
        if (held == 0) {
            return nullptr;
        }
        if (m_entries[held - 1].identity == identity) {
            return &m_entries[held - 1];
        }
    }
}

void DigestCache::set_entries(std::vector<DigestCacheEntry> entries) {
    m_entries = std::move(entries);
    m_hits = {};
    m_hits.taken.assign(m_entries.size(), false);
    m_slots.clear();
    if (m_entries.empty()) {
        return;
    }
    // At most half full, so that a probe for a file not in the cache ends soon.
    std::size_t size = 2;
    while (size < 2 * m_entries.size()) {
        size *= 2;
    }
    m_slots.assign(size, 0);
    const std::size_t mask = size - 1;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        std::size_t slot = slot_hash(m_entries[i].identity) & mask;
        while (m_slots[slot] != 0) {
            slot = (slot + 1) & mask;
        }
        m_slots[slot] = static_cast<std::uint32_t>(i + 1);
    }
}

// The digests the pass had: the whole digest of every record that has one and the head
// digests learnt, each with its file's key, and whether the file had settled. Several of
// one file (hard links, or a file with both) are not yet put together.
std::vector<DigestCacheEntry> DigestCache::pass_items(const RecordList& records) const {
    std::vector<DigestCacheEntry> items;
    items.reserve(records.size() + m_learned.size());
    DigestCacheEntry item;
    for (const RecordPtr& record : records) {
        if (whole_item(*record, item)) {
            items.push_back(item);
        }
    }
    items.insert(items.end(), m_learned.begin(), m_learned.end());
    return items;
}

namespace {

// Without a change time nothing shows an edit that keeps size and modification time.
bool settled_item(const DigestCacheEntry& item, double settled) {
    return item.changed > 0.0 && item.modified < settled && item.changed < settled;
}

} // namespace

// Whether the items hold exactly the entries' files, each as it stands, settled and seen by
// the last pass. When every record with a digest took it from find(), the hits tell it
// without looking the records up again: each is one record whose digest is the entry's.
bool DigestCache::repeats_last_pass(const RecordList& records, double settled) const {
    std::size_t with_digest = 0;
    for (const RecordPtr& record : records) {
        if (record->has_sha256()) {
            ++with_digest;
        }
    }
    const bool by_hits = with_digest == m_hits.count;
    if (by_hits && (!m_hits.all_seen_last || !(m_hits.latest < settled))) {
        return false;
    }
    std::vector<bool> taken = by_hits ? m_hits.taken : std::vector<bool>(m_entries.size(), false);
    std::size_t distinct = by_hits ? m_hits.entries : 0;
    const auto repeats = [&](const DigestCacheEntry& item) {
        const DigestCacheEntry* entry = entry_of(item.identity);
        if (entry == nullptr || !same_key(*entry, item) || !holds(*entry, item) ||
            entry->seen != m_passes || !(item.modified < settled && item.changed < settled)) {
            return false;
        }
        const auto index = static_cast<std::size_t>(entry - m_entries.data());
        if (!taken[index]) {
            taken[index] = true;
            ++distinct;
        }
        return true;
    };
    if (!by_hits) {
        // One record at a time: a rescan of a million files need not hold them all twice.
        DigestCacheEntry item;
        for (const RecordPtr& record : records) {
            if (whole_item(*record, item) && !repeats(item)) {
                return false;
            }
        }
    }
    for (const DigestCacheEntry& learned : m_learned) {
        if (!repeats(learned)) {
            return false;
        }
    }
    return distinct == m_entries.size();
}

bool DigestCache::add_pass(const RecordList& records, TimePoint pass_started) {
    std::optional<PassItems> pass = read_pass(records, pass_started);
    if (!pass) {
        return false;
    }
    add_items(std::move(*pass));
    return true;
}

std::optional<DigestCache::PassItems> DigestCache::read_pass(const RecordList& records,
                                                             TimePoint pass_started) {
    // A pass that took every entry as it stands, each seen by the last pass, and nothing
    // else would write the same entries again: only the pass count would move, and every
    // age measured later comes out the same without it.
    const double settled = seconds_since_epoch(pass_started - DIGEST_SETTLE_TIME);
    if (repeats_last_pass(records, settled)) {
        m_learned.clear();
        m_hits = {};
        m_hits.taken.assign(m_entries.size(), false);
        return std::nullopt;
    }
    PassItems pass{pass_items(records), settled};
    m_learned.clear();
    return pass;
}

void DigestCache::add_items(PassItems read) {
    std::vector<DigestCacheEntry>& items = read.items;
    const double settled = read.settled;
    const std::uint32_t pass = m_passes + 1;
    // The items in identity order, through small keys: sorting the entries themselves, 176
    // bytes each, took seconds for a million files. Items of one file keep their order.
    struct Key {
        FileIdentity identity;
        std::uint32_t item;
    };
    std::vector<Key> order;
    order.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i].seen = pass;
        order.push_back({items[i].identity, static_cast<std::uint32_t>(i)});
    }
    std::sort(order.begin(), order.end(), [](const Key& a, const Key& b) {
        if (identity_before(a.identity, b.identity)) {
            return true;
        }
        return !identity_before(b.identity, a.identity) && a.item < b.item;
    });
    // A file's items made one: the first of them with what the others add. `keep` is false
    // where the file's digests must not be kept, and then its old entry goes too. Two names
    // of one file (hard links), or its whole and head digests, must agree; if they do not,
    // the file changed during the pass and none of its digests is kept.
    struct Fresh {
        DigestCacheEntry* entry;
        bool keep;
    };
    std::vector<Fresh> unique;
    unique.reserve(order.size());
    for (const Key& key : order) {
        DigestCacheEntry& item = items[key.item];
        const bool keep = settled_item(item, settled);
        if (!unique.empty() && unique.back().entry->identity == item.identity) {
            Fresh& kept = unique.back();
            kept.keep =
                kept.keep && keep && same_key(*kept.entry, item) && combine(*kept.entry, item);
        } else {
            unique.push_back({&item, keep});
        }
    }

    std::vector<DigestCacheEntry> merged;
    merged.reserve(m_entries.size() + unique.size());
    const auto still_fresh = [&](const DigestCacheEntry& entry) {
        return pass - entry.seen < m_limits.passes;
    };
    auto old = m_entries.begin();
    for (Fresh& item : unique) {
        for (; old != m_entries.end() && by_identity(*old, *item.entry); ++old) {
            if (still_fresh(*old)) {
                merged.push_back(*old);
            }
        }
        if (old != m_entries.end() && old->identity == item.entry->identity) {
            // The file as it was: what the pass did not need of it is still true.
            if (item.keep && same_key(*old, *item.entry)) {
                item.keep = combine(*item.entry, *old);
            }
            ++old;
        }
        if (item.keep) {
            merged.push_back(*item.entry);
        }
    }
    for (; old != m_entries.end(); ++old) {
        if (still_fresh(*old)) {
            merged.push_back(*old);
        }
    }

    if (merged.size() > m_limits.entries) {
        merged = newest(merged, m_limits.entries, pass);
    }
    set_entries(std::move(merged));
    m_passes = pass;
}

bool DigestCache::correct(const std::vector<DigestCorrection>& corrections) {
    bool changed = false;
    for (const DigestCorrection& correction : corrections) {
        DigestCacheEntry key;
        key.identity = correction.identity;
        key.size = correction.size;
        key.modified = correction.modified;
        key.changed = correction.changed;
        std::array<std::uint8_t, 32> digest{};
        const DigestCacheEntry* found = entry_of(key.identity);
        if (found == nullptr || !same_key(*found, key) ||
            !parse_digest(correction.sha256, digest)) {
            continue;
        }
        DigestCacheEntry& entry = m_entries[static_cast<std::size_t>(found - m_entries.data())];
        if (entry.parts != CACHED_WHOLE || entry.digest != digest) {
            entry.parts = CACHED_WHOLE;
            entry.digest = digest;
            entry.probe = {};
            entry.block = {};
            entry.tail = {};
            changed = true;
        }
    }
    return changed;
}

void DigestCache::save(const fs::path& path) const {
    std::string content;
    content.reserve(HEADER_SIZE + m_entries.size() * ENTRY_SIZE + CHECKSUM_SIZE);
    content.append(MAGIC);
    put_u32(content, VERSION);
    put_u32(content, m_passes);
    put_u64(content, m_entries.size());
    for (const DigestCacheEntry& entry : m_entries) {
        encode(content, entry);
    }
    platform::Sha256 checksum;
    checksum.update(content.data(), content.size());
    const platform::Sha256Digest digest = checksum.finish();
    content.append(reinterpret_cast<const char*>(digest.data()), digest.size());

    remove_abandoned_temporaries(path);
    // A name of its own, so that two programs saving at once never write into one file.
    fs::path temporary = path;
    temporary += utf8_to_path("." + platform::random_uuid_hex() + ".tmp");
    try {
        platform::replace_file_durably(path, temporary, content);
    } catch (const IoError&) {
        platform::remove_file_quietly(temporary);
        throw;
    }
}

fs::path digest_cache_path() {
    return app_data_root() / "digest_cache.bin";
}

} // namespace file_organizer_engine
