// Times duplicate finding over a tree against jdupes and against the read-and-hash limit,
// the sides taking turns run after run, and checks that our groups equal the ones jdupes
// reports for the same extensions (with -z, so that empty files group as ours do).
//
//   bench_duplicates ROOT [--runs N] [--threads N] [--baseline-chunk-kb N]
//   bench_duplicates ROOT --memory
//   bench_duplicates ROOT --rescan PERCENT [--runs N] [--threads N]
// --threads is handed to identify_duplicates (default 0: the engine's own choice). Pin the
// program with taskset: jdupes and the limit's threads run on the cores it may use.
// The limit reads and SHA-256-hashes, on every allowed core, the bytes a duplicate pass
// must hash: the first block of every same-size candidate, the last block of those that
// share their size and first block with another and are large enough for it, and the whole
// of those that share their size and those blocks with another; the same over every byte of
// every candidate is shown beside it. Times are medians with the fastest and slowest run.
// --memory runs one scan and one duplicate pass and reports what they cost per record: the
// heap in use (mallinfo2) and the growth of the peak resident size.
// --rescan times scans as the scan worker runs them, with the digest cache: a first scan,
// a rescan of the unchanged tree, then one after PERCENT % of the candidates changed (one
// byte each, in place: this changes the tree), each against the first scan and the walk
// alone, and checks that the cached passes group as uncached ones do.

#include "bench_support.h"
#include "clock.h"
#include "digest_cache.h"
#include "hashing.h"
#include "platform/crypto.h"
#include "scan.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace engine = file_organizer_engine;

using Group = std::set<std::string>;
using GroupSet = std::set<Group>;

engine::RecordList scan(const fs::path& root) {
    engine::RecordList records;
    engine::scan_files(root, bench::wanted_extension_set(),
                       [&](engine::RecordPtr record) { records.push_back(std::move(record)); });
    return records;
}

GroupSet our_groups(const engine::DuplicateGroups& groups) {
    GroupSet result;
    for (const auto& [digest, members] : groups) {
        Group group;
        for (const engine::RecordPtr& record : members) {
            group.insert(record->path());
        }
        result.insert(std::move(group));
    }
    return result;
}

// jdupes prints each group as one path per line and ends it with an empty line.
GroupSet parse_jdupes(const std::string& output) {
    GroupSet result;
    Group group;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) {
            if (!group.empty()) {
                result.insert(std::move(group));
            }
            group.clear();
        } else {
            group.insert(line);
        }
    }
    if (!group.empty()) {
        result.insert(std::move(group));
    }
    return result;
}

// The records whose size another record shares: what identify_duplicates hashes.
std::vector<const engine::FileRecord*> same_size_candidates(const engine::RecordList& records) {
    std::map<std::uintmax_t, std::size_t> sizes;
    for (const engine::RecordPtr& record : records) {
        ++sizes[record->size()];
    }
    std::vector<const engine::FileRecord*> candidates;
    for (const engine::RecordPtr& record : records) {
        if (sizes[record->size()] > 1) {
            candidates.push_back(record.get());
        }
    }
    return candidates;
}

// The block a candidate is first told apart by, as a prefiltering pass would read it.
constexpr std::uintmax_t FIRST_BLOCK = 64 * 1024;

// What the limit reads of a candidate: `bytes` bytes from `offset` on (to the end when
// fewer are left).
struct Portion {
    const engine::FileRecord* file;
    std::uintmax_t bytes;
    std::uintmax_t offset = 0;
};

// The digest of every portion, read with plain reads on `threads` threads.
std::vector<engine::platform::Sha256Digest> digest_portions(const std::vector<Portion>& portions,
                                                            unsigned threads, std::size_t chunk) {
    std::vector<engine::platform::Sha256Digest> digests(portions.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            auto buffer = std::make_unique<char[]>(chunk);
            for (std::size_t i = next++; i < portions.size(); i = next++) {
                const int fd = ::open(portions[i].file->path().c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0 || ::lseek(fd, static_cast<off_t>(portions[i].offset), SEEK_SET) < 0) {
                    failed = true;
                    if (fd >= 0) {
                        ::close(fd);
                    }
                    continue;
                }
                engine::platform::Sha256 sha;
                std::uintmax_t left = portions[i].bytes;
                ssize_t got = 0;
                while (left > 0) {
                    const auto want =
                        static_cast<std::size_t>(std::min<std::uintmax_t>(left, chunk));
                    got = ::read(fd, buffer.get(), want);
                    if (got <= 0) {
                        break;
                    }
                    sha.update(buffer.get(), static_cast<std::size_t>(got));
                    left -= static_cast<std::uintmax_t>(got);
                }
                failed = failed || got < 0;
                ::close(fd);
                digests[i] = sha.finish();
            }
        });
    }
    for (std::thread& thread : pool) {
        thread.join();
    }
    if (failed) {
        throw std::runtime_error("limit: a candidate could not be read");
    }
    return digests;
}

