#include "hashing.h"

#include "errors.h"
#include "platform/crypto.h"
#include "platform/file_system.h"
#include "platform/storage.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace file_organizer_engine {

namespace {

// Chunk buffers, not zeroed, that one hashing thread reuses from file to file: a new
// 4 MiB for every small file would cost more than hashing it. Owned by the thread's loop,
// not thread_local: MinGW's static runtime frees thread_local objects wrongly at exit.
class ChunkBuffer {
public:
    // The `index`th buffer, of at least `size` bytes; the others stay where they are.
    std::uint8_t* get(std::size_t size, std::size_t index = 0) {
        if (m_buffers.size() <= index) {
            m_buffers.resize(index + 1);
        }
        Buffer& buffer = m_buffers[index];
        if (buffer.capacity < size) {
            buffer.data.reset(new std::uint8_t[size]);
            buffer.capacity = size;
        }
        return buffer.data.get();
    }

private:
    struct Buffer {
        std::unique_ptr<std::uint8_t[]> data;
        std::size_t capacity = 0;
    };
    std::vector<Buffer> m_buffers;
};

// What reading a file gave: the digest of the bytes read and, for a first block, the hash
// of those bytes to go on from and their number.
struct Hashed {
    std::string digest;
    std::unique_ptr<platform::Sha256> running;
    std::uint64_t length = 0;
};

// Reads up to `size` bytes, fewer only at the end of the file. `expected` is how much of the
// file the scan found left from here: a read that comes short once that much is in is the
// end, without a read of nothing to confirm it (a file that grew gives more than it).
std::size_t read_chunk(platform::InputFile& file, std::uint8_t* buffer, std::size_t size,
                       std::uint64_t expected = UINT64_MAX) {
    std::size_t filled = 0;
    while (filled < size) {
        const std::size_t asked = size - filled;
        const std::size_t got = file.read(buffer + filled, asked);
        if (got == 0) {
            break;
        }
        filled += got;
        if (got < asked && filled >= expected) {
            break;
        }
    }
    return filled;
}

// Feeds `hash` with up to `limit` bytes of the file from where it stands, polling after
// every read that returned data, before it is digested. `expected` is what the scan found
// left of the file from there. Returns the bytes fed.
std::uint64_t feed(platform::InputFile& file, platform::Sha256& hash,
                   const CancelPredicate& cancelled, std::size_t chunk_size, ChunkBuffer& chunk,
                   std::uint64_t limit = UINT64_MAX, std::uint64_t expected = UINT64_MAX) {
    std::uint8_t* buffer = chunk.get(chunk_size);
    std::uint64_t fed = 0;
    while (fed < limit) {
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, limit - fed));
        const std::size_t got =
            read_chunk(file, buffer, wanted, expected - std::min(expected, fed));
        if (got == 0) {
            break;
        }
        if (cancelled && cancelled()) {
            throw InterruptedError();
        }
        hash.update(buffer, got);
        fed += got;
        if (got < wanted) {
            break; // the end of the file
        }
    }
    return fed;
}

std::string hex(platform::Sha256& hash) {
    const platform::Sha256Digest digest = hash.finish();
    return platform::to_hex(digest.data(), digest.size());
}

std::string hash_file(const std::filesystem::path& path, const CancelPredicate& cancelled,
                      std::size_t chunk_size, ChunkBuffer& chunk) {
    platform::InputFile file(path);
    platform::Sha256 hash;
    feed(file, hash, cancelled, chunk_size, chunk);
    return hex(hash);
}

// The pass reads in chunks that stay in a core's own cache until they are hashed: with
// 4 MiB ones every byte went out to memory and back, and reading took 7 % longer.
constexpr std::size_t PASS_CHUNK_SIZE = std::size_t{256} * 1024;

// Files read whole to at most this size are told no access pattern: one read takes them.
constexpr std::uint64_t BRIEF_READ_SIZE = PASS_CHUNK_SIZE;

// The first `limit` bytes of a file the scan found `size` bytes long, read on from where
// `head` stands (from the start when it holds nothing yet): their digest and the hash to go
// on from.
Hashed read_on(const std::filesystem::path& path, std::uint64_t size, Hashed head,
               std::uint64_t limit, const CancelPredicate& cancelled, ChunkBuffer& chunk) {
    platform::InputFile file(path, std::min(size, limit) <= BRIEF_READ_SIZE
                                       ? platform::InputFile::Reading::brief
                                       : platform::InputFile::Reading::sequential);
    if (head.running) {
        file.seek(head.length);
    } else {
        head.running = std::make_unique<platform::Sha256>();
        head.length = 0;
    }
    const std::uint64_t wanted = limit - std::min(limit, head.length);
    const auto chunk_size =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(wanted, 1, PASS_CHUNK_SIZE));
    head.length += feed(file, *head.running, cancelled, chunk_size, chunk, wanted,
                        size - std::min(size, head.length));
    head.digest = hex(*head.running->duplicate());
    return head;
}

