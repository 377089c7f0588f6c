// Kills a plan run at random moments and checks, without the engine, that nothing was lost.
//
//   crash_stress [--scratch PARENT] [--kills N] [--seed S] [--round R] [--small-tree]
//                [--fail-on-leftovers] [--keep] [--removals-only] [--kill-at-set-aside]
//
// A fresh folder under PARENT (default /tmp) holds the tree, the destination, the home
// folder with its Trash and the session folders, so that they share one file system and
// nothing of the user's is touched. The tree holds duplicate groups (2-4 members, some
// spread over folders), unique files, a few large files and files the scan skips; each
// file's name starts with the action it is staged with ("archive_IMG_0008.png"), so that a
// rerun over what is left stages by the same rule. Before the first run every file's path,
// size and SHA-256 are recorded (OpenSSL, not the engine's hashing).
//
// One full run in a child process gives the run's duration. Each round then rebuilds the
// tree, runs the plan in a child, kills it with SIGKILL at a uniformly random moment of
// that duration and checks what is left: every content that must survive is still in some
// complete file of the tree, the destination or the Trash; files staged keep or collect and
// files the scan skips are still in place; every file under a final name in the destination
// equals its source; every complete journal line and every summary parses as JSON. Then a
// rerun (a new child that scans, stages and runs to its end) must succeed, and the same
// checks hold after it. Hidden temporary copies left in the destination are counted; they
// fail the run only with --fail-on-leftovers. --round R runs round R alone, with the same
// kill moment (as a share of the run) as in a run of all rounds. --removals-only stages the
// files named for collect and archive keep, so that every kill falls in the recycle and delete
// phases, where candidates are set aside while their keepers are checked.
// --kill-at-set-aside kills each round's run the moment the k-th file is moved to its
// set-aside name (seen through inotify), k drawn from the asides of the full run, so that the
// kills land while a removal candidate waits under its temporary name.
//
//   crash_stress --child TREE DESTINATION READY_FD [--removals-only] [--remove-emptied-folders]
//       What a round's child runs: scan, stage, then one byte on READY_FD, then the plan.
//
// Every other round's runs (the killed one and its rerun) also remove the folders their
// removals left empty; no file may ever reach the Trash inside such a folder.

#include "action_ledger.h"
#include "bench_support.h"
#include "file_record.h"
#include "hashing.h"
#include "plan_execution.h"
#include "scan.h"
#include "set_aside.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

// It stands outside the anonymous namespace because a declaration in there would have internal
// linkage and would not name the C library's variable. child_environment reads it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace engine = file_organizer_engine;
using Clock = std::chrono::steady_clock;

// Binary units: 20 * MB is 20,971,520 bytes. The tree total that run_rounds prints is divided by
// 1e6 instead, so such a file counts there as 21.0 MB.
constexpr std::uint64_t KB = 1024;
constexpr std::uint64_t MB = 1024 * KB;
// The descriptor on which a child reports that its plan is about to run.
constexpr int READY_FD = 3;

// ---------------------------------------------------------------------------------------
// The tree and its staging rule

// The action a file is staged with: the word before the first "_" of its name when that
// is an action, otherwise keep.
engine::Action staged_action(std::string_view name, bool removals_only = false) {
    const std::optional<engine::Action> action =
        engine::parse_action(name.substr(0, name.find('_')));
    if (!action) {
        return engine::Action::keep;
    }
    const bool copied = *action == engine::Action::collect || *action == engine::Action::archive;
    return removals_only && copied ? engine::Action::keep : *action;
}

// One file of the tree to build, with its path relative to the tree. Two entries get the same
// bytes only when both size and content are equal, since content seeds the generator and size says
// how much of its output is written.
struct PlannedFile {
    fs::path relative;
    std::uint64_t size = 0;
    std::uint64_t content = 0; // seed of the bytes: equal for the members of a group
    bool scanned = true;       // false: an extension the scan skips
};

// plan_tree gives each member of a spread group its own folder and draws until it has enough of
// them, so there must be at least as many folders here as a group can have members (4), or that
// loop would not end.
constexpr std::string_view FOLDERS[] = {
    "Camera/2019",         "Camera/2020/Summer", "Phone/DCIM/100MEDIA", "Backup/Old photos",
    "Backup/Old photos/b", "Documents/Scans",    "Downloads",
};
constexpr std::string_view SMALL_EXTENSIONS[] = {".jpg", ".png", ".pdf", ".heic", ".jpeg", ".JPG"};
// None of these may be in bench::wanted_extension_set(), which the child's scan uses; otherwise
// files marked as not scanned would be staged by their names and then reported as gone or changed.
constexpr std::string_view SKIPPED_EXTENSIONS[] = {".txt", ".xmp", ".docx"};

// Pads to four digits and leaves longer numbers whole: 8 becomes "0008", 12345 stays "12345". The
// size test comes before the subtraction because 4 - size is unsigned and would wrap for a longer
// number.
std::string numbered(std::string_view prefix, std::uint64_t number) {
    std::string digits = std::to_string(number);
    digits.insert(0, digits.size() < 4 ? 4 - digits.size() : 0, '0');
    return std::string(prefix) + digits;
}

std::string name_for(engine::Action action, const std::string& rest) {
    return std::string(engine::action_id(action)) + "_" + rest;
}

