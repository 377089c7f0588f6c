// Writes a deterministic benchmark tree: the same seed gives the same tree, byte for byte.
//
//   make_tree photos ROOT [--seed N] [--files N] [--total-mb N] [--groups N]
//                         [--big-pairs N] [--big-mb N]
//       A photo and document collection: nested folders (depth 1-5), mixed extensions,
//       duplicate groups of 2-4 copies in different folders, same-size decoys (some differ
//       only in the first or the last byte) and a few large duplicate pairs.
//   make_tree small ROOT [--seed N] [--files N] [--folders N] [--max-size N]
//                        [--wanted-percent N] [--copies-percent N]
//       Many small files (0 to --max-size bytes, default 4096) in many folders, half of them
//       (--wanted-percent) with wanted extensions. --copies-percent of the wanted files
//       (default none) are renamed copies of earlier ones in other folders: equal size and
//       bytes, so the duplicate pass finds groups.

#include "bench_support.h"
#include "scan.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench::Random;

constexpr std::uint64_t KB = 1024;
constexpr std::uint64_t MB = 1024 * KB;

// The defaults of `files` and `folders` depend on the kind of tree, so they stay 0 here until
// `parse` fills them in. A number read from the command line also needs a row in one of the two
// tables in `parse`.
struct Options {
    std::string kind;
    fs::path root;
    std::uint64_t seed = 1;
    std::size_t files = 0;
    std::uint64_t total_mb = 6 * 1024;
    std::size_t groups = 2000;
    std::size_t big_pairs = 3;
    std::uint64_t big_mb = 200;
    std::size_t folders = 0;
    std::uint64_t max_size = 4096;
    std::size_t wanted_percent = 50;
    std::size_t copies_percent = 0;
};

// A kind of file: its extension as written, how its names start, how common it is and its
// range of sizes (drawn log-uniformly).
struct FileType {
    std::string_view extension;
    std::string_view prefix;
    // Relative to the other weights of the same table, which need not add up to 100. The photo
    // weights sum to 98, so .jpg with 30 is drawn about 31 times in 100.
    double weight;
    // Must be above 0 in a table whose sizes go through `log_uniform`, which takes its logarithm.
    // The small tables leave both sizes at 0 because `plan_small` draws sizes from --max-size
    // instead.
    std::uint64_t min_size;
    std::uint64_t max_size;
};

// Must keep at least one type with a wanted extension and one without: `plan_photos` redraws from
// this table until it gets the sort it needs, and would loop forever if that sort were absent.
constexpr FileType PHOTO_TYPES[] = {
    {".jpg", "IMG_", 30, 300 * KB, 8 * MB},   {".JPG", "DSC", 6, 1 * MB, 10 * MB},
    {".jpeg", "photo_", 3, 100 * KB, 4 * MB}, {".png", "Screenshot ", 9, 30 * KB, 3 * MB},
    {".HEIC", "IMG_E", 7, 500 * KB, 4 * MB},  {".mp4", "VID_", 2, 3 * MB, 80 * MB},
    {".mov", "MOV_", 1, 3 * MB, 80 * MB},     {".pdf", "Invoice ", 10, 40 * KB, 5 * MB},
    {".txt", "notes ", 9, 200, 40 * KB},      {".docx", "Report ", 6, 15 * KB, 2 * MB},
    {".xmp", "IMG_", 5, 3 * KB, 12 * KB},     {".zip", "export ", 2, 200 * KB, 20 * MB},
    {".tmp", "~tmp", 3, 100, 200 * KB},       {".db", "cache_", 2, 8 * KB, 500 * KB},
    {"", "README ", 1, 100, 5 * KB},          {".Pdf", "scan ", 2, 40 * KB, 3 * MB},
};

