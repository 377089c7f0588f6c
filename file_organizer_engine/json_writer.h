#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace file_organizer_engine {

using Json = nlohmann::ordered_json;

// The system's JSON text forms, byte for byte. Both forms are pure ASCII: every character
// outside blank..tilde is escaped (\b \f \n \r \t, otherwise \u with four lower-case hex
// digits, a surrogate pair above U+FFFF). A byte that is not part of valid UTF-8 (a raw
// Linux file name) is written as the escape of U+DC00 + byte, \udc80 to \udcff.
// Floats are the shortest text that reads back to the same value; whole numbers keep ".0".

// One line, members separated by ", " and ": ", no line break.
std::string to_compact_json(const Json& value);

// Two blanks of indentation per level, every member on a line of its own, `line_break`
// between lines and none after the last; empty lists and objects as [] and {}.
std::string to_indented_json(const Json& value, std::string_view line_break);

// A JSON string literal (with its quotes) in the escaped form above.
std::string json_string_literal(std::string_view utf8);

// The pieces of the forms above appended to `out`, for text written by hand where building
// a Json value first would cost more than the text itself (a scan's journal lines).
void append_json_string(std::string& out, std::string_view utf8);
void append_json_number(std::string& out, std::uint64_t value);
void append_json_number(std::string& out, std::int64_t value);
void append_json_number(std::string& out, double value);

} // namespace file_organizer_engine
