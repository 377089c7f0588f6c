// Times duplicate finding over a tree against jdupes and against a plain baseline that
// reads and SHA-256-hashes exactly the same-size candidates on all cores, and checks that
// our groups equal the ones jdupes reports for the same extensions.
//
//   bench_duplicates ROOT [--runs N] [--threads N] [--baseline-chunk-kb N]
// --threads is handed to identify_duplicates (default 0: the engine's own choice).

#include "bench_support.h"
#include "hashing.h"
#include "platform/crypto.h"
#include "scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc < 2) {
            throw std::runtime_error("usage: bench_duplicates ROOT [--runs N] [--threads N] "
                                     "[--baseline-chunk-kb N]");
        }
        const fs::path root = fs::canonical(argv[1]);
        int runs = 3;
        unsigned threads = 0;
        std::size_t chunk_kb = 256;
        for (int i = 2; i + 1 < argc; i += 2) {
            const std::string flag = argv[i];
            if (flag == "--runs") {
                runs = std::stoi(argv[i + 1]);
            } else if (flag == "--threads") {
                threads = static_cast<unsigned>(std::stoul(argv[i + 1]));
            } else if (flag == "--baseline-chunk-kb") {
                chunk_kb = std::stoul(argv[i + 1]);
            } else {
                throw std::runtime_error("unknown option " + flag);
            }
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
