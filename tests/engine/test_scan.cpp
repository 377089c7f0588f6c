/*
 * Runs the extension parser and the folder scan on small trees in temporary folders and checks
 * which files come back, in what order, with which fields and errors. Many of the tests build a
 * tree with make_tree, run scan, which gathers the records and messages of one run into a
 * ScanResult, and compare paths relative to the root. Sets stand in for lists where the file
 * system decides the order of siblings. Rejected input goes through invalid_input_message, which
 * turns the exception into text. The POSIX part adds links, a pipe, a non-UTF-8 name and folders
 * without permissions.
 */
#include "errors.h"
#include "paths.h"
#include "platform/file_system.h"
#include "scan.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fo = file_organizer_engine;
namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

namespace {

struct ScanResult {
    fo::RecordList records;
    std::vector<std::string> errors;

    // Keeps the scan's order. The prefix is the canonical root because record paths are resolved;
    // the extra 1 drops the separator after it, so "/tmp/t/root/sub1/c.JPG" under "/tmp/t/root"
    // becomes "sub1/c.JPG". Backslashes turn into slashes so that one expected list serves Windows
    // too.
    std::vector<std::string> relative_paths(const fs::path& root) const {
        std::vector<std::string> out;
        const std::string prefix = fo::path_to_utf8(fs::canonical(root));
        for (const auto& record : records) {
            std::string path = record->path().substr(prefix.size() + 1);
            std::replace(path.begin(), path.end(), '\\', '/');
            out.push_back(path);
        }
        return out;
    }

    // Drops order and would merge repeated paths, so use relative_paths where either matters.
    std::set<std::string> relative_set(const fs::path& root) const {
        const auto paths = relative_paths(root);
        return {paths.begin(), paths.end()};
    }
};

// Takes options by value and replaces on_error in that copy, so a handler set by the caller is not
// used. Exceptions from scan_files pass through, taking the partial result with them.
ScanResult scan(const fs::path& root, std::string_view extensions, fo::ScanOptions options = {}) {
    ScanResult result;
    options.on_error = [&](const std::string& message) { result.errors.push_back(message); };
    fo::scan_files(
        root, extensions, [&](fo::RecordPtr record) { result.records.push_back(record); }, options);
    return result;
}

// Catches only InvalidInputError; another exception escapes and fails the test. The fallback text
// makes a missing error show up as a plain mismatch.
std::string invalid_input_message(const std::function<void()>& action) {
    try {
        action();
    } catch (const fo::InvalidInputError& error) {
        return error.what();
    }
    return "(no error)";
}

// root/{a.jpg, b.txt, noext, .jpg, trail., sub1/{c.JPG, deep/{d.png}}, sub2/{e.jpeg},
//       sub1-other/{f.jpg}}
void make_tree(const TempDir& temp) {
    fs::create_directories(temp / "root/sub1/deep");
    fs::create_directories(temp / "root/sub2");
    fs::create_directories(temp / "root/sub1-other");
    // Each file holds its own relative name as content, so a test can work out its size:
    // "root/sub1/c.JPG" is 15 bytes.
    for (const char* name :
         {"root/a.jpg", "root/b.txt", "root/noext", "root/.jpg", "root/trail.", "root/sub1/c.JPG",
          "root/sub1/deep/d.png", "root/sub2/e.jpeg", "root/sub1-other/f.jpg"}) {
        write_file(temp / name, name);
    }
}

// The last dot starts the extension, which is lowercased with its dot kept. A dot in first place
// does not count, so ".jpg" has none, while the last dot of "..jpg" is its second character and
// gives ".jpg". A trailing dot gives an empty extension.
TEST(FileExtension, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"photo.JPG", ".jpg"}, {"archive.tar.gz", ".gz"}, {".jpg", ""},
        {"name.", ""},         {"..jpg", ".jpg"},         {"noext", ""},
        {"a.b.Png", ".png"},   {"x.J PG", ".j pg"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(fo::file_extension(name), expected) << name;
    }
}