// How many portions from the start share their file's size and their digest with another.
std::size_t shared_count(const std::vector<Portion>& portions,
                         const std::vector<engine::platform::Sha256Digest>& digests) {
    std::map<std::pair<std::uintmax_t, engine::platform::Sha256Digest>, std::size_t> counts;
    for (std::size_t i = 0; i < portions.size(); ++i) {
        if (portions[i].offset == 0) {
            ++counts[{portions[i].file->size(), digests[i]}];
        }
    }
    std::size_t shared = 0;
    for (std::size_t i = 0; i < portions.size(); ++i) {
        if (portions[i].offset == 0 && counts[{portions[i].file->size(), digests[i]}] > 1) {
            ++shared;
        }
    }
    return shared;
}

// The bytes a duplicate pass must hash: the first block of every candidate, the last block
// of a candidate large enough for it that shares its size and first block with another, and
// the whole of a candidate that shares its size and those blocks with another (found by
// reading the blocks once, untimed).
std::vector<Portion> must_hash(const std::vector<const engine::FileRecord*>& candidates,
                               unsigned threads) {
    using Digest = engine::platform::Sha256Digest;
    std::vector<Portion> first_blocks;
    for (const engine::FileRecord* candidate : candidates) {
        first_blocks.push_back({candidate, std::min(candidate->size(), FIRST_BLOCK)});
    }
    const auto digests = digest_portions(first_blocks, threads, FIRST_BLOCK);
    std::map<std::pair<std::uintmax_t, Digest>, std::size_t> counts;
    for (std::size_t i = 0; i < first_blocks.size(); ++i) {
        ++counts[{first_blocks[i].file->size(), digests[i]}];
    }
    std::vector<bool> whole(first_blocks.size(), false);
    std::vector<std::size_t> tailed;
    std::vector<Portion> tails;
    for (std::size_t i = 0; i < first_blocks.size(); ++i) {
        const engine::FileRecord* file = first_blocks[i].file;
        whole[i] = counts[{file->size(), digests[i]}] > 1;
        if (whole[i] && file->size() >= engine::LAST_BLOCK_MIN_FILE_SIZE) {
            tailed.push_back(i);
            tails.push_back(
                {file, engine::LAST_BLOCK_SIZE, file->size() - engine::LAST_BLOCK_SIZE});
        }
    }
    // Those compared by their last blocks too, told apart within each size and first block.
    const auto tail_digests = digest_portions(tails, threads, engine::LAST_BLOCK_SIZE);
    std::map<std::tuple<std::uintmax_t, Digest, Digest>, std::size_t> tail_counts;
    for (std::size_t t = 0; t < tailed.size(); ++t) {
        ++tail_counts[{first_blocks[tailed[t]].file->size(), digests[tailed[t]], tail_digests[t]}];
    }
    for (std::size_t t = 0; t < tailed.size(); ++t) {
        const std::size_t i = tailed[t];
        whole[i] = tail_counts[{first_blocks[i].file->size(), digests[i], tail_digests[t]}] > 1;
    }
    std::vector<Portion> portions = tails;
    for (std::size_t i = 0; i < first_blocks.size(); ++i) {
        const engine::FileRecord* file = first_blocks[i].file;
        portions.push_back({file, whole[i] ? file->size() : first_blocks[i].bytes});
    }
    return portions;
}

std::uintmax_t bytes_of(const std::vector<Portion>& portions) {
    std::uintmax_t bytes = 0;
    for (const Portion& portion : portions) {
        bytes += portion.bytes;
    }
    return bytes;
}