// The digest of the last LAST_BLOCK_SIZE bytes of a file `size` bytes long, as the scan found
// it: a file that shrank since gives the digest of what is left there.
std::string read_last_block(const std::filesystem::path& path, std::uint64_t size,
                            const CancelPredicate& cancelled, ChunkBuffer& chunk) {
    platform::InputFile file(path, platform::InputFile::Reading::brief);
    file.seek(size - std::min<std::uint64_t>(size, LAST_BLOCK_SIZE));
    platform::Sha256 hash;
    feed(file, hash, cancelled, LAST_BLOCK_SIZE, chunk, LAST_BLOCK_SIZE,
         std::min<std::uint64_t>(size, LAST_BLOCK_SIZE));
    return hex(hash);
}

// At most this many files are read in step: each stays open until its content ends.
constexpr std::size_t STEP_FILES = 16;

// Contents that split off within one chunk and the rest of that chunk's members are compared
// with; a member unequal to all of them is hashed on its own. Bounds the buffers of a thread.
constexpr std::size_t STEP_SPLITS = 2;

// What reading a file whole gave: its digest, or why it could not be read.
struct Outcome {
    std::string digest;
    std::optional<std::string> failure;
};

// Reads `files` (of one size) in step, chunk by chunk, each once from its start. Of each
// distinct content read so far the first member is hashed; the others are compared with it
// byte for byte, which costs a fraction of hashing, and take its digest. A member unequal to
// its content starts one of its own, hashed on from the content's state before that chunk:
// the bytes before it were read from that member and compared equal in this same read. So
// every member gets the digest of exactly the bytes it gave, as if it was hashed alone.
std::vector<Outcome> read_in_step(const std::vector<const FileRecord*>& files,
                                  const CancelPredicate& cancelled, ChunkBuffer& chunks) {
    struct Content {
        std::unique_ptr<platform::Sha256> hash;
        std::vector<std::size_t> members;
        bool ended = false;
    };
    // A content that split off in the current chunk, with that chunk's bytes.
    struct Split {
        std::size_t content;
        const std::uint8_t* bytes;
        std::size_t length;
    };
    const std::size_t count = files.size();
    const std::uint64_t size = files.front()->size();
    const auto reading = count == 1 && size <= BRIEF_READ_SIZE
                             ? platform::InputFile::Reading::brief
                             : platform::InputFile::Reading::sequential;
    std::vector<Outcome> outcomes(count);
    std::vector<std::unique_ptr<platform::InputFile>> open(count);
    std::vector<Content> contents(1);
    contents.front().hash = std::make_unique<platform::Sha256>();
    for (std::size_t m = 0; m < count; ++m) {
        try {
            open[m] = std::make_unique<platform::InputFile>(files[m]->file_path(), reading);
            contents.front().members.push_back(m);
        } catch (const IoError& error) {
            outcomes[m].failure = error.what();
        }
    }
    const auto chunk_size =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 1, PASS_CHUNK_SIZE));
    std::vector<Split> splits;
    std::vector<std::size_t> kept;
    bool more = true;
    for (std::uint64_t offset = 0; more; offset += chunk_size) {
        const std::uint64_t expected = size - std::min(size, offset);
        const std::size_t existing = contents.size();
        for (std::size_t k = 0; k < existing; ++k) {
            if (contents[k].ended || contents[k].members.empty()) {
                continue;
            }
            std::uint8_t* reference = chunks.get(chunk_size, 0);
            std::uint8_t* scratch = chunks.get(chunk_size, 1);
            std::size_t next_buffer = 2;
            std::optional<std::size_t> reference_length;
            splits.clear();
            kept.clear();
            const std::vector<std::size_t> members = std::move(contents[k].members);
            for (const std::size_t m : members) {
                std::uint8_t* into = reference_length ? scratch : reference;
                std::size_t got = 0;
                try {
                    got = read_chunk(*open[m], into, chunk_size, expected);
                } catch (const IoError& error) {
                    outcomes[m].failure = error.what();
                    open[m].reset();
                    continue;
                }
                if (got > 0 && cancelled && cancelled()) {
                    throw InterruptedError();
                }
                if (!reference_length) {
                    reference_length = got;
                    kept.push_back(m);
                    continue;
                }
                if (got == *reference_length && std::memcmp(scratch, reference, got) == 0) {
                    kept.push_back(m);
                    continue;
                }
                const auto equal =
                    std::find_if(splits.begin(), splits.end(), [&](const Split& split) {
                        return split.length == got && std::memcmp(split.bytes, scratch, got) == 0;
                    });
                if (equal != splits.end()) {
                    contents[equal->content].members.push_back(m);
                    continue;
                }
                Content born;
                born.hash = contents[k].hash->duplicate();
                born.hash->update(scratch, got);
                born.members.push_back(m);
                born.ended = got < chunk_size;
                contents.push_back(std::move(born));
                if (splits.size() < STEP_SPLITS) {
                    splits.push_back({contents.size() - 1, scratch, got});
                    scratch = chunks.get(chunk_size, next_buffer++);
                }
            }
            contents[k].members = kept;
            if (reference_length) {
                contents[k].hash->update(reference, *reference_length);
                contents[k].ended = *reference_length < chunk_size;
            }
        }
        more = false;
        for (const Content& content : contents) {
            if (content.ended || content.members.empty()) {
                for (const std::size_t m : content.members) {
                    open[m].reset();
                }
            } else {
                more = true;
            }
        }
    }
    for (Content& content : contents) {
        if (!content.members.empty()) {
            const std::string digest = hex(*content.hash);
            for (const std::size_t m : content.members) {
                outcomes[m].digest = digest;
            }
        }
    }
    return outcomes;
}

