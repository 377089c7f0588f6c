/*
 * Checks the folder walk on real trees built in temporary folders: which files become records, in
 * what order, and what is reported about the rest. scan runs fo::scan_files and gathers its
 * records and error messages in a ScanResult, whose paths are compared relative to the resolved
 * root; scan_leaving_out adds the counts of folders left out. The expectations depend on the exact
 * names and contents that make_tree and make_trash_tree write. Offline files and lone surrogates
 * are tested on Windows, while links, pipes, raw names and permissions are tested elsewhere, the
 * last in a child process without privileges.
 */
#include "errors.h"
#include "in_child.h"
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

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fo = file_organizer_engine;
namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

namespace {

// What one scan delivered, both lists in the order in which the callbacks came.
struct ScanResult {
    fo::RecordList records;
    std::vector<std::string> errors;

    // Cuts the resolved root and one separator off each path, so each record must lie below root.
    // With /tmp/t/root, 11 characters long, /tmp/t/root/sub1/c.JPG is cut at 12 and gives
    // sub1/c.JPG. The root is resolved first because records carry resolved paths, and an
    // unresolved prefix could differ in length.
    std::vector<std::string> relative_paths(const fs::path& root) const {
        std::vector<std::string> out;
        const std::string prefix = fo::path_to_utf8(fs::canonical(root));
        for (const auto& record : records) {
            std::string path = record->path().substr(prefix.size() + 1);
            // Windows separators become '/', so that one expectation serves both platforms.
            std::replace(path.begin(), path.end(), '\\', '/');
            out.push_back(path);
        }
        return out;
    }

    // For tests that leave the order open, since a directory listing has no fixed one. A set also
    // hides a path recorded twice; where that matters, use relative_paths or count the records.
    std::set<std::string> relative_set(const fs::path& root) const {
        const auto paths = relative_paths(root);
        return {paths.begin(), paths.end()};
    }
};

// The options are a copy. Their on_error is replaced here whatever the caller put there, while the
// other settings and handlers stay. An exception from scan_files passes through to the caller, and
// what was gathered until then is lost.
ScanResult scan(const fs::path& root, std::string_view extensions, fo::ScanOptions options = {}) {
    ScanResult result;
    options.on_error = [&](const std::string& message) { result.errors.push_back(message); };
    fo::scan_files(
        root, extensions, [&](fo::RecordPtr record) { result.records.push_back(record); }, options);
    return result;
}

// Catches InvalidInputError alone; another exception passes on and fails the test. The text "(no
// error)" stands for an action that returned normally, so a missing throw shows up as a plain text
// mismatch.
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
    // Its name begins with the text "sub1", so an exclusion of sub1 compared as a mere text prefix
    // would wrongly take this folder too.
    fs::create_directories(temp / "root/sub1-other");
    for (const char* name :
         {"root/a.jpg", "root/b.txt", "root/noext", "root/.jpg", "root/trail.", "root/sub1/c.JPG",
          "root/sub1/deep/d.png", "root/sub2/e.jpeg", "root/sub1-other/f.jpg"}) {
        // Each file holds its own name, so sizes follow from names: root/sub1/c.JPG has 15 bytes.
        // Renaming a file here changes the sizes that tests expect.
        write_file(temp / name, name);
    }
}

// The extension starts at the last dot and comes back in lower case, blanks included. A single dot
// at the start belongs to the name, so ".jpg" has no extension, while in "..jpg" the second dot
// starts one. A dot at the very end gives none.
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
    // weakly_canonical is used because canonical throws for a path that does not exist. The
    // messages name the resolved path, which differs from the given one when the temporary folder
    // lies behind a link.
    const std::string resolved_missing = fo::path_to_utf8(fs::weakly_canonical(temp / "missing"));
    const std::string resolved_file = fo::path_to_utf8(fs::canonical(temp / "file.jpg"));
    EXPECT_EQ(invalid_input_message([&] { scan(temp / "missing", "jpg"); }),
              "Source folder does not exist: " + resolved_missing);
    EXPECT_EQ(invalid_input_message([&] { scan(temp / "file.jpg", "jpg"); }),
              "Source folder does not exist: " + resolved_file);
    // The text is not empty, but blanks and separators leave no extension once it is split.
    EXPECT_EQ(invalid_input_message([&] { scan(temp.path(), " ,; "); }),
              "At least one file extension is required.");
    // A missing root is reported before missing extensions.
    EXPECT_EQ(invalid_input_message([&] { scan(temp / "missing", ""); }),
              "Source folder does not exist: " + resolved_missing);
}

