#include "clock.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace file_organizer_engine {

namespace {

std::mutex& clock_lock() {
    static std::mutex lock;
    return lock;
}

ClockFunction& clock_override() {
    static ClockFunction clock;
    return clock;
}

} // namespace

TimePoint current_time() {
    ClockFunction clock;
    {
        std::lock_guard guard(clock_lock());
        clock = clock_override();
    }
    return clock ? clock() : std::chrono::system_clock::now();
}

ScopedClock::ScopedClock(ClockFunction clock) {
    std::lock_guard guard(clock_lock());
    m_previous = std::exchange(clock_override(), std::move(clock));
}

ScopedClock::~ScopedClock() {
    std::lock_guard guard(clock_lock());
    clock_override() = std::move(m_previous);
}

UtcFields utc_fields(TimePoint time) {
    using namespace std::chrono;
    const auto micros = time_point_cast<microseconds>(time);
    const auto days = floor<std::chrono::days>(micros);
    const year_month_day date{days};
    const hh_mm_ss clock{micros - days};
    return UtcFields{static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()),
                     static_cast<unsigned>(clock.hours().count()),
                     static_cast<unsigned>(clock.minutes().count()),
                     static_cast<unsigned>(clock.seconds().count()),
                     static_cast<unsigned>(clock.subseconds().count())};
}

std::string format_utc(TimePoint time) {
    const UtcFields f = utc_fields(time);
    char buffer[64];
    int length = 0;
    if (f.microsecond == 0) {
        length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02u:%02u:%02u+00:00", f.year,
                               f.month, f.day, f.hour, f.minute, f.second);
    } else {
        length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02u:%02u:%02u.%06u+00:00",
                               f.year, f.month, f.day, f.hour, f.minute, f.second, f.microsecond);
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::string utc_now() {
    return format_utc(current_time());
}

} // namespace file_organizer_engine
