#include "formatting.h"

#include <array>
#include <charconv>
#include <string_view>

namespace file_organizer_engine {

std::string format_bytes(std::uintmax_t size) {
    static constexpr std::array<std::string_view, 6> units = {"B", "KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(size);
    std::size_t unit = 0;
    while (!(value < 1024.0) && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    // to_chars rounds correctly (ties to even), unlike some C runtimes' printf.
    std::array<char, 64> buffer{};
    const int precision = unit == 0 ? 0 : 1;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, precision);
    std::string text(buffer.data(), result.ptr);
    text += ' ';
    text += units[unit];
    return text;
}

std::string format_count(std::int64_t count) {
    const bool negative = count < 0;
    // Unsigned magnitude, so that the smallest int64 does not overflow.
    std::uint64_t magnitude =
        negative ? ~static_cast<std::uint64_t>(count) + 1 : static_cast<std::uint64_t>(count);
    std::string digits = std::to_string(magnitude);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    if (negative) {
        out.push_back('-');
    }
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out.push_back(',');
        }
        out.push_back(digits[i]);
    }
    return out;
}

} // namespace file_organizer_engine