TEST(ScanFiles, WalksTopDownWithTheRecordFields) {
    TempDir temp;
    make_tree(temp);
    // The root comes in through sub1/.. and the extensions with mixed separators, case and dots.
    // The records must still carry the resolved root, and "JPG" must match a.jpg as well as c.JPG.
    const ScanResult result = scan(temp / "root/sub1/..", "JPG; png, .jpeg");
    EXPECT_TRUE(result.errors.empty());
    const auto paths = result.relative_paths(temp / "root");
    // Five of the nine files: b.txt, noext, .jpg and trail. have no wanted extension.
    ASSERT_EQ(paths.size(), 5u);
    EXPECT_EQ(paths[0], "a.jpg"); // the root's own files before any subfolder
    // Depth-first: a subfolder's whole subtree before the next subfolder.
    const auto at = [&](const std::string& p) {
        return std::find(paths.begin(), paths.end(), p) - paths.begin();
    };
    // c.JPG is the one file directly in sub1, so the next record must come from deep, whichever
    // order the root's subfolders are listed in.
    EXPECT_EQ(at("sub1/deep/d.png"), at("sub1/c.JPG") + 1);

    const fs::path root = fs::canonical(temp / "root");
    const auto c = *std::find_if(result.records.begin(), result.records.end(),
                                 [](const auto& r) { return r->name() == "c.JPG"; });
    EXPECT_EQ(c->path(), fo::path_to_utf8(root / "sub1" / "c.JPG"));
    EXPECT_EQ(c->folder(), fo::path_to_utf8(root / "sub1"));
    EXPECT_EQ(c->extension(), ".jpg");
    EXPECT_EQ(c->size(), std::string("root/sub1/c.JPG").size());
    // A second look at the unchanged file must agree with what the scan stored, to the same times,
    // device and inode.
    const fo::platform::FileStat stat = fo::platform::stat_path(root / "sub1" / "c.JPG");
    EXPECT_DOUBLE_EQ(c->modified(), stat.modified);
    EXPECT_DOUBLE_EQ(c->changed(), stat.changed);
    EXPECT_EQ(c->identity(), (fo::FileIdentity{stat.device, stat.inode}));
    // The comparison above would also hold if both sides gave 0, so the inode is checked by
    // itself.
    EXPECT_NE(c->identity().inode, 0u);
    EXPECT_EQ(c->action(), fo::Action::keep);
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

TEST(ScanFiles, EveryFileTakesNamesWithAnyExtensionOrNoneAndKeepsTheOtherRules) {
    TempDir temp;
    make_tree(temp);
    // every_file widens which names are taken but not which folders are walked, so "gone" must
    // stay out although its name would now do.
    fs::create_directories(temp / "root/.local/share/Trash/files");
    write_file(temp / "root/.local/share/Trash/files/gone", "thrown away");
    // Written through the plain Win32 form, "trail." is stored as "trail" there.
    const std::string trail = fs::exists(temp / "root/trail") ? "trail" : "trail.";
    fo::ScanOptions options;
    options.every_file = true;
    // The set is not read: empty raises nothing, a narrow one narrows nothing.
    for (const std::string_view extensions : {"", "png"}) {
        const ScanResult result = scan(temp / "root", extensions, options);
        EXPECT_EQ(result.relative_set(temp / "root"),
                  (std::set<std::string>{"a.jpg", "b.txt", "noext", ".jpg", trail, "sub1/c.JPG",
                                         "sub1/deep/d.png", "sub2/e.jpeg", "sub1-other/f.jpg"}))
            << extensions;
        // The trash folder is still left out, and named.
        ASSERT_EQ(result.errors.size(), 1u) << extensions;
        EXPECT_NE(result.errors[0].find("Trash"), std::string::npos) << result.errors[0];
    }
    // The trash folder is several levels down, so this scan does not come near it, and the files
    // of the root are the whole answer.
    options.recursive = false;
    EXPECT_EQ(scan(temp / "root", "", options).relative_set(temp / "root"),
              (std::set<std::string>{"a.jpg", "b.txt", "noext", ".jpg", trail}));
}

TEST(ScanFiles, ExclusionsPruneSubtrees) {
    TempDir temp;
    make_tree(temp);
    const fs::path root = temp / "root";
    struct Case {
        const char* what;
        std::vector<fs::path> excluded;
        std::set<std::string> expected;
    };
    // sub1-other must survive the exclusion of sub1, so folders are matched by whole path parts.
    // When the root itself lies inside an exclusion, its own files are still taken but no
    // subfolder is entered. Blank and missing entries exclude nothing.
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
    options.cancelled = [] { return true; };
    // With a cancel from the first poll on there is neither a record nor a message: stopping is
    // not reported as an error, and no exception is expected.
    const ScanResult none = scan(temp / "root", "jpg", options);
    EXPECT_TRUE(none.records.empty());
    EXPECT_TRUE(none.errors.empty());

    // Polled before the folder, then before each listed file, wanted or not.
    fs::create_directories(temp / "flat");
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg", "4.jpg"}) {
        write_file(temp / "flat" / name, "x");
    }
    int polls = 0;
    // Poll 1 comes before the folder, poll 2 before the first file, which is recorded, and poll 3
    // stops the walk before the second. The answer is true just once, so a walk that polled again
    // would carry on and push polls past 3.
    options.cancelled = [&] { return ++polls == 3; };
    EXPECT_EQ(scan(temp / "flat", "jpg", options).records.size(), 1u);
    EXPECT_EQ(polls, 3);
}