// The whole tree, deterministic from the seed.
std::vector<PlannedFile> plan_tree(std::uint64_t seed, bool small_tree) {
    bench::Random random(seed);
    std::vector<PlannedFile> files;
    std::uint64_t content = (seed + 1) << 24;
    const auto folder = [&] {
        return fs::path(FOLDERS[random.between(0, std::size(FOLDERS) - 1)]);
    };
    const auto small_size = [&] { return random.between(1 * KB, 256 * KB); };
    const auto extension = [&] {
        return std::string(SMALL_EXTENSIONS[random.between(0, std::size(SMALL_EXTENSIONS) - 1)]);
    };
    const auto large_size = [&](std::uint64_t high_mb) {
        return small_tree ? 20 * MB : random.between(20 * MB, high_mb * MB);
    };
    const engine::Action collect = engine::Action::collect;
    const engine::Action archive = engine::Action::archive;
    const engine::Action recycle = engine::Action::recycle;
    const engine::Action remove = engine::Action::delete_;
    const engine::Action keep = engine::Action::keep;

    // Large files, where a kill most often lands in a copy: a unique one collected, a pair
    // whose archived member is the keeper of the other, and a unique one archived.
    files.push_back(
        {fs::path("Videos") / name_for(collect, "VID_0001.mp4"), large_size(100), content++});
    const std::uint64_t pair_size = large_size(60);
    files.push_back({fs::path("Videos") / name_for(archive, "VID_0002.mp4"), pair_size, content});
    files.push_back(
        {fs::path("Backup/Old photos") / name_for(recycle, "VID_0002.mp4"), pair_size, content++});
    if (!small_tree) {
        files.push_back({fs::path("Camera/2020/Summer") / name_for(archive, "MOV_0003.mov"),
                         large_size(100), content++});
    }

    const engine::Action unique_actions[] = {collect, archive, recycle, remove,  keep,
                                             collect, recycle, remove,  archive, collect};
    const std::size_t uniques = small_tree ? 30 : 120;
    for (std::size_t i = 0; i < uniques; ++i) {
        const engine::Action action = unique_actions[i % std::size(unique_actions)];
        files.push_back({folder() / name_for(action, numbered("IMG_", i) + extension()),
                         small_size(), content++});
    }

    // Kinds of group by their first member: none kept (every member recycled or deleted),
    // kept, archived, collected. The other members are recycled or deleted.
    const std::size_t groups = small_tree ? 8 : 32;
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t kind = g % 4;
        const std::uint64_t members = random.between(2, 4);
        const bool spread = (g / 4) % 2 == 0;
        const std::uint64_t size = small_size();
        const std::string ext = extension();
        std::vector<fs::path> folders;
        while (folders.size() < members) {
            const fs::path chosen = folder();
            if (!spread && !folders.empty()) {
                folders.push_back(folders.front());
            } else if (std::find(folders.begin(), folders.end(), chosen) == folders.end()) {
                folders.push_back(chosen);
            }
        }
        for (std::uint64_t m = 0; m < members; ++m) {
            const engine::Action first[] = {(g / 4) % 3 == 0 ? remove : recycle, keep, archive,
                                            collect};
            const engine::Action action =
                m == 0 ? first[kind] : ((m + g) % 2 == 0 ? recycle : remove);
            // Spread members share their name, as copies in other folders do.
            const std::string copy = spread || m == 0 ? "" : " (" + std::to_string(m) + ")";
            files.push_back(
                {folders[m] / name_for(action, numbered("DSC", g) + copy + ext), size, content});
        }
        ++content;
    }

    const std::size_t skipped = small_tree ? 4 : 8;
    const engine::Action skipped_actions[] = {remove, recycle, collect, archive};
    for (std::size_t i = 0; i < skipped; ++i) {
        const std::string name =
            name_for(skipped_actions[i % std::size(skipped_actions)],
                     numbered("notes_", i) +
                         std::string(SKIPPED_EXTENSIONS[i % std::size(SKIPPED_EXTENSIONS)]));
        files.push_back({folder() / name, small_size(), content++, false});
    }

    // A branch whose every file goes, so that runs which remove emptied folders take it.
    files.push_back(
        {fs::path("Camera/2018/Trip") / name_for(recycle, "IMG_9000.jpg"), 4 * KB, content++});
    files.push_back(
        {fs::path("Camera/2018") / name_for(archive, "IMG_9001.jpg"), 4 * KB, content++});
    return files;
}

// Writes the file's deterministic bytes and forces them to the device, so that a run's own
// flushes do not also carry the tree.
void write_planned(const fs::path& path, const PlannedFile& planned) {
    // Creates the parents as well, which is why reset does not create the tree folder itself.
    // O_EXCL turns two planned files with the same path into an error here instead of one silently
    // replacing the other.
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + path.native() + ": " + std::strerror(errno));
    }
    bench::Random random(planned.content);
    std::vector<std::uint64_t> words(MB / 8);
    bool ok = true;
    // Works in blocks of at most 1 MB: 1.5 MB takes one full block and one of half a megabyte. The
    // whole buffer is refilled each time, even for a short last block, so the bytes depend only on
    // the content seed and the size.
    for (std::uint64_t done = 0; done < planned.size && ok;) {
        const std::uint64_t length = std::min<std::uint64_t>(planned.size - done, MB);
        for (std::uint64_t& word : words) {
            word = random.next();
        }
        const char* bytes = reinterpret_cast<const char*>(words.data());
        // write may take fewer bytes than offered, so the rest is offered again from where it
        // stopped. A result of zero or less ends both loops and leads to the exception below.
        for (std::uint64_t written = 0; written < length && ok;) {
            const ssize_t got = ::write(fd, bytes + written, length - written);
            ok = got > 0;
            written += ok ? static_cast<std::uint64_t>(got) : 0;
        }
        done += length;
    }
    // The call stands before "&& ok" here and in the next line, so that an earlier failure does
    // not skip it and the descriptor is closed in every case.
    ok = ::fdatasync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        throw std::runtime_error("cannot write " + path.native());
    }
}

// ---------------------------------------------------------------------------------------
// Independent observation: our own SHA-256, our own JSON parse

std::string sha256_of(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + path.native() + ": " + std::strerror(errno));
    }
    // Frees the context on every way out, including the exceptions. If it could not be created, ok
    // starts as false, the read loop is skipped and the test after it throws before the null
    // context is used.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          &EVP_MD_CTX_free);
    bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
    // Static, so that hashing a whole tree does not allocate 4 MB per file. All calls share it, so
    // only one thread may hash at a time.
    static std::vector<unsigned char> buffer(4 * MB);
    while (ok) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero is the end of the file and leaves ok true; a negative result other than EINTR makes
        // it false. A file that could not be read to its end thus throws and never yields the
        // digest of its first part.
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got)) == 1;
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        throw std::runtime_error("cannot hash " + path.native());
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    // Two lowercase digits per byte, high half first: 0xA5 becomes "a5". A SHA-256 digest of 32
    // bytes gives 64 characters.
    for (unsigned int i = 0; i < length; ++i) {
        text += HEX[digest[i] >> 4];
        text += HEX[digest[i] & 0xF];
    }
    return text;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // For an empty file this sets the failure bit of text, not of in, so an empty journal comes
    // back as an empty string. A file that could not be opened has in failed without end of file
    // and throws.
    text << in.rdbuf();
    if (!in && !in.eof()) {
        throw std::runtime_error("cannot read " + path.native());
    }
    return text.str();
}