constexpr FileType SMALL_WANTED[] = {
    {".jpg", "IMG_", 4, 0, 0},  {".JPG", "DSC", 1, 0, 0},    {".png", "icon ", 2, 0, 0},
    {".pdf", "page ", 2, 0, 0}, {".heic", "IMG_E", 1, 0, 0}, {".mp4", "clip ", 1, 0, 0},
};
constexpr FileType SMALL_OTHER[] = {
    {".txt", "notes ", 4, 0, 0}, {".xmp", "IMG_", 2, 0, 0}, {".log", "run ", 2, 0, 0},
    {".json", "meta ", 1, 0, 0}, {"", "README ", 1, 0, 0},
};

// All of these are created whatever --folders says, so a tree has at least eight folders.
// `distinct_folders` depends on that when it looks for up to four different ones.
constexpr std::string_view TOP_FOLDERS[] = {
    "Pictures", "Documents", "Camera Uploads", "Backup", "Desktop", "Downloads", "Videos", "Phone",
};
constexpr std::string_view SUB_FOLDERS[] = {
    "2016",      "2017",     "2018",        "2019",        "2020",    "2021",
    "2022",      "2023",     "01",          "04",          "07",      "10",
    "Holiday",   "Birthday", "Wedding",     "Family",      "Work",    "Invoices",
    "Receipts",  "Taxes",    "Screenshots", "Trip Lisbon", "Garden",  "Kids",
    "Old Phone", "Export",   "Edited",      "Raw",         "Misc",    "Fotos Großeltern",
    "Été 2019",  "写真",     "Scans",       "Projects",    "Archive",
};

struct Folder {
    fs::path relative;
    int depth;
};

// A nested set of folders with unique paths: the top folders at depth 1, the others spread
// evenly over depths 2 to 5.
std::vector<Folder> make_folders(Random& random, std::size_t count) {
    std::vector<Folder> folders;
    // Slot d - 1 lists the folders at depth d as indexes into `folders`. Indexes stay valid when
    // the vector grows, which pointers would not.
    std::vector<std::size_t> by_depth[5];
    std::set<fs::path> taken;
    for (const std::string_view top : TOP_FOLDERS) {
        by_depth[0].push_back(folders.size());
        folders.push_back({fs::path(top), 1});
        taken.insert(folders.back().relative);
    }
    while (folders.size() < count) {
        // The parent of a folder at depth d is at depth d - 1, hence slot d - 2: a draw of 4 looks
        // in slot 2, which holds depth 3. While that slot is empty the depth drops by one. This
        // ends at depth 2 at the latest, because slot 0 already holds the top folders.
        auto depth = static_cast<std::size_t>(random.between(2, 5));
        while (by_depth[depth - 2].empty()) {
            --depth;
        }
        const auto& parents = by_depth[depth - 2];
        // This reference points into `folders`, so it may only be used before the push_back below,
        // which can reallocate the vector.
        const Folder& parent = folders[parents[random.between(0, parents.size() - 1)]];
        fs::path relative =
            parent.relative / fs::path(SUB_FOLDERS[random.between(0, std::size(SUB_FOLDERS) - 1)]);
        // A path already taken gets the current folder count as a suffix, such as "2016 57". The
        // count grows with each pass, so two clashes never get the same suffix. += on a path adds
        // no separator, so the folder keeps its depth.
        if (!taken.insert(relative).second) {
            relative += " " + std::to_string(folders.size());
            taken.insert(relative);
        }
        by_depth[depth - 1].push_back(folders.size());
        folders.push_back({relative, static_cast<int>(depth)});
    }
    return folders;
}

template <std::size_t N>
const FileType& pick_type(Random& random, const FileType (&types)[N]) {
    double total = 0;
    for (const FileType& type : types) {
        total += type.weight;
    }
    // Picks a point on a line as long as all weights together and walks along it until a weight
    // covers the point. With SMALL_WANTED the total is 11, so a draw of 0.5 gives 5.5; taking off
    // 4, 1 and 2 leaves 1.5, 0.5 and -1.5, which picks .png.
    double left = random.unit() * total;
    for (const FileType& type : types) {
        left -= type.weight;
        if (left < 0) {
            return type;
        }
    }
    // Reached only if no subtraction took `left` below zero, for example through rounding at the
    // very end of the range.
    return types[N - 1];
}