// root/{keep.jpg, trash folders of every kind, and folders only named like them}
// What a scan records and how many folders it says it left out.
struct LeftOutScan {
    std::set<std::string> paths;
    // One entry for each call, so that no call, one call and repeated calls can be told apart.
    std::vector<std::size_t> told;
};

// Keeps the paths and the counts but drops the error messages that scan gathered; a test that
// needs those has to call scan itself.
LeftOutScan scan_leaving_out(const fs::path& root, fo::ScanOptions options) {
    LeftOutScan result;
    options.on_folders_left_out = [&](std::size_t folders) { result.told.push_back(folders); };
    result.paths = scan(root, "jpg,png,jpeg", std::move(options)).relative_set(root);
    return result;
}

TEST(ScanFiles, NamePatternsLeaveOutFilesAndFoldersAndTheCountIsToldOnce) {
    TempDir temp;
    make_tree(temp);
    const fs::path root = temp / "root";
    struct Case {
        const char* what;
        std::vector<std::string> patterns;
        std::vector<fs::path> excluded;
        std::set<std::string> expected;
        // The count expected in a single call, which comes even when it is 0.
        std::size_t folders;
        bool recursive = true;
    };
    // A folder counts when the walk meets it and leaves it out, by name or as an excluded root.
    // "sub*" takes sub1, sub2 and sub1-other, hence 3, while deep lies below sub1 and is never
    // met. A pattern must fit the whole name, so "sub1" leaves sub1-other in. "*.jpeg" and "?.png"
    // take out e.jpeg and d.png, which are files and add nothing to the count.
    const std::vector<Case> cases = {
        {"nothing left out",
         {},
         {},
         {"a.jpg", "sub1/c.JPG", "sub1/deep/d.png", "sub2/e.jpeg", "sub1-other/f.jpg"},
         0},
        {"a folder by its name", {"sub1"}, {}, {"a.jpg", "sub2/e.jpeg", "sub1-other/f.jpg"}, 1},
        {"folders by a star", {"sub*"}, {}, {"a.jpg"}, 3},
        {"a folder deeper down",
         {"deep"},
         {},
         {"a.jpg", "sub1/c.JPG", "sub2/e.jpeg", "sub1-other/f.jpg"},
         1},
        {"files, in any folder",
         {"*.jpeg", "?.png"},
         {},
         {"a.jpg", "sub1/c.JPG", "sub1-other/f.jpg"},
         0},
        {"files and folders",
         {"a.jpg", "sub2"},
         {},
         {"sub1/c.JPG", "sub1/deep/d.png", "sub1-other/f.jpg"},
         1},
        {"the root's own name is never matched",
         {"root"},
         {},
         {"a.jpg", "sub1/c.JPG", "sub1/deep/d.png", "sub2/e.jpeg", "sub1-other/f.jpg"},
         0},
        {"excluded roots met in the tree count too",
         {"sub1"},
         {root / "sub2", root / "sub1-other"},
         {"a.jpg"},
         3},
        {"an excluded root below a left-out folder is never met",
         {"sub1"},
         {root / "sub1" / "deep"},
         {"a.jpg", "sub2/e.jpeg", "sub1-other/f.jpg"},
         1},
        {"a root inside an excluded root: no folder of the tree is met",
         {},
         {temp.path()},
         {"a.jpg"},
         0},
        {"only the root's files: no folder is met", {"sub1"}, {}, {"a.jpg"}, 0, false},
    };
    for (const Case& c : cases) {
        fo::ScanOptions options;
        options.excluded_names = fo::NamePatterns(c.patterns);
        options.excluded_roots = c.excluded;
        options.recursive = c.recursive;
        const LeftOutScan result = scan_leaving_out(root, options);
        EXPECT_EQ(result.paths, c.expected) << c.what;
        EXPECT_EQ(result.told, std::vector<std::size_t>{c.folders}) << c.what;
    }
}

