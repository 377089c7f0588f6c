// Times duplicate finding over a tree against jdupes and against a plain baseline that
// reads and SHA-256-hashes exactly the same-size candidates on all cores, and checks that
// our groups equal the ones jdupes reports for the same extensions.
//
//   bench_duplicates ROOT [--runs N] [--threads N] [--baseline-chunk-kb N]
//   bench_duplicates ROOT --rescan PERCENT [--runs N] [--threads N]
// --threads is handed to identify_duplicates (default 0: the engine's own choice).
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
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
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

// The baseline: every candidate read with plain reads and hashed, on `threads` threads.
std::vector<engine::platform::Sha256Digest>
hash_all(const std::vector<const engine::FileRecord*>& files, unsigned threads, std::size_t chunk) {
    std::vector<engine::platform::Sha256Digest> digests(files.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            auto buffer = std::make_unique<char[]>(chunk);
            for (std::size_t i = next++; i < files.size(); i = next++) {
                const int fd = ::open(files[i]->path().c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) {
                    failed = true;
                    continue;
                }
                engine::platform::Sha256 sha;
                ssize_t got = 0;
                while ((got = ::read(fd, buffer.get(), chunk)) > 0) {
                    sha.update(buffer.get(), static_cast<std::size_t>(got));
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
        throw std::runtime_error("baseline: a candidate could not be read");
    }
    return digests;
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
            [&](const engine::FileRecord& record) { return cache.find(record); });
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

} // namespace

int main(int argc, char** argv) {
    try {
        const bench::Arguments arguments(
            argc, argv,
            bench::Syntax("usage: bench_duplicates ROOT [--runs N] [--threads N] "
                          "[--baseline-chunk-kb N] [--rescan PERCENT]")
                .positionals(1)
                .options({"--runs", "--threads", "--baseline-chunk-kb", "--rescan"}));
        const fs::path root = fs::canonical(arguments.positional(0));
        const int runs = arguments.integer("--runs", 3);
        const auto threads = static_cast<unsigned>(arguments.integer("--threads", 0, 0));
        const std::size_t chunk_kb = arguments.size("--baseline-chunk-kb", 256);
        const double rescan_percent = arguments.number("--rescan", 0);
        if (rescan_percent > 0) {
            return rescan_main(root, runs, threads, rescan_percent);
        }
        const unsigned cores = bench::available_cores();

        GroupSet ours;
        const double ours_seconds = bench::warm_best_of(runs, [&] {
            const engine::RecordList records = scan(root);
            ours = our_groups(engine::identify_duplicates(records, {}, {}, {}, threads));
        });

        std::string extensions;
        for (const std::string& extension : bench::WANTED_EXTENSIONS) {
            extensions += (extensions.empty() ? "" : ",") + extension;
        }
        const std::string jdupes =
            "jdupes -r -q -X onlyext:" + extensions + " " + bench::shell_quote(root.native());
        std::string jdupes_output;
        const double jdupes_seconds =
            bench::warm_best_of(runs, [&] { jdupes_output = bench::run_command(jdupes); });
        const GroupSet theirs = parse_jdupes(jdupes_output);

        const engine::RecordList records = scan(root);
        const auto candidates = same_size_candidates(records);
        std::uintmax_t candidate_bytes = 0;
        for (const engine::FileRecord* candidate : candidates) {
            candidate_bytes += candidate->size();
        }
        std::size_t baseline_groups = 0;
        const double baseline_seconds = bench::warm_best_of(runs, [&] {
            std::map<engine::platform::Sha256Digest, std::size_t> counts;
            for (const auto& digest : hash_all(candidates, cores, chunk_kb * 1024)) {
                ++counts[digest];
            }
            baseline_groups = static_cast<std::size_t>(std::count_if(
                counts.begin(), counts.end(), [](const auto& c) { return c.second > 1; }));
        });

        const double to_jdupes = ours_seconds / jdupes_seconds;
        const double to_baseline = ours_seconds / baseline_seconds;
        const double jdupes_target = cores >= 8 ? 0.5 : 1.0;
        std::printf("cores: %u (hash threads: %u)\n", cores,
                    threads == 0 ? engine::default_hash_threads() : threads);
        std::printf("tree: %s: %zu records with wanted extensions, %zu same-size candidates "
                    "(%.2f GB)\n",
                    root.c_str(), records.size(), candidates.size(),
                    static_cast<double>(candidate_bytes) / 1e9);
        std::printf("ours (scan_files + identify_duplicates): %8.3f s  %zu groups\n", ours_seconds,
                    ours.size());
        std::printf("%s: %8.3f s  %zu groups\n", jdupes.c_str(), jdupes_seconds, theirs.size());
        std::printf("baseline (read %zu KB chunks + SHA-256 of the candidates, %u threads): "
                    "%8.3f s  %zu groups\n",
                    chunk_kb, cores, baseline_seconds, baseline_groups);
        std::printf("ours/jdupes:   %.2f (target <= %.1f on %u cores: %s)\n", to_jdupes,
                    jdupes_target, cores, verdict(to_jdupes, jdupes_target));
        std::printf("ours/baseline: %.2f (target <= 1.5: %s)\n", to_baseline,
                    verdict(to_baseline, 1.5));
        const bool match = ours == theirs;
        std::printf("groups match: %s\n", match ? "yes" : "no");
        if (!match) {
            print_differences(ours, theirs);
        }
        return match ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "bench_duplicates: " << error.what() << "\n";
        return 2;
    }
}