std::uint64_t log_uniform(Random& random, std::uint64_t low, std::uint64_t high) {
    // Computes low * (high / low)^u for a draw u, so each doubling of the size is equally likely
    // and small files are as well represented as large ones. For 200 to 40960 bytes a draw of 0.5
    // gives 2862, the geometric mean, where an even spread would give 20580. `low` must not be 0.
    const double value =
        std::exp(std::log(static_cast<double>(low)) +
                 random.unit() * std::log(static_cast<double>(high) / static_cast<double>(low)));
    return static_cast<std::uint64_t>(value);
}

// One file to write. Files of equal size and content seed have equal bytes, unless a flip
// changes their first or last byte.
struct PlannedFile {
    // Index into the folder list that `TreeWriter` holds, so the planner's folder count and the
    // writer's list must come from the same `make_folders` result.
    std::size_t folder;
    std::string name;
    std::uint64_t size;
    // Seeds the generator that `write_file` fills the file from. No bytes are kept in the plan,
    // which is why a tree of many gigabytes can be planned in memory.
    std::uint64_t content;
    // XORed into the byte, so 0 leaves it as generated. An empty file has no byte to change and
    // ignores both flips.
    std::uint8_t first_flip = 0;
    std::uint8_t last_flip = 0;
};

class TreeWriter {
public:
    TreeWriter(fs::path root, std::vector<Folder> folders)
        : m_root(std::move(root))
        , m_folders(std::move(folders)) {}