// One read of the pool's `i`th file.
template <typename Result>
using ReadJob =
    std::function<Result(std::size_t i, const CancelPredicate& cancelled, ChunkBuffer& chunk)>;

// Equal digests numbered in the order each was first added, without a text or a list per
// digest: most digests of a pass are never shared, and building those costs more than the
// rest of a pass that takes every digest from the cache.
class DigestBuckets {
public:
    explicit DigestBuckets(std::size_t expected) {
        std::size_t size = 16;
        while (size < 2 * expected) {
            size *= 2;
        }
        m_slots.assign(size, 0);
        m_digests.reserve(expected);
    }

    // The number of the digest (64 hex digits), a new one when it was not added before.
    std::uint32_t add(const std::string& digest) {
        Key key{};
        if (!parse(digest, key)) {
            // Not a digest of ours: numbered by its text alone.
            const auto [found, inserted] =
                m_others.try_emplace(digest, static_cast<std::uint32_t>(m_counts.size()));
            if (inserted) {
                m_counts.push_back(0);
            }
            ++m_counts[found->second];
            return found->second;
        }
        return add(key);
    }

    std::size_t count(std::uint32_t number) const { return m_counts[number]; }

private:
    using Key = std::array<std::uint8_t, 32>;

    static bool parse(const std::string& digest, Key& key) {
        if (digest.size() != 2 * key.size()) {
            return false;
        }
        for (std::size_t i = 0; i < digest.size(); ++i) {
            const char c = digest[i];
            const int value = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : -1;
            if (value < 0) {
                return false;
            }
            key[i / 2] = static_cast<std::uint8_t>(key[i / 2] << 4 | value);
        }
        return true;
    }

    std::uint32_t add(const Key& key) {
        std::uint64_t start = 0;
        std::memcpy(&start, key.data(), sizeof start);
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t slot = static_cast<std::size_t>(start) & mask;; slot = (slot + 1) & mask) {
            const std::uint32_t held = m_slots[slot];
            if (held == 0) {
                if (2 * (m_digests.size() + 1) > m_slots.size()) {
                    grow();
                    return add(key);
                }
                m_digests.push_back(key);
                m_numbers.push_back(static_cast<std::uint32_t>(m_counts.size()));
                m_counts.push_back(1);
                m_slots[slot] = static_cast<std::uint32_t>(m_digests.size());
                return m_numbers.back();
            }
            if (m_digests[held - 1] == key) {
                ++m_counts[m_numbers[held - 1]];
                return m_numbers[held - 1];
            }
        }
    }

    void grow() {
        std::vector<std::uint32_t> slots(2 * m_slots.size(), 0);
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = 0; i < m_digests.size(); ++i) {
            std::uint64_t start = 0;
            std::memcpy(&start, m_digests[i].data(), sizeof start);
            std::size_t slot = static_cast<std::size_t>(start) & mask;
            while (slots[slot] != 0) {
                slot = (slot + 1) & mask;
            }
            slots[slot] = static_cast<std::uint32_t>(i + 1);
        }
        m_slots = std::move(slots);
    }

    std::vector<std::uint32_t> m_slots; // index + 1 into m_digests, 0 for a free slot
    std::vector<Key> m_digests;
    std::vector<std::uint32_t> m_numbers; // of each of m_digests
    std::vector<std::uint32_t> m_counts;  // by number
    std::unordered_map<std::string, std::uint32_t> m_others;
};

// A pool's threads take files in runs of consecutive ones, up to this many or this many
// bytes, and hand each run over under one lock: one by one, handing over cost more system
// calls than reading a small file.
constexpr std::size_t RUN_FILES = 64;
constexpr std::uint64_t RUN_BYTES = std::uint64_t{2} * 1024 * 1024;

// The first file of each run, and the end: runs of consecutive files by RUN_FILES and
// RUN_BYTES, `bytes` giving what each file costs to read.
std::vector<std::size_t> runs_of(std::size_t count,
                                 const std::function<std::uint64_t(std::size_t)>& bytes) {
    std::vector<std::size_t> starts;
    std::uint64_t in_run = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (starts.empty() || i - starts.back() == RUN_FILES || in_run >= RUN_BYTES) {
            starts.push_back(i);
            in_run = 0;
        }
        in_run += bytes(i);
    }
    starts.push_back(count);
    return starts;
}