// ".{name}.{32 hex digits}.partial": a copy not yet moved to its final name.
bool is_temporary_copy(const std::string& name) {
    constexpr std::string_view TAIL = ".partial";
    constexpr std::size_t HEX_DIGITS = 32;
    // The shortest match has 43 characters: the leading dot, one character of name, a dot, 32
    // digits and the 8 of the tail. This bound also keeps the index arithmetic below from
    // wrapping.
    if (name.size() < 2 + 1 + HEX_DIGITS + TAIL.size() || name.front() != '.' ||
        !name.ends_with(TAIL)) {
        return false;
    }
    // Index of the first hex digit. With 43 characters it is 43 - 8 - 32 = 3, so the dot that ends
    // the name part must be at index 2. Uppercase digits do not match, and observe then treats the
    // file as one under a final name.
    const std::size_t hex = name.size() - TAIL.size() - HEX_DIGITS;
    return name[hex - 1] == '.' &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(hex),
                       name.begin() + static_cast<std::ptrdiff_t>(hex + HEX_DIGITS),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "a/stem_3.jpg" as "a/stem.jpg": the planned name of a numbered copy.
std::optional<fs::path> without_number(const fs::path& relative) {
    // In "stem_3.jpg" the dot is at 6 and the underscore at 4, so the digits are "3" and the
    // result is "stem.jpg". Planned names can end in digits themselves: "archive_IMG_0008.png"
    // would become "archive_IMG.png". The caller must therefore look for the exact name first and
    // use this only when that fails.
    const std::string name = relative.filename().native();
    const std::size_t dot = name.rfind('.');
    // A name without a dot, or with its only dot in front, has no extension; its stem is then the
    // whole name.
    const std::size_t stem_end = dot == std::string::npos || dot == 0 ? name.size() : dot;
    const std::size_t underscore = name.rfind('_', stem_end);
    if (underscore == std::string::npos || underscore + 1 >= stem_end ||
        !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(underscore + 1),
                     name.begin() + static_cast<std::ptrdiff_t>(stem_end),
                     [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return relative.parent_path() / (name.substr(0, underscore) + name.substr(stem_end));
}

struct Original {
    fs::path relative;
    std::uint64_t size = 0;
    std::string digest;
    engine::Action action = engine::Action::keep;
    bool scanned = true;
    // Staged keep or collect, or never scanned: it stays where it is, unchanged.
    bool stays() const {
        return !scanned || action == engine::Action::keep || action == engine::Action::collect;
    }
};

// The reference for every later look at the folders. It is recorded once and not changed after
// that; it stays valid for all rounds because reset writes the same bytes each time. The indices
// in holders and by_relative refer to files, whose order must not change once they are recorded.
struct Manifest {
    std::vector<Original> files;
    std::map<std::string, std::vector<std::size_t>> holders; // digest -> files
    std::set<std::string> must_survive;
    std::set<std::uint64_t> sizes;
    std::unordered_map<std::string, std::size_t> by_relative;
    std::uint64_t bytes = 0;
    std::size_t groups = 0;
};

// Hashes the tree as built. Every content must survive but that of a lone file staged
// delete.
Manifest record_manifest(const fs::path& tree, const std::vector<PlannedFile>& planned,
                         bool removals_only) {
    Manifest manifest;
    for (const PlannedFile& file : planned) {
        const fs::path path = tree / file.relative;
        Original original{file.relative, fs::file_size(path), sha256_of(path),
                          staged_action(file.relative.filename().native(), removals_only),
                          file.scanned};
        if (original.size != file.size) {
            throw std::runtime_error("wrote " + path.native() + " short");
        }
        manifest.holders[original.digest].push_back(manifest.files.size());
        manifest.by_relative.emplace(file.relative.native(), manifest.files.size());
        manifest.sizes.insert(original.size);
        manifest.bytes += original.size;
        manifest.files.push_back(std::move(original));
    }
    for (const auto& [digest, holders] : manifest.holders) {
        const Original& first = manifest.files[holders.front()];
        manifest.groups += holders.size() > 1 ? 1u : 0u;
        if (holders.size() > 1 || !first.scanned || first.action != engine::Action::delete_) {
            manifest.must_survive.insert(digest);
        }
    }
    return manifest;
}

void write_manifest(const fs::path& path, const Manifest& manifest) {
    std::ofstream out(path);
    out << "path\tsize\tsha256\taction\tmust_survive\n";
    for (const Original& file : manifest.files) {
        out << file.relative.native() << '\t' << file.size << '\t' << file.digest << '\t'
            << (file.scanned ? engine::action_id(file.action) : std::string_view("(not scanned)"))
            << '\t' << (manifest.must_survive.count(file.digest) > 0 ? "yes" : "no") << '\n';
    }
}

// All paths of one test run. The Trash is derived from data_home, and the child gets the same
// data_home through XDG_DATA_HOME; if the two parted, recycled contents would be looked for in the
// wrong place and reported lost.
struct Layout {
    fs::path scratch;
    fs::path tree;
    fs::path destination;
    fs::path home;
    fs::path data_home;
    fs::path trash;
    fs::path app_data;
    fs::path exported() const { return destination / ".organizer_sessions"; }
};

Layout layout_in(const fs::path& scratch) {
    Layout layout;
    layout.scratch = scratch;
    layout.tree = scratch / "tree";
    layout.destination = scratch / "destination";
    layout.home = scratch / "home";
    layout.data_home = layout.home / ".local" / "share";
    layout.trash = layout.data_home / "Trash";
    layout.app_data = scratch / "appdata";
    return layout;
}

// What one look at the folders found.
struct Observation {
    std::vector<std::string> violations;
    std::int64_t temporary_copies = 0;
    std::vector<std::string> set_aside;  // tree files at the temporary name of a removal check
    std::int64_t record_temporaries = 0; // "*.tmp" of a summary or an exported record
    std::int64_t lone_trash_entries = 0; // an info file without its entry, or the reverse
    std::int64_t cut_lines = 0;          // a journal whose last line has no newline
    std::string reached;                 // the newest session's last event
};

template <typename Visit>
void walk_files(const fs::path& root, const fs::path& skipped, Visit&& visit) {
    // A folder that does not exist counts as empty: a run killed early may not have created its
    // Trash or its session folder yet.
    if (!fs::exists(root)) {
        return;
    }
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // Recursion has to be turned off before the iterator moves on, since that is when it would
        // enter the folder. An empty skipped path matches nothing, so callers pass {} to visit
        // everything.
        if (it->is_directory() && it->path() == skipped) {
            it.disable_recursion_pending();
        } else if (it->is_regular_file() && !it->is_symlink()) {
            visit(it->path());
        }
    }
}

std::string shown(std::string_view text) {
    return text.size() > 100 ? std::string(text.substr(0, 100)) + "..." : std::string(text);
}

// Every line with its newline parses as a JSON object; a last line without one may be cut.
std::string check_journal(const fs::path& path, Observation& seen) {
    const std::string text = read_text(path);
    std::string last_event;
    std::size_t start = 0;
    for (std::size_t number = 1;; ++number) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            // If the text ends with a newline, start equals its size and nothing is counted.
            // Otherwise the rest is a line the kill cut short; it is counted but not parsed, so it
            // is no violation.
            seen.cut_lines += start < text.size() ? 1 : 0;
            break;
        }
        const std::string line = text.substr(start, end - start);
        // The last argument turns exceptions off; bad input gives a discarded value instead, so
        // that one broken line is reported and the lines after it are still read.
        const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) {
            seen.violations.push_back("line " + std::to_string(number) + " of " + path.native() +
                                      " is no JSON object: " + shown(line));
        } else if (parsed.contains("event") && parsed["event"].is_string()) {
            last_event = parsed["event"].get<std::string>();
        }
        start = end + 1;
    }
    return last_event;
}