TEST(ScanFiles, ACancelledWalkTellsNoCountOfLeftOutFolders) {
    TempDir temp;
    make_tree(temp);
    fo::ScanOptions options;
    options.excluded_names = fo::NamePatterns({"sub1"});
    int polls = 0;
    // The root's listing and its first file go; the cancel comes before the second.
    options.cancelled = [&] { return ++polls == 3; };
    const LeftOutScan result = scan_leaving_out(temp / "root", options);
    // Shows that the walk was under way when it was cancelled, so the missing count is due to the
    // cancel and not to a scan that never polled.
    EXPECT_GT(polls, 2);
    EXPECT_TRUE(result.told.empty());
}

struct TrashTree {
    fs::path root;
    std::vector<std::string> trash_folders; // relative, '/'-separated
};

// The root is resolved from the start, so that texts built from it by native_text equal those in
// the messages. trash_folders lists the folders themselves, while the names below are files inside
// them or inside lookalikes. data/Trash relies on the calling test to point XDG_DATA_HOME at
// root/data.
TrashTree make_trash_tree(const TempDir& temp) {
    TrashTree tree{
        fs::canonical(temp.path()) / "root",
        {".local/share/Trash", ".Trash-1000", ".Trash/1000", "$RECYCLE.BIN", "data/Trash"}};
    for (const char* name :
         {"keep.jpg", ".local/share/Trash/files/x.jpg", ".local/share/Trash/info/x.jpg.trashinfo",
          ".Trash-1000/files/y.jpg", ".Trash/1000/files/z.jpg",
          "$RECYCLE.BIN/S-1-5-21-1000/$RAB12CD.jpg", "data/Trash/files/v.jpg",
          // Walked: only named like a trash.
          "Trash/a.jpg", ".local/Trash/b.jpg", ".Trash-abc/c.jpg", ".Trashy/1000/d.jpg",
          ".Trash/abc/e.jpg", "RECYCLER/f.jpg", "$RECYCLE.BIN.old/g.jpg"}) {
        // make_preferred turns '/' into the platform's separator, which changes something on
        // Windows only.
        const fs::path path = tree.root / fs::path(name).make_preferred();
        fs::create_directories(path.parent_path());
        write_file(path, name);
    }
    return tree;
}

