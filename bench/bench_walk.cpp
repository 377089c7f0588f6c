// Times the folder walk alone against find(1) doing the same work: list the tree, keep
// the files with wanted extensions and read their size and modification time. Then the
// walk with its listing threads against the serial walk (one listing thread), the two
// taking turns: the median of the pairs' ratios, with the lowest and highest.
//
//   bench_walk ROOT [--runs N] [--threads N]
//       --threads: the walk's listing threads (default 0: as the walk chooses)

#include "bench_support.h"
#include "scan.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace engine = file_organizer_engine;

// find ROOT -type f \( -iname '*.jpg' -o ... \) -printf FORMAT
std::string find_command(const fs::path& root, const std::string& format) {
    // The parentheses make -type f and -printf apply to every pattern; without them -o would split
    // the expression and only the last pattern would print. They are escaped to keep the shell
    // from reading them as a subshell.
    std::string command = "find " + bench::shell_quote(root.native()) + " -type f \\(";
    for (const std::string& extension : bench::WANTED_EXTENSIONS) {
        // The first extension has no -o before it. Each pattern is quoted so that the shell does
        // not expand the star.
        command += (extension == bench::WANTED_EXTENSIONS.front() ? " -iname " : " -o -iname ") +
                   bench::shell_quote("*." + extension);
    }
    return command + " \\) -printf " + bench::shell_quote(format);
}

std::vector<std::string> walk(const fs::path& root, const engine::ExtensionSet& wanted,
                              unsigned threads) {
    std::vector<std::string> paths;
    engine::ScanOptions options;
    options.listing_threads = threads;
    engine::scan_files(
        root, wanted, [&](engine::RecordPtr record) { paths.push_back(record->path()); }, options);
    return paths;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const bench::Arguments arguments(
            argc, argv,
            bench::Syntax("usage: bench_walk ROOT [--runs N] [--threads N]")
                .positionals(1)
                .options({"--runs", "--threads"}));
        const fs::path root = fs::canonical(arguments.positional(0));
        const int runs = arguments.integer("--runs", 3, 1);
        const auto threads = static_cast<unsigned>(arguments.integer("--threads", 0, 0));
        const engine::ExtensionSet wanted = bench::wanted_extension_set();

        std::size_t records = 0;
        const double ours = bench::warm_best_of(runs, [&] {
            engine::RecordList list;
            engine::ScanOptions options;
            options.listing_threads = threads;
            engine::scan_files(
                root, wanted, [&](engine::RecordPtr record) { list.push_back(std::move(record)); },
                options);
            records = list.size();
        });
        const std::string find = find_command(root, "%p %s %T@\\n") + " > /dev/null";
        const double theirs = bench::warm_best_of(runs, [&] { bench::run_command(find); });
        const std::string listed = bench::run_command(find_command(root, "\\n"));
        const auto found = static_cast<std::size_t>(std::count(listed.begin(), listed.end(), '\n'));

        const double ratio = ours / theirs;
        std::printf("tree: %s: %zu files with wanted extensions (find: %zu)\n", root.c_str(),
                    records, found);
        std::printf("ours (scan_files into a RecordList): %7.3f s\n", ours);
        std::printf("%s: %7.3f s\n", find.c_str(), theirs);
        std::printf("ours/find: %.2f (target <= 1.2: %s)\n", ratio,
                    ratio <= 1.2 ? "met" : "MISSED");

        // Serial first in each pair, then the other; the order of the records must agree.
        const std::vector<std::string> serial_paths = walk(root, wanted, 1);
        bool same_order = walk(root, wanted, threads) == serial_paths;
        std::vector<double> ratios;
        for (int i = 0; i < std::max(runs, 5); ++i) {
            std::vector<std::string> serial;
            std::vector<std::string> parallel;
            const double serial_time = bench::time_once([&] { serial = walk(root, wanted, 1); });
            const double parallel_time =
                bench::time_once([&] { parallel = walk(root, wanted, threads); });
            same_order = same_order && serial == serial_paths && parallel == serial_paths;
            ratios.push_back(serial_time / parallel_time);
        }
        std::sort(ratios.begin(), ratios.end());
        const double median = ratios.size() % 2 == 1
                                  ? ratios[ratios.size() / 2]
                                  : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
        std::printf("serial walk/walk with listing threads %u on %u cores: median %.2f of %zu "
                    "pairs (%.2f to %.2f), records in the same order: %s\n",
                    threads, bench::available_cores(), median, ratios.size(), ratios.front(),
                    ratios.back(), same_order ? "yes" : "NO");
        return records == found && same_order ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "bench_walk: " << error.what() << "\n";
        return 2;
    }
}