void check_records(const fs::path& root, Observation& seen, bool newest_reached) {
    struct Progress {
        std::string last_event = "no journal line";
        bool summary = false;
    };
    // The map sorts by path, so its last entry is the newest session of one root. Any file in a
    // folder creates an entry, so a session that left only a temporary file shows up as "no
    // journal line".
    std::map<fs::path, Progress> sessions; // by folder; session ids begin with their start time
    walk_files(root, {}, [&](const fs::path& path) {
        const std::string name = path.filename().native();
        Progress& progress = sessions[path.parent_path()];
        if (name == "journal.jsonl") {
            if (std::string last = check_journal(path, seen); !last.empty()) {
                progress.last_event = std::move(last);
            }
        } else if (name == "session.json") {
            if (nlohmann::json::parse(read_text(path), nullptr, false).is_discarded()) {
                seen.violations.push_back(path.native() + " is no JSON");
            }
            progress.summary = true;
        } else if (name.ends_with(".tmp")) {
            ++seen.record_temporaries;
        }
    });
    // Only the records under app_data set this. The exported ones are checked in the same way, but
    // a second pass must not overwrite what the first found.
    if (newest_reached) {
        seen.reached = sessions.empty()
                           ? "no session"
                           : sessions.rbegin()->second.last_event +
                                 (sessions.rbegin()->second.summary ? " + summary" : "");
    }
}

Observation observe(const Layout& layout, const Manifest& manifest) {
    Observation seen;
    std::set<std::string> present;
    const auto hash_if_sized = [&](const fs::path& path) -> std::optional<std::string> {
        if (manifest.sizes.count(fs::file_size(path)) == 0) {
            return std::nullopt;
        }
        return sha256_of(path);
    };

    std::unordered_map<std::string, std::string> tree_digests;
    walk_files(layout.tree, {}, [&](const fs::path& path) {
        if (engine::is_set_aside_name(path.filename().native())) {
            seen.set_aside.push_back(path.lexically_relative(layout.tree).native());
        }
        const std::string digest = sha256_of(path);
        present.insert(digest);
        tree_digests.emplace(path.lexically_relative(layout.tree).native(), digest);
    });

    walk_files(layout.destination, layout.exported(), [&](const fs::path& path) {
        if (is_temporary_copy(path.filename().native())) {
            ++seen.temporary_copies;
            return;
        }
        const fs::path relative = path.lexically_relative(layout.destination);
        auto source = manifest.by_relative.find(relative.native());
        if (source == manifest.by_relative.end()) {
            if (const auto planned = without_number(relative)) {
                source = manifest.by_relative.find(planned->native());
            }
        }
        const std::string digest = sha256_of(path);
        present.insert(digest);
        if (source == manifest.by_relative.end()) {
            seen.violations.push_back("a file in the destination that has no source: " +
                                      relative.native());
        } else if (digest != manifest.files[source->second].digest) {
            seen.violations.push_back("the copy " + relative.native() +
                                      " differs from its source " +
                                      manifest.files[source->second].relative.native());
        }
    });

    walk_files(layout.trash / "files", {}, [&](const fs::path& path) {
        if (auto digest = hash_if_sized(path)) {
            present.insert(*digest);
        }
        // Only an emptied folder goes to the Trash as a folder.
        if (path.parent_path() != layout.trash / "files") {
            seen.violations.push_back("a file went to the Trash inside a folder: " +
                                      path.lexically_relative(layout.trash / "files").native());
        }
        if (!fs::exists(layout.trash / "info" / (path.filename().native() + ".trashinfo"))) {
            ++seen.lone_trash_entries;
        }
    });
    walk_files(layout.trash / "info", {}, [&](const fs::path& path) {
        if (!fs::exists(layout.trash / "files" / path.stem())) {
            ++seen.lone_trash_entries;
        }
    });

    for (const std::string& digest : manifest.must_survive) {
        if (present.count(digest) > 0) {
            continue;
        }
        const std::vector<std::size_t>& holders = manifest.holders.at(digest);
        std::string names;
        for (const std::size_t index : holders) {
            names += (names.empty() ? "" : ", ") + manifest.files[index].relative.native();
        }
        seen.violations.push_back("lost: the content of " + names + " (" +
                                  std::to_string(manifest.files[holders.front()].size) +
                                  " bytes, sha256 " + digest.substr(0, 16) +
                                  "...) is in no complete file of tree, destination or Trash");
    }
    for (const Original& file : manifest.files) {
        if (!file.stays()) {
            continue;
        }
        const auto found = tree_digests.find(file.relative.native());
        if (found == tree_digests.end() || found->second != file.digest) {
            seen.violations.push_back(
                std::string(found == tree_digests.end() ? "gone from" : "changed in") +
                " the tree though " +
                (file.scanned ? "staged " + std::string(engine::action_id(file.action))
                              : "never scanned") +
                ": " + file.relative.native());
        }
    }

    check_records(layout.app_data, seen, true);
    check_records(layout.exported(), seen, false);
    return seen;
}