void print_differences(const GroupSet& ours, const GroupSet& theirs) {
    int shown = 0;
    for (const Group& group : ours) {
        if (theirs.count(group) == 0 && shown++ < 5) {
            std::printf("  only ours: %s (+%zu more)\n", group.begin()->c_str(), group.size() - 1);
        }
    }
    for (const Group& group : theirs) {
        if (ours.count(group) == 0 && shown++ < 10) {
            std::printf("  only jdupes: %s (+%zu more)\n", group.begin()->c_str(),
                        group.size() - 1);
        }
    }
}

const char* verdict(double ratio, double target) {
    return ratio <= target ? "met" : "MISSED";
}

// One scan as the scan worker runs it: the walk, the cache loaded (when there is one to
// load), the duplicate pass with the cache's digests, the cache updated and saved.
struct ScanTimes {
    double walk = 0;
    double load = 0;
    double pass = 0;
    double save = 0;

    double duplicate_part() const { return load + pass + save; }
    double total() const { return walk + duplicate_part(); }
};

ScanTimes cached_scan(const fs::path& root, const fs::path* cache_file, const fs::path& save_to,
                      unsigned threads, GroupSet& groups) {
    ScanTimes times;
    engine::RecordList records;
    times.walk = bench::time_once([&] { records = scan(root); });
    engine::DigestCache cache;
    times.load = bench::time_once([&] {
        if (cache_file != nullptr) {
            cache = engine::DigestCache::load(*cache_file);
        }
    });
    const engine::TimePoint started = engine::current_time();
    engine::DuplicateGroups found;
    times.pass = bench::time_once([&] {
        found = engine::identify_duplicates(
            records, {}, {}, {}, threads,
            [&](const engine::FileRecord& record) { return cache.find(record); }, &cache);
    });
    times.save = bench::time_once([&] {
        if (cache.add_pass(records, started)) {
            cache.save(save_to);
        }
    });
    groups = our_groups(found);
    return times;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The median of each part over the runs, and the spread of the totals.
struct TimesSummary {
    ScanTimes median;
    double fastest = 0;
    double slowest = 0;
};

TimesSummary summarize(const std::vector<ScanTimes>& runs) {
    std::vector<double> walk, load, pass, save, total;
    for (const ScanTimes& run : runs) {
        walk.push_back(run.walk);
        load.push_back(run.load);
        pass.push_back(run.pass);
        save.push_back(run.save);
        total.push_back(run.total());
    }
    return {{median(walk), median(load), median(pass), median(save)},
            *std::min_element(total.begin(), total.end()),
            *std::max_element(total.begin(), total.end())};
}

void print_scan(const char* label, const TimesSummary& summary) {
    const ScanTimes& m = summary.median;
    std::printf("%-20s %8.3f s (%.3f-%.3f): walk %.3f, load %.3f, pass %.3f, save %.3f\n", label,
                m.total(), summary.fastest, summary.slowest, m.walk, m.load, m.pass, m.save);
}

// Changes one byte in the middle of every `step`-th candidate that has one, in place; adds
// the sizes of the changed files to `bytes`.
std::size_t change_candidates(const std::vector<const engine::FileRecord*>& candidates,
                              std::size_t step, std::uintmax_t& bytes) {
    std::size_t changed = 0;
    for (std::size_t i = 0; i < candidates.size(); i += step) {
        const engine::FileRecord* candidate = candidates[i];
        const int fd = ::open(candidate->path().c_str(), O_RDWR | O_CLOEXEC);
        const auto at = static_cast<off_t>(candidate->size() / 2);
        char byte = 0;
        if (fd < 0 || ::pread(fd, &byte, 1, at) != 1) {
            if (fd >= 0) {
                ::close(fd);
            }
            continue; // an empty file has no byte to change
        }
        byte = static_cast<char>(~byte);
        if (::pwrite(fd, &byte, 1, at) != 1) {
            ::close(fd);
            throw std::runtime_error("cannot change " + candidate->path());
        }
        ::close(fd);
        ++changed;
        bytes += candidate->size();
    }
    return changed;
}

int rescan_main(const fs::path& root, int runs, unsigned threads, double changed_percent) {
    const fs::path first_cache = root.parent_path() / (root.filename().string() + ".cache-first");
    const fs::path rescan_cache = root.parent_path() / (root.filename().string() + ".cache-next");
    const engine::RecordList records = scan(root);
    const auto candidates = same_size_candidates(records);
    std::uintmax_t candidate_bytes = 0;
    for (const engine::FileRecord* candidate : candidates) {
        candidate_bytes += candidate->size();
    }
    // The cache keeps no digest of a file changed moments before the pass: wait until the
    // freshly made tree counts as settled, as any tree a user rescans does.
    double newest = 0;
    for (const engine::RecordPtr& record : records) {
        newest = std::max({newest, record->modified(), record->changed()});
    }
    const double settled_at = newest + static_cast<double>(engine::DIGEST_SETTLE_TIME.count()) + 1;
    const double now =
        std::chrono::duration<double>(engine::current_time().time_since_epoch()).count();
    if (settled_at > now) {
        std::printf("waiting %.1f s until the tree has settled\n", settled_at - now);
        std::this_thread::sleep_for(std::chrono::duration<double>(settled_at - now));
    }

    GroupSet first_groups;
    GroupSet groups;
    cached_scan(root, nullptr, first_cache, threads, first_groups); // warms the page cache
    std::vector<ScanTimes> walk_runs, first_runs, unchanged_runs;
    bool unchanged_match = true;
    for (int run = 0; run < runs; ++run) {
        ScanTimes walk;
        walk.walk = bench::time_once([&] { scan(root); });
        walk_runs.push_back(walk);
        first_runs.push_back(cached_scan(root, nullptr, first_cache, threads, groups));
        unchanged_match = unchanged_match && groups == first_groups;
        unchanged_runs.push_back(cached_scan(root, &first_cache, rescan_cache, threads, groups));
        unchanged_match = unchanged_match && groups == first_groups;
    }
    const auto cache_bytes = fs::file_size(first_cache);
    const std::size_t entries = engine::DigestCache::load(first_cache).size();

    const auto step = static_cast<std::size_t>(std::max(1.0, 100.0 / changed_percent));
    std::uintmax_t changed_bytes = 0;
    const std::size_t changed = change_candidates(candidates, step, changed_bytes);
    GroupSet changed_groups;
    cached_scan(root, nullptr, rescan_cache, threads, changed_groups); // the truth, uncached
    std::vector<ScanTimes> changed_runs;
    bool changed_match = true;
    for (int run = 0; run < runs; ++run) {
        // Every run starts from the cache of the tree before the change.
        changed_runs.push_back(cached_scan(root, &first_cache, rescan_cache, threads, groups));
        changed_match = changed_match && groups == changed_groups;
    }
    fs::remove(first_cache);
    fs::remove(rescan_cache);

    const double walk_alone = summarize(walk_runs).median.walk;
    const TimesSummary first = summarize(first_runs);
    const TimesSummary unchanged = summarize(unchanged_runs);
    const TimesSummary after_change = summarize(changed_runs);
    std::printf("cores: %u (hash threads: %u), medians of %d runs (fastest-slowest total)\n",
                bench::available_cores(), threads == 0 ? engine::default_hash_threads() : threads,
                runs);
    std::printf("tree: %s: %zu records, %zu same-size candidates (%.2f GB)\n", root.c_str(),
                records.size(), candidates.size(), static_cast<double>(candidate_bytes) / 1e9);
    std::printf("cache file: %zu entries, %.2f MB (%.1f bytes per entry)\n", entries,
                static_cast<double>(cache_bytes) / 1e6,
                entries ? static_cast<double>(cache_bytes) / static_cast<double>(entries) : 0.0);
    std::printf("%-20s %8.3f s\n", "walk alone:", walk_alone);
    print_scan("first scan:", first);
    print_scan("unchanged rescan:", unchanged);
    print_scan("rescan, changed:", after_change);
    std::printf("  (%zu of %zu candidates changed, %.1f %%, holding %.1f %% of the candidates' "
                "bytes)\n",
                changed, candidates.size(),
                100.0 * static_cast<double>(changed) / static_cast<double>(candidates.size()),
                100.0 * static_cast<double>(changed_bytes) / static_cast<double>(candidate_bytes));
    const double first_part = first.median.duplicate_part();
    const auto report = [&](const char* label, const TimesSummary& rescan, bool goals) {
        const double to_first = rescan.median.duplicate_part() / first_part;
        const double to_walk = rescan.median.total() / walk_alone;
        std::printf("%s: pass (load+pass+save) / first scan's: %.3f", label, to_first);
        if (goals) {
            std::printf(" (target < 0.05: %s)", to_first < 0.05 ? "met" : "MISSED");
        }
        std::printf("; whole rescan / first scan: %.3f; whole rescan / walk alone: %.2f",
                    rescan.median.total() / first.median.total(), to_walk);
        if (goals) {
            std::printf(" (target <= 1.3: %s)", verdict(to_walk, 1.3));
        }
        std::printf("\n");
    };
    report("unchanged rescan", unchanged, true);
    report("rescan, changed", after_change, false);
    std::printf("cached groups equal uncached ones: unchanged %s, changed %s\n",
                unchanged_match ? "yes" : "NO", changed_match ? "yes" : "NO");
    return unchanged_match && changed_match ? 0 : 1;
}

std::size_t heap_in_use() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The peak resident size so far (VmHWM), in bytes.
std::size_t peak_resident() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return static_cast<std::size_t>(std::stoull(line.substr(6))) * 1024;
        }
    }
    throw std::runtime_error("no VmHWM in /proc/self/status");
}

