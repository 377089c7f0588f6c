#include "collection.h"
#include "errors.h"
#include "hashing.h"
#include "in_child.h"
#include "paths.h"
#include "platform/crypto.h"
#include "platform/file_copy.h"
#include "platform/file_system.h"
#include "scan.h"
#include "test_support.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace fo = file_organizer_engine;
namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

namespace {

constexpr const char* EMPTY_SHA256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* SOURCE_ITSELF = "The destination is the source file itself.";
constexpr const char* MISMATCH = "Copied file did not match the source.";

std::string digest_of(const std::string& content) {
    fo::platform::Sha256 sha;
    sha.update(content.data(), content.size());
    const fo::platform::Sha256Digest digest = sha.finish();
    return fo::platform::to_hex(digest.data(), digest.size());
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The record the scan would make of a file, with the duplicate pass's digest when given.
fo::RecordPtr record_of(const fs::path& path, const std::string& digest = {}) {
    const fo::platform::FileStat stat = fo::platform::stat_path(path);
    auto record = std::make_shared<fo::FileRecord>(
        fo::path_to_utf8(path), fo::path_to_utf8(path.parent_path()),
        fo::path_to_utf8(path.filename()), fo::file_extension(fo::path_to_utf8(path.filename())),
        stat.size, stat.modified, stat.changed);
    if (!digest.empty()) {
        record->set_sha256(digest);
    }
    return record;
}

// Writes the file (and its folders) and returns its record.
fo::RecordPtr scanned(const fs::path& path, const std::string& content,
                      const std::string& digest = {}) {
    fs::create_directories(path.parent_path());
    write_file(path, content);
    return record_of(path, digest);
}

// Every entry below the folder, as sorted relative paths; empty for no folder.
std::vector<std::string> tree(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::is_directory(folder)) {
        return names;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(fo::path_to_utf8(entry.path().lexically_relative(folder)));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> partials(const fs::path& folder) {
    std::vector<std::string> found;
    for (const std::string& name : tree(folder)) {
        if (name.size() >= 8 && name.compare(name.size() - 8, 8, ".partial") == 0) {
            found.push_back(name);
        }
    }
    return found;
}

// Resolved like the engine resolves (the temporary folder may lie behind a link).
fs::path resolved(const TempDir& temp) {
    return fo::resolve_path(temp.path());
}

// Times well in the past, so that any read would move the access time.
void set_old_times(const fs::path& path) {
#ifdef _WIN32
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(24 * 400));
#else
    const struct timespec times[2] = {{1577923200, 250}, {1577836800, 125}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
#endif
}

TEST(UniqueDestination, TakesTheFirstFreeNumberedSibling) {
    struct Case {
        const char* name;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {"photo.jpg", "photo_1.jpg", "photo_2.jpg"},
        {"archive.tar.gz", "archive.tar_1.gz", "archive.tar_2.gz"},
        {"README", "README_1", "README_2"},
        {".profile", ".profile_1", ".profile_2"},
        {"notes.", "notes._1", "notes._2"},
    };
    for (const Case& c : cases) {
        TempDir temp;
        const fs::path path = temp / c.name;
        EXPECT_EQ(fo::unique_destination(path), path) << c.name;
        // A folder holds a name as well as a file does. Made through the platform layer:
        // on Windows the library's own call would drop the trailing dot of "notes.".
        fo::platform::create_directory(path);
        EXPECT_EQ(fo::unique_destination(path), temp / c.first) << c.name;
        write_file(temp / c.first, "x");
        EXPECT_EQ(fo::unique_destination(path), temp / c.second) << c.name;
    }
#ifndef _WIN32
    TempDir temp;
    fs::create_symlink(temp / "nowhere", temp / "dangling.jpg");
    EXPECT_EQ(fo::unique_destination(temp / "dangling.jpg"), temp / "dangling_1.jpg");
#endif
}

TEST(DestinationFor, PlacesBelowTheRootOrFlat) {
    TempDir temp;
    const fs::path base = resolved(temp);
    const fs::path root = base / "scan";
    const fs::path dest = base / "dest";
    struct Case {
        fs::path source;
        fo::Structure structure;
        fs::path expected;
    };
    const Case cases[] = {
        {root / "a" / "b" / "x.jpg", fo::Structure::preserve, dest / "a" / "b" / "x.jpg"},
        {root / "x.jpg", fo::Structure::preserve, dest / "x.jpg"},
        {root / "a" / "b" / "x.jpg", fo::Structure::flatten, dest / "x.jpg"},
        {base / "other" / "x.jpg", fo::Structure::preserve, dest / "x.jpg"},
        // A sibling whose name starts with the root's name is not below it.
        {base / "scanner" / "y" / "x.jpg", fo::Structure::preserve, dest / "x.jpg"},
        // Dot parts are resolved away before comparing.
        {root / "a" / ".." / "c" / "." / "x.jpg", fo::Structure::preserve, dest / "c" / "x.jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fo::destination_for(c.source, root, dest, c.structure), c.expected)
            << fo::path_to_utf8(c.source);
    }
    // The root may be given with a trailing separator or dot parts.
    EXPECT_EQ(
        fo::destination_for(root / "a" / "x.jpg", root / "." / "", dest, fo::Structure::preserve),
        dest / "a" / "x.jpg");
}

// Copies in full, keeps times and permissions, shows no final name before the copy was
// verified, and a second run finds the copy and writes nothing.
TEST(CollectOne, VerifiesACopyAndFindsItOnTheNextRun) {
    struct Case {
        std::string content;
        fs::perms perms;
    };
    const Case cases[] = {
        {"", fs::perms::owner_read | fs::perms::owner_write},
        {"pixels", fs::perms::owner_all | fs::perms::group_read},
        {std::string(2 * fo::HASH_CHUNK_SIZE + 12345, 'p'),
         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read},
    };
    for (const Case& c : cases) {
        TempDir temp;
        const fs::path root = resolved(temp) / "scan";
        const fs::path dest = resolved(temp) / "dest";
        const fs::path source = root / "sub" / "photo.jpg";
        fs::create_directories(source.parent_path());
        write_file(source, c.content);
        set_old_times(source);
        fs::permissions(source, c.perms);
        // A digest from the duplicate pass: the source is read only for the copy.
        const fo::RecordPtr record = record_of(source, digest_of(c.content));
        record->set_action(fo::Action::archive);
        record->set_duplicate("0123456789ab", 2);
        const fs::path final_path = dest / "sub" / "photo.jpg";

        std::vector<std::string> seen_temporaries;
        bool final_seen_early = false;
        const auto watch = [&] {
            for (const std::string& name : partials(dest)) {
                if (std::find(seen_temporaries.begin(), seen_temporaries.end(), name) ==
                    seen_temporaries.end()) {
                    seen_temporaries.push_back(name);
                }
            }
            final_seen_early = final_seen_early || fs::exists(final_path);
            return false;
        };
        const fo::OperationResult result =
            fo::collect_one(record, root, dest, fo::Structure::preserve, watch);

        EXPECT_EQ(result.status, fo::STATUS_VERIFIED) << result.error;
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.source, fo::path_to_utf8(source));
        EXPECT_EQ(result.destination, fo::path_to_utf8(final_path));
        EXPECT_EQ(result.size, c.content.size());
        EXPECT_EQ(result.sha256, digest_of(c.content));
        if (c.content.empty()) {
            EXPECT_EQ(result.sha256, EMPTY_SHA256);
        }
        EXPECT_EQ(result.action, fo::Action::archive);
        EXPECT_EQ(result.duplicate_group, "0123456789ab");
#ifndef _WIN32
        // Before anything here reads the copy.
        struct stat copied {};
        ASSERT_EQ(::stat(final_path.c_str(), &copied), 0);
        EXPECT_EQ(copied.st_atim.tv_sec, 1577923200);
        EXPECT_EQ(copied.st_atim.tv_nsec, 250);
#endif
        EXPECT_EQ(read_file(final_path), c.content);
        EXPECT_EQ(fs::last_write_time(final_path), fs::last_write_time(source));
        EXPECT_EQ(fs::status(final_path).permissions(), fs::status(source).permissions());
        // Beside the final name under ".{name}.{uuid4 hex}.partial", and only until verified.
        ASSERT_EQ(seen_temporaries.size(), 1u);
        EXPECT_TRUE(std::regex_match(seen_temporaries[0],
                                     std::regex(R"(sub[/\\]\.photo\.jpg\.[0-9a-f]{12}4[0-9a-f]{19})"
                                                R"(\.partial)")))
            << seen_temporaries[0];
        EXPECT_FALSE(final_seen_early);

        const std::vector<std::string> before = tree(dest);
        const fo::OperationResult again = fo::collect_one(record, root, dest);
        EXPECT_EQ(again.status, fo::STATUS_ALREADY_VERIFIED);
        EXPECT_EQ(again.destination, fo::path_to_utf8(final_path));
        EXPECT_EQ(again.sha256, digest_of(c.content));
        EXPECT_EQ(tree(dest), before);
        EXPECT_EQ(tree(dest), (std::vector<std::string>{
                                  "sub", fo::path_to_utf8(fs::path("sub") / "photo.jpg")}));
        // Writable again, so that the temporary folder can go.
        fs::permissions(source, fs::perms::owner_all);
        fs::permissions(final_path, fs::perms::owner_all);
    }
}

// Only the planned path is compared: a different file there sends the copy to the next
// free number, every time, and the file found there is left as it was.
TEST(CollectOne, DifferentFileAtThePlannedPathGetsTheNextNumber) {
    struct Case {
        const char* name;
        std::string found;
    };
    const Case cases[] = {{"other size", "a longer file"}, {"same size", "PIXELS"}};
    for (const Case& c : cases) {
        TempDir temp;
        const fs::path root = resolved(temp) / "scan";
        const fs::path dest = resolved(temp) / "dest";
        const fo::RecordPtr record = scanned(root / "photo.jpg", "pixels");
        fs::create_directories(dest);
        write_file(dest / "photo.jpg", c.found);
        for (const char* expected : {"photo_1.jpg", "photo_2.jpg"}) {
            const fo::OperationResult result = fo::collect_one(record, root, dest);
            EXPECT_EQ(result.status, fo::STATUS_VERIFIED) << c.name << ": " << result.error;
            EXPECT_EQ(result.destination, fo::path_to_utf8(dest / expected)) << c.name;
            EXPECT_EQ(read_file(dest / expected), "pixels") << c.name;
        }
        EXPECT_EQ(read_file(dest / "photo.jpg"), c.found) << c.name;
    }
}

// Flat collection of equal names from different folders: equal content is found, other
// content gets a number.
TEST(CollectOne, FlatNamesFromDifferentFoldersMeetInOnePlace) {
    TempDir temp;
    const fs::path root = resolved(temp) / "scan";
    const fs::path dest = resolved(temp) / "dest";
    const fo::RecordPtr first = scanned(root / "a" / "x.jpg", "same");
    const fo::RecordPtr twin = scanned(root / "b" / "x.jpg", "same");
    const fo::RecordPtr other = scanned(root / "c" / "x.jpg", "else");
    EXPECT_EQ(fo::collect_one(first, root, dest, fo::Structure::flatten).status,
              fo::STATUS_VERIFIED);
    const fo::OperationResult found = fo::collect_one(twin, root, dest, fo::Structure::flatten);
    EXPECT_EQ(found.status, fo::STATUS_ALREADY_VERIFIED);
    EXPECT_EQ(found.destination, fo::path_to_utf8(dest / "x.jpg"));
    const fo::OperationResult numbered = fo::collect_one(other, root, dest, fo::Structure::flatten);
    EXPECT_EQ(numbered.status, fo::STATUS_VERIFIED);
    EXPECT_EQ(numbered.destination, fo::path_to_utf8(dest / "x_1.jpg"));
    EXPECT_EQ(tree(dest), (std::vector<std::string>{"x.jpg", "x_1.jpg"}));
}

#ifdef _WIN32
// Letter case does not tell names apart: the copy found as "A.jpg" for "a.jpg" is named as it
// is stored, whatever the case of the path the collection planned.
TEST(CollectOne, AlreadyVerifiedCopyIsNamedAsStored) {
    TempDir temp;
    const fs::path root = resolved(temp) / "scan";
    const fs::path dest = resolved(temp) / "dest";
    fs::create_directories(dest);
    write_file(dest / "A.jpg", "same");
    const fo::OperationResult found =
        fo::collect_one(scanned(root / "a.jpg", "same"), root, dest, fo::Structure::flatten);
    EXPECT_EQ(found.status, fo::STATUS_ALREADY_VERIFIED) << found.error;
    EXPECT_EQ(found.destination, fo::path_to_utf8(dest / "A.jpg"));
    EXPECT_EQ(tree(dest), (std::vector<std::string>{"A.jpg"}));
}
#endif

// The scan's digest stands for the file only while size and modification time are those
// of the scan: a changed file is hashed again. An unchanged one is trusted until its copy
// differs from it; then the source read again decides, and the digest found stale is told.
TEST(CollectOne, ScanDigestIsTrustedOnlyWhileTheFileLooksUnchanged) {
    struct Case {
        const char* name;
        bool touch_after_scan;
    };
    const Case cases[] = {{"changed since the scan", true}, {"unchanged, digest stale", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const fs::path root = resolved(temp) / "scan";
        const fs::path dest = resolved(temp) / "dest";
        const fs::path source = root / "photo.jpg";
        fs::create_directories(root);
        write_file(source, "before");
        // Read-only: a temporary copy of it must still be removable (Windows). Made so
        // before the scan: a change of mode is a change of the file.
        fs::permissions(source, fs::perms::owner_read);
        const fo::RecordPtr record = record_of(source, digest_of("BEFORE"));
        if (c.touch_after_scan) {
            fs::permissions(source, fs::perms::owner_all);
            write_file(source, "after!"); // same size
            fs::last_write_time(source, fs::last_write_time(source) + std::chrono::seconds(10));
            fs::permissions(source, fs::perms::owner_read);
        }
        const std::string content = read_file(source);
        fo::Collector collector(root, dest);
        const fo::OperationResult result = collector.collect(record);
        EXPECT_EQ(result.status, fo::STATUS_VERIFIED) << result.error;
        EXPECT_EQ(result.destination, fo::path_to_utf8(dest / "photo.jpg"));
        EXPECT_EQ(result.sha256, digest_of(content));
        EXPECT_EQ(record->sha256(), digest_of(content));
        EXPECT_EQ(read_file(dest / "photo.jpg"), content);
        EXPECT_EQ(read_file(source), content);
        // Only a digest the file's key still answers for was stale.
        EXPECT_EQ(collector.take_corrections().size(), c.touch_after_scan ? 0u : 1u);
        fs::permissions(source, fs::perms::owner_all);
        fs::permissions(dest / "photo.jpg", fs::perms::owner_all);
    }
}

// A source hashed again whose content is no longer the recorded one has left its group:
// record and result name no group then, and a kept group always prefixes the digest.
TEST(CollectOne, ChangedSourceLeavesItsDuplicateGroup) {
    struct Case {
        const char* name;
        bool digest_known;     // the duplicate pass's digest is in the record
        const char* rewritten; // the content written after the scan, if any
        bool stays_grouped;
        bool times_back = false; // size and modification time as the scan saw them
    };
    const Case cases[] = {
        {"other content, other size", true, "after, and longer", false},
        {"other content, same size", true, "AFTER!", false},
        {"other content, times put back", true, "AFTER!", false, true},
        {"same content, time moved", true, "before", true},
        {"unchanged", true, nullptr, true},
        {"no digest, content not the group's", false, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const fs::path root = resolved(temp) / "scan";
        const fs::path dest = resolved(temp) / "dest";
        const fs::path source = root / "photo.jpg";
        const std::string group = digest_of(c.digest_known ? "before" : "other").substr(0, 12);
        const fo::RecordPtr record =
            scanned(source, "before", c.digest_known ? digest_of("before") : std::string());
        record->set_duplicate(group, 3);
        if (c.rewritten != nullptr) {
            const auto scanned_time = fs::last_write_time(source);
            // The change time moves in the kernel's clock ticks: let one pass since the scan.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            write_file(source, c.rewritten);
            fs::last_write_time(source, c.times_back ? scanned_time
                                                     : scanned_time + std::chrono::seconds(10));
        }
        const std::string content = read_file(source);

        const fo::OperationResult result = fo::collect_one(record, root, dest);

        EXPECT_EQ(result.status, fo::STATUS_VERIFIED) << result.error;
        EXPECT_EQ(result.sha256, digest_of(content));
        EXPECT_EQ(record->sha256(), digest_of(content));
        EXPECT_EQ(record->duplicate_group(), c.stays_grouped ? group : "");
        EXPECT_EQ(record->duplicate_count(), c.stays_grouped ? 3 : 0);
        EXPECT_EQ(result.duplicate_group, record->duplicate_group());
        EXPECT_EQ(record->sha256().compare(0, record->duplicate_group().size(),
                                           record->duplicate_group()),
                  0);
        EXPECT_EQ(read_file(dest / "photo.jpg"), content);
    }
}

TEST(CollectOne, MissingSourceTouchesNothing) {
    for (const bool folder : {false, true}) {
        TempDir temp;
        const fs::path root = resolved(temp) / "scan";
        const fs::path dest = resolved(temp) / "dest";
        const fs::path source = root / "photo.jpg";
        const fo::RecordPtr record = scanned(source, "pixels", digest_of("pixels"));
        fs::remove(source);
        if (folder) {
            fs::create_directory(source);
        }
        record->set_action(fo::Action::collect);
        int polls = 0;
        const fo::OperationResult result =
            fo::collect_one(record, root, dest, fo::Structure::preserve, [&] {
                ++polls;
                return true;
            });
        EXPECT_EQ(result.status, fo::STATUS_FAILED);
        EXPECT_EQ(result.error, "Source is missing.");
        EXPECT_EQ(result.source, fo::path_to_utf8(source));
        EXPECT_EQ(result.destination, "");
        EXPECT_EQ(result.size, 0u);
        EXPECT_EQ(result.sha256, "");
        EXPECT_EQ(result.action, fo::Action::collect);
        EXPECT_EQ(record->sha256(), digest_of("pixels"));
        EXPECT_EQ(polls, 0);
        EXPECT_FALSE(fs::exists(dest));
    }
}

TEST(CollectOne, FolderAtThePlannedPathFailsWithoutLeftovers) {
    TempDir temp;
    const fs::path root = resolved(temp) / "scan";
    const fs::path dest = resolved(temp) / "dest";
    const fo::RecordPtr record = scanned(root / "photo.jpg", "pixels");
    fs::create_directories(dest / "photo.jpg");
    const fo::OperationResult result = fo::collect_one(record, root, dest);
    EXPECT_EQ(result.status, fo::STATUS_FAILED);
    EXPECT_EQ(result.destination, fo::path_to_utf8(dest / "photo.jpg"));
    EXPECT_EQ(result.sha256, digest_of("pixels"));
    EXPECT_EQ(result.size, 6u);
    EXPECT_NE(result.error.find(fo::path_to_utf8(dest / "photo.jpg")), std::string::npos)
        << result.error;
    EXPECT_EQ(tree(dest), std::vector<std::string>{"photo.jpg"});
}

#ifndef _WIN32
// Only a plain file at the planned path can be a copy. Anything else there but a folder
// sends the copy to the next free name and is itself left as it was; nothing is written
// through a link.
TEST(CollectOne, NothingButAPlainFileAtThePlannedPathCountsAsACopy) {
    struct Case {
        const char* name;
        // Puts something at `planned`; `scan` holds the source, `outside` is an empty folder.
        std::function<void(const fs::path& planned, const fs::path& scan, const fs::path& outside)>
            prepare;
    };
    const Case cases[] = {
        {"link to a scanned file of the same content",
         [](const fs::path& planned, const fs::path& scan, const fs::path&) {
             write_file(scan / "twin.jpg", "pixels");
             fs::create_symlink(scan / "twin.jpg", planned);
         }},
        {"link to a copy outside",
         [](const fs::path& planned, const fs::path&, const fs::path& outside) {
             write_file(outside / "copy.jpg", "pixels");
             fs::create_symlink(outside / "copy.jpg", planned);
         }},
        {"link to a folder",
         [](const fs::path& planned, const fs::path&, const fs::path& outside) {
             fs::create_directory_symlink(outside, planned);
         }},
        {"dangling link",
         [](const fs::path& planned, const fs::path&, const fs::path& outside) {
             fs::create_symlink(outside / "photo.jpg", planned);
         }},
        {"dangling relative link",
         [](const fs::path& planned, const fs::path&, const fs::path&) {
             fs::create_symlink("elsewhere.jpg", planned);
         }},
        {"fifo", [](const fs::path& planned, const fs::path&,
                    const fs::path&) { ASSERT_EQ(::mkfifo(planned.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const fs::path root = resolved(temp) / "scan";
        const fs::path dest = resolved(temp) / "dest";
        const fs::path outside = resolved(temp) / "outside";
        fs::create_directories(dest);
        fs::create_directories(outside);
        const fo::RecordPtr record = scanned(root / "photo.jpg", "pixels", digest_of("pixels"));
        c.prepare(dest / "photo.jpg", root, outside);
        const fs::file_status held = fs::symlink_status(dest / "photo.jpg");
        const fs::path target =
            fs::is_symlink(held) ? fs::read_symlink(dest / "photo.jpg") : fs::path();
        const std::vector<std::string> scan_before = tree(root);
        const std::vector<std::string> outside_before = tree(outside);

        const fo::OperationResult result = fo::collect_one(record, root, dest);

        EXPECT_EQ(result.status, fo::STATUS_VERIFIED) << result.error;
        EXPECT_EQ(result.destination, fo::path_to_utf8(dest / "photo_1.jpg"));
        EXPECT_EQ(fs::symlink_status(dest / "photo_1.jpg").type(), fs::file_type::regular);
        EXPECT_EQ(read_file(dest / "photo_1.jpg"), "pixels");
        EXPECT_EQ(fs::symlink_status(dest / "photo.jpg").type(), held.type());
        if (fs::is_symlink(held)) {
            EXPECT_EQ(fs::read_symlink(dest / "photo.jpg"), target);
        }
        EXPECT_EQ(tree(dest), (std::vector<std::string>{"photo.jpg", "photo_1.jpg"}));
        EXPECT_EQ(tree(root), scan_before);
        EXPECT_EQ(tree(outside), outside_before);
    }
}

// Below the destination root every folder must be a real one: through a linked folder the
// copy would land elsewhere, and a file of the same content there would pass for a copy.
TEST(CollectOne, LinkWhereAFolderMustBeFails) {
    struct Case {
        const char* name;
        // The target of dest/sub; `scan` holds the source, `outside` is an empty folder.
        std::function<fs::path(const fs::path& scan, const fs::path& outside)> target;
    };
    const Case cases[] = {
        {"link to a scanned folder holding a twin",
         [](const fs::path& scan, const fs::path&) {
             write_file(scan / "twin" / "photo.jpg", "pixels");
             return scan / "twin";
         }},
        {"link to an empty folder outside",
         [](const fs::path&, const fs::path& outside) { return outside; }},
        {"dangling link",
         [](const fs::path&, const fs::path& outside) { return outside / "gone"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const fs::path root = resolved(temp) / "scan";
        const fs::path dest = resolved(temp) / "dest";
        const fs::path outside = resolved(temp) / "outside";
        fs::create_directories(outside);
        const fo::RecordPtr record =
            scanned(root / "sub" / "deeper" / "photo.jpg", "pixels", digest_of("pixels"));
        fs::create_directories(root / "twin");
        fs::create_directories(dest);
        fs::create_directory_symlink(c.target(root, outside), dest / "sub");
        const std::vector<std::string> scan_before = tree(root);
        const std::vector<std::string> outside_before = tree(outside);

        const fo::OperationResult result = fo::collect_one(record, root, dest);
        EXPECT_EQ(result.status, fo::STATUS_FAILED);
        EXPECT_EQ(result.error, fo::path_to_utf8(dest / "sub") + ": " +
                                    std::make_error_code(std::errc::not_a_directory).message());
        EXPECT_EQ(tree(root), scan_before);
        EXPECT_EQ(tree(outside), outside_before);
        EXPECT_TRUE(fs::is_symlink(dest / "sub"));
    }
}
#endif

// A file where a folder below the destination must be fails this file; one where the
// destination itself must be leaves no file a place to go and raises.
TEST(CollectOne, FileWhereAFolderMustBeFailsOrRaises) {
    const struct {
        const char* name;
        const char* in_the_way; // below the temporary folder
        bool raises;
    } cases[] = {{"below the destination", "dest/sub", false}, {"the destination", "dest", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const fs::path root = resolved(temp) / "scan";
        const fs::path dest = resolved(temp) / "dest";
        const fo::RecordPtr record = scanned(root / "sub" / "photo.jpg", "pixels");
        const fs::path blocker = (resolved(temp) / c.in_the_way).make_preferred();
        fs::create_directories(blocker.parent_path());
        write_file(blocker, "in the way");
        if (c.raises) {
            EXPECT_THROW(fo::collect_one(record, root, dest), fo::IoError);
        } else {
            const fo::OperationResult result = fo::collect_one(record, root, dest);
            EXPECT_EQ(result.status, fo::STATUS_FAILED);
            EXPECT_EQ(result.error, fo::path_to_utf8(blocker) + ": " +
                                        std::make_error_code(std::errc::not_a_directory).message());
        }
        EXPECT_EQ(read_file(blocker), "in the way");
    }
}

// Reported as verified, the source would pass for its own safe copy and could then be
// recycled with no copy anywhere.
TEST(CollectOne, PlannedPathThatIsTheSourceItselfFails) {
    struct Case {
        const char* name;
        // The destination for a source in `folder`; it may prepare it.
        std::function<fs::path(const fs::path& folder)> destination;
        fo::Structure structure;
    };
    const Case cases[] = {
        {"destination is the source's folder, flat", [](const fs::path& folder) { return folder; },
         fo::Structure::flatten},
        {"destination is the scan root",
         [](const fs::path& folder) { return folder.parent_path(); }, fo::Structure::preserve},
        {"hard link to the source",
         [](const fs::path& folder) {
             const fs::path dest = folder.parent_path().parent_path() / "dest";
             fs::create_directories(dest);
             fs::create_hard_link(folder / "photo.jpg", dest / "photo.jpg");
             return dest;
         },
         fo::Structure::flatten},
#ifndef _WIN32
        {"link to the source",
         [](const fs::path& folder) {
             const fs::path dest = folder.parent_path().parent_path() / "dest";
             fs::create_directories(dest);
             fs::create_symlink(folder / "photo.jpg", dest / "photo.jpg");
             return dest;
         },
         fo::Structure::flatten},
#endif
    };
    for (const Case& c : cases) {
        TempDir temp;
        const fs::path folder = resolved(temp) / "scan" / "sub";
        const fo::RecordPtr record = scanned(folder / "photo.jpg", "pixels");
        const fs::path dest = c.destination(folder);
        const std::vector<std::string> before = tree(resolved(temp));
        const fo::OperationResult result =
            fo::collect_one(record, resolved(temp) / "scan", dest, c.structure);
        EXPECT_EQ(result.status, fo::STATUS_FAILED) << c.name;
        EXPECT_EQ(result.error, SOURCE_ITSELF) << c.name;
        EXPECT_EQ(read_file(folder / "photo.jpg"), "pixels") << c.name;
        EXPECT_EQ(tree(resolved(temp)), before) << c.name;
    }
}

// The predicate turns true at each of its polls in turn: before the source is read, in
// the source's hash, right after the copy and in the copy's hash.
TEST(CollectOne, CancelAtAnyPollLeavesNoFileBehind) {
    const std::string content(2 * fo::HASH_CHUNK_SIZE + 1, 'c'); // three chunks
    // 1: before reading; 2-4: source hash; 5: after the copy; 6-8: the copy's hash.
    for (const int cancel_at : {1, 3, 5, 6, 8}) {
        TempDir temp;
        const fs::path root = resolved(temp) / "scan";
        const fs::path dest = resolved(temp) / "dest";
        const fo::RecordPtr record = scanned(root / "a" / "video.mp4", content);
        int polls = 0;
        try {
            fo::collect_one(record, root, dest, fo::Structure::preserve,
                            [&] { return ++polls == cancel_at; });
            ADD_FAILURE() << "not cancelled at poll " << cancel_at;
        } catch (const fo::InterruptedError& error) {
            EXPECT_STREQ(error.what(), "Operation cancelled.");
        }
        EXPECT_EQ(polls, cancel_at);
        EXPECT_EQ(partials(dest), std::vector<std::string>{}) << cancel_at;
        EXPECT_FALSE(fs::exists(dest / "a" / "video.mp4")) << cancel_at;
        // The digest is stored before the copy starts, and only then.
        EXPECT_EQ(record->sha256(), cancel_at >= 5 ? digest_of(content) : "") << cancel_at;
    }
}

// Something that takes the final name while the copy is verified is never replaced.
TEST(CollectOne, FileAppearingBeforeTheMoveSendsTheCopyToTheNextName) {
    TempDir temp;
    const fs::path root = resolved(temp) / "scan";
    const fs::path dest = resolved(temp) / "dest";
    const fo::RecordPtr record = scanned(root / "photo.jpg", "pixels");
    const auto intrude = [&] {
        if (!partials(dest).empty() && !fs::exists(dest / "photo.jpg")) {
            write_file(dest / "photo.jpg", "someone else's");
            write_file(dest / "photo_1.jpg", "and another");
        }
        return false;
    };
    const fo::OperationResult result =
        fo::collect_one(record, root, dest, fo::Structure::preserve, intrude);
    EXPECT_EQ(result.status, fo::STATUS_VERIFIED) << result.error;
    EXPECT_EQ(result.destination, fo::path_to_utf8(dest / "photo_2.jpg"));
    EXPECT_EQ(read_file(dest / "photo.jpg"), "someone else's");
    EXPECT_EQ(read_file(dest / "photo_1.jpg"), "and another");
    EXPECT_EQ(read_file(dest / "photo_2.jpg"), "pixels");
    EXPECT_EQ(partials(dest), std::vector<std::string>{});
}

TEST(MoveNoReplace, ReportsTheNameTakenAndNeverReplaces) {
    namespace platform = fo::platform;
    TempDir temp;
    write_file(temp / "copy", "new");
    write_file(temp / "taken", "old");
    EXPECT_EQ(platform::move_no_replace(temp / "copy", temp / "taken"),
              platform::NameOutcome::name_taken);
    EXPECT_EQ(read_file(temp / "taken"), "old");
    EXPECT_EQ(read_file(temp / "copy"), "new");
    fs::create_directory(temp / "folder");
    EXPECT_THROW(platform::move_no_replace(temp / "copy", temp / "folder"), fo::IoError);
    EXPECT_TRUE(fs::is_empty(temp / "folder"));
#ifndef _WIN32
    fs::create_symlink(temp / "nowhere", temp / "link");
    EXPECT_EQ(platform::move_no_replace(temp / "copy", temp / "link"),
              platform::NameOutcome::name_taken);
    EXPECT_TRUE(fs::is_symlink(temp / "link"));
    // A link to a folder holds its name like a file; the folder gets nothing.
    fs::create_directory_symlink(temp / "folder", temp / "folder-link");
    EXPECT_EQ(platform::move_no_replace(temp / "copy", temp / "folder-link"),
              platform::NameOutcome::name_taken);
    EXPECT_TRUE(fs::is_symlink(temp / "folder-link"));
    EXPECT_TRUE(fs::is_empty(temp / "folder"));
#endif
    EXPECT_EQ(platform::move_no_replace(temp / "copy", temp / "free"), platform::NameOutcome::done);
    EXPECT_EQ(read_file(temp / "free"), "new");
    EXPECT_FALSE(fs::exists(temp / "copy"));
}

// A name near the file system's limit would make a temporary name beyond it: the name
// part is cut (never inside a character), the dot, the uuid and ".partial" stay.
TEST(CollectOne, LongNameGetsAShortenedTemporaryName) {
    struct Case {
        std::string name;
        std::size_t kept; // bytes of the name in the temporary name
    };
    std::vector<Case> cases = {{std::string(240, 'n') + ".jpg", 213}};
#ifndef _WIN32
    std::string wide;
    for (int i = 0; i < 120; ++i) {
        wide += "\xc3\xa9"; // é: two bytes, so byte 213 falls inside one
    }
    cases.push_back({wide + ".jpg", 212});
#endif
    for (const Case& c : cases) {
        TempDir temp;
        const fs::path root = resolved(temp) / "scan";
        const fs::path dest = resolved(temp) / "dest";
        const fo::RecordPtr record = scanned(root / fo::utf8_to_path(c.name), "pixels");
        std::string temporary;
        const auto watch = [&] {
            if (const auto found = partials(dest); !found.empty()) {
                temporary = found.front();
            }
            return false;
        };
        const fo::OperationResult result =
            fo::collect_one(record, root, dest, fo::Structure::preserve, watch);
        EXPECT_EQ(result.status, fo::STATUS_VERIFIED) << result.error;
        EXPECT_EQ(result.destination, fo::path_to_utf8(dest / fo::utf8_to_path(c.name)));
        ASSERT_EQ(temporary.size(), 1 + c.kept + 1 + 32 + 8);
        EXPECT_EQ(temporary.substr(0, 1 + c.kept), "." + c.name.substr(0, c.kept));
        EXPECT_TRUE(std::regex_match(temporary.substr(1 + c.kept),
                                     std::regex(R"(\.[0-9a-f]{32}\.partial)")));
    }
}

// Names a temporary copy's uuid could not have are kept; this one has version 4 at digit 12
// and variant 8 at digit 16.
constexpr const char* UUID = "0123456789ab4def8123456789abcdef";

std::string uuid_with(std::size_t digit, char value) {
    std::string uuid = UUID;
    uuid[digit] = value;
    return uuid;
}

bool present(const fs::path& path) {
    std::error_code ignored;
    return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

// Only plain files whose names have exactly the temporary form go, at every depth.
TEST(RemoveStalePartials, RemovesOnlyPlainFilesOfTheTemporaryForm) {
    enum class Held { file, folder, link, dangling_link, fifo };
    struct Case {
        std::string name;
        Held held;
        bool removed;
    };
    const std::string uuid = UUID;
    std::vector<Case> cases = {
        {".photo.jpg." + uuid + ".partial", Held::file, true},
        {"..profile." + uuid + ".partial", Held::file, true},
        {".x." + uuid_with(16, 'b') + ".partial", Held::file, true},
        {".archive.tar.gz." + uuid_with(16, 'a') + ".partial", Held::file, true},
        {".photo.jpg." + uuid.substr(1) + ".partial", Held::file, false},
        {".photo.jpg.0" + uuid + ".partial", Held::file, false},
        // Names of their own: on Windows letter case does not tell names apart.
        {".upper.jpg.0123456789AB4DEF8123456789ABCDEF.partial", Held::file, false},
        {".photo.jpg." + uuid_with(31, 'g') + ".partial", Held::file, false},
        {".photo.jpg." + uuid_with(12, '1') + ".partial", Held::file, false},
        {".photo.jpg." + uuid_with(16, 'c') + ".partial", Held::file, false},
        {".photo.jpg" + uuid + ".partial", Held::file, false},
        {"photo.jpg." + uuid + ".partial", Held::file, false},
        {".." + uuid + ".partial", Held::file, false},
        {".photo.jpg." + uuid + ".part", Held::file, false},
        {".photo.jpg." + uuid + ".partial.tmp", Held::file, false},
        {".suffix.jpg." + uuid + ".PARTIAL", Held::file, false},
        {".folder.jpg." + uuid + ".partial", Held::folder, false},
    };
#ifndef _WIN32
    cases.push_back({".link.jpg." + uuid + ".partial", Held::link, false});
    cases.push_back({".dangling.jpg." + uuid + ".partial", Held::dangling_link, false});
    cases.push_back({".fifo.jpg." + uuid + ".partial", Held::fifo, false});
#endif
    TempDir temp;
    const fs::path dest = resolved(temp) / "dest";
    const fs::path outside = resolved(temp) / "outside";
    fs::create_directories(outside);
    write_file(outside / "target.jpg", "someone's file");
    const std::vector<fs::path> folders = {dest, dest / "a", dest / "a" / "b c"};
    std::size_t expected = 0;
    for (const fs::path& folder : folders) {
        fs::create_directories(folder);
        for (const Case& c : cases) {
            const fs::path path = folder / c.name;
            if (c.held == Held::file) {
                write_file(path, "partial copy");
                set_old_times(path);
            } else if (c.held == Held::folder) {
                fs::create_directory(path);
                write_file(path / "inside.jpg", "kept");
            } else if (c.held == Held::link) {
                fs::create_symlink(outside / "target.jpg", path);
            } else if (c.held == Held::dangling_link) {
                fs::create_symlink(outside / "gone.jpg", path);
            } else {
#ifndef _WIN32
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
#endif
            }
            expected += c.removed ? 1 : 0;
        }
    }

    EXPECT_EQ(fo::remove_stale_partials(dest, std::chrono::seconds(0)), expected);

    for (const fs::path& folder : folders) {
        for (const Case& c : cases) {
            EXPECT_EQ(present(folder / c.name), !c.removed) << fo::path_to_utf8(folder / c.name);
        }
        EXPECT_EQ(read_file(folder / (".folder.jpg." + uuid + ".partial") / "inside.jpg"), "kept");
    }
    EXPECT_EQ(read_file(outside / "target.jpg"), "someone's file");
    EXPECT_FALSE(present(outside / "gone.jpg"));
    EXPECT_EQ(fo::remove_stale_partials(dest, std::chrono::seconds(0)), 0u);
}

// The age is that of the last change, not the modification time that a copy in the making
// is given from its source: another instance's fresh copy stays until an hour passed.
TEST(RemoveStalePartials, KeepsACopyChangedWithinTheMinimumAge) {
    TempDir temp;
    const fs::path dest = resolved(temp) / "dest";
    fs::create_directories(dest / "sub");
    const fs::path copy = dest / "sub" / (".photo.jpg." + std::string(UUID) + ".partial");
    write_file(copy, "being verified");
    fs::last_write_time(copy, fs::last_write_time(copy) - std::chrono::hours(24 * 400));

    EXPECT_EQ(fo::remove_stale_partials(dest), 0u);
    EXPECT_EQ(fo::remove_stale_partials(dest, std::chrono::minutes(5)), 0u);
    EXPECT_EQ(read_file(copy), "being verified");
    EXPECT_EQ(fo::remove_stale_partials(dest, std::chrono::seconds(0)), 1u);
    EXPECT_FALSE(present(copy));
}

TEST(RemoveStalePartials, CancelRaisesAndAMissingRootHoldsNothing) {
    TempDir temp;
    const fs::path dest = resolved(temp) / "dest";
    fs::create_directories(dest);
    const fs::path copy = dest / (".photo.jpg." + std::string(UUID) + ".partial");
    write_file(copy, "partial copy");
    EXPECT_THROW(fo::remove_stale_partials(dest, std::chrono::seconds(0), [] { return true; }),
                 fo::InterruptedError);
    EXPECT_TRUE(present(copy));
    EXPECT_EQ(fo::remove_stale_partials(resolved(temp) / "missing", std::chrono::seconds(0)), 0u);
    EXPECT_FALSE(present(resolved(temp) / "missing"));
}

#ifndef _WIN32
// A linked folder may hold anything, the scanned tree even: it is never entered.
TEST(RemoveStalePartials, NeverEntersALinkedFolder) {
    TempDir temp;
    const fs::path dest = resolved(temp) / "dest";
    const fs::path outside = resolved(temp) / "outside";
    const std::string name = ".photo.jpg." + std::string(UUID) + ".partial";
    fs::create_directories(dest / "sub");
    fs::create_directories(outside / "deeper");
    write_file(outside / name, "not ours");
    write_file(outside / "deeper" / name, "not ours either");
    fs::create_directory_symlink(outside, dest / "sub" / "linked");
    write_file(dest / name, "ours");

    EXPECT_EQ(fo::remove_stale_partials(dest, std::chrono::seconds(0)), 1u);
    EXPECT_FALSE(present(dest / name));
    EXPECT_EQ(read_file(outside / name), "not ours");
    EXPECT_EQ(read_file(outside / "deeper" / name), "not ours either");
    EXPECT_TRUE(fs::is_symlink(dest / "sub" / "linked"));
}

// A folder that cannot be listed is passed over, the rest is cleaned. Root lists every
// folder, so the run happens in a child that gave up its privileges.
TEST(RemoveStalePartials, PassesOverAFolderThatCannotBeListed) {
    TempDir temp;
    ::chmod(temp.path().c_str(), 0755);
    const fs::path dest = resolved(temp) / "dest";
    const std::string name = ".photo.jpg." + std::string(UUID) + ".partial";
    fs::create_directories(dest / "locked");
    fs::create_directories(dest / "open");
    write_file(dest / "locked" / name, "partial copy");
    write_file(dest / "open" / name, "partial copy");
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        for (const fs::path& path : {dest, dest / "locked", dest / "open", dest / "open" / name}) {
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        }
    }
    ASSERT_EQ(::chmod((dest / "locked").c_str(), 0), 0);
    const auto check = [&] {
        try {
            return fo::remove_stale_partials(dest, std::chrono::seconds(0)) == 1;
        } catch (...) {
            return false;
        }
    };
    EXPECT_EQ(test_support::in_child([&] { return check() ? std::string() : "not removed"; },
                                     {.drop_to = test_support::NOBODY}),
              "");
    ::chmod((dest / "locked").c_str(), 0755);
    EXPECT_FALSE(present(dest / "open" / name));
    EXPECT_EQ(read_file(dest / "locked" / name), "partial copy");
}
#endif

#ifndef _WIN32
// A write that the system refuses part-way (a file-size limit, set in a child process so
// that it binds nobody else) fails the copy and leaves no file under any name.
TEST(CollectOne, WriteFailingPartWayLeavesNoFileBehind) {
    TempDir temp;
    const fs::path root = resolved(temp) / "scan";
    const fs::path dest = resolved(temp) / "dest";
    const fo::RecordPtr record = scanned(root / "video.mp4", std::string(3 * 1024 * 1024 + 7, 'v'));
    const std::string report = test_support::in_child([&] {
        const struct rlimit limit = {1024 * 1024, 1024 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN);
        const fo::OperationResult result = fo::collect_one(record, root, dest);
        return result.status + "|" + result.error;
    });
    EXPECT_EQ(report.substr(0, report.find('|')), "failed") << report;
    EXPECT_NE(report.find("File too large"), std::string::npos) << report;
    EXPECT_EQ(tree(dest), std::vector<std::string>{});
}
#endif

} // namespace

// One run into one destination, with sources from folder to folder and back: each lands
// where a call of collect_one alone would put it, in either structure.
TEST(Collector, PlacesEveryFileOfARunLikeASingleCollection) {
    struct Source {
        const char* path; // below the temporary folder
        const char* content;
    };
    const Source sources[] = {
        {"scan/a/one.jpg", "one"},     {"scan/a/two.jpg", "two"},
        {"scan/b/one.jpg", "other"},   {"scan/a/three.jpg", "three"},
        {"scan/b/c/four.jpg", "four"}, {"elsewhere/five.jpg", "five"},
        {"scan/a/two.jpg", "two"},
    };
    struct Case {
        fo::Structure structure;
        std::vector<std::string> destinations; // below the destination root, in order
        std::vector<std::string> statuses;
    };
    const std::string V(fo::STATUS_VERIFIED);
    const std::string A(fo::STATUS_ALREADY_VERIFIED);
    const Case cases[] = {
        {fo::Structure::preserve,
         {"a/one.jpg", "a/two.jpg", "b/one.jpg", "a/three.jpg", "b/c/four.jpg", "five.jpg",
          "a/two.jpg"},
         {V, V, V, V, V, V, A}},
        {fo::Structure::flatten,
         {"one.jpg", "two.jpg", "one_1.jpg", "three.jpg", "four.jpg", "five.jpg", "two.jpg"},
         {V, V, V, V, V, V, A}},
    };
    for (const Case& c : cases) {
        TempDir temp;
        const fs::path base = resolved(temp);
        const fs::path dest = base / "dest";
        fo::Collector collector(base / "scan", dest, c.structure);
        for (std::size_t i = 0; i < std::size(sources); ++i) {
            // Separators as the system writes them, which resolved paths have.
            const fs::path path = (base / sources[i].path).make_preferred();
            const fs::path copy = (dest / c.destinations[i]).make_preferred();
            const fo::RecordPtr record =
                fs::exists(path) ? record_of(path) : scanned(path, sources[i].content);
            const fo::OperationResult result = collector.collect(record);
            EXPECT_EQ(result.status, c.statuses[i]) << sources[i].path << ": " << result.error;
            EXPECT_EQ(result.source, fo::path_to_utf8(path)) << sources[i].path;
            EXPECT_EQ(result.destination, fo::path_to_utf8(copy)) << sources[i].path;
            EXPECT_EQ(read_file(copy), sources[i].content) << sources[i].path;
        }
        EXPECT_EQ(partials(dest), std::vector<std::string>{});
    }
}

#ifndef _WIN32
// A source named through a link is placed by what the link leads to, also after sources
// of the same folder that were not links, and the folder's own links count the same way.
TEST(Collector, PlacesLinkedSourcesByWhatTheyLeadTo) {
    TempDir temp;
    const fs::path base = resolved(temp);
    const fs::path root = base / "scan";
    const fs::path dest = base / "dest";
    fs::create_directories(base / "outside");
    write_file(base / "outside" / "far.jpg", "far");
    fs::create_directories(root / "real");
    write_file(root / "real" / "near.jpg", "near");
    const fo::RecordPtr plain = scanned(root / "a" / "plain.jpg", "plain");
    fs::create_symlink(root / "real" / "near.jpg", root / "a" / "to-near.jpg");
    fs::create_symlink(base / "outside" / "far.jpg", root / "a" / "to-far.jpg");
    fs::create_directory_symlink(root / "real", root / "linked");
    struct Case {
        fs::path source;
        fs::path reported; // the resolved source
        fs::path destination;
        std::string_view status;
    };
    const Case cases[] = {
        {root / "a" / "plain.jpg", root / "a" / "plain.jpg", dest / "a" / "plain.jpg",
         fo::STATUS_VERIFIED},
        {root / "a" / "to-near.jpg", root / "real" / "near.jpg", dest / "real" / "near.jpg",
         fo::STATUS_VERIFIED},
        {root / "a" / "to-far.jpg", base / "outside" / "far.jpg", dest / "far.jpg",
         fo::STATUS_VERIFIED},
        {root / "linked" / "near.jpg", root / "real" / "near.jpg", dest / "real" / "near.jpg",
         fo::STATUS_ALREADY_VERIFIED},
    };
    fo::Collector collector(root, dest);
    for (const Case& c : cases) {
        const fo::OperationResult result = collector.collect(record_of(c.source));
        EXPECT_EQ(result.status, c.status) << c.source << ": " << result.error;
        EXPECT_EQ(result.source, fo::path_to_utf8(c.reported)) << c.source;
        EXPECT_EQ(result.destination, fo::path_to_utf8(c.destination)) << c.source;
    }
    EXPECT_EQ(tree(dest),
              (std::vector<std::string>{"a", "a/plain.jpg", "far.jpg", "real", "real/near.jpg"}));
}

// What changes in the destination between two files of one run is seen by the second: the
// run holds on to nothing it learnt of the names there.
TEST(Collector, SeesWhatChangedInTheDestinationBetweenFiles) {
    struct Case {
        const char* name;
        // Changes the destination after the first file (a/one.jpg) went in.
        std::function<void(const fs::path& dest, const fs::path& outside)> change;
        std::string_view status; // of the second file, a/two.jpg; empty: it raises IoError
        std::vector<std::string> tree;
    };
    const Case cases[] = {
        {"folder replaced by a link to a folder outside",
         [](const fs::path& dest, const fs::path& outside) {
             fs::rename(dest / "a", outside / "moved");
             fs::create_directory_symlink(outside, dest / "a");
         },
         fo::STATUS_FAILED,
         {"a"}},
        {"folder replaced by a file",
         [](const fs::path& dest, const fs::path&) {
             fs::remove_all(dest / "a");
             write_file(dest / "a", "in the way");
         },
         fo::STATUS_FAILED,
         {"a"}},
        {"destination replaced by a file",
         [](const fs::path& dest, const fs::path&) {
             fs::remove_all(dest);
             write_file(dest, "in the way");
         },
         "",
         {}},
        {"destination removed",
         [](const fs::path& dest, const fs::path&) { fs::remove_all(dest); },
         fo::STATUS_VERIFIED,
         {"a", "a/two.jpg"}},
        {"a file planted at the planned name",
         [](const fs::path& dest, const fs::path&) { write_file(dest / "a" / "two.jpg", "x"); },
         fo::STATUS_VERIFIED,
         {"a", "a/one.jpg", "a/two.jpg", "a/two_1.jpg"}},
        {"a link planted at the planned name",
         [](const fs::path& dest, const fs::path& outside) {
             fs::create_symlink(outside / "two.jpg", dest / "a" / "two.jpg");
         },
         fo::STATUS_VERIFIED,
         {"a", "a/one.jpg", "a/two.jpg", "a/two_1.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const fs::path root = resolved(temp) / "scan";
        const fs::path dest = resolved(temp) / "dest";
        const fs::path outside = resolved(temp) / "outside";
        fs::create_directories(outside);
        const fo::RecordPtr one = scanned(root / "a" / "one.jpg", "one");
        const fo::RecordPtr two = scanned(root / "a" / "two.jpg", "two");
        fo::Collector collector(root, dest);
        ASSERT_EQ(collector.collect(one).status, fo::STATUS_VERIFIED);
        c.change(dest, outside);
        const std::vector<std::string> outside_before = tree(outside);
        if (c.status.empty()) {
            EXPECT_THROW(collector.collect(two), fo::IoError);
        } else {
            const fo::OperationResult result = collector.collect(two);
            EXPECT_EQ(result.status, c.status) << result.error;
            if (c.status == fo::STATUS_VERIFIED) {
                EXPECT_EQ(read_file(fo::utf8_to_path(result.destination)), "two");
            } else {
                EXPECT_EQ(result.error,
                          fo::path_to_utf8(dest / "a") + ": " +
                              std::make_error_code(std::errc::not_a_directory).message());
            }
        }
        EXPECT_EQ(tree(dest), c.tree);
        EXPECT_EQ(tree(outside), outside_before);
        EXPECT_EQ(partials(dest), std::vector<std::string>{});
    }
}
#endif

// A copy that differs from the recorded digest: only a source that equals the copy, read
// again and unchanged since the copy began, shows the digest stale.
TEST(Collector, StaleDigestGivesWayOnlyToTheSourceAsItIs) {
    struct Case {
        const char* name;
        std::string recorded;    // content the record's digest is of
        const char* during_copy; // written over the temporary copy (and the source)
        bool source_too;
        std::string_view status;
    };
    const Case cases[] = {
        {"digest stale", "other!", nullptr, false, fo::STATUS_VERIFIED},
        {"copy damaged", "pixels", "PIXELS", false, fo::STATUS_FAILED},
        {"source changed during the copy", "other!", "PIXELS", true, fo::STATUS_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const fs::path root = resolved(temp) / "scan";
        const fs::path dest = resolved(temp) / "dest";
        const fs::path source = root / "photo.jpg";
        const std::string group = digest_of(c.recorded).substr(0, 12);
        const fo::RecordPtr record = scanned(source, "pixels", digest_of(c.recorded));
        record->set_duplicate(group, 3);
        const auto during_copy = [&] {
            const std::vector<std::string> found = partials(dest);
            if (c.during_copy != nullptr && found.size() == 1 &&
                read_file(dest / found[0]) == "pixels") {
                write_file(dest / found[0], c.during_copy);
                if (c.source_too) {
                    write_file(source, c.during_copy);
                    fs::last_write_time(source,
                                        fs::last_write_time(source) + std::chrono::seconds(10));
                }
            }
            return false;
        };
        const fo::platform::FileStat stat = fo::platform::stat_path(source);
        fo::Collector collector(root, dest);

        const fo::OperationResult result = collector.collect(record, during_copy);

        EXPECT_EQ(result.status, c.status) << result.error;
        const std::vector<fo::DigestCorrection> corrections = collector.take_corrections();
        if (c.status == fo::STATUS_VERIFIED) {
            EXPECT_EQ(result.sha256, digest_of("pixels"));
            EXPECT_EQ(record->sha256(), digest_of("pixels"));
            EXPECT_EQ(read_file(dest / "photo.jpg"), "pixels");
            // Not the group's content: the copy never stands for the group.
            EXPECT_EQ(record->duplicate_group(), "");
            EXPECT_EQ(record->duplicate_count(), 0);
            EXPECT_EQ(result.duplicate_group, "");
            ASSERT_EQ(corrections.size(), 1u);
            const fo::DigestCorrection& correction = corrections[0];
            EXPECT_EQ(correction.identity, (fo::FileIdentity{stat.device, stat.inode}));
            EXPECT_EQ(correction.size, stat.size);
            EXPECT_EQ(correction.modified, stat.modified);
            EXPECT_EQ(correction.changed, stat.changed);
            EXPECT_EQ(correction.sha256, digest_of("pixels"));
        } else {
            EXPECT_EQ(result.error, MISMATCH);
            EXPECT_EQ(record->sha256(), digest_of(c.recorded));
            EXPECT_EQ(record->duplicate_group(), group);
            EXPECT_EQ(tree(dest), std::vector<std::string>{});
            EXPECT_TRUE(corrections.empty());
        }
        EXPECT_TRUE(collector.take_corrections().empty());
    }
}
