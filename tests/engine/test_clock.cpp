#include "clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

namespace fo = file_organizer_engine;
using namespace std::chrono;

namespace {

fo::TimePoint at(sys_days day, microseconds since_midnight) {
    return fo::TimePoint(
        duration_cast<fo::TimePoint::duration>(day.time_since_epoch() + since_midnight));
}

TEST(UtcNow, DropsTheFractionAtZeroMicroseconds) {
    const auto moment = at(sys_days{2026y / December / 20}, hours{9} + minutes{5} + seconds{7});
    fo::ScopedClock clock([moment] { return moment; });
    EXPECT_EQ(fo::utc_now(), "2026-12-20T09:05:07+00:00");
}

TEST(UtcNow, WritesSixDigitMicroseconds) {
    const auto moment = at(sys_days{2026y / January / 2}, hours{23} + microseconds{5});
    fo::ScopedClock clock([moment] { return moment; });
    EXPECT_EQ(fo::utc_now(), "2026-01-02T23:00:00.000005+00:00");
}

TEST(FormatUtc, Table) {
    const std::pair<fo::TimePoint, const char*> cases[] = {
        {fo::TimePoint{}, "1970-01-01T00:00:00+00:00"},
        {at(sys_days{2024y / February / 29}, hours{12} + microseconds{999999}),
         "2024-02-29T12:00:00.999999+00:00"},
        // Before the epoch the fields still count forward within the second.
        {fo::TimePoint{} - microseconds{1}, "1969-12-31T23:59:59.999999+00:00"},
        // Sub-microsecond clock ticks are cut, never rounded into the next second.
        {fo::TimePoint{} + duration_cast<fo::TimePoint::duration>(nanoseconds{999999900}),
         "1970-01-01T00:00:00.999999+00:00"},
    };
    for (const auto& [moment, expected] : cases) {
        EXPECT_EQ(fo::format_utc(moment), expected);
    }
}

TEST(UtcNow, SystemClockGivesTheIsoForm) {
    const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?\+00:00)");
    EXPECT_TRUE(std::regex_match(fo::utc_now(), form));
}

} // namespace
