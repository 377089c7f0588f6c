#pragma once

#include <cstdint>
#include <string>

namespace file_organizer_engine {

// "0 B", "1023 B", "1.2 KB", ... "2048.0 PB": steps of 1024, one decimal above bytes.
std::string format_bytes(std::uintmax_t size);

// A count with a comma as the thousands separator: "1,234,567".
std::string format_count(std::int64_t count);

} // namespace file_organizer_engine
