#include "hashing.h"

#include "errors.h"
#include "platform/crypto.h"
#include "platform/file_system.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace file_organizer_engine {

namespace {

// A chunk buffer, not zeroed, that one hashing thread reuses from file to file: a new
// 4 MiB for every small file would cost more than hashing it. Owned by the thread's loop,
// not thread_local: MinGW's static runtime frees thread_local objects wrongly at exit.
class ChunkBuffer {
public:
    std::uint8_t* get(std::size_t size) {
        if (m_capacity < size) {
            m_data.reset(new std::uint8_t[size]);
            m_capacity = size;
        }
        return m_data.get();
    }

private:
    std::unique_ptr<std::uint8_t[]> m_data;
    std::size_t m_capacity = 0;
};

std::string hash_file(const std::filesystem::path& path, const CancelPredicate& cancelled,
                      std::size_t chunk_size, ChunkBuffer& chunk);

// Reads up to `size` bytes, fewer only at the end of the file.
std::size_t read_chunk(platform::InputFile& file, std::uint8_t* buffer, std::size_t size) {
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

struct DigestBuckets {
    std::unordered_map<std::string, std::size_t> index;
    DuplicateGroups buckets;

    void add(const std::string& digest, const RecordPtr& record) {
        const auto [found, inserted] = index.try_emplace(digest, buckets.size());
        if (inserted) {
            buckets.emplace_back(digest, RecordList{});
        }
        buckets[found->second].second.push_back(record);
    }
};

// Candidates hashed ahead of the caller by a pool of threads. The caller takes the
// results strictly in candidate order; stopping the pool (on a cancel, an error or the
// end) makes every thread finish within one chunk. A thread that cannot be started is
// done without; started() may be fewer than asked for, even none.
class HashPool {
public:
    HashPool(const RecordList& candidates, const CancelPredicate& cancelled, unsigned threads)
        : m_candidates(candidates)
        , m_cancelled(cancelled)
        , m_slots(candidates.size()) {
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

    // The digest of candidate `i`, or its error rethrown.
    std::string take(std::size_t i) {
        std::unique_lock guard(m_lock);
        m_ready.wait(guard, [&] { return m_slots[i].done; });
        if (m_slots[i].error) {
            std::rethrow_exception(m_slots[i].error);
        }
        return std::move(m_slots[i].digest);
    }

private:
    struct Slot {
        std::string digest;
        std::exception_ptr error;
        bool done = false;
    };

    void run() {
        ChunkBuffer buffer;
        const CancelPredicate stop_or_cancel = [this] {
            return m_stop.load(std::memory_order_relaxed) || (m_cancelled && m_cancelled());
        };
        for (;;) {
            const std::size_t i = m_next.fetch_add(1);
            if (i >= m_candidates.size() || m_stop.load()) {
                return;
            }
            Slot result;
            try {
                if (stop_or_cancel()) {
                    throw InterruptedError();
                }
                result.digest = hash_file(m_candidates[i]->file_path(), stop_or_cancel,
                                          HASH_CHUNK_SIZE, buffer);
            } catch (...) {
                result.error = std::current_exception();
            }
            result.done = true;
            {
                std::lock_guard guard(m_lock);
                m_slots[i] = std::move(result);
            }
            m_ready.notify_all();
        }
    }

    const RecordList& m_candidates;
    const CancelPredicate& m_cancelled;
    std::vector<Slot> m_slots;
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::atomic<std::size_t> m_next{0};
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

} // namespace

std::string sha256_file(const std::filesystem::path& path, const CancelPredicate& cancelled,
                        std::size_t chunk_size) {
    ChunkBuffer buffer;
    return hash_file(path, cancelled, chunk_size, buffer);
}

namespace {

std::string hash_file(const std::filesystem::path& path, const CancelPredicate& cancelled,
                      std::size_t chunk_size, ChunkBuffer& chunk) {
    platform::InputFile file(path);
    platform::Sha256 digest;
    std::uint8_t* buffer = chunk.get(chunk_size);
    for (;;) {
        const std::size_t got = read_chunk(file, buffer, chunk_size);
        if (got == 0) {
            break;
        }
        if (cancelled && cancelled()) {
            throw InterruptedError();
        }
        digest.update(buffer, got);
    }
    const platform::Sha256Digest result = digest.finish();
    return platform::to_hex(result.data(), result.size());
}

} // namespace

unsigned default_hash_threads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores, 1u, 8u);
}

DuplicateGroups identify_duplicates(const RecordList& records, const CancelPredicate& cancelled,
                                    const ProgressCallback& on_progress,
                                    const WarningCallback& on_warning, unsigned threads,
                                    const KnownDigest& known) {
    // Size buckets in order of first occurrence; records keep their order within one.
    std::unordered_map<std::uintmax_t, std::size_t> size_index;
    std::vector<RecordList> size_buckets;
    for (const RecordPtr& record : records) {
        const auto [found, inserted] = size_index.try_emplace(record->size(), size_buckets.size());
        if (inserted) {
            size_buckets.emplace_back();
        }
        size_buckets[found->second].push_back(record);
    }
    RecordList candidates;
    for (RecordList& bucket : size_buckets) {
        if (bucket.size() > 1) {
            candidates.insert(candidates.end(), bucket.begin(), bucket.end());
        }
    }
    const std::size_t total = candidates.size();
    // Known digests first, so that the pool reads only the files nobody vouched for.
    std::vector<std::string> known_digests;
    RecordList unknown;
    if (known) {
        known_digests.reserve(total);
        for (const RecordPtr& record : candidates) {
            known_digests.push_back(known(*record));
            if (known_digests.back().empty()) {
                unknown.push_back(record);
            }
        }
    }
    const RecordList& to_read = known ? unknown : candidates;
    if (threads == 0) {
        threads = default_hash_threads();
    }
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, to_read.size()));

    std::unique_ptr<HashPool> pool;
    if (threads > 1) {
        pool = std::make_unique<HashPool>(to_read, cancelled, threads);
        if (pool->started() == 0) {
            pool.reset();
        }
    }
    DigestBuckets digests;
    std::size_t next_read = 0;
    ChunkBuffer buffer; // for the candidates this thread hashes itself
    for (std::size_t i = 0; i < total; ++i) {
        if (cancelled && cancelled()) {
            throw InterruptedError();
        }
        const RecordPtr& record = candidates[i];
        std::string digest;
        std::optional<std::string> failure;
        if (known && !known_digests[i].empty()) {
            digest = std::move(known_digests[i]);
        } else {
            try {
                digest = pool ? pool->take(next_read)
                              : hash_file(record->file_path(), cancelled, HASH_CHUNK_SIZE, buffer);
            } catch (const IoError& error) {
                failure = error.what();
            }
            ++next_read;
        }
        // One unreadable file must not cost the other files their groups: it stays without
        // a digest, so nothing can ever count it as a copy of another.
        record->set_sha256(digest);
        if (!failure) {
            digests.add(digest, record);
        } else if (on_warning) {
            on_warning(*failure);
        }
        if (on_progress) {
            on_progress(i + 1, total, record);
        }
    }
    pool.reset();

    DuplicateGroups groups;
    for (auto& [digest, members] : digests.buckets) {
        if (members.size() > 1) {
            groups.emplace_back(digest, std::move(members));
        }
    }
    for (const auto& [digest, members] : groups) {
        const std::string id = digest.substr(0, 12);
        for (const RecordPtr& member : members) {
            member->set_duplicate(id, static_cast<std::int64_t>(members.size()));
        }
    }
    return groups;
}

} // namespace file_organizer_engine