// Files read ahead of the caller by a pool of threads. The caller takes the results
// strictly in order; stopping the pool (on a cancel, an error or the end) makes every
// thread finish within one chunk. A thread that cannot be started is done without;
// started() may be fewer than asked for, even none.
template <typename Result>
class HashPool {
public:
    HashPool(std::vector<std::size_t> run_starts, const ReadJob<Result>& job,
             const CancelPredicate& cancelled, unsigned threads)
        : m_job(job)
        , m_cancelled(cancelled)
        , m_run_starts(std::move(run_starts))
        , m_slots(m_run_starts.back())
        , m_done(m_run_starts.size() - 1, 0) {
        m_threads.reserve(threads);
        for (unsigned i = 0; i < threads; ++i) {
            try {
                m_threads.emplace_back([this] { run(); });
            } catch (const std::system_error&) {
                // Out of threads or processes for this user: the ones started do the work.
                break;
            }
        }
    }

    ~HashPool() {
        m_stop.store(true);
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }

    HashPool(const HashPool&) = delete;
    HashPool& operator=(const HashPool&) = delete;

    std::size_t started() const { return m_threads.size(); }

    // The result of file `i`, or its error rethrown. Files are taken in order.
    Result take(std::size_t i) {
        while (m_run_starts[m_taken_run + 1] <= i) {
            ++m_taken_run;
        }
        if (m_taken_run != m_ready_run) {
            std::unique_lock guard(m_lock);
            m_ready.wait(guard, [&] { return m_done[m_taken_run] != 0; });
            m_ready_run = m_taken_run;
        }
        Slot& slot = m_slots[i];
        if (slot.error) {
            std::rethrow_exception(slot.error);
        }
        return std::move(slot.result);
    }

private:
    struct Slot {
        Result result;
        std::exception_ptr error;
    };

    void run() {
        ChunkBuffer buffer;
        const CancelPredicate stop_or_cancel = [this] {
            return m_stop.load(std::memory_order_relaxed) || (m_cancelled && m_cancelled());
        };
        for (;;) {
            const std::size_t r = m_next_run.fetch_add(1);
            if (r + 1 >= m_run_starts.size() || m_stop.load()) {
                return;
            }
            // Written outside the lock: the caller reads a run's slots only once it is done.
            for (std::size_t i = m_run_starts[r]; i < m_run_starts[r + 1]; ++i) {
                Slot& slot = m_slots[i];
                try {
                    if (stop_or_cancel()) {
                        throw InterruptedError();
                    }
                    slot.result = m_job(i, stop_or_cancel, buffer);
                } catch (...) {
                    slot.error = std::current_exception();
                }
            }
            {
                std::lock_guard guard(m_lock);
                m_done[r] = 1;
            }
            m_ready.notify_all();
        }
    }

    const ReadJob<Result>& m_job;
    const CancelPredicate& m_cancelled;
    const std::vector<std::size_t> m_run_starts;
    std::vector<Slot> m_slots;
    std::vector<std::uint8_t> m_done;   // by run, under m_lock
    std::size_t m_taken_run = 0;        // the caller's: the run of the last file taken
    std::size_t m_ready_run = SIZE_MAX; // the caller's: the last run it saw done
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::atomic<std::size_t> m_next_run{0};
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

} // namespace

std::string sha256_file(const std::filesystem::path& path, const CancelPredicate& cancelled,
                        std::size_t chunk_size) {
    ChunkBuffer buffer;
    return hash_file(path, cancelled, chunk_size, buffer);
}

unsigned default_hash_threads() {
    return std::clamp(platform::allowed_cores(), 1u, 8u);
}

unsigned choose_hash_threads(unsigned allowed_cores, const StorageCounts& devices) {
    const unsigned cap = std::clamp(allowed_cores, 1u, 8u);
    if (devices.unknown > 0) {
        return cap;
    }
    if (devices.solid_state > 0 && devices.rotational == 0) {
        return std::max(allowed_cores, 1u);
    }
    if (devices.rotational > 0 && devices.solid_state == 0) {
        return static_cast<unsigned>(std::min<std::size_t>(2 * devices.rotational, cap));
    }
    return cap;
}

namespace {

// The devices under the files, each asked about once through the first of its files.
StorageCounts storage_of(const RecordList& files) {
    std::unordered_map<std::uint64_t, platform::StorageKind> kinds;
    for (const RecordPtr& file : files) {
        const std::uint64_t device = file->identity().device;
        if (!kinds.contains(device)) {
            kinds.emplace(device, platform::storage_kind(file->file_path()));
        }
    }
    StorageCounts counts;
    for (const auto& [device, kind] : kinds) {
        switch (kind) {
        case platform::StorageKind::solid_state:
            ++counts.solid_state;
            break;
        case platform::StorageKind::rotational:
            ++counts.rotational;
            break;
        case platform::StorageKind::unknown:
            ++counts.unknown;
            break;
        }
    }
    return counts;
}

// The results of `count` reads, taken strictly in order: read ahead by a pool when there
// are threads for it, else by the caller as each is taken. `bytes` tells what each read
// costs, for the pool's runs.
template <typename Result>
class Reads {
public:
    Reads(std::size_t count, ReadJob<Result> job,
          const std::function<std::uint64_t(std::size_t)>& bytes, const CancelPredicate& cancelled,
          unsigned threads)
        : m_job(std::move(job))
        , m_cancelled(cancelled) {
        threads = static_cast<unsigned>(std::min<std::size_t>(threads, count));
        if (threads > 1) {
            m_pool = std::make_unique<HashPool<Result>>(runs_of(count, bytes), m_job, cancelled,
                                                        threads);
            if (m_pool->started() == 0) {
                m_pool.reset();
            }
        }
    }