TEST(ScanFiles, InvalidRootAndExtensionsRaiseBeforeAnyRecord) {
    TempDir temp;
    write_file(temp / "file.jpg", "x");
    // weakly_canonical accepts a path whose last part is missing, where canonical would throw.
    const std::string resolved_missing = fo::path_to_utf8(fs::weakly_canonical(temp / "missing"));
    const std::string resolved_file = fo::path_to_utf8(fs::canonical(temp / "file.jpg"));
    EXPECT_EQ(invalid_input_message([&] { scan(temp / "missing", "jpg"); }),
              "Source folder does not exist: " + resolved_missing);
    EXPECT_EQ(invalid_input_message([&] { scan(temp / "file.jpg", "jpg"); }),
              "Source folder does not exist: " + resolved_file);
    // Separators and blanks alone amount to an empty list.
    EXPECT_EQ(invalid_input_message([&] { scan(temp.path(), " ,; "); }),
              "At least one file extension is required.");
    // A missing root is reported before missing extensions.
    EXPECT_EQ(invalid_input_message([&] { scan(temp / "missing", ""); }),
              "Source folder does not exist: " + resolved_missing);
}

TEST(ScanFiles, WalksTopDownWithTheRecordFields) {
    TempDir temp;
    make_tree(temp);
    // The ".." in the root must be gone from the record paths, and the list mixes case, separators
    // and a leading dot. Five of the nine files match; ".jpg" is left out because its extension is
    // empty.
    const ScanResult result = scan(temp / "root/sub1/..", "JPG; png, .jpeg");
    EXPECT_TRUE(result.errors.empty());
    const auto paths = result.relative_paths(temp / "root");
    ASSERT_EQ(paths.size(), 5u);
    EXPECT_EQ(paths[0], "a.jpg"); // the root's own files before any subfolder
    // Depth-first: a subfolder's whole subtree before the next subfolder.
    const auto at = [&](const std::string& p) {
        // A path that was not found gives paths.size(), one past the last valid index.
        return std::find(paths.begin(), paths.end(), p) - paths.begin();
    };
    // c.JPG is the only wanted file of sub1 and deep its only subfolder, so the two are neighbours
    // whichever order the root's subfolders come in.
    EXPECT_EQ(at("sub1/deep/d.png"), at("sub1/c.JPG") + 1);

    const fs::path root = fs::canonical(temp / "root");
    const auto c = *std::find_if(result.records.begin(), result.records.end(),
                                 [](const auto& r) { return r->name() == "c.JPG"; });
    EXPECT_EQ(c->path(), fo::path_to_utf8(root / "sub1" / "c.JPG"));
    EXPECT_EQ(c->folder(), fo::path_to_utf8(root / "sub1"));
    EXPECT_EQ(c->extension(), ".jpg");
    EXPECT_EQ(c->size(), std::string("root/sub1/c.JPG").size());
    // The expected times and identity come from the platform's own stat call, so the test does not
    // depend on the clock or the file system's time resolution.
    const fo::platform::FileStat stat = fo::platform::stat_path(root / "sub1" / "c.JPG");
    EXPECT_DOUBLE_EQ(c->modified(), stat.modified);
    EXPECT_DOUBLE_EQ(c->changed(), stat.changed);
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(c->identity(), (fo::FileIdentity{stat.device, stat.inode}));
    // Without this, two zero identities would pass the comparison above.
    EXPECT_NE(c->identity().inode, 0u);
    EXPECT_EQ(c->action(), "keep");
    EXPECT_EQ(c->sha256(), "");
}

TEST(ScanFiles, NonRecursiveTakesOnlyTheRootsFiles) {
    TempDir temp;
    make_tree(temp);
    fo::ScanOptions options;
    options.recursive = false;
    EXPECT_EQ(scan(temp / "root", "jpg,png,jpeg", options).relative_paths(temp / "root"),
              std::vector<std::string>{"a.jpg"});
}

