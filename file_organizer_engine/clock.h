#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace file_organizer_engine {

using TimePoint = std::chrono::system_clock::time_point;
using ClockFunction = std::function<TimePoint()>;

// The current time, from the system clock unless a ScopedClock is in force.
TimePoint current_time();

// ISO-8601 UTC with microseconds: 2026-12-20T10:00:00.000005+00:00; the fraction and its
// dot are left out when the microseconds are 0.
std::string format_utc(TimePoint time);

// format_utc of current_time: the stamp of every journal line.
std::string utc_now();

// Replaces the clock for its lifetime (tests). Not for concurrent use with itself.
class ScopedClock {
public:
    explicit ScopedClock(ClockFunction clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    ClockFunction m_previous;
};

struct UtcFields {
    int year;
    unsigned month, day, hour, minute, second, microsecond;
};

// Calendar fields of a time in UTC, valid for any time the clock can hold.
UtcFields utc_fields(TimePoint time);

} // namespace file_organizer_engine