    Result take(std::size_t i) {
        if (m_pool) {
            return m_pool->take(i);
        }
        if (m_cancelled && m_cancelled()) {
            throw InterruptedError();
        }
        return m_job(i, m_cancelled, m_buffer);
    }

private:
    const ReadJob<Result> m_job;
    const CancelPredicate& m_cancelled;
    ChunkBuffer m_buffer;
    std::unique_ptr<HashPool<Result>> m_pool; // last: its threads stop before the rest goes
};

// The records of each size shared by more than one, bucket after bucket in the order each
// size first occurs. One table of numbers, not a map node and a list per size: most sizes
// are never shared, and those cost more than the rest of a pass that takes every digest
// from the cache.
class SizeBuckets {
public:
    explicit SizeBuckets(const RecordList& records) {
        // Sized to the sizes seen, not the records: a tree of many small files has few
        // sizes, and a table that stays in the processor's cache.
        std::vector<std::uint32_t> slots(1024, 0); // bucket + 1, 0 for a free slot
        std::vector<std::uint32_t> bucket_of(records.size());
        std::vector<std::uint32_t> counts;
        for (std::size_t i = 0; i < records.size(); ++i) {
            // Reading a placeholder would download it: it is nobody's candidate.
            if (records[i]->online_only()) {
                bucket_of[i] = UINT32_MAX;
                continue;
            }
            const std::uintmax_t size = records[i]->size();
            std::size_t slot = find_slot(slots, size);
            if (slots[slot] == 0) {
                if (2 * (m_sizes.size() + 1) > slots.size()) {
                    slots.assign(2 * slots.size(), 0);
                    for (std::size_t b = 0; b < m_sizes.size(); ++b) {
                        slots[find_slot(slots, m_sizes[b])] = static_cast<std::uint32_t>(b + 1);
                    }
                    slot = find_slot(slots, size);
                }
                m_sizes.push_back(size);
                counts.push_back(0);
                slots[slot] = static_cast<std::uint32_t>(m_sizes.size());
            }
            bucket_of[i] = slots[slot] - 1;
            ++counts[bucket_of[i]];
        }
        // Only the shared sizes stay, renumbered in the same order.
        std::vector<std::uint32_t> shared(m_sizes.size(), UINT32_MAX);
        std::vector<std::uintmax_t> shared_sizes;
        m_starts.push_back(0);
        for (std::size_t b = 0; b < m_sizes.size(); ++b) {
            if (counts[b] > 1) {
                shared[b] = static_cast<std::uint32_t>(shared_sizes.size());
                shared_sizes.push_back(m_sizes[b]);
                m_starts.push_back(m_starts.back() + counts[b]);
            }
        }
        m_sizes = std::move(shared_sizes);
        m_members.resize(m_starts.back());
        std::vector<std::uint32_t> filled(m_starts.begin(), m_starts.end() - 1);
        for (std::size_t i = 0; i < records.size(); ++i) {
            const std::uint32_t b = bucket_of[i] == UINT32_MAX ? UINT32_MAX : shared[bucket_of[i]];
            if (b != UINT32_MAX) {
                m_members[filled[b]++] = static_cast<std::uint32_t>(i);
            }
        }
    }

    std::uint32_t bucket_count() const { return static_cast<std::uint32_t>(m_sizes.size()); }
    std::size_t candidate_count() const { return m_members.size(); }
    std::uintmax_t size_of(std::uint32_t bucket) const { return m_sizes[bucket]; }
    // The indices of the bucket's records, in record order.
    std::span<const std::uint32_t> members(std::uint32_t bucket) const {
        return std::span<const std::uint32_t>(m_members).subspan(
            m_starts[bucket], m_starts[bucket + 1] - m_starts[bucket]);
    }

private:
    // The slot that holds `size`, or the free slot where it would go.
    std::size_t find_slot(const std::vector<std::uint32_t>& slots, std::uintmax_t size) const {
        const std::size_t mask = slots.size() - 1;
        std::size_t slot = static_cast<std::size_t>(mix(size)) & mask;
        while (slots[slot] != 0 && m_sizes[slots[slot] - 1] != size) {
            slot = (slot + 1) & mask;
        }
        return slot;
    }

    static std::uint64_t mix(std::uint64_t x) {
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }

