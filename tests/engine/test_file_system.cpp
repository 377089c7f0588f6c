#include "errors.h"
#include "paths.h"
#include "platform/file_system.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>

namespace fo = file_organizer_engine;
namespace fs = std::filesystem;
namespace platform = file_organizer_engine::platform;
using test_support::TempDir;
using test_support::write_file;

namespace {

using Name = fs::path::string_type;

void expect_same_stat(const platform::FileStat& listed, const platform::FileStat& expected) {
    EXPECT_EQ(listed.is_directory, expected.is_directory);
    EXPECT_EQ(listed.is_regular, expected.is_regular);
    EXPECT_EQ(listed.size, expected.size);
    EXPECT_EQ(listed.modified, expected.modified);
    EXPECT_EQ(listed.changed, expected.changed);
    EXPECT_EQ(listed.device, expected.device);
    EXPECT_EQ(listed.inode, expected.inode);
}

// What stat_entry gives for a regular file: on Windows straight from the listing.
platform::FileStat listed_stat(const platform::Directory& directory,
                               const platform::Directory::Entry& entry) {
#ifdef _WIN32
    EXPECT_TRUE(entry.stat.has_value());
#endif
    return directory.stat_entry(entry);
}

std::string error_of(const fs::path& folder) {
    try {
        platform::Directory directory(folder);
    } catch (const fo::IoError& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(DirectoryListing, RegularFilesCarryWhatStatPathGives) {
    TempDir temp;
    const fs::path folder = temp / "folder";
    fs::create_directories(folder / "sub");
    const std::map<std::string, std::string> files = {
        {"a.txt", "one"}, {"longer name.bin", std::string(5000, 'x')}, {"empty", ""}};
    for (const auto& [name, content] : files) {
        write_file(folder / name, content);
    }
    write_file(folder / "sub" / "inside.txt", "not listed");
    // Modification time set back: it must not be taken for the change time or the reverse.
    fs::last_write_time(folder / "a.txt",
                        fs::last_write_time(folder / "a.txt") - std::chrono::hours(24 * 30));
    bool with_link = true;
    try {
        fs::create_symlink(folder / "a.txt", folder / "link.txt");
    } catch (const fs::filesystem_error&) {
        with_link = false; // not every Windows account or emulator may create links
    }

    platform::Directory directory(folder);
    std::map<Name, int> seen;
    platform::Directory::Entry entry;
    while (directory.next(entry)) {
        SCOPED_TRACE(fo::path_to_utf8(entry.name));
        ++seen[entry.name];
        const fs::path path = folder / entry.name;
        const std::string name = fo::path_to_utf8(entry.name);
        if (name == "sub") {
            EXPECT_EQ(directory.entry_kind(entry), platform::EntryKind::directory);
        } else if (name == "link.txt") {
            // Left to stat_entry, which follows the link to its target.
            EXPECT_EQ(directory.entry_kind(entry), platform::EntryKind::symlink);
            EXPECT_FALSE(entry.stat.has_value());
            expect_same_stat(directory.stat_entry(entry), platform::stat_path(folder / "a.txt"));
        } else {
            ASSERT_EQ(files.count(name), 1u);
            EXPECT_EQ(directory.entry_kind(entry), platform::EntryKind::regular);
            const platform::FileStat listed = listed_stat(directory, entry);
            expect_same_stat(listed, platform::stat_path(path));
            EXPECT_EQ(listed.size, files.at(name).size());
            EXPECT_NE(listed.inode, 0u);
        }
    }
    std::map<Name, int> expected = {{fs::path("sub").native(), 1}};
    for (const auto& file : files) {
        expected[fs::path(file.first).native()] = 1;
    }
    if (with_link) {
        expected[fs::path("link.txt").native()] = 1;
    }
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(directory.next(entry));

    // What is no folder cannot be listed.
    for (const fs::path& path : {folder / "a.txt", folder / "missing"}) {
        const std::string prefix = fo::path_to_utf8(path) + ": ";
        EXPECT_EQ(error_of(path).rfind(prefix, 0), 0u) << error_of(path);
    }
}

TEST(DirectoryListing, ManyBuffersListEveryNameOnce) {
    TempDir temp;
    const int count = 3000;
    // Long names: the records fill several of the listing's buffers.
    const auto name_of = [](int i) {
        return "a file name long enough to fill buffers " + std::to_string(i) + ".dat";
    };
    for (int i = 0; i < count; ++i) {
        write_file(temp / name_of(i), std::string(static_cast<std::size_t>(i % 97), 'x'));
    }
    std::map<Name, int> expected_size;
    for (int i = 0; i < count; ++i) {
        expected_size[fs::path(name_of(i)).native()] = i % 97;
    }

    platform::Directory directory(temp.path());
    std::map<Name, int> seen;
    std::set<std::uint64_t> inodes;
    platform::Directory::Entry entry;
    while (directory.next(entry)) {
        SCOPED_TRACE(fo::path_to_utf8(entry.name));
        ++seen[entry.name];
        const auto expected = expected_size.find(entry.name);
        ASSERT_NE(expected, expected_size.end());
        const platform::FileStat stat = listed_stat(directory, entry);
        EXPECT_EQ(stat.size, static_cast<std::uint64_t>(expected->second));
        inodes.insert(stat.inode);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(count));
    for (const auto& [name, times] : seen) {
        EXPECT_EQ(times, 1) << fo::path_to_utf8(name);
    }
    // Every record gives its own file's identity, not one left over from another.
    EXPECT_EQ(inodes.size(), static_cast<std::size_t>(count));
}

} // namespace