TEST(ScanFiles, ExclusionsPruneSubtrees) {
    TempDir temp;
    make_tree(temp);
    const fs::path root = temp / "root";
    // An exclusion covers a folder and what lies below it, compared by whole path parts: excluding
    // sub1 leaves sub1-other in. A root that itself lies inside an exclusion still gives its own
    // files but none from its subfolders. Blank and missing entries exclude nothing.
    struct Case {
        const char* what;
        std::vector<fs::path> excluded;
        std::set<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"equal", {root / "sub1"}, {"a.jpg", "sub2/e.jpeg", "sub1-other/f.jpg"}},
        {"inside",
         {root / "sub1" / "deep"},
         {"a.jpg", "sub1/c.JPG", "sub2/e.jpeg", "sub1-other/f.jpg"}},
        {"through dot parts",
         {root / "sub2" / ".." / "sub1"},
         {"a.jpg", "sub2/e.jpeg", "sub1-other/f.jpg"}},
        {"root inside an exclusion", {temp.path()}, {"a.jpg"}},
        {"blank entries",
         {fs::path(""), fs::path("   ")},
         {"a.jpg", "sub1/c.JPG", "sub1/deep/d.png", "sub2/e.jpeg", "sub1-other/f.jpg"}},
        {"missing exclusion",
         {temp / "nowhere"},
         {"a.jpg", "sub1/c.JPG", "sub1/deep/d.png", "sub2/e.jpeg", "sub1-other/f.jpg"}},
    };
    for (const Case& c : cases) {
        fo::ScanOptions options;
        options.excluded_roots = c.excluded;
        EXPECT_EQ(scan(root, "jpg,png,jpeg", options).relative_set(root), c.expected) << c.what;
    }
}

TEST(ScanFiles, CancellationStopsQuietly) {
    TempDir temp;
    make_tree(temp);
    fo::ScanOptions options;
    // Already true at the first poll, so the scan ends normally with nothing recorded, not with an
    // exception or an error message.
    options.cancelled = [] { return true; };
    const ScanResult none = scan(temp / "root", "jpg", options);
    EXPECT_TRUE(none.records.empty());
    EXPECT_TRUE(none.errors.empty());

    // Polled before the folder, then before each listed file, wanted or not.
    fs::create_directories(temp / "flat");
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg", "4.jpg"}) {
        write_file(temp / "flat" / name, "x");
    }
    int polls = 0;
    // Poll 1 is for the folder, poll 2 lets the first file through and poll 3 stops before the
    // second, leaving one record. The answer is true only once, so a scan that went on polling
    // would push the count past 3.
    options.cancelled = [&] { return ++polls == 3; };
    EXPECT_EQ(scan(temp / "flat", "jpg", options).records.size(), 1u);
    EXPECT_EQ(polls, 3);
}

#ifndef _WIN32

