#pragma once

namespace file_organizer_engine::platform {

// Simple (one to one) Unicode lower-case mapping of one code point.
char32_t to_lower(char32_t code_point);

} // namespace file_organizer_engine::platform
