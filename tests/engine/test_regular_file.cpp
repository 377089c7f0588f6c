#include "errors.h"
#include "platform/regular_file.h"
#include "platform/small_file.h"
#include "platform/system.h"
#include "test_support.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <string>

namespace fo = file_organizer_engine;
namespace fs = std::filesystem;
namespace platform = file_organizer_engine::platform;
using test_support::TempDir;

namespace {

std::string read_all(platform::RegularFile& file) {
    std::string content;
    char buffer[4096];
    for (std::size_t got = 0; (got = file.read(buffer, sizeof buffer)) != 0;) {
        content.append(buffer, got);
    }
    return content;
}

// Through the long form on Windows, which makes names the plain form would cut.
void make_file(const fs::path& path, std::string_view content) {
    platform::create_private_directories(path.parent_path());
    platform::overwrite_regular_file(path, content);
}

TEST(RegularFile, ReadsSizesAndSeeksTheFile) {
    TempDir temp;
    std::string content;
    for (int i = 0; i < 30000; ++i) {
        content += std::to_string(i % 10);
    }
    make_file(temp / "picture.jpg", content);
    platform::RegularFile file(temp / "picture.jpg");
    EXPECT_EQ(file.size(), content.size());
    EXPECT_EQ(read_all(file), content);
    file.seek(12345);
    EXPECT_EQ(read_all(file), content.substr(12345));
    file.seek(0);
    EXPECT_EQ(read_all(file), content);
}

TEST(RegularFile, RefusesWhatIsNoRegularFile) {
    TempDir temp;
    fs::create_directory(temp / "folder");
    std::vector<fs::path> refused = {temp / "folder", temp / "missing.jpg"};
#ifndef _WIN32
    // A FIFO without a writer: opened without blocking, then refused.
    ASSERT_EQ(::mkfifo((temp / "fifo.jpg").c_str(), 0600), 0);
    refused.push_back(temp / "fifo.jpg");
#endif
    for (const fs::path& path : refused) {
        EXPECT_THROW(platform::RegularFile{path}, fo::IoError) << path.string();
    }
}

// Names Win32 rewrites in their plain form: each is read as itself, never as the file
// beside it that the plain form would reach, nor as a device.
TEST(RegularFile, ReadsTheVeryFileTheNameGives) {
    TempDir temp;
    const std::string deep(60, 'd');
    const fs::path long_folder = temp / deep / deep / deep / deep / deep;
    struct Case {
        fs::path file;
        fs::path neighbour; // what the plain form would reach, when a file
    };
    const Case cases[] = {
        {temp / "photo.jpg.", temp / "photo.jpg"},
        {temp / "trailing.jpg ", temp / "trailing.jpg"},
        {temp / "Holiday." / "p.jpg", temp / "Holiday" / "p.jpg"},
        {temp / "CON.jpg", {}},
        {temp / "aux.tar.gz", {}},
        {temp / "Com1 .png", {}},
        {long_folder / "far.jpg", {}},
    };
    for (const Case& c : cases) {
        if (!c.neighbour.empty()) {
            make_file(c.neighbour, "the neighbour");
        }
        make_file(c.file, "this very file");
    }
    for (const Case& c : cases) {
        platform::RegularFile file(c.file);
        EXPECT_EQ(file.size(), 14u) << c.file.string();
        EXPECT_EQ(read_all(file), "this very file") << c.file.string();
    }
}

} // namespace
