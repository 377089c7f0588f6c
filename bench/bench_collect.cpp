// Times verified collection of a generated tree (a few large files and a few thousand
// small ones) into an empty destination on the same file system, against `rsync -a --fsync`
// of the same files followed by `sha256sum -c` of the copies, measured in the same run.
// Collection flushes every copy and drops its pages before it reads it back, so its check
// reads from the device; the peer's copies are flushed by rsync and dropped from the page
// cache (posix_fadvise DONTNEED, timed with the peer) before sha256sum reads them, so that
// its check reads from the device too. Collection is a plan run with every file staged
// collect, its journal and session record included (their folder goes in SCRATCH/appdata).
//
//   bench_collect SCRATCH [--runs N] [--large N] [--small N] [--caches warm|drop] [--seed N]
//                 [--sides all|collect]
//
// The tree goes in SCRATCH/src, the copies beside it; everything is removed at the end.
// Caches, the same way before every timed run of either side: dirty pages are written out
// (sync) and then either every source is read once (warm, the default) or the page cache
// is dropped (drop: needs root). The checksum lists for sha256sum are made beforehand.
// The large and the small files are also reported apart: each side runs once more on each
// part. Figures are medians with
// the fastest and slowest run. --sides collect runs collection alone and writes
// "collection: begin" and "collection: end" to stderr around each run, so that a system
// call trace (strace -f) can be cut to the collection.

#include "action_ledger.h"
#include "bench_support.h"
#include "collection.h"
#include "hashing.h"
#include "plan_execution.h"
#include "scan.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace engine = file_organizer_engine;

constexpr std::uint64_t MB = 1000 * 1000;

struct Options {
    fs::path scratch;
    int runs = 3;
    int large = 5;
    int small = 4000;
    bool drop_caches = false;
    bool peers = true;
    std::uint64_t seed = 7;
};

Options parse(int argc, char** argv) {
    const bench::Arguments arguments(
        argc, argv,
        bench::Syntax("usage: bench_collect SCRATCH [--runs N] [--large N] [--small N] "
                      "[--caches warm|drop] [--seed N] [--sides all|collect]")
            .positionals(1)
            .options({"--runs", "--large", "--small", "--caches", "--seed", "--sides"}));
    Options options;
    options.scratch = fs::absolute(arguments.positional(0));
    options.runs = std::max(1, arguments.integer("--runs", options.runs));
    options.large = arguments.integer("--large", options.large);
    options.small = arguments.integer("--small", options.small);
    // Each kind is timed on its own too, which takes at least one file of it.
    if (options.large < 1 || options.small < 1) {
        throw arguments.error("--large and --small take at least 1");
    }
    const std::string caches = arguments.text("--caches", "warm");
    if (caches != "warm" && caches != "drop") {
        throw arguments.error("--caches is warm or drop, not " + caches);
    }
    options.drop_caches = caches == "drop";
    options.seed = arguments.uint64("--seed", options.seed);
    const std::string sides = arguments.text("--sides", "all");
    if (sides != "all" && sides != "collect") {
        throw arguments.error("--sides is all or collect, not " + sides);
    }
    options.peers = sides == "all";
    return options;
}

void write_random_file(const fs::path& path, std::uint64_t size, bench::Random& random) {
    constexpr std::size_t BLOCK = 1 << 20;
    static std::vector<std::uint64_t> block(BLOCK / sizeof(std::uint64_t));
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t left = size; left > 0;) {
        for (std::uint64_t& word : block) {
            word = random.next();
        }
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(left, BLOCK));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(part));
        left -= part;
    }
    if (!out) {
        throw std::runtime_error("cannot write " + path.native());
    }
}

struct Tree {
    std::uint64_t large_bytes = 0;
    std::uint64_t small_bytes = 0;
    std::size_t files = 0;
};

// Large files of 200-400 MB and small ones of 1-400 KB in 40 folders.
Tree make_tree(const fs::path& root, const Options& options) {
    bench::Random random(options.seed);
    Tree tree;
    fs::create_directories(root / "video");
    for (int i = 0; i < options.large; ++i) {
        const std::uint64_t size = random.between(200 * MB, 400 * MB);
        write_random_file(root / "video" / ("clip_" + std::to_string(i) + ".mp4"), size, random);
        tree.large_bytes += size;
        ++tree.files;
    }
    for (int i = 0; i < options.small; ++i) {
        const fs::path folder = root / ("album_" + std::to_string(i % 40));
        fs::create_directories(folder);
        const std::uint64_t size = random.between(1000, 400 * 1000);
        write_random_file(folder / ("img_" + std::to_string(i) + ".jpg"), size, random);
        tree.small_bytes += size;
        ++tree.files;
    }
    return tree;
}

