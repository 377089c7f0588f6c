#include "clock.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>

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

// "9" stands for any digit.
bool matches_form(const std::string& text, const std::string& form) {
    if (text.size() != form.size()) {
        return false;
    }
    for (std::size_t i = 0; i < form.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (form[i] == '9' ? !digit : text[i] != form[i]) {
            return false;
        }
    }
    return true;
}

TEST(UtcNow, SystemClockGivesTheIsoForm) {
    const std::string now = fo::utc_now();
    EXPECT_TRUE(matches_form(now, "9999-99-99T99:99:99.999999+00:00") ||
                matches_form(now, "9999-99-99T99:99:99+00:00"))
        << now;
}

} // namespace