// Spells a relative folder the way the scan's messages do: whole path, native separators, UTF-8.
std::string native_text(const fs::path& root, const std::string& relative) {
    return fo::path_to_utf8(root / fs::path(relative).make_preferred());
}

TEST(ScanFiles, TrashFoldersAreLeftOutAndNamedInOneMessage) {
    TempDir temp;
    const TrashTree tree = make_trash_tree(temp);
    // Has to be in place before the scan runs; it makes data/Trash the trash folder of this
    // environment.
    const test_support::ScopedEnv data_home("XDG_DATA_HOME", tree.root / "data");
    const ScanResult result = scan(tree.root, "jpg");
    // The lookalikes stay in: .Trash-abc and .Trash/abc have no number where .Trash-1000 and
    // .Trash/1000 do, .Trashy and $RECYCLE.BIN.old are longer names, and the two other Trash
    // folders lie neither in .local/share nor in XDG_DATA_HOME.
    EXPECT_EQ(result.relative_set(tree.root),
              (std::set<std::string>{"keep.jpg", "Trash/a.jpg", ".local/Trash/b.jpg",
                                     ".Trash-abc/c.jpg", ".Trashy/1000/d.jpg", ".Trash/abc/e.jpg",
                                     "RECYCLER/f.jpg", "$RECYCLE.BIN.old/g.jpg"}));
    // Five folders: three named in walk order, the rest counted.
    ASSERT_EQ(result.errors.size(), 1u);
    const std::string& message = result.errors[0];
    const std::string tail = " and 2 more: trash folders, left out";
    // Without this a shorter message would make the subtraction below wrap around, and substr
    // would throw instead of the test failing with the message shown.
    ASSERT_GT(message.size(), tail.size());
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
    std::size_t named = 0;
    // Which three folders are named depends on the listing order, so each of the five is looked up
    // and the hits are counted.
    for (const std::string& folder : tree.trash_folders) {
        const std::string text = native_text(tree.root, folder);
        const std::size_t at = message.find(text);
        // Each is named whole, once at most: "a, b and c".
        if (at != std::string::npos) {
            ++named;
            // The two characters after a name are either ", " or the start of " and". If the
            // message named something deeper, such as the files folder inside a trash, a separator
            // would stand here and the check would fail.
            const std::string after = message.substr(at + text.size(), 2);
            EXPECT_TRUE(after == ", " || after == " a") << message;
        }
    }
    EXPECT_EQ(named, 3u) << message;
}