    // Creates every folder before the threads start, so `write_file` can open files without
    // checking for parents. The threads then share the plan read-only. The bytes of a file depend
    // on its own entry alone, so neither the number of threads nor their order affects the tree.
    void write(const std::vector<PlannedFile>& files) const {
        for (const Folder& folder : m_folders) {
            fs::create_directories(m_root / folder.relative);
        }
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> threads;
        // hardware_concurrency may return 0 when the number is unknown; at least one thread must
        // still run.
        for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
            threads.emplace_back([&] {
                auto buffer = std::make_unique<std::uint64_t[]>(BUFFER_WORDS);
                // The atomic increment hands each index to exactly one thread. After a failure the
                // other threads finish the file they are on and take no more.
                for (std::size_t i = next++; i < files.size() && !failed; i = next++) {
                    if (!write_file(files[i], buffer.get())) {
                        failed = true;
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        // Thrown only after all joins: destroying a thread that is still joinable ends the
        // program, as does an exception that leaves a thread. That is why `write_file` reports
        // failure by its return value. Files already written stay on disk.
        if (failed) {
            throw std::runtime_error("a file could not be written");
        }
    }

private:
    static constexpr std::size_t BUFFER_WORDS = 1 << 19; // 4 MiB

    bool write_file(const PlannedFile& planned, std::uint64_t* words) const {
        // "wb" would overwrite an existing file, so each plan must give every file its own path.
        // The planners do this with a running number in the name, or with different folders for
        // copies that share a name.
        const fs::path path = m_root / m_folders[planned.folder].relative / planned.name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) {
            std::cerr << "cannot create " << path << "\n";
            return false;
        }
        Random random(planned.content);
        bool ok = true;
        for (std::uint64_t done = 0; done < planned.size && ok;) {
            const std::uint64_t length =
                std::min<std::uint64_t>(planned.size - done, BUFFER_WORDS * 8);
            // Rounds up to whole words: a length of 17 generates 3 words, or 24 bytes, and 17 of
            // them are written. Only the last chunk can end inside a word, since a full buffer is
            // a multiple of 8 bytes, so the chunks join up into one unbroken sequence.
            for (std::size_t w = 0; w < (length + 7) / 8; ++w) {
                words[w] = random.next();
            }
            auto* bytes = reinterpret_cast<unsigned char*>(words);
            if (done == 0) {
                bytes[0] ^= planned.first_flip;
            }
            // True only for the last chunk, so the flip hits the final byte of the file and not
            // the end of each buffer.
            if (done + length == planned.size) {
                bytes[length - 1] ^= planned.last_flip;
            }
            ok = std::fwrite(bytes, 1, length, file) == length;
            done += length;
        }
        // fclose comes first in the expression so that the file is closed even after a failed
        // write. Its result counts too, because buffered data may reach the disk only here.
        ok = std::fclose(file) == 0 && ok;
        if (!ok) {
            std::cerr << "cannot write " << path << "\n";
        }
        return ok;
    }

    fs::path m_root;
    std::vector<Folder> m_folders;
};

std::string file_name(const FileType& type, std::size_t number) {
    std::string digits = std::to_string(number);
    // Pads to five digits, so 42 becomes IMG_00042.jpg, while 123456 stays as it is. The check
    // also keeps the unsigned subtraction below from wrapping for longer numbers.
    if (digits.size() < 5) {
        digits.insert(0, 5 - digits.size(), '0');
    }
    return std::string(type.prefix) + digits + std::string(type.extension);
}

bool is_wanted(std::string_view name) {
    // Static, so the set is built on the first call only; this runs for every file of the tree.
    static const file_organizer_engine::ExtensionSet wanted = bench::wanted_extension_set();
    return wanted.count(file_organizer_engine::file_extension(name)) > 0;
}

// Distinct folders for the members of one group.
std::vector<std::size_t> distinct_folders(Random& random, std::size_t folder_count,
                                          std::size_t count) {
    std::vector<std::size_t> chosen;
    // Redraws on a repeat, so `count` must not exceed `folder_count` or the loop never ends.
    // Callers ask for four at most.
    while (chosen.size() < count) {
        const std::size_t folder = random.between(0, folder_count - 1);
        if (std::find(chosen.begin(), chosen.end(), folder) == chosen.end()) {
            chosen.push_back(folder);
        }
    }
    return chosen;
}

// The name a copy of `original` gets: the same, a numbered copy, "Copy of", or (rarely) a
// backup whose extension is no longer wanted.
std::string copy_name(Random& random, const std::string& original) {
    const std::uint64_t roll = random.between(0, 99);
    // Splits at the last dot, so " (1)" lands before the extension: IMG_00042.jpg becomes
    // IMG_00042 (1).jpg. A name without a dot has an empty extension and gets the suffix at its
    // end.
    const std::size_t dot = original.rfind('.');
    const std::string stem = dot == std::string::npos ? original : original.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : original.substr(dot);
    // 55 of the 100 rolls keep the name, 25 number it, 15 put "Copy of" in front and 5 add .bak.
    // An unchanged name is possible only because the members of a group go to different folders.
    if (roll < 55) {
        return original;
    }
    if (roll < 80) {
        return stem + " (1)" + extension;
    }
    if (roll < 95) {
        return "Copy of " + original;
    }
    return original + ".bak";
}

struct Summary {
    std::size_t groups = 0;
    // Groups with at least two members whose names still have a wanted extension.
    std::size_t wanted_groups = 0;
    std::size_t decoy_sets = 0;
    std::size_t copies = 0;
};

std::vector<PlannedFile> plan_photos(const Options& options, Random& random, std::size_t folders,
                                     Summary& summary) {
    // What the large pairs take; the rest of the total is shared by the other files.
    const std::size_t big_files = 2 * (options.big_pairs + 1);
    const std::uint64_t big_bytes = big_files * options.big_mb * MB;

    struct Content {
        const FileType* type;
        std::uint64_t size;
        std::size_t members; // 1: a single file; otherwise a group or a decoy set
        bool decoy;
    };
    std::vector<Content> contents;
    std::size_t planned = big_files;
    // The groups asked for have wanted extensions (a copy may still lose it); a tenth more
    // have other extensions and must not be reported.
    for (std::size_t g = 0; g < options.groups + options.groups / 10; ++g) {
        const FileType* type = &pick_type(random, PHOTO_TYPES);
        // For the first `groups` rounds the extension must be wanted, for the tenth more after
        // them it must not be. The number 0 only completes a name to test. With fewer than 10
        // groups asked for, the extra tenth rounds down to none.
        while (is_wanted(file_name(*type, 0)) != (g < options.groups)) {
            type = &pick_type(random, PHOTO_TYPES);
        }
        // The values in braces are evaluated from left to right, unlike function arguments, so the
        // order of random draws is fixed. Any change to the order or number of draws gives a
        // different tree for the same seed.
        contents.push_back({type, 0, random.between(2, 4), false});
        planned += contents.back().members;
    }
    const std::size_t decoy_sets = options.files / 25;
    for (std::size_t d = 0; d < decoy_sets; ++d) {
        contents.push_back({&pick_type(random, PHOTO_TYPES), 0, random.between(2, 3), true});
        planned += contents.back().members;
    }
    // Has to come before the filling loop, which can only add files. The defaults need at most 8 +
    // 2200 * 4 + 800 * 3 = 11208 of the 20000 files; single files make up the difference, so the
    // count is met exactly.
    if (planned > options.files) {
        throw std::runtime_error("--files is too small for the groups asked for");
    }
    while (planned < options.files) {
        contents.push_back({&pick_type(random, PHOTO_TYPES), 0, 1, false});
        ++planned;
    }
    // Sizes drawn per type, then scaled so that the tree reaches its total.
    double drawn = 0;
    for (Content& content : contents) {
        content.size = log_uniform(random, content.type->min_size, content.type->max_size);
        // Counted once per member, since each copy takes up its full size on disk.
        drawn += static_cast<double>(content.size * content.members);
    }
    const double target = static_cast<double>(options.total_mb * MB - big_bytes);
    const double scale = std::max(target, 0.0) / drawn;
    for (Content& content : contents) {
        // Scaled once per entry, so all members of a group or decoy set keep one size. The floor
        // of 16 bytes keeps the first and the last byte of a decoy apart.
        content.size = std::max<std::uint64_t>(
            16, static_cast<std::uint64_t>(static_cast<double>(content.size) * scale));
    }

    std::vector<PlannedFile> files;
    std::size_t number = 0;
    // Leaves 2^32 content seeds to each tree, so trees made with seeds 1 and 2 do not start to
    // share file contents.
    std::uint64_t seed = options.seed << 32;
    for (const Content& content : contents) {
        if (content.members == 1) {
            files.push_back({random.between(0, folders - 1), file_name(*content.type, number++),
                             content.size, seed++});
        } else if (!content.decoy) {
            const std::string original = file_name(*content.type, number++);
            std::size_t wanted = 0;
            const auto chosen = distinct_folders(random, folders, content.members);
            for (std::size_t m = 0; m < chosen.size(); ++m) {
                std::string name = m == 0 ? original : copy_name(random, original);
                wanted += is_wanted(name) ? 1u : 0u;
                files.push_back({chosen[m], std::move(name), content.size, seed});
            }
            ++seed;
            ++summary.groups;
            // A copy renamed to .bak may no longer count as wanted. A pair that loses one member
            // this way is still a duplicate group, but not one among wanted files.
            summary.wanted_groups += wanted >= 2 ? 1u : 0u;
        } else {
            // Equal sizes, different bytes: wholly, or only in the first or the last byte.
            const std::uint64_t variant = random.between(0, 9);
            for (std::size_t m = 0; m < content.members; ++m) {
                PlannedFile decoy{random.between(0, folders - 1),
                                  file_name(*content.type, number++), content.size,
                                  variant < 4 ? seed + 1 + m : seed};
                // Member 0 stays unflipped and the others XOR 1 or 2, so any two members of the
                // set differ in that byte.
                const auto flip = static_cast<std::uint8_t>(m);
                if (variant >= 4 && variant < 7) {
                    decoy.last_flip = flip;
                } else if (variant >= 7) {
                    decoy.first_flip = flip;
                }
                files.push_back(std::move(decoy));
            }
            // Skips every seed the set may have used: three members take up to seed + 3, and the
            // next entry starts at seed + 4.
            seed += 1 + content.members;
            ++summary.decoy_sets;
        }
    }
    // The large pairs: duplicates, and one more pair that differs only in its last byte.
    for (std::size_t p = 0; p <= options.big_pairs; ++p) {
        const bool decoy = p == options.big_pairs;
        // The step of 4096 gives each pair a size of its own, so a large file matches only its
        // partner in size. For the default decoy pair, p = 3, this is 209715200 + 12288 + 17 =
        // 209727505 bytes.
        const std::uint64_t size = options.big_mb * MB + p * 4096 + 17;
        const auto chosen = distinct_folders(random, folders, 2);
        const std::string name = "VID_big_" + std::to_string(p) + ".mp4";
        files.push_back({chosen[0], name, size, seed});
        files.push_back({chosen[1], name, size, seed, 0, static_cast<std::uint8_t>(decoy ? 1 : 0)});
        ++seed;
        if (decoy) {
            ++summary.decoy_sets;
        } else {
            ++summary.groups;
            ++summary.wanted_groups;
        }
    }
    return files;
}

std::vector<PlannedFile> plan_small(const Options& options, Random& random, std::size_t folders,
                                    Summary& summary) {
    std::vector<PlannedFile> files;
    // The wanted files so far that are no copies, and their types.
    std::vector<std::pair<std::size_t, const FileType*>> originals;
    for (std::size_t i = 0; i < options.files; ++i) {
        // Spread evenly: with 50 every other file is wanted, with 80 four in five.
        const bool wanted = (i * options.wanted_percent) % 100 < options.wanted_percent;
        const FileType& type =
            wanted ? pick_type(random, SMALL_WANTED) : pick_type(random, SMALL_OTHER);
        // The test of `copies_percent` comes before the draw, so a run without copies uses up no
        // random numbers here. The first wanted file is never a copy, as there is nothing to copy
        // yet.
        if (wanted && options.copies_percent > 0 && !originals.empty() &&
            random.between(0, 99) < options.copies_percent) {
            const auto& [index, original_type] = originals[random.between(0, originals.size() - 1)];
            const PlannedFile& original = files[index];
            // The new entry is built in full before push_back can reallocate `files`, so
            // `original` is still valid while it is read. The number i keeps the name unique
            // whichever folder is drawn.
            files.push_back({random.between(0, folders - 1), file_name(*original_type, i),
                             original.size, original.content});
            ++summary.copies;
            // Copies are not added to `originals`, so each copy refers directly to a file with
            // content of its own.
            continue;
        }
        // The index serves as content seed, so no two originals share one; files of size 0 are
        // still alike.
        files.push_back({random.between(0, folders - 1), file_name(type, i),
                         random.between(0, options.max_size), i});
        if (wanted && options.copies_percent > 0) {
            originals.emplace_back(files.size() - 1, &type);
        }
    }
    return files;
}

Options parse(int argc, char** argv) {
    // Two tables, because a pointer to member fits one member type only. The same tables register
    // the flags and later store the values, so a flag added here needs no further parsing code,
    // just a mention in the usage text.
    const std::map<std::string, std::uint64_t Options::*> numbers = {
        {"--seed", &Options::seed},
        {"--total-mb", &Options::total_mb},
        {"--big-mb", &Options::big_mb},
        {"--max-size", &Options::max_size}};
    const std::map<std::string, std::size_t Options::*> counts = {
        {"--files", &Options::files},
        {"--groups", &Options::groups},
        {"--big-pairs", &Options::big_pairs},
        {"--folders", &Options::folders},
        {"--wanted-percent", &Options::wanted_percent},
        {"--copies-percent", &Options::copies_percent}};
    bench::Syntax syntax("usage: make_tree photos|small ROOT [--seed N] [--files N] "
                         "[--total-mb N] [--groups N] [--big-pairs N] [--big-mb N] "
                         "[--folders N] [--max-size N] [--wanted-percent N] "
                         "[--copies-percent N]");
    syntax.positionals(2);
    for (const auto& [flag, member] : numbers) {
        syntax.options({flag});
    }
    for (const auto& [flag, member] : counts) {
        syntax.options({flag});
    }
    const bench::Arguments arguments(argc, argv, std::move(syntax));
    Options options;
    options.kind = arguments.positional(0);
    options.root = arguments.positional(1);
    const bool photos = options.kind == "photos";
    if (!photos && options.kind != "small") {
        throw arguments.error("the kind of tree is photos or small");
    }
    // Set before the loops below, which pass the present value of each member along with its flag.
    // Later, these lines would overwrite what the user gave.
    options.files = photos ? 20000 : 200000;
    options.folders = photos ? 1200 : 10000;
    for (const auto& [flag, member] : numbers) {
        options.*member = arguments.uint64(flag, options.*member);
    }
    for (const auto& [flag, member] : counts) {
        options.*member = arguments.size(flag, options.*member);
    }
    if (options.wanted_percent > 100 || options.copies_percent > 100) {
        throw std::runtime_error("a percentage is at most 100");
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parse(argc, argv);
        Random random(options.seed);
        // Folders and files draw from the same generator, folders first, so another --folders
        // value also changes the files planned after them.
        std::vector<Folder> folders = make_folders(random, options.folders);
        Summary summary;
        const std::vector<PlannedFile> files =
            options.kind == "photos" ? plan_photos(options, random, folders.size(), summary)
                                     : plan_small(options, random, folders.size(), summary);
        std::uint64_t bytes = 0;
        std::size_t wanted = 0;
        int deepest = 0;
        for (const PlannedFile& file : files) {
            bytes += file.size;
            wanted += is_wanted(file.name) ? 1u : 0u;
        }
        // Must run before the timed call, which moves `folders` into the writer and leaves nothing
        // to read here.
        for (const Folder& folder : folders) {
            deepest = std::max(deepest, folder.depth);
        }
        const double seconds =
            bench::time_once([&] { TreeWriter(options.root, std::move(folders)).write(files); });
        // GB is decimal here while --total-mb counts units of 1024 * 1024 bytes, so a full default
        // tree of 6144 MB shows as about 6.44 GB.
        std::printf("tree %s: %zu files (%zu with wanted extensions), %zu folders (depth 1-%d), "
                    "%.2f GB, written in %.1f s\n",
                    options.root.c_str(), files.size(), wanted, options.folders, deepest,
                    static_cast<double>(bytes) / 1e9, seconds);
        if (options.kind == "photos") {
            // The group count includes the extra tenth and the large pairs: 2000 + 200 + 3 = 2203
            // by default. The number of large pairs printed also includes the decoy pair.
            std::printf("  duplicate groups: %zu (%zu among wanted extensions), same-size decoy "
                        "sets: %zu, large pairs: %zu of %llu MB\n",
                        summary.groups, summary.wanted_groups, summary.decoy_sets,
                        options.big_pairs + 1, static_cast<unsigned long long>(options.big_mb));
        } else if (options.copies_percent > 0) {
            std::printf("  renamed copies of earlier wanted files: %zu\n", summary.copies);
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "make_tree: " << error.what() << "\n";
        return 1;
    }
}