// ---------------------------------------------------------------------------------------
// Children

// The child's environment: ours, with home, data, config and session folders in scratch.
std::vector<std::string> child_environment(const Layout& layout) {
    // The folders must be those of the Layout, since observe looks for the Trash and the session
    // records there. They also keep the child away from the user's own home and Trash.
    const std::map<std::string, fs::path> replaced = {
        {"HOME", layout.home},
        {"XDG_DATA_HOME", layout.data_home},
        {"XDG_CONFIG_HOME", layout.home / ".config"},
        {"XDG_CACHE_HOME", layout.home / ".cache"},
        {"XDG_STATE_HOME", layout.home / ".local" / "state"},
        {"LOCALAPPDATA", layout.app_data},
    };
    std::vector<std::string> environment;
    // Our own values for the replaced names are dropped rather than followed by the new ones,
    // because with two entries of one name a lookup may find the old one.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        if (replaced.count(std::string(text.substr(0, text.find('=')))) == 0) {
            environment.emplace_back(text);
        }
    }
    for (const auto& [name, value] : replaced) {
        environment.push_back(name + "=" + value.native());
    }
    return environment;
}

// killed means death by SIGKILL; failed is a nonzero exit status or another signal. timed_out
// comes only from wait_until, which kills the child itself.
enum class Ending { finished, failed, killed, timed_out };

class Child {
public:
    Child(const fs::path& program, const Layout& layout,
          const std::vector<std::string>& environment, bool removals_only,
          bool remove_emptied_folders = false) {
        std::vector<std::string> arguments = {program.native(), "--child", layout.tree.native(),
                                              layout.destination.native(),
                                              std::to_string(READY_FD)};
        if (removals_only) {
            arguments.emplace_back("--removals-only");
        }
        if (remove_emptied_folders) {
            arguments.emplace_back("--remove-emptied-folders");
        }
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> environment_copy = environment;
        std::vector<char*> envp;
        for (std::string& entry : environment_copy) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);

        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        }
        m_pid = ::fork();
        if (m_pid < 0) {
            throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
        }
        if (m_pid == 0) {
            // Only async-signal-safe calls until exec. dup2 clears close-on-exec, except
            // when the descriptor is already the wanted one.
            if (fds[1] == READY_FD) {
                ::fcntl(READY_FD, F_SETFD, 0);
            } else if (::dup2(fds[1], READY_FD) < 0) {
                ::_exit(126);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        m_ready = fds[0];
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Also covers an exception or a child that never became ready. Waiting after the kill matters:
    // the next reset or look at the folders must not meet a process that still writes there.
    ~Child() {
        if (m_ready >= 0) {
            ::close(m_ready);
        }
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    // Waits for the byte that says the plan starts; false when the child ended first.
    bool wait_ready(std::chrono::milliseconds timeout) {
        pollfd entry{m_ready, POLLIN, 0};
        char byte = 0;
        // poll also returns 1 when the pipe closes; read then gives 0 bytes and the result is
        // false, as it is after a timeout. The descriptor is closed in either case, which is why a
        // second call cannot work.
        const bool ready = ::poll(&entry, 1, static_cast<int>(timeout.count())) == 1 &&
                           ::read(m_ready, &byte, 1) == 1;
        ::close(m_ready);
        m_ready = -1;
        return ready;
    }

    Ending kill_and_wait() {
        if (m_pid < 0) {
            return m_ended;
        }
        ::kill(m_pid, SIGKILL);
        return reap(0);
    }

    // Whether the child has ended, reaping it when it has.
    bool ended() {
        if (m_pid < 0) {
            return true;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid) {
            return false;
        }
        m_pid = -1;
        m_ended = ending_of(status);
        return true;
    }

    // Waits for the end; a child still running at the deadline is killed.
    Ending wait_until(Clock::time_point deadline) {
        for (;;) {
            int status = 0;
            // Asks without blocking, as waitpid takes no timeout. The end is tested before the
            // deadline, so a child that has finished by then is reported by its real ending. The
            // sleep of 1 ms below limits how exactly the calibration can be timed.
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_pid = -1;
                return ending_of(status);
            }
            if (Clock::now() >= deadline) {
                ::kill(m_pid, SIGKILL);
                reap(0);
                return Ending::timed_out;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    static Ending ending_of(int status) {
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
            return Ending::killed;
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Ending::finished : Ending::failed;
    }

    Ending reap(int options) {
        int status = 0;
        while (::waitpid(m_pid, &status, options) < 0) {
            if (errno != EINTR) {
                throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
            }
        }
        // Tells the destructor that nothing is left to kill or wait for; the system may give the
        // number to another process from here on.
        m_pid = -1;
        return ending_of(status);
    }

    pid_t m_pid = -1;
    int m_ready = -1;
    Ending m_ended = Ending::failed;
};

// Sees files of the tree moved to a set-aside name, through inotify on every folder.
class SetAsideWatch {
public:
    explicit SetAsideWatch(const fs::path& tree)
        : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (m_fd < 0) {
            throw std::runtime_error(std::string("inotify: ") + std::strerror(errno));
        }
        add(tree);
        for (const auto& entry : fs::recursive_directory_iterator(tree)) {
            if (entry.is_directory() && !entry.is_symlink()) {
                add(entry.path());
            }
        }
    }
    SetAsideWatch(const SetAsideWatch&) = delete;
    SetAsideWatch& operator=(const SetAsideWatch&) = delete;
    ~SetAsideWatch() { ::close(m_fd); }

    // Waits until `count` files in all were set aside; false when `ended` says the run is
    // over first, or at the deadline.
    template <typename Ended>
    bool wait_for(int count, Ended&& ended, Clock::time_point deadline) {
        while (m_seen < count) {
            if (!drain() && (ended() || Clock::now() >= deadline)) {
                drain();
                return m_seen >= count;
            }
            if (m_seen < count) {
                pollfd entry{m_fd, POLLIN, 0};
                ::poll(&entry, 1, 1);
            }
        }
        return true;
    }

    int seen() {
        drain();
        return m_seen;
    }

private:
    void add(const fs::path& folder) {
        if (::inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO) < 0) {
            throw std::runtime_error("inotify_add_watch " + folder.native() + ": " +
                                     std::strerror(errno));
        }
    }

    // Reads what has queued; whether anything had.
    bool drain() {
        alignas(inotify_event) char buffer[64 * 1024];
        bool any = false;
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0) {
                return any;
            }
            any = true;
            for (ssize_t at = 0; at < got;) {
                inotify_event event{};
                std::memcpy(&event, buffer + at, sizeof event);
                const char* name = buffer + at + static_cast<ssize_t>(sizeof event);
                if (event.len > 0 && engine::is_set_aside_name(std::string(name))) {
                    ++m_seen;
                }
                at += static_cast<ssize_t>(sizeof event + event.len);
            }
        }
    }

    int m_fd = -1;
    int m_seen = 0;
};