    std::vector<std::uintmax_t> m_sizes;
    std::vector<std::uint32_t> m_starts; // of each bucket in m_members, and the end
    std::vector<std::uint32_t> m_members;
};

// What the comparison of blocks holds of a candidate larger than a block.
struct BlockState {
    Hashed head;            // the first block, when it was read
    std::string tail;       // the digest of the last block, when it was read
    HeadDigests remembered; // the digests an earlier pass had
    HeadDigests heads;      // the digests of this pass, read or remembered
};

// Kept small: a rescan of many small files goes through one for every candidate, most of
// them with nothing to compare by blocks.
struct Candidate {
    RecordPtr record;
    std::string known;                  // the digest vouched for, or empty
    std::optional<std::string> failure; // why the file could not be read
    BlockState* blocks = nullptr;       // for a candidate larger than a block
    bool ruled_out = false;
};

// Adds to `to_read` the candidates of the size bucket [begin, end) whose first blocks tell
// them apart. Candidates with one known digest share their content, so one of them stands
// for all; where every candidate has a known digest, nothing is read.
void plan_first_blocks(const std::vector<Candidate>& candidates, std::size_t begin, std::size_t end,
                       std::vector<std::size_t>& to_read) {
    const auto unknown = [&](std::size_t i) { return candidates[i].known.empty(); };
    bool any_unknown = false;
    for (std::size_t i = begin; i < end && !any_unknown; ++i) {
        any_unknown = unknown(i);
    }
    if (!any_unknown) {
        return;
    }
    std::unordered_map<std::string, std::size_t> represented;
    for (std::size_t i = begin; i < end; ++i) {
        if (unknown(i) || represented.try_emplace(candidates[i].known, i).second) {
            to_read.push_back(i);
        }
    }
}

// One size bucket's candidates [begin, end), whose heads are read as far as the same length.
struct LargeBucket {
    std::size_t begin;
    std::size_t end;
    bool comparable = true; // false once a file of a known digest could not be read
};

// Rules out the candidates of the bucket that no other candidate still in it equals in the
// part `part` gives the digest of (empty where it was not read): their content cannot equal
// another's.
template <typename Part>
void rule_out(std::vector<Candidate>& candidates, LargeBucket& bucket, const Part& part) {
    std::unordered_map<std::string, std::string> head_of_known;
    bool any_unknown = false;
    for (std::size_t i = bucket.begin; i < bucket.end; ++i) {
        Candidate& candidate = candidates[i];
        if (candidate.known.empty()) {
            any_unknown = true;
        } else if (candidate.failure) {
            // Its digest is known all the same; only the others cannot be compared with it.
            candidate.failure.reset();
            bucket.comparable = false;
        } else if (!part(candidate).empty()) {
            head_of_known.emplace(candidate.known, part(candidate));
        }
    }
    if (!any_unknown || !bucket.comparable) {
        return;
    }
    const auto head = [&](const Candidate& candidate) -> const std::string& {
        static const std::string none;
        if (candidate.ruled_out) {
            return none;
        }
        return candidate.known.empty() ? part(candidate) : head_of_known[candidate.known];
    };
    std::unordered_map<std::string, std::size_t> counts;
    for (std::size_t i = bucket.begin; i < bucket.end; ++i) {
        const std::string& digest = head(candidates[i]);
        if (!digest.empty()) {
            ++counts[digest];
        }
    }
    for (std::size_t i = bucket.begin; i < bucket.end; ++i) {
        const std::string& digest = head(candidates[i]);
        if (!digest.empty() && counts[digest] == 1) {
            candidates[i].ruled_out = true;
        }
    }
}

// Reads the heads of the candidates `which` on to `limit` bytes.
void read_heads(std::vector<Candidate>& candidates, const std::vector<std::size_t>& which,
                std::uint64_t limit, const CancelPredicate& cancelled, unsigned threads) {
    std::vector<Hashed> heads;
    heads.reserve(which.size());
    for (const std::size_t i : which) {
        heads.push_back(std::move(candidates[i].blocks->head));
    }
    const ReadJob<Hashed> job = [&](std::size_t r, const CancelPredicate& stop,
                                    ChunkBuffer& chunk) {
        const RecordPtr& record = candidates[which[r]].record;
        return read_on(record->file_path(), record->size(), std::move(heads[r]), limit, stop,
                       chunk);
    };
    Reads<Hashed> reads(
        which.size(), job, [&](std::size_t) { return limit; }, cancelled, threads);
    for (std::size_t r = 0; r < which.size(); ++r) {
        Candidate& candidate = candidates[which[r]];
        try {
            candidate.blocks->head = reads.take(r);
        } catch (const IoError& error) {
            candidate.failure = error.what();
        }
    }
}

// Reads the last blocks of the candidates `which`.
void read_tails(std::vector<Candidate>& candidates, const std::vector<std::size_t>& which,
                const CancelPredicate& cancelled, unsigned threads) {
    const ReadJob<std::string> job = [&](std::size_t r, const CancelPredicate& stop,
                                         ChunkBuffer& chunk) {
        const RecordPtr& record = candidates[which[r]].record;
        return read_last_block(record->file_path(), record->size(), stop, chunk);
    };
    Reads<std::string> reads(
        which.size(), job, [](std::size_t) { return std::uint64_t{LAST_BLOCK_SIZE}; }, cancelled,
        threads);
    for (std::size_t r = 0; r < which.size(); ++r) {
        Candidate& candidate = candidates[which[r]];
        try {
            candidate.blocks->tail = reads.take(r);
        } catch (const IoError& error) {
            candidate.failure = error.what();
        }
    }
}

} // namespace

