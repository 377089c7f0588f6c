// Times the folder walk alone against find(1) doing the same work: list the tree, keep
// the files with wanted extensions and read their size and modification time.
//
//   bench_walk ROOT [--runs N]

#include "bench_support.h"
#include "scan.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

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

} // namespace

int main(int argc, char** argv) {
    try {
        const bench::Arguments arguments(
            argc, argv,
            bench::Syntax("usage: bench_walk ROOT [--runs N]").positionals(1).options({"--runs"}));
        // Resolves symbolic links, since find does not follow one given as its starting point. A
        // missing ROOT throws and ends in exit code 2.
        const fs::path root = fs::canonical(arguments.positional(0));
        const int runs = arguments.integer("--runs", 3);
        const engine::ExtensionSet wanted = bench::wanted_extension_set();

        std::size_t records = 0;
        // The list is local to the timed call, so freeing the records is part of the time. With 3
        // runs the tree is scanned four times, the first untimed.
        const double ours = bench::warm_best_of(runs, [&] {
            engine::RecordList list;
            engine::scan_files(
                root, wanted, [&](engine::RecordPtr record) { list.push_back(std::move(record)); });
            records = list.size();
        });
        const std::string find = find_command(root, "%p %s %T@\\n") + " > /dev/null";
        const double theirs = bench::warm_best_of(runs, [&] { bench::run_command(find); });
        // Prints just a newline per file, so a file name that itself holds a newline cannot upset
        // the count.
        const std::string listed = bench::run_command(find_command(root, "\\n"));
        const auto found = static_cast<std::size_t>(std::count(listed.begin(), listed.end(), '\n'));

        const double ratio = ours / theirs;
        std::printf("tree: %s: %zu files with wanted extensions (find: %zu)\n", root.c_str(),
                    records, found);
        std::printf("ours (scan_files into a RecordList): %7.3f s\n", ours);
        std::printf("%s: %7.3f s\n", find.c_str(), theirs);
        std::printf("ours/find: %.2f (target <= 1.2: %s)\n", ratio,
                    ratio <= 1.2 ? "met" : "MISSED");
        // The exit code depends on the two counts agreeing, not on the ratio.
        return records == found ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "bench_walk: " << error.what() << "\n";
        return 2;
    }
}