TEST(ScanFiles, LinksFifosAndRawNames) {
    TempDir temp;
    make_tree(temp);
    const fs::path root = temp / "root";
    // Four kinds of link: to a file, to nothing, to a folder, and to a folder whose link name has
    // a wanted extension. The last must give neither a record nor an error.
    fs::create_symlink(root / "sub2" / "e.jpeg", root / "link.jpg");
    fs::create_symlink(root / "gone.jpg", root / "broken.jpg");
    fs::create_directory_symlink(root / "sub1", root / "dirlink");
    fs::create_directory_symlink(root / "sub1", root / "dirlink.jpg");
    // Opening a pipe for reading can block until a writer appears, so it has to be turned away by
    // its type.
    ASSERT_EQ(::mkfifo((root / "pipe.jpg").c_str(), 0600), 0);
    // The hex escape ends at the dot, which is not a hex digit.
    const std::string raw_name = "caf\xe9.jpg"; // Latin-1, not UTF-8
    write_file(root / raw_name, "raw");

    const ScanResult result = scan(root, "jpg,png,jpeg");
    const auto paths = result.relative_set(root);
    // The link gives its own path with its target's size; folders behind links are never
    // entered (sub1's files appear once).
    EXPECT_EQ(paths, (std::set<std::string>{"a.jpg", "link.jpg", raw_name, "sub1/c.JPG",
                                            "sub1/deep/d.png", "sub2/e.jpeg", "sub1-other/f.jpg"}));
    const auto link = *std::find_if(result.records.begin(), result.records.end(),
                                    [](const auto& r) { return r->name() == "link.jpg"; });
    // 16 bytes, the content of e.jpeg; the link's own size would be the length of its target path.
    EXPECT_EQ(link->size(), std::string("root/sub2/e.jpeg").size());

    // Listing order is not fixed, so the messages are sorted before they are compared by index.
    std::vector<std::string> errors = result.errors;
    std::sort(errors.begin(), errors.end());
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0],
              fo::path_to_utf8(fs::canonical(root) / "broken.jpg") + ": No such file or directory");
    EXPECT_EQ(errors[1],
              fo::path_to_utf8(fs::canonical(root) / "pipe.jpg") + ": not a regular file");

    // The raw name is kept byte for byte and names the very file.
    const auto raw = *std::find_if(result.records.begin(), result.records.end(),
                                   [&](const auto& r) { return r->name() == raw_name; });
    EXPECT_EQ(raw->file_path(), fs::canonical(root) / raw_name);
    EXPECT_TRUE(fs::is_regular_file(raw->file_path()));
}

TEST(ScanFiles, ExclusionThroughALinkMatchesTheFolder) {
    TempDir temp;
    make_tree(temp);
    fs::create_directory_symlink(temp / "root" / "sub1", temp / "alias");
    fo::ScanOptions options;
    // The alias lies outside the scanned root, so the walk never meets it; the exclusion works
    // only if the link is resolved to sub1 first.
    options.excluded_roots = {temp / "alias"};
    EXPECT_EQ(scan(temp / "root", "jpg,png,jpeg", options).relative_set(temp / "root"),
              (std::set<std::string>{"a.jpg", "sub2/e.jpeg", "sub1-other/f.jpg"}));
}

// Root reads every folder, so the check runs in a child that gave up its privileges.
void run_unprivileged(const std::function<bool()>& check) {
    if (::geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because after setuid the process may no longer change it. The
        // check returns a bool since a failed expectation in the child would not reach the parent;
        // the exit code carries the result. _exit skips the exit handlers and buffered output
        // inherited from the parent.
        const bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0 && check();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code and counts as a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The temporary folder is opened to 0755 so that the child's user can pass through it to the root.
// The modes are put back at the end, as an ordinary user cannot list or empty a folder with mode
// 0.
TEST(ScanFiles, UnreadableFoldersAreReportedAndSkipped) {
    TempDir temp;
    make_tree(temp);
    ::chmod(temp.path().c_str(), 0755);
    const fs::path root = fs::canonical(temp / "root");
    ::chmod((root / "sub1").c_str(), 0);
    run_unprivileged([&] {
        const ScanResult result = scan(root, "jpg,png,jpeg");
        const auto paths = result.relative_set(root);
        return paths == std::set<std::string>{"a.jpg", "sub2/e.jpeg", "sub1-other/f.jpg"} &&
               result.errors == std::vector<std::string>{fo::path_to_utf8(root / "sub1") +
                                                         ": Permission denied"};
    });
    // An unreadable root: reported once, and nothing else.
    ::chmod(root.c_str(), 0);
    // The root exists, so this is an ordinary scan error passed to on_error, not the exception
    // that a missing root raises.
    run_unprivileged([&] {
        const ScanResult result = scan(root, "jpg");
        return result.records.empty() && result.errors.size() == 1 &&
               result.errors[0] == fo::path_to_utf8(root) + ": Permission denied";
    });
    ::chmod(root.c_str(), 0755);
    ::chmod((root / "sub1").c_str(), 0755);
}

#endif

} // namespace
