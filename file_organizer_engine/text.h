#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace file_organizer_engine {

// Decodes the UTF-8 sequence at `pos` and advances past it. An invalid, overlong,
// surrogate or truncated sequence gives no value and advances by one byte.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos);

void append_utf8(std::string& out, char32_t code_point);

bool is_valid_utf8(std::string_view text);

// White space as Unicode defines it (tabs, line breaks, U+00A0, U+3000 and the rest).
bool is_space(char32_t code_point);

// The text without white space at either end.
std::string_view trim_space(std::string_view text);

// Lower case, code point by code point; bytes that are not valid UTF-8 stay as they are.
std::string lower_text(std::string_view text);

} // namespace file_organizer_engine