TEST(ScanFiles, TrashFolderMessagesByHowManyWereLeftOut) {
    TempDir temp;
    const fs::path root = fs::canonical(temp.path()) / "root";
    fs::create_directories(root / ".Trash-1000" / "files");
    write_file(root / ".Trash-1000" / "files" / "y.jpg", "y");
    write_file(root / "keep.jpg", "k");
    const std::string first = native_text(root, ".Trash-1000");
    // A single folder has its own wording; two are joined by "and" and take the plural, and the
    // test above covers the "more" form.
    EXPECT_EQ(scan(root, "jpg").errors,
              std::vector<std::string>{first + ": a trash folder, left out"});

    // This spelling must be recognised as well as the capitals used in make_trash_tree. The folder
    // is empty and lies one level down, and it is named all the same.
    fs::create_directories(root / "sub" / "$Recycle.Bin");
    const std::string second = native_text(root, "sub/$Recycle.Bin");
    const std::vector<std::string> errors = scan(root, "jpg").errors;
    ASSERT_EQ(errors.size(), 1u);
    // Either order is right, because .Trash-1000 and sub are siblings and the order of a listing
    // is not fixed.
    EXPECT_TRUE(errors[0] == first + " and " + second + ": trash folders, left out" ||
                errors[0] == second + " and " + first + ": trash folders, left out")
        << errors[0];

    // Its own handler, when given, takes it instead.
    std::vector<std::string> trash_messages;
    fo::ScanOptions own;
    own.on_trash_left_out = [&](const std::string& message) { trash_messages.push_back(message); };
    EXPECT_TRUE(scan(root, "jpg", own).errors.empty());
    // The text is the same as the one that on_error received before, since the tree has not
    // changed between the scans. With errors empty above, this shows that the message goes to one
    // handler and not to both.
    EXPECT_EQ(trash_messages, errors);

    // A scan of the root's files alone leaves out no folder; one of a trash itself walks it.
    fo::ScanOptions flat;
    flat.recursive = false;
    const ScanResult root_only = scan(root, "jpg", flat);
    EXPECT_EQ(root_only.relative_paths(root), std::vector<std::string>{"keep.jpg"});
    EXPECT_TRUE(root_only.errors.empty());
    const ScanResult inside = scan(root / ".Trash-1000", "jpg");
    EXPECT_EQ(inside.relative_paths(root / ".Trash-1000"), std::vector<std::string>{"files/y.jpg"});
    EXPECT_TRUE(inside.errors.empty());
}

#ifdef _WIN32
// A file the system marks offline is a placeholder, whose content a read would download:
// the scan lists it online only, by the listing's attributes or the file's own, and the
// duplicate pass leaves it out.
TEST(ScanFiles, OfflineFilesAreListedOnlineOnlyAndNeverCompared) {
    TempDir temp;
    const fs::path root = temp / "root";
    fs::create_directories(root);
    // All three files hold the same content, so cloud.jpg can be missing from the duplicate group
    // only because of its attribute.
    write_file(root / "a.jpg", "same");
    write_file(root / "b.jpg", "same");
    write_file(root / "cloud.jpg", "same");
    if (!SetFileAttributesW((root / "cloud.jpg").c_str(), FILE_ATTRIBUTE_OFFLINE) ||
        (GetFileAttributesW((root / "cloud.jpg").c_str()) & FILE_ATTRIBUTE_OFFLINE) == 0) {
        // Wine takes the attribute but does not keep it.
        GTEST_SKIP() << "the system keeps no offline attribute";
    }
    EXPECT_TRUE(fo::platform::stat_path(root / "cloud.jpg").online_only);
    EXPECT_FALSE(fo::platform::stat_path(root / "a.jpg").online_only);
    const ScanResult result = scan(root, ".jpg");
    ASSERT_EQ(result.records.size(), 3u);
    // The two ordinary records in scan order; the one duplicate group must hold exactly these.
    fo::RecordList local;
    for (const fo::RecordPtr& record : result.records) {
        EXPECT_EQ(record->online_only(), record->name() == "cloud.jpg") << record->name();
        if (!record->online_only()) {
            local.push_back(record);
        }
    }
    const fo::DuplicateGroups groups = fo::identify_duplicates(result.records);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].second, local);
}

