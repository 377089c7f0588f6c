#include "platform/thumbnail.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace platform = file_organizer_engine::platform;

namespace {

// Whatever the shell answers must be a whole picture of plausible size; on systems
// without the shell (and where the shell has no image) the answer is nothing.
TEST(ShellThumbnail, GivesAWholePictureOrNothing) {
    test_support::TempDir dir;
    test_support::write_file(dir / "notes.txt", "some text\r\n");
    test_support::write_file(dir / "with space.txt", "more text\r\n");
    for (const auto& name : {"notes.txt", "with space.txt"}) {
        SCOPED_TRACE(name);
        const auto pixels = platform::shell_thumbnail(dir / name, 330, 300);
#ifdef _WIN32
        if (pixels) {
            EXPECT_GE(pixels->width, 1);
            EXPECT_GE(pixels->height, 1);
            EXPECT_LE(pixels->width, 4096);
            EXPECT_LE(pixels->height, 4096);
            EXPECT_EQ(pixels->bgra.size(), static_cast<std::size_t>(pixels->width) *
                                               static_cast<std::size_t>(pixels->height) * 4u);
        }
#else
        EXPECT_FALSE(pixels.has_value());
#endif
    }
}

TEST(ShellThumbnail, MissingFileGivesNothing) {
    test_support::TempDir dir;
    EXPECT_FALSE(platform::shell_thumbnail(dir / "gone.mp4", 330, 300).has_value());
}

} // namespace
