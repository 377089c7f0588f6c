/*
 * Checks which paths count as lying below a protected folder, and which records are then worth
 * comparing with each other. Both tests walk a table of cases and attach the path or a description
 * to their checks, so a failure names its case. The second builds its records in memory from short
 * path and size entries, passes them with the protected folders to the filter, and compares the
 * resulting paths in order.
 */
#include "protection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fo = file_organizer_engine;
namespace fs = std::filesystem;

namespace {

struct File {
    std::string path;
    std::uintmax_t size = 0;
    // Defaults to false, so a two-value entry such as {"/p/a.jpg", 5} describes a local file.
    bool online_only = false;
};

fo::RecordPtr record_of(const File& file) {
    // For "/p/a.jpg" the last slash is at index 2, giving the folder "/p" and the name "a.jpg".
    // The path must contain a slash: without one, both parts would be the whole path.
    const std::size_t slash = file.path.rfind('/');
    return std::make_shared<fo::FileRecord>(
        file.path, std::string_view(file.path).substr(0, slash),
        std::string_view(file.path).substr(slash + 1), ".jpg", file.size, 0.0, 0.0,
        fo::FileIdentity{}, file.online_only ? fo::Presence::online_only : fo::Presence::local);
}

TEST(ProtectedFolders, CoverWhatLiesBelowThemByTheirTexts) {
    const fo::ProtectedFolders protection({fs::path("/d/keep/"), fs::path(""), fs::path("/e")});
    // Three paths go in and two remain, because the empty one is dropped.
    EXPECT_EQ(protection.folders().size(), 2u);
    const struct {
        const char* path;
        const char* folder; // nullptr: not covered
    } cases[] = {
        {"/d/keep/a.jpg", "/d/keep/"},
        {"/d/keep/deep/a.jpg", "/d/keep/"},
        {"/d/keep/../out.jpg", nullptr},
        {"/d/keep", nullptr}, // the folder itself is not below it
        {"/d/keeper/a.jpg", nullptr},
        {"/d/a.jpg", nullptr},
        {"/e/x/y.jpg", "/e"},
    };
    // The folder comes back as it was given, trailing slash included. "/d/keep/../out.jpg" starts
    // with the folder's text but leads out of it, and "/d/keeper" merely shares its first letters,
    // so neither is covered.
    for (const auto& c : cases) {
        const fs::path* folder = protection.folder_of(c.path);
        // A null result becomes "(none)" before the comparison, so the pointer is never
        // dereferenced when no folder matches.
        EXPECT_EQ(folder == nullptr ? std::string("(none)") : folder->string(),
                  c.folder == nullptr ? std::string("(none)") : std::string(c.folder))
            << c.path;
        EXPECT_EQ(protection.covers(fs::path(c.path)), c.folder != nullptr) << c.path;
    }
    EXPECT_FALSE(fo::ProtectedFolders().covers(fs::path("/d/keep/a.jpg")));
}

TEST(WorthComparing, ProtectedFilesAreComparedOnlyWithAnUnprotectedFileOfTheirSize) {
    const struct {
        const char* what;
        std::vector<fs::path> protection;
        std::vector<File> files;
        std::vector<std::string> expected;
    } cases[] = {
        {"nothing protected: everything, in order",
         {},
         {{"/p/a.jpg", 5}, {"/p/b.jpg", 5}, {"/u/c.jpg", 7}},
         {"/p/a.jpg", "/p/b.jpg", "/u/c.jpg"}},
        {"protected files alike in size alone are left out",
         {"/p"},
         {{"/p/a.jpg", 5}, {"/p/deep/b.jpg", 5}, {"/u/c.jpg", 7}},
         {"/u/c.jpg"}},
        {"an unprotected file of the size brings every protected one of it",
         {"/p"},
         {{"/p/a.jpg", 5}, {"/u/c.jpg", 7}, {"/p/b.jpg", 5}, {"/u/d.jpg", 5}, {"/p/e.jpg", 7}},
         {"/p/a.jpg", "/u/c.jpg", "/p/b.jpg", "/u/d.jpg", "/p/e.jpg"}},
        {"unprotected files are all handed on, unique sizes too",
         {"/p"},
         {{"/u/a.jpg", 1}, {"/u/b.jpg", 2}, {"/p/c.jpg", 3}},
         {"/u/a.jpg", "/u/b.jpg"}},
        {"an online-only file is never read, so it brings none",
         {"/p"},
         {{"/p/a.jpg", 5}, {"/u/cloud.jpg", 5, true}},
         {"/u/cloud.jpg"}},
        {"a folder beside the protected one with a name it begins with is not protected",
         {"/p"},
         {{"/p/a.jpg", 5}, {"/p2/b.jpg", 5}},
         {"/p/a.jpg", "/p2/b.jpg"}},
        {"several protected folders",
         {"/p", "/q/"},
         {{"/p/a.jpg", 5}, {"/q/b.jpg", 5}, {"/q/c.jpg", 6}, {"/u/d.jpg", 6}},
         {"/q/c.jpg", "/u/d.jpg"}},
        {"nothing at all", {"/p"}, {}, {}},
    };
    for (const auto& c : cases) {
        fo::RecordList records;
        for (const File& file : c.files) {
            records.push_back(record_of(file));
        }
        // A protected file's fate can depend on a later record: in the third case "/p/a.jpg" comes
        // first but is kept because of "/u/d.jpg", also size 5, three places on.
        const fo::RecordList worth =
            fo::worth_comparing(records, fo::ProtectedFolders(c.protection));
        std::vector<std::string> paths;
        for (const fo::RecordPtr& record : worth) {
            paths.push_back(record->path());
        }
        // Comparing whole vectors checks the order as well as the selection.
        EXPECT_EQ(paths, c.expected) << c.what;
    }
}

} // namespace