// Windows allows a lone surrogate in a name, which UTF-8 cannot carry: converted, its text
// would be a sibling's, "bad" and U+FFFD.
TEST(ScanFiles, NamesUtf8CannotCarryAreReportedAndSkipped) {
    TempDir temp;
    const fs::path root = fs::canonical(temp.path()) / "root";
    const std::wstring bad = std::wstring(L"bad") + static_cast<wchar_t>(0xd800);
    const std::wstring sibling = std::wstring(L"bad") + static_cast<wchar_t>(0xfffd);
    // Straight through Win32: the library's own calls convert such a name and fail.
    const auto folder = [](const fs::path& path) {
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << GetLastError();
    };
    // CREATE_NEW fails when the name already exists, so two names that the file system treated as
    // one would show here. A failed ASSERT leaves the lambda only, not the test.
    const auto file = [](const fs::path& path) {
        const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(handle, "x", 1, &written, nullptr));
        CloseHandle(handle);
    };
    folder(root);
    // Called directly and not through the folder lambda, because a refusal must skip the test
    // here, not fail it.
    if (!CreateDirectoryW((root / bad).c_str(), nullptr)) {
        // Wine keeps names as UTF-8 on the host and refuses this one.
        GTEST_SKIP() << "the system refuses a name with a lone surrogate";
    }
    // What lies below the unusable folder is bait: neither deep nor the two files may give a
    // record or a message of their own.
    folder(root / bad / "deep");
    folder(root / sibling);
    file(root / bad / "x.jpg");
    file(root / bad / "deep" / "y.jpg");
    file(root / sibling / "x.jpg");
    file(root / (bad + L".jpg"));
    const ScanResult result = scan(root, "jpg");
    EXPECT_EQ(result.relative_paths(root), std::vector<std::string>{"bad\xef\xbf\xbd/x.jpg"});
    ASSERT_EQ(result.records.size(), 1u);
    // The text path could stand for either folder, so the native path is what settles that the
    // record is the sibling's file.
    EXPECT_EQ(result.records[0]->file_path(), root / sibling / "x.jpg");
    std::vector<std::string> errors = result.errors;
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(errors, (std::vector<std::string>{fo::path_to_utf8(root / bad) +
                                                    ": the folder name cannot be represented",
                                                fo::path_to_utf8(root / (bad + L".jpg")) +
                                                    ": the file name cannot be represented"}));
}

#endif

#ifndef _WIN32

TEST(ScanFiles, LinksFifosAndRawNames) {
    TempDir temp;
    make_tree(temp);
    const fs::path root = temp / "root";
    // One link to a file, one to nothing and two to a folder. dirlink.jpg carries a wanted
    // extension, to show that the name alone does not make a folder pass for a file.
    fs::create_symlink(root / "sub2" / "e.jpeg", root / "link.jpg");
    fs::create_symlink(root / "gone.jpg", root / "broken.jpg");
    fs::create_directory_symlink(root / "sub1", root / "dirlink");
    fs::create_directory_symlink(root / "sub1", root / "dirlink.jpg");
    // A pipe under a wanted name. Opening a pipe to read waits for a writer, so a scan that opened
    // it would hang here.
    ASSERT_EQ(::mkfifo((root / "pipe.jpg").c_str(), 0600), 0);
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
    // 16 bytes, the content make_tree gave e.jpeg. The link's own size would be the length of the
    // path it points to.
    EXPECT_EQ(link->size(), std::string("root/sub2/e.jpeg").size());

    // Sorted because the listing order is not fixed; broken.jpg then comes before pipe.jpg.
    std::vector<std::string> errors = result.errors;
    std::sort(errors.begin(), errors.end());
    // The broken link and the pipe are reported, while the two links to folders are passed over
    // without a message.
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
    // The alias lies outside the scanned root, so it can match sub1 only if the exclusion is
    // resolved to the folder behind it.
    fs::create_directory_symlink(temp / "root" / "sub1", temp / "alias");
    fo::ScanOptions options;
    options.excluded_roots = {temp / "alias"};
    EXPECT_EQ(scan(temp / "root", "jpg,png,jpeg", options).relative_set(temp / "root"),
              (std::set<std::string>{"a.jpg", "sub2/e.jpeg", "sub1-other/f.jpg"}));
}