DuplicateGroups identify_duplicates(const RecordList& records, const CancelPredicate& cancelled,
                                    const ProgressCallback& on_progress,
                                    const WarningCallback& on_warning, unsigned threads,
                                    const KnownDigest& known, HeadMemory* heads,
                                    DigestCounts* counts) {
    // Size buckets in order of first occurrence; records keep their order within one.
    const SizeBuckets sizes(records);
    std::vector<Candidate> candidates;
    candidates.reserve(sizes.candidate_count());
    std::vector<LargeBucket> large_buckets;
    for (std::uint32_t bucket = 0; bucket < sizes.bucket_count(); ++bucket) {
        const std::size_t begin = candidates.size();
        for (const std::uint32_t i : sizes.members(bucket)) {
            candidates.push_back(Candidate{records[i], {}, {}, nullptr, false});
        }
        if (candidates.size() > begin && sizes.size_of(bucket) > FIRST_BLOCK_SIZE) {
            large_buckets.push_back({begin, candidates.size()});
        }
    }
    // Sized once, so that the candidates' pointers into it stay valid.
    std::size_t large_count = 0;
    for (const LargeBucket& bucket : large_buckets) {
        large_count += bucket.end - bucket.begin;
    }
    std::vector<BlockState> block_states(large_count);
    std::size_t next_state = 0;
    for (const LargeBucket& bucket : large_buckets) {
        for (std::size_t i = bucket.begin; i < bucket.end; ++i) {
            candidates[i].blocks = &block_states[next_state++];
        }
    }
    // Known digests first, so that only the files nobody vouched for are read whole.
    if (known) {
        for (Candidate& candidate : candidates) {
            candidate.known = known(*candidate.record);
        }
    }
    RecordList unknown_files;
    for (const Candidate& candidate : candidates) {
        if (candidate.known.empty()) {
            unknown_files.push_back(candidate.record);
        }
    }
    if (threads == 0) {
        threads = unknown_files.size() > 1
                      ? choose_hash_threads(platform::allowed_cores(), storage_of(unknown_files))
                      : 1;
    }

    // First blocks, in candidate order, compared within each size bucket: first a few
    // KiB, which tell most unequal files apart, then the rest of the block for the files
    // still in question. A file ruled out after the few KiB is ruled out after the block.
    std::vector<std::size_t> head_reads;
    for (const LargeBucket& bucket : large_buckets) {
        plan_first_blocks(candidates, bucket.begin, bucket.end, head_reads);
    }
    if (heads != nullptr) {
        for (const std::size_t i : head_reads) {
            candidates[i].blocks->remembered = heads->known_heads(*candidates[i].record);
        }
    }
    const auto out_of_question = [&](std::size_t i) {
        const auto bucket = std::prev(std::upper_bound(
            large_buckets.begin(), large_buckets.end(), i,
            [](std::size_t index, const LargeBucket& b) { return index < b.begin; }));
        return candidates[i].ruled_out || candidates[i].failure || !bucket->comparable;
    };
    for (const std::uint64_t limit : {std::uint64_t{PROBE_SIZE}, std::uint64_t{FIRST_BLOCK_SIZE}}) {
        const bool probing = limit == PROBE_SIZE;
        // A remembered digest stands for the read; a later read starts from the beginning.
        std::vector<std::size_t> unread;
        for (const std::size_t i : head_reads) {
            Candidate& candidate = candidates[i];
            std::string& remembered =
                probing ? candidate.blocks->remembered.probe : candidate.blocks->remembered.block;
            if (remembered.empty()) {
                unread.push_back(i);
            } else {
                candidate.blocks->head = {std::move(remembered), nullptr, 0};
            }
        }
        read_heads(candidates, unread, limit, cancelled, threads);
        for (const std::size_t i : head_reads) {
            Candidate& candidate = candidates[i];
            if (!candidate.failure) {
                (probing ? candidate.blocks->heads.probe : candidate.blocks->heads.block) =
                    candidate.blocks->head.digest;
            }
        }
        for (LargeBucket& bucket : large_buckets) {
            rule_out(candidates, bucket, [](const Candidate& candidate) -> const std::string& {
                return candidate.blocks->head.digest;
            });
        }
        std::erase_if(head_reads, out_of_question);
    }

    // Then the last blocks of the files still in question, where the rest of the file is
    // long enough to be worth it. Those of files hashed whole are read again at the end of
    // that read: kept in memory, they could cost 64 KiB for every candidate, and they must
    // be hashed again all the same.
    std::erase_if(head_reads, [&](std::size_t i) {
        return candidates[i].record->size() < LAST_BLOCK_MIN_FILE_SIZE;
    });
    std::vector<std::size_t> unread;
    for (const std::size_t i : head_reads) {
        Candidate& candidate = candidates[i];
        if (candidate.blocks->remembered.tail.empty()) {
            unread.push_back(i);
        } else {
            candidate.blocks->tail = std::move(candidate.blocks->remembered.tail);
        }
    }
    read_tails(candidates, unread, cancelled, threads);
    for (const std::size_t i : head_reads) {
        Candidate& candidate = candidates[i];
        if (!candidate.failure) {
            candidate.blocks->heads.tail = candidate.blocks->tail;
        }
    }
    for (LargeBucket& bucket : large_buckets) {
        if (bucket.comparable &&
            candidates[bucket.begin].record->size() >= LAST_BLOCK_MIN_FILE_SIZE) {
            rule_out(candidates, bucket, [](const Candidate& candidate) -> const std::string& {
                return candidate.blocks->tail;
            });
        }
    }

    // The files read whole. Those of one size whose compared blocks are equal are read in
    // step, up to STEP_FILES together; any other alone.
    std::vector<std::vector<const FileRecord*>> jobs;
    std::vector<std::uint32_t> job_of(candidates.size(), UINT32_MAX);
    std::vector<std::uint32_t> place_of(candidates.size(), 0);
    std::unordered_map<std::string, std::size_t> open_jobs; // by size and block digests
    std::size_t total = 0;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        Candidate& candidate = candidates[c];
        if (!candidate.ruled_out) {
            ++total;
            if (candidate.known.empty() && !candidate.failure) {
                std::size_t job = jobs.size();
                if (candidate.blocks) {
                    const auto [found, inserted] = open_jobs.try_emplace(
                        std::to_string(candidate.record->size()) + candidate.blocks->heads.block +
                            candidate.blocks->heads.tail,
                        job);
                    if (!inserted && jobs[found->second].size() < STEP_FILES) {
                        job = found->second;
                    } else {
                        found->second = job;
                    }
                }
                if (job == jobs.size()) {
                    jobs.emplace_back();
                }
                job_of[c] = static_cast<std::uint32_t>(job);
                place_of[c] = static_cast<std::uint32_t>(jobs[job].size());
                jobs[job].push_back(candidate.record.get());
            }
        }
        if (candidate.blocks) {
            candidate.blocks->head = {};
        }
    }
    open_jobs.clear();
    const ReadJob<std::vector<Outcome>> read_whole = [&](std::size_t j, const CancelPredicate& stop,
                                                         ChunkBuffer& chunk) {
        return read_in_step(jobs[j], stop, chunk);
    };
    DigestBuckets digests(total);
    // Each digest's number, and the first member in candidate order of every number.
    std::vector<std::uint32_t> number_of(candidates.size(), UINT32_MAX);
    Reads<std::vector<Outcome>> whole(
        jobs.size(), read_whole,
        [&](std::size_t j) { return jobs[j].size() * jobs[j].front()->size(); }, cancelled,
        threads);
    // The outcomes of the jobs taken so far, each let go once its last member is seen.
    std::vector<std::vector<Outcome>> taken(jobs.size());
    std::size_t next_job = 0;
    std::size_t position = 0;
    DigestCounts tally;
    for (Candidate& candidate : candidates) {
        if (candidate.ruled_out) {
            continue;
        }
        if (cancelled && cancelled()) {
            throw InterruptedError();
        }
        const auto c = static_cast<std::size_t>(&candidate - candidates.data());
        const RecordPtr& record = candidate.record;
        std::string digest;
        std::optional<std::string> failure = std::move(candidate.failure);
        const bool was_known = !candidate.known.empty();
        if (was_known) {
            digest = std::move(candidate.known);
        } else if (!failure) {
            const std::uint32_t job = job_of[c];
            // Jobs are numbered by their first member, so they are taken in order.
            for (; next_job <= job; ++next_job) {
                taken[next_job] = whole.take(next_job);
            }
            Outcome& outcome = taken[job][place_of[c]];
            digest = std::move(outcome.digest);
            failure = std::move(outcome.failure);
            if (place_of[c] + 1 == taken[job].size()) {
                std::vector<Outcome>().swap(taken[job]);
            }
        }
        // One unreadable file must not cost the other files their groups: it stays without
        // a digest, so nothing can ever count it as a copy of another.
        if (!failure) {
            number_of[c] = digests.add(digest);
            ++(was_known ? tally.known : tally.computed);
        }
        record->set_sha256(std::move(digest));
        if (failure && on_warning) {
            on_warning(*failure);
        }
        if (on_progress) {
            on_progress(++position, total, record);
        }
    }

    // Groups in the order their digests were first added, members in candidate order.
    DuplicateGroups groups;
    std::unordered_map<std::uint32_t, std::size_t> group_of;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::uint32_t number = number_of[i];
        if (number == UINT32_MAX || digests.count(number) < 2) {
            continue;
        }
        const auto [found, inserted] = group_of.try_emplace(number, groups.size());
        if (inserted) {
            groups.emplace_back(candidates[i].record->sha256(), RecordList{});
            groups.back().second.reserve(digests.count(number));
        }
        groups[found->second].second.push_back(candidates[i].record);
    }
    for (const auto& [digest, members] : groups) {
        const std::string id = digest.substr(0, 12);
        for (const RecordPtr& member : members) {
            member->set_duplicate(id, static_cast<std::int64_t>(members.size()));
        }
    }
    if (heads != nullptr) {
        for (const Candidate& candidate : candidates) {
            if (candidate.blocks && !candidate.blocks->heads.probe.empty()) {
                heads->learn_heads(*candidate.record, candidate.blocks->heads);
            }
        }
    }
    if (counts != nullptr) {
        *counts = tally;
    }
    return groups;
}

} // namespace file_organizer_engine
