#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace file_organizer_engine {

inline constexpr std::uint32_t PIN_ITERATIONS = 240000;
// The round counts a stored PIN may have. Each verification derives the stored count on the
// GUI thread, so a damaged file must not hold it for minutes; outside this range the file
// counts as damaged.
inline constexpr std::uint32_t PIN_MIN_ITERATIONS = 100000;
inline constexpr std::uint32_t PIN_MAX_ITERATIONS = 10000000;
static_assert(PIN_ITERATIONS >= PIN_MIN_ITERATIONS && PIN_ITERATIONS <= PIN_MAX_ITERATIONS);
// A larger PIN file is damaged; the files written here are about 150 bytes.
inline constexpr std::size_t PIN_FILE_MAX_SIZE = std::size_t{64} * 1024;
inline constexpr std::size_t PIN_SALT_SIZE = 16;
inline constexpr std::size_t PIN_DIGEST_SIZE = 32;

// "delete_pin.json" in app_data_root, which creates that folder.
std::filesystem::path pin_config_path();

// True when a regular file is at pin_config_path. Its content is not examined: a damaged
// file counts as a PIN that is set.
bool has_delete_pin();

// Stores a new salted PBKDF2-HMAC-SHA256 digest of `pin`, replacing any earlier one in one
// atomic replace (owner-only on Linux). Raises InvalidInputError "PIN must contain 4 to 12
// digits." unless `pin` is 4 to 12 Unicode digits (nothing is written then); IoError when
// writing fails.
void set_delete_pin(std::string_view pin);

// Where set_delete_pin draws its salt and how many rounds it derives; tests replace them. A
// count outside PIN_MIN_ITERATIONS..PIN_MAX_ITERATIONS writes a file that never verifies.
struct PinDerivation {
    std::function<void(void*, std::size_t)> random; // empty: platform::secure_random
    std::uint32_t iterations = PIN_ITERATIONS;
};
void set_delete_pin(std::string_view pin, const PinDerivation& derivation);

// Whether `entered`, exactly as typed, matches the stored PIN. Never raises because of the
// file: a missing, unreadable or damaged file gives false, and so does anything that is not
// a regular file (a FIFO is not waited on).
bool verify_delete_pin(std::string_view entered);

// The digit value of a character whose Unicode Numeric_Type is Decimal or Digit; no value
// for any other character. The PIN rule admits exactly these characters.
std::optional<int> unicode_digit_value(char32_t code_point);

} // namespace file_organizer_engine