bool is_large(const engine::FileRecord& record) {
    return record.size() >= 100 * MB;
}

engine::RecordList scan(const fs::path& root) {
    engine::RecordList records;
    engine::scan_files(root, bench::wanted_extension_set(),
                       [&](engine::RecordPtr record) { records.push_back(std::move(record)); });
    return records;
}

// The lists `sha256sum -c` checks (all files, the large ones, the small ones), relative to
// the copy's root, made before any timing.
void write_sums(const engine::RecordList& records, const fs::path& root, const fs::path& all,
                const fs::path& large, const fs::path& small) {
    std::ofstream out_all(all, std::ios::binary);
    std::ofstream out_large(large, std::ios::binary);
    std::ofstream out_small(small, std::ios::binary);
    for (const engine::RecordPtr& record : records) {
        const fs::path path = record->file_path();
        const std::string line =
            engine::sha256_file(path) + "  " + path.lexically_relative(root).native() + "\n";
        out_all << line;
        (is_large(*record) ? out_large : out_small) << line;
    }
    if (!out_all || !out_large || !out_small) {
        throw std::runtime_error("cannot write the checksum lists");
    }
}

void read_all(const engine::RecordList& records) {
    const auto buffer = std::make_unique<char[]>(1 << 20);
    for (const engine::RecordPtr& record : records) {
        std::ifstream in(record->file_path(), std::ios::binary);
        while (in.read(buffer.get(), 1 << 20) || in.gcount() > 0) {
        }
    }
}

// The same state for both sides before every timed run.
void prepare_caches(const Options& options, const engine::RecordList& records) {
    ::sync();
    if (options.drop_caches) {
        std::ofstream drop("/proc/sys/vm/drop_caches");
        drop << "3\n";
        drop.flush();
        if (!drop) {
            throw std::runtime_error("cannot drop the page cache (needs root)");
        }
    } else {
        read_all(records);
    }
}

// A plan run that collects every record: what the window's "Collect" does.
void collect_all(const engine::RecordList& records, const fs::path& source,
                 const fs::path& destination) {
    for (const engine::RecordPtr& record : records) {
        record->set_action(engine::Action::collect);
    }
    engine::ActionLedger ledger(source, "Custom", bench::wanted_extension_set());
    engine::PlanSettings settings;
    settings.source_root = source;
    settings.destination_root = destination;
    const engine::PlanOutcome outcome =
        engine::run_plan(engine::snapshot_plan(records), settings, ledger);
    const auto verified = engine::outcome_count(outcome.counts, engine::STATUS_VERIFIED);
    if (verified != static_cast<std::int64_t>(records.size())) {
        throw std::runtime_error("verified " + std::to_string(verified) + " of " +
                                 std::to_string(records.size()) + " files");
    }
}

void remove_tree(const fs::path& path) {
    fs::remove_all(path);
    ::sync();
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

std::string list(const std::vector<double>& times) {
    std::string text;
    for (const double time : times) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%s%.2f", text.empty() ? "" : " ", time);
        text += buffer;
    }
    return text;
}

void report(const char* name, const std::vector<double>& times, std::uint64_t bytes) {
    if (times.empty()) {
        return;
    }
    const double seconds = median(times);
    std::printf("  %-36s %7.2f s  %8.1f MB/s  (%.2f-%.2f; runs: %s s)\n", name, seconds,
                static_cast<double>(bytes) / static_cast<double>(MB) / seconds,
                *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()), list(times).c_str());
}

std::string copy_command(const std::string& from, const fs::path& to) {
    return "mkdir -p " + bench::shell_quote(to.native()) + " && rsync -a --fsync " + from + " " +
           bench::shell_quote(to.native()) + "/";
}

// The copies' pages are clean after rsync's fsync; dropping them sends sha256sum to the
// device, as collection's own read-back goes.
void drop_from_cache(const fs::path& root) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        const bool dropped = fd >= 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        if (!dropped) {
            throw std::runtime_error("cannot drop the pages of " + entry.path().native());
        }
    }
}