// One scan and one duplicate pass, as a scan runs them, in a process that did nothing else.
int memory_main(const fs::path& root, unsigned threads) {
    const std::size_t heap_before = heap_in_use();
    const std::size_t peak_before = peak_resident();
    engine::RecordList records = scan(root);
    const std::size_t heap_scanned = heap_in_use();
    const std::size_t peak_scanned = peak_resident();
    const engine::DuplicateGroups groups =
        engine::identify_duplicates(records, {}, {}, {}, threads);
    const std::size_t heap_passed = heap_in_use();
    const std::size_t peak_passed = peak_resident();
    const auto per_record = [&](std::size_t after, std::size_t before) {
        return records.empty()
                   ? 0.0
                   : static_cast<double>(after - before) / static_cast<double>(records.size());
    };
    std::printf("tree: %s: %zu records, %zu groups\n", root.c_str(), records.size(), groups.size());
    // The peak also holds what the pass needs whatever the tree (a read buffer per thread).
    const auto megabytes = [](std::size_t after, std::size_t before) {
        return static_cast<double>(after - before) / 1e6;
    };
    std::printf("after the scan: heap in use %.1f bytes per record; peak resident growth %.1f "
                "bytes per record (%.1f MB)\n",
                per_record(heap_scanned, heap_before), per_record(peak_scanned, peak_before),
                megabytes(peak_scanned, peak_before));
    std::printf("after the duplicate pass (groups held): heap in use %.1f bytes per record; "
                "peak resident growth %.1f bytes per record (%.1f MB)\n",
                per_record(heap_passed, heap_before), per_record(peak_passed, peak_before),
                megabytes(peak_passed, peak_before));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const bench::Arguments arguments(
            argc, argv,
            bench::Syntax("usage: bench_duplicates ROOT [--runs N] [--threads N] "
                          "[--baseline-chunk-kb N] [--memory] [--rescan PERCENT]")
                .positionals(1)
                .options({"--runs", "--threads", "--baseline-chunk-kb", "--rescan"})
                .switches({"--memory"}));
        const fs::path root = fs::canonical(arguments.positional(0));
        const int runs = arguments.integer("--runs", 5, 1);
        const auto threads = static_cast<unsigned>(arguments.integer("--threads", 0, 0));
        const std::size_t chunk_kb = arguments.size("--baseline-chunk-kb", 256);
        const double rescan_percent = arguments.number("--rescan", 0);
        if (rescan_percent > 0) {
            return rescan_main(root, runs, threads, rescan_percent);
        }
        if (arguments.has("--memory")) {
            return memory_main(root, threads);
        }
        const unsigned cores = bench::available_cores();
        const engine::RecordList records = scan(root);
        const auto candidates = same_size_candidates(records);
        std::vector<Portion> every_byte;
        for (const engine::FileRecord* candidate : candidates) {
            every_byte.push_back({candidate, candidate->size()});
        }
        const std::vector<Portion> needed = must_hash(candidates, cores);
        const std::uintmax_t candidate_bytes = bytes_of(every_byte);
        const std::uintmax_t needed_bytes = bytes_of(needed);
        const std::size_t chunk = chunk_kb * 1024;

        std::string extensions;
        for (const std::string& extension : bench::WANTED_EXTENSIONS) {
            extensions += (extensions.empty() ? "" : ",") + extension;
        }
        const std::string jdupes =
            "jdupes -r -q -z -X onlyext:" + extensions + " " + bench::shell_quote(root.native());

        GroupSet ours;
        GroupSet theirs;
        std::vector<double> walk_times;
        std::vector<double> pass_times;
        std::size_t needed_shared = 0;
        std::size_t every_shared = 0;
        struct Side {
            const char* name;
            std::function<void()> run;
            std::vector<double> times = {};
        };
        std::vector<Side> sides = {
            {"ours",
             [&] {
                 engine::RecordList scanned;
                 walk_times.push_back(bench::time_once([&] { scanned = scan(root); }));
                 pass_times.push_back(bench::time_once([&] {
                     ours = our_groups(engine::identify_duplicates(scanned, {}, {}, {}, threads));
                 }));
             }},
            {"jdupes", [&] { theirs = parse_jdupes(bench::run_command(jdupes)); }},
            {"limit",
             [&] { needed_shared = shared_count(needed, digest_portions(needed, cores, chunk)); }},
            {"every byte",
             [&] {
                 every_shared = shared_count(every_byte, digest_portions(every_byte, cores, chunk));
             }},
        };
        // One untimed round warms the page cache; then the sides take turns, each round
        // starting with the next side, so that none always follows the same one.
        for (Side& side : sides) {
            side.run();
        }
        walk_times.clear();
        pass_times.clear();
        for (int run = 0; run < runs; ++run) {
            for (std::size_t i = 0; i < sides.size(); ++i) {
                Side& side = sides[(i + static_cast<std::size_t>(run)) % sides.size()];
                side.times.push_back(bench::time_once(side.run));
            }
        }

        const auto spread = [](const std::vector<double>& times) {
            char text[64];
            std::snprintf(text, sizeof text, "%8.3f s (%.3f-%.3f)", median(times),
                          *std::min_element(times.begin(), times.end()),
                          *std::max_element(times.begin(), times.end()));
            return std::string(text);
        };
        const double ours_seconds = median(sides[0].times);
        const double jdupes_seconds = median(sides[1].times);
        const double limit_seconds = median(sides[2].times);
        const double to_jdupes = ours_seconds / jdupes_seconds;
        const double to_limit = median(pass_times) / limit_seconds;
        const double jdupes_target = cores >= 6 ? 0.5 : 1.0;
        std::printf("cores: %u (hash threads: %u), medians of %d runs taking turns "
                    "(fastest-slowest)\n",
                    cores, threads == 0 ? engine::default_hash_threads() : threads, runs);
        std::printf("tree: %s: %zu records with wanted extensions, %zu same-size candidates "
                    "(%.2f GB); must be hashed: %.2f GB\n",
                    root.c_str(), records.size(), candidates.size(),
                    static_cast<double>(candidate_bytes) / 1e9,
                    static_cast<double>(needed_bytes) / 1e9);
        std::printf("ours (scan_files + identify_duplicates): %s  %zu groups\n",
                    spread(sides[0].times).c_str(), ours.size());
        std::printf("  of it the walk %s, the duplicate pass %s\n", spread(walk_times).c_str(),
                    spread(pass_times).c_str());
        std::printf("%s: %s  %zu groups\n", jdupes.c_str(), spread(sides[1].times).c_str(),
                    theirs.size());
        std::printf("limit (read %zu KB chunks + SHA-256 of the bytes that must be hashed, %u "
                    "threads): %s  %zu files shared\n",
                    chunk_kb, cores, spread(sides[2].times).c_str(), needed_shared);
        std::printf("the same over every byte of every candidate: %s  %zu files shared\n",
                    spread(sides[3].times).c_str(), every_shared);
        std::printf("ours/jdupes: %.2f (target <= %.1f on %u cores: %s)\n", to_jdupes,
                    jdupes_target, cores, verdict(to_jdupes, jdupes_target));
        std::printf("our pass/limit: %.2f (target <= 1.3: %s); our pass/every byte: %.2f; ours "
                    "(walk and pass)/limit: %.2f\n",
                    to_limit, verdict(to_limit, 1.3), median(pass_times) / median(sides[3].times),
                    ours_seconds / limit_seconds);
        const bool match = ours == theirs;
        std::printf("groups match jdupes -z: %s\n", match ? "yes" : "NO");
        if (!match) {
            print_differences(ours, theirs);
        }
        return match ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "bench_duplicates: " << error.what() << "\n";
        return 2;
    }
}