// Root reads every folder, so the check runs in a child that gave up its privileges.
void run_unprivileged(const std::function<bool()>& check) {
    // The check answers with a bool because a failed EXPECT inside the child process would not
    // reach this one. An empty text from the child means success, and anything else is shown as
    // the failure.
    EXPECT_EQ(test_support::in_child([&] { return check() ? std::string() : "check failed"; },
                                     {.drop_to = test_support::NOBODY}),
              "");
}

// A left-out name is never looked at: neither a folder that cannot be listed nor a file
// that is no regular file gives a warning.
TEST(ScanFiles, LeftOutNamesAreNeitherListedNorReported) {
    TempDir temp;
    // The temporary folder is opened up right after this, since the child runs as another user and
    // has to pass through it to reach the root.
    make_tree(temp);
    ::chmod(temp.path().c_str(), 0755);
    const fs::path root = fs::canonical(temp / "root");
    fs::create_directories(root / "node_modules" / "inner");
    // The file has a wanted extension, so it would be recorded if the folder were entered.
    write_file(root / "node_modules" / "inner" / "g.jpg", "g");
    ASSERT_EQ(::mkfifo((root / "pipe.jpg").c_str(), 0600), 0);
    ::chmod((root / "node_modules").c_str(), 0);
    run_unprivileged([&] {
        fo::ScanOptions options;
        options.excluded_names = fo::NamePatterns({"node_modules", "pipe.*"});
        std::size_t told = 0;
        options.on_folders_left_out = [&](std::size_t folders) { told = folders; };
        const ScanResult result = scan(root, "jpg,png,jpeg", options);
        // One folder is told: node_modules. The inner folder is never met, and pipe.jpg is a file
        // and so not counted.
        return result.errors.empty() && told == 1 &&
               result.relative_set(root) == std::set<std::string>{"a.jpg", "sub1/c.JPG",
                                                                  "sub1/deep/d.png", "sub2/e.jpeg",
                                                                  "sub1-other/f.jpg"};
    });
    // Without the patterns both are reported: the check above shows something.
    run_unprivileged([&] { return scan(root, "jpg,png,jpeg").errors.size() == 2; });
    ::chmod((root / "node_modules").c_str(), 0755);
}

// Mode 0 shuts the child out of sub1 and with it deep, while sub1-other stays readable and must
// still be scanned. The permissions are put back at the end, the root before sub1, because sub1 is
// reached through the root.
TEST(ScanFiles, UnreadableFoldersAreReportedAndSkipped) {
    TempDir temp;
    make_tree(temp);
    ::chmod(temp.path().c_str(), 0755);
    // Resolved before permissions are taken away; the messages expected in the child are built
    // from this path.
    const fs::path root = fs::canonical(temp / "root");
    ::chmod((root / "sub1").c_str(), 0);
    run_unprivileged([&] {
        const ScanResult result = scan(root, "jpg,png,jpeg");
        const auto paths = result.relative_set(root);
        return paths == std::set<std::string>{"a.jpg", "sub2/e.jpeg", "sub1-other/f.jpg"} &&
               result.errors == std::vector<std::string>{fo::path_to_utf8(root / "sub1") +
                                                         ": Permission denied"};
    });
    // An unreadable root leaves nothing to scan: the scan's error, naming it, and no warning.
    ::chmod(root.c_str(), 0);
    // Calls fo::scan_files directly, because scan would lose its gathered messages when the error
    // is thrown, and this check has to see that there were none.
    run_unprivileged([&] {
        std::vector<std::string> warnings;
        fo::ScanOptions options;
        options.on_error = [&](const std::string& message) { warnings.push_back(message); };
        try {
            fo::scan_files(
                root, "jpg", [](const fo::RecordPtr&) {}, options);
        } catch (const fo::IoError& error) {
            return warnings.empty() &&
                   std::string(error.what()) == fo::path_to_utf8(root) + ": Permission denied";
        }
        // Reached when the scan returns without an error, which fails the check.
        return false;
    });
    ::chmod(root.c_str(), 0755);
    ::chmod((root / "sub1").c_str(), 0755);
}

#endif

} // namespace