std::string check_command(const fs::path& copies, const fs::path& sums) {
    return "cd " + bench::shell_quote(copies.native()) + " && sha256sum -c --quiet " +
           bench::shell_quote(sums.native());
}

} // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parse(argc, argv);
        const fs::path source = options.scratch / "src";
        const fs::path ours = options.scratch / "collected";
        const fs::path theirs = options.scratch / "copied";
        const fs::path sums = options.scratch / "all.sha256";
        const fs::path large_sums = options.scratch / "large.sha256";
        const fs::path small_sums = options.scratch / "small.sha256";
        if (fs::exists(source) || fs::exists(ours) || fs::exists(theirs)) {
            throw std::runtime_error("scratch folder is not empty: " + options.scratch.native());
        }

        // The sessions of the collection runs stay inside the scratch folder.
        ::setenv("XDG_DATA_HOME", (options.scratch / "appdata").c_str(), 1);
        const Tree tree = make_tree(source, options);
        const std::uint64_t bytes = tree.large_bytes + tree.small_bytes;
        write_sums(scan(source), source, sums, large_sums, small_sums);
        std::printf("Tree: %zu files, %.0f MB (%d large: %.0f MB; %d small: %.0f MB)\n"
                    "Caches before each timed run of either side: %s\n",
                    tree.files, static_cast<double>(bytes) / MB, options.large,
                    static_cast<double>(tree.large_bytes) / MB, options.small,
                    static_cast<double>(tree.small_bytes) / MB,
                    options.drop_caches ? "sync, then the page cache dropped"
                                        : "sync, then every source read once (warm)");

        // rsync of the tree's contents into `theirs`, as a user would run it.
        const std::string copy = "rsync -a --fsync " + bench::shell_quote(source.native()) + "/ " +
                                 bench::shell_quote(theirs.native());
        const std::string check = check_command(theirs, sums);
        const std::string copy_large =
            copy_command(bench::shell_quote((source / "video").native()), theirs);
        const std::string copy_small =
            copy_command(bench::shell_quote(source.native()) + "/album_*", theirs);
        std::vector<double> collect_times, collect_large_times, collect_small_times;
        std::vector<double> peer_times, peer_large_times, peer_small_times;
        engine::RecordList records;
        const auto collect = [&] {
            if (!options.peers) {
                std::fputs("collection: begin\n", stderr);
            }
            collect_times.push_back(bench::time_once([&] { collect_all(records, source, ours); }));
            if (!options.peers) {
                std::fputs("collection: end\n", stderr);
            }
            remove_tree(ours);
        };
        const auto collect_in_parts = [&] {
            engine::RecordList large, small;
            for (const engine::RecordPtr& record : records) {
                (is_large(*record) ? large : small).push_back(record);
            }
            collect_large_times.push_back(
                bench::time_once([&] { collect_all(large, source, ours); }));
            collect_small_times.push_back(
                bench::time_once([&] { collect_all(small, source, ours); }));
            remove_tree(ours);
        };
        const auto peer = [&] {
            peer_times.push_back(bench::time_once([&] {
                bench::run_command(copy);
                drop_from_cache(theirs);
                bench::run_command(check);
            }));
            remove_tree(theirs);
        };
        const auto peer_in_parts = [&] {
            peer_large_times.push_back(bench::time_once([&] {
                bench::run_command(copy_large);
                drop_from_cache(theirs);
                bench::run_command(check_command(theirs, large_sums));
            }));
            peer_small_times.push_back(bench::time_once([&] {
                bench::run_command(copy_small);
                drop_from_cache(theirs);
                bench::run_command(check_command(theirs, small_sums));
            }));
            remove_tree(theirs);
        };
        std::vector<std::function<void()>> sides = {collect};
        if (options.peers) {
            sides.insert(sides.end(), {collect_in_parts, peer, peer_in_parts});
        }
        for (int run = 0; run < options.runs; ++run) {
            // Each round starts with another side, so that none always follows the same one.
            for (std::size_t i = 0; i < sides.size(); ++i) {
                // Fresh records: collection stores the digest it computes in them.
                records = scan(source);
                prepare_caches(options, records);
                sides[(i + static_cast<std::size_t>(run)) % sides.size()]();
            }
        }

        std::printf("Medians of %d runs (fastest-slowest); MB = 10^6 bytes\n", options.runs);
        std::printf("Whole tree:\n");
        report("collection, structure on", collect_times, bytes);
        report("rsync -a --fsync + sha256sum -c", peer_times, bytes);
        std::printf("Large files only:\n");
        report("collection", collect_large_times, tree.large_bytes);
        report("rsync -a --fsync + sha256sum -c", peer_large_times, tree.large_bytes);
        std::printf("Small files only:\n");
        report("collection", collect_small_times, tree.small_bytes);
        report("rsync -a --fsync + sha256sum -c", peer_small_times, tree.small_bytes);
        if (options.peers) {
            const double ratio = median(peer_times) / median(collect_times);
            std::printf("Speed of collection / rsync -a --fsync + sha256sum -c, both checks read "
                        "from the device: %.2f (target >= 1.00: %s)\n",
                        ratio, ratio >= 1.0 ? "met" : "MISSED");
        }
        fs::remove_all(source);
        fs::remove_all(options.scratch / "appdata");
        for (const fs::path& list_file : {sums, large_sums, small_sums}) {
            fs::remove(list_file);
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_collect: %s\n", error.what());
        return 1;
    }
}
