#include "categories.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace fo = file_organizer_engine;

namespace {

TEST(NormalizeExtensions, TextTable) {
    const std::pair<const char*, fo::ExtensionSet> cases[] = {
        {"JPG; .png ,, tiff", {".jpg", ".png", ".tiff"}},
        {"jpg; PNG ,.gif", {".jpg", ".png", ".gif"}},
        {"", {}},
        {"   ", {}},
        {" ,;, ; ", {}},
        // A space is no separator; wildcards and lone dots stay.
        {"jpg png", {".jpg png"}},
        {"*.jpg", {".*.jpg"}},
        {".", {"."}},
        {"..jpg", {"..jpg"}},
        // Repeats fold; Unicode white space is trimmed and letters lower-cased.
        {"jpg,JPG,.Jpg", {".jpg"}},
        {"\xc2\xa0.HEIC\xe3\x80\x80", {".heic"}},
        {"\xc3\x89XIF", {".\xc3\xa9xif"}},
        {"\t.webp\n", {".webp"}},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(fo::normalize_extensions(std::string(input)), expected) << input;
    }
}

TEST(NormalizeExtensions, SequenceOfDottedPartsComesBackAsASet) {
    const std::vector<std::string> parts{".jpg", ".png", ".jpg"};
    EXPECT_EQ(fo::normalize_extensions(parts), (fo::ExtensionSet{".jpg", ".png"}));
    // Parts of a sequence are not split at commas.
    EXPECT_EQ(fo::normalize_extensions(std::vector<std::string>{"a,b", " ", "C"}),
              (fo::ExtensionSet{".a,b", ".c"}));
}

TEST(NormalizeExtensions, IsIdempotent) {
    const auto once = fo::normalize_extensions(std::string("JPG; png, .Tiff, *.x, ."));
    EXPECT_EQ(fo::normalize_extensions(once), once);
}

// A list names an extension when one of its parts can be what file_extension gives.
TEST(NamesAnyExtension, TextTable) {
    const std::pair<const char*, bool> cases[] = {
        {"jpg", true},
        {" ,,;; .. ; *", false},
        {".", false},
        {"*", false},
        {"*.*", false},
        {"?", false},
        {"*.jpg", false},
        {"..jpg", false},
        {"a/b", false},
        {"a\\b", false},
        {"jpg.", false},
        // One usable part is enough; the others stay in the list as they are.
        {"*, jpg", true},
        {"., png, ..", true},
        {"jpg png", true},
        {"\xc3\x89XIF", true},
        {"x", true},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(fo::names_any_extension(fo::normalize_extensions(std::string(input))), expected)
            << input;
    }
    EXPECT_FALSE(fo::names_any_extension({}));
    for (const auto& category : fo::CATEGORY_EXTENSIONS) {
        for (const auto& extension : category.extensions) {
            EXPECT_TRUE(fo::names_extension(extension)) << extension;
        }
    }
}

TEST(CategoryExtensions, TableHasItsNamesCountsAndDisjointSets) {
    ASSERT_EQ(fo::CATEGORY_EXTENSIONS.size(), 3u);
    EXPECT_EQ(fo::CATEGORY_EXTENSIONS[0].name, "Images");
    EXPECT_EQ(fo::CATEGORY_EXTENSIONS[1].name, "Videos");
    EXPECT_EQ(fo::CATEGORY_EXTENSIONS[2].name, "Documents");
    EXPECT_EQ(fo::CATEGORY_EXTENSIONS[0].extensions.size(), 16u);
    EXPECT_EQ(fo::CATEGORY_EXTENSIONS[1].extensions.size(), 14u);
    EXPECT_EQ(fo::CATEGORY_EXTENSIONS[2].extensions.size(), 24u);
    std::size_t total = 0;
    fo::ExtensionSet all;
    for (const auto& category : fo::CATEGORY_EXTENSIONS) {
        total += category.extensions.size();
        all.insert(category.extensions.begin(), category.extensions.end());
        for (const auto& extension : category.extensions) {
            EXPECT_EQ(fo::normalize_extensions(std::vector<std::string>{extension}),
                      fo::ExtensionSet{extension});
        }
    }
    EXPECT_EQ(all.size(), total);
    EXPECT_EQ(*fo::CATEGORY_EXTENSIONS[0].extensions.begin(), ".avif");
    EXPECT_TRUE(fo::category_contains("Images", ".jpeg"));
    EXPECT_TRUE(fo::category_contains("Videos", ".m2ts"));
    EXPECT_TRUE(fo::category_contains("Documents", ".xlsb"));
    EXPECT_FALSE(fo::category_contains("Documents", ".log"));
    EXPECT_EQ(fo::category_extensions("Custom"), nullptr);
}

} // namespace