// Scans, stages every record by its name, then runs the plan to its end.
int child_main(const fs::path& tree, const fs::path& destination, int ready_fd, bool removals_only,
               bool remove_emptied_folders) {
    // As the window does: a new session puts back what a killed run set aside, then scans.
    engine::ActionLedger ledger(tree, "Custom", bench::wanted_extension_set());
    engine::restore_set_aside_files(ledger);
    engine::RecordList records;
    engine::scan_files(tree, bench::wanted_extension_set(),
                       [&](engine::RecordPtr record) { records.push_back(std::move(record)); });
    engine::identify_duplicates(records);
    for (const engine::RecordPtr& record : records) {
        record->set_action(staged_action(record->name(), removals_only));
    }
    const engine::PlanSnapshot plan = engine::snapshot_plan(records);
    engine::PlanSettings settings;
    settings.source_root = tree;
    settings.destination_root = destination;
    // The only instance: every temporary copy in the destination is a killed run's.
    settings.stale_copy_age = std::chrono::seconds(0);
    settings.remove_emptied_folders = remove_emptied_folders;
    const char byte = 'r';
    if (::write(ready_fd, &byte, 1) != 1) {
        throw std::runtime_error("cannot report readiness");
    }
    ::close(ready_fd);
    engine::run_plan(plan, settings, ledger);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Rounds

struct Options {
    fs::path scratch_parent = "/tmp";
    int kills = 100;
    std::uint64_t seed = 1;
    std::optional<int> round;
    bool small_tree = false;
    bool removals_only = false;
    bool kill_at_set_aside = false;
    bool fail_on_leftovers = false;
    bool keep = false;
};

Options parse(int argc, char** argv) {
    const bench::Arguments arguments(
        argc, argv,
        bench::Syntax("usage: crash_stress [--scratch PARENT] [--kills N] [--seed S] [--round R] "
                      "[--small-tree] [--fail-on-leftovers] [--keep] [--removals-only] "
                      "[--kill-at-set-aside]")
            .options({"--scratch", "--kills", "--seed", "--round"})
            .switches({"--small-tree", "--fail-on-leftovers", "--keep", "--removals-only",
                       "--kill-at-set-aside"}));
    Options options;
    options.scratch_parent = arguments.text("--scratch", options.scratch_parent.native());
    options.kills = arguments.integer("--kills", options.kills, 1);
    options.seed = arguments.uint64("--seed", options.seed);
    if (arguments.has("--round")) {
        options.round = arguments.integer("--round", 1, 1);
    }
    options.small_tree = arguments.has("--small-tree");
    options.removals_only = arguments.has("--removals-only");
    options.kill_at_set_aside = arguments.has("--kill-at-set-aside");
    options.fail_on_leftovers = arguments.has("--fail-on-leftovers");
    options.keep = arguments.has("--keep");
    return options;
}

// A fresh tree and empty destination, home (with its Trash) and session folders.
void reset(const Layout& layout, const std::vector<PlannedFile>& planned) {
    // Clears only these four folders, so manifest.tsv and the kept round folders beside them stay.
    // A folder that is missing because keep_round moved it away is no error for remove_all.
    for (const fs::path& folder : {layout.tree, layout.destination, layout.home, layout.app_data}) {
        fs::remove_all(folder);
    }
    for (const fs::path& folder : {layout.destination, layout.home, layout.app_data}) {
        fs::create_directories(folder);
    }
    for (const PlannedFile& file : planned) {
        write_planned(layout.tree / file.relative, file);
    }
}

// The share of the run at which round `round` kills: the same in a run of all rounds and
// in a run of that round alone.
double kill_share(std::uint64_t seed, int round) {
    // Each round has a generator of its own instead of the next value of a shared one: seed 1,
    // round 7 always starts from 1000010. Only the share is fixed; the moment in seconds follows
    // from the duration measured in the current calibration.
    bench::Random random(seed * 1000003u + static_cast<std::uint64_t>(round));
    return random.unit();
}

struct Totals {
    int rounds = 0;
    int kills = 0;
    int finished_before_kill = 0;
    int run_failures = 0;
    int rerun_failures = 0;
    int violations = 0;
    int violation_rounds = 0;
    std::int64_t leftovers_after_kills = 0;
    int rounds_with_leftovers_after_kills = 0;
    std::int64_t set_aside_after_kills = 0;
    int rounds_with_set_aside_after_kills = 0;
    std::int64_t leftovers_after_reruns = 0;
    int rounds_with_leftovers_after_reruns = 0;
    std::int64_t record_temporaries_after_kills = 0;
    std::int64_t record_temporaries_after_reruns = 0;
    std::int64_t lone_trash_entries = 0;
    std::int64_t cut_lines = 0;
    std::map<std::string, int> reached;
};

const char* ending_text(Ending ending) {
    switch (ending) {
    case Ending::finished:
        return "finished";
    case Ending::failed:
        return "failed";
    case Ending::killed:
        return "killed";
    case Ending::timed_out:
        return "timed out";
    }
    return "?";
}

// The folders of a round that found a violation, kept for a look (the first few only).
void keep_round(const Layout& layout, int round, int& kept) {
    // Each kept round takes the space of a whole tree, hence the limit. The count also tells
    // run_rounds not to remove the scratch folder at the end.
    if (kept >= 3) {
        return;
    }
    ++kept;
    const fs::path target = layout.scratch / ("round-" + std::to_string(round));
    fs::create_directories(target);
    // Moves within scratch, so nothing is copied. This must come after the round's last look,
    // because the Layout's paths do not exist again until the next reset.
    for (const fs::path& folder : {layout.tree, layout.destination, layout.home, layout.app_data}) {
        fs::rename(folder, target / folder.filename());
    }
    std::printf("  the folders of round %d after its rerun are kept in %s\n", round,
                target.c_str());
}

// Joins the operation counts of all sessions it finds without adding them up. It is called after
// the calibration, which starts from an empty session folder. A summary that does not parse to an
// object adds nothing.
std::string counts_text(const fs::path& app_data) {
    std::string text;
    walk_files(app_data, {}, [&](const fs::path& path) {
        if (path.filename() != "session.json") {
            return;
        }
        const nlohmann::json summary = nlohmann::json::parse(read_text(path), nullptr, false);
        if (summary.is_object() && summary.contains("operation_counts")) {
            for (const auto& [key, value] : summary["operation_counts"].items()) {
                text += (text.empty() ? "" : ", ") + key + " " + value.dump();
            }
        }
    });
    return text;
}

int run_rounds(const Options& options) {
    const auto started = Clock::now();
    fs::create_directories(options.scratch_parent);
    std::string pattern =
        (fs::canonical(options.scratch_parent) / "fo-crash-stress.XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a scratch folder in " +
                                 options.scratch_parent.native());
    }
    const Layout layout = layout_in(pattern);
    const fs::path program = fs::read_symlink("/proc/self/exe");
    const std::vector<std::string> environment = child_environment(layout);
    const std::vector<PlannedFile> planned = plan_tree(options.seed, options.small_tree);

    reset(layout, planned);
    const Manifest manifest = record_manifest(layout.tree, planned, options.removals_only);
    write_manifest(layout.scratch / "manifest.tsv", manifest);
    std::printf(
        "Tree: %zu files (%zu duplicate groups, %zu skipped by the scan), %.1f MB, in %s\n",
        manifest.files.size(), manifest.groups,
        static_cast<std::size_t>(std::count_if(manifest.files.begin(), manifest.files.end(),
                                               [](const Original& f) { return !f.scanned; })),
        static_cast<double>(manifest.bytes) / 1e6, layout.scratch.c_str());

    // The calibration: one full run, which must also pass every check.
    double run_seconds = 0;
    int asides_per_run = 0;
    {
        std::optional<SetAsideWatch> watch;
        if (options.kill_at_set_aside) {
            watch.emplace(layout.tree);
        }
        Child child(program, layout, environment, options.removals_only);
        if (!child.wait_ready(std::chrono::minutes(5))) {
            throw std::runtime_error("the calibration run ended before its plan started");
        }
        const auto ready = Clock::now();
        const Ending ending = child.wait_until(ready + std::chrono::minutes(30));
        run_seconds = std::chrono::duration<double>(Clock::now() - ready).count();
        if (ending != Ending::finished) {
            throw std::runtime_error(std::string("the calibration run ") + ending_text(ending));
        }
        const Observation seen = observe(layout, manifest);
        for (const std::string& violation : seen.violations) {
            std::printf("  calibration run: %s\n", violation.c_str());
        }
        if (!seen.violations.empty()) {
            throw std::runtime_error("the full run already loses or breaks something");
        }
        std::printf("Full run: %.2f s (%s)\n", run_seconds, counts_text(layout.app_data).c_str());
        if (watch) {
            asides_per_run = watch->seen();
            std::printf("Files set aside in the full run: %d\n", asides_per_run);
            if (asides_per_run == 0) {
                throw std::runtime_error("the full run set no file aside to kill at");
            }
        }
    }
    const auto run_time =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(run_seconds));
    const auto rerun_allowance = std::chrono::minutes(2) + 20 * run_time;

    Totals totals;
    int kept = 0;
    const int first = options.round.value_or(1);
    const int last = options.round.value_or(options.kills);
    for (int round = first; round <= last; ++round) {
        reset(layout, planned);
        const double share = kill_share(options.seed, round);
        const bool remove_emptied = round % 2 == 0;
        std::vector<std::string> lines;
        const auto report = [&](const std::string& when, const std::vector<std::string>& found) {
            for (const std::string& violation : found) {
                lines.push_back(when + ": " + violation);
            }
        };

        Ending ending = Ending::failed;
        {
            std::optional<SetAsideWatch> watch;
            if (options.kill_at_set_aside) {
                watch.emplace(layout.tree);
            }
            Child child(program, layout, environment, options.removals_only, remove_emptied);
            if (child.wait_ready(std::chrono::minutes(5))) {
                if (watch) {
                    const int at = 1 + static_cast<int>(share * asides_per_run) % asides_per_run;
                    watch->wait_for(
                        at, [&child] { return child.ended(); },
                        Clock::now() + std::chrono::minutes(5));
                } else {
                    std::this_thread::sleep_until(
                        Clock::now() +
                        std::chrono::duration_cast<Clock::duration>(share * run_time));
                }
                ending = child.kill_and_wait();
            }
        }
        if (ending == Ending::killed) {
            ++totals.kills;
        } else if (ending == Ending::finished) {
            ++totals.finished_before_kill;
        } else {
            ++totals.run_failures;
            lines.push_back(std::string("the run ") + ending_text(ending) + " before its kill");
        }
        const Observation after_kill = observe(layout, manifest);
        report("after the kill", after_kill.violations);
        ++totals.reached[after_kill.reached];
        totals.leftovers_after_kills += after_kill.temporary_copies;
        totals.set_aside_after_kills += static_cast<std::int64_t>(after_kill.set_aside.size());
        totals.rounds_with_set_aside_after_kills += after_kill.set_aside.empty() ? 0 : 1;
        totals.rounds_with_leftovers_after_kills += after_kill.temporary_copies > 0 ? 1 : 0;
        totals.record_temporaries_after_kills += after_kill.record_temporaries;
        totals.cut_lines += after_kill.cut_lines;

        Ending rerun = Ending::failed;
        {
            Child child(program, layout, environment, options.removals_only, remove_emptied);
            if (child.wait_ready(std::chrono::minutes(5))) {
                rerun = child.wait_until(Clock::now() + rerun_allowance);
            }
        }
        if (rerun != Ending::finished) {
            ++totals.rerun_failures;
            lines.push_back(std::string("the rerun ") + ending_text(rerun));
        }
        const Observation after_rerun = observe(layout, manifest);
        report("after the rerun", after_rerun.violations);
        // The rerun puts back every file a removal check had set aside.
        std::vector<std::string> left_aside;
        for (const std::string& relative : after_rerun.set_aside) {
            left_aside.push_back("still at its temporary name: " + relative);
        }
        report("after the rerun", left_aside);
        totals.leftovers_after_reruns += after_rerun.temporary_copies;
        totals.rounds_with_leftovers_after_reruns += after_rerun.temporary_copies > 0 ? 1 : 0;
        totals.record_temporaries_after_reruns += after_rerun.record_temporaries;
        totals.lone_trash_entries += after_rerun.lone_trash_entries;
        ++totals.rounds;

        const int found = static_cast<int>(after_kill.violations.size() +
                                           after_rerun.violations.size() + left_aside.size());
        totals.violations += found;
        totals.violation_rounds += found > 0 ? 1 : 0;
        if (!lines.empty()) {
            std::printf("round %d (seed %llu, kill at %.3f s of %.3f s, last event: %s):\n", round,
                        static_cast<unsigned long long>(options.seed), share * run_seconds,
                        run_seconds, after_kill.reached.c_str());
            for (const std::string& line : lines) {
                std::printf("  %s\n", line.c_str());
            }
            if (found > 0) {
                keep_round(layout, round, kept);
            }
            std::fflush(stdout);
        }
    }

    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("Rounds: %d, seed %llu, each killed at a random moment of the %.2f s run\n",
                totals.rounds, static_cast<unsigned long long>(options.seed), run_seconds);
    std::printf("  kills: %d (runs that finished before their kill: %d, runs that failed: %d)\n",
                totals.kills, totals.finished_before_kill, totals.run_failures);
    std::string reached;
    for (const auto& [event, count] : totals.reached) {
        reached += (reached.empty() ? "" : ", ") + event + " " + std::to_string(count);
    }
    std::printf("  last journal event at the kill: %s\n", reached.c_str());
    std::printf("  violations: %d (in %d rounds)\n", totals.violations, totals.violation_rounds);
    std::printf("  leftovers after kills: %lld temporary copies (in %d rounds)\n",
                static_cast<long long>(totals.leftovers_after_kills),
                totals.rounds_with_leftovers_after_kills);
    std::printf("  leftovers after reruns: %lld temporary copies (in %d rounds)\n",
                static_cast<long long>(totals.leftovers_after_reruns),
                totals.rounds_with_leftovers_after_reruns);
    std::printf("  files set aside by a removal check: %lld after kills (in %d rounds), all "
                "put back by the reruns unless a violation says otherwise\n",
                static_cast<long long>(totals.set_aside_after_kills),
                totals.rounds_with_set_aside_after_kills);
    std::printf("  session record temporaries (*.tmp): %lld after kills, %lld after reruns\n",
                static_cast<long long>(totals.record_temporaries_after_kills),
                static_cast<long long>(totals.record_temporaries_after_reruns));
    std::printf("  Trash info files or entries without their other half, after reruns: %lld\n",
                static_cast<long long>(totals.lone_trash_entries));
    std::printf("  journals whose last line was cut by the kill: %lld\n",
                static_cast<long long>(totals.cut_lines));
    std::printf("  rerun failures: %d\n", totals.rerun_failures);
    std::printf("  time: %.1f s (%.1f s per round)\n", seconds,
                seconds / std::max(1, totals.rounds));

    const bool failed = totals.violations > 0 || totals.rerun_failures > 0 ||
                        totals.run_failures > 0 ||
                        (options.fail_on_leftovers && totals.leftovers_after_reruns > 0);
    if (options.keep || kept > 0) {
        std::printf("Scratch kept in %s\n", layout.scratch.c_str());
    } else {
        fs::remove_all(layout.scratch);
    }
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc >= 5 && argc <= 7 && std::string_view(argv[1]) == "--child") {
            const auto flag = [&](std::string_view name) {
                return std::any_of(argv + 5, argv + argc,
                                   [name](const char* given) { return given == name; });
            };
            return child_main(argv[2], argv[3], std::stoi(argv[4]), flag("--removals-only"),
                              flag("--remove-emptied-folders"));
        }
        return run_rounds(parse(argc, argv));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "crash_stress: %s\n", error.what());
        return 2;
    }
}
