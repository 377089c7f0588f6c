#include "formatting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>

namespace fo = file_organizer_engine;

namespace {

TEST(FormatBytes, Table) {
    const std::pair<std::uintmax_t, const char*> cases[] = {
        {0, "0 B"},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1280, "1.2 KB"}, // exact tie goes to the even digit
        {1536, "1.5 KB"},
        {1792, "1.8 KB"}, // 1.75: tie, up to even
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1073741824, "1.0 GB"},
        {std::uintmax_t{1} << 40, "1.0 TB"},
        {std::uintmax_t{1} << 50, "1.0 PB"},
        {std::uintmax_t{1} << 60, "1024.0 PB"},
        {std::uintmax_t{1} << 61, "2048.0 PB"},
        {std::numeric_limits<std::uint64_t>::max(), "16384.0 PB"},
    };
    for (const auto& [size, expected] : cases) {
        EXPECT_EQ(fo::format_bytes(size), expected) << size;
    }
}

TEST(FormatCount, PutsACommaEveryThreeDigits) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {123456, "123,456"},
        {1234567, "1,234,567"},
        {-1000, "-1,000"},
        {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto& [count, expected] : cases) {
        EXPECT_EQ(fo::format_count(count), expected) << count;
    }
}

} // namespace
