#include "pin_store.h"

#include "errors.h"
#include "json_writer.h"
#include "paths.h"
#include "platform/crypto.h"
#include "platform/durable_file.h"
#include "platform/file_copy.h"
#include "platform/file_system.h"
#include "platform/small_file.h"
#include "platform/system.h"
#include "text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace file_organizer_engine {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t PIN_MIN_DIGITS = 4;
constexpr std::size_t PIN_MAX_DIGITS = 12;
constexpr const char* PIN_RULE_MESSAGE = "PIN must contain 4 to 12 digits.";

struct DigitRun {
    char32_t first;
    char32_t last;
    int first_value;
};

constexpr DigitRun DIGIT_RUNS[] = {
#include "unicode_digits.inc"
};

bool follows_pin_rule(std::string_view pin) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < pin.size();) {
        const std::optional<char32_t> code_point = decode_utf8(pin, pos);
        if (!code_point || !unicode_digit_value(*code_point) || ++count > PIN_MAX_DIGITS) {
            return false;
        }
    }
    return count >= PIN_MIN_DIGITS;
}

std::optional<std::vector<std::uint8_t>> decode_hex(const std::string& text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    std::vector<std::uint8_t> bytes(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = nibble(text[2 * i]);
        const int low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return bytes;
}

// A whole number of rounds in the accepted range, from any JSON number form (100000,
// 100000.0, 1e5).
std::optional<std::uint32_t> iteration_count(const Json& value) {
    const auto in_range = [](auto count) {
        return count >= PIN_MIN_ITERATIONS && count <= PIN_MAX_ITERATIONS;
    };
    if (value.is_number_unsigned()) {
        const auto count = value.get<std::uint64_t>();
        if (in_range(count)) {
            return static_cast<std::uint32_t>(count);
        }
    } else if (value.is_number_integer()) {
        const auto count = value.get<std::int64_t>();
        if (in_range(count)) {
            return static_cast<std::uint32_t>(count);
        }
    } else if (value.is_number_float()) {
        const auto count = value.get<double>();
        if (in_range(count) && std::floor(count) == count) {
            return static_cast<std::uint32_t>(count);
        }
    }
    return std::nullopt;
}

struct StoredPin {
    std::vector<std::uint8_t> salt;
    std::vector<std::uint8_t> digest;
    std::uint32_t iterations = 0;
};

// No value when the file is missing, unreadable or damaged in any way.
std::optional<StoredPin> read_stored_pin() {
    const std::string text = platform::read_regular_file(pin_config_path(), PIN_FILE_MAX_SIZE);
    if (!is_valid_utf8(text)) {
        return std::nullopt;
    }
    const Json content = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!content.is_object()) { // also a text that is not JSON
        return std::nullopt;
    }
    const auto salt = content.find("salt");
    const auto digest = content.find("digest");
    const auto iterations = content.find("iterations");
    if (salt == content.end() || digest == content.end() || iterations == content.end() ||
        !salt->is_string() || !digest->is_string()) {
        return std::nullopt;
    }
    auto salt_bytes = decode_hex(salt->get<std::string>());
    auto digest_bytes = decode_hex(digest->get<std::string>());
    const std::optional<std::uint32_t> count = iteration_count(*iterations);
    if (!salt_bytes || !digest_bytes || !count) {
        return std::nullopt;
    }
    return StoredPin{std::move(*salt_bytes), std::move(*digest_bytes), *count};
}

// Starts the temporary afresh so that the open creates it owner-only: a leftover from a
// failed attempt could carry wider permission bits into the PIN file.
void write_pin_file(const std::string& text) {
    const fs::path path = pin_config_path();
    const fs::path temporary = fs::path(path).replace_extension(".tmp");
    platform::remove_file_quietly(temporary);
    platform::replace_file_durably(path, temporary, text);
}

} // namespace

std::optional<int> unicode_digit_value(char32_t code_point) {
    const auto* run = std::upper_bound(
        std::begin(DIGIT_RUNS), std::end(DIGIT_RUNS), code_point,
        [](char32_t value, const DigitRun& candidate) { return value < candidate.first; });
    if (run == std::begin(DIGIT_RUNS)) {
        return std::nullopt;
    }
    --run;
    if (code_point > run->last) {
        return std::nullopt;
    }
    return run->first_value + static_cast<int>(code_point - run->first);
}

fs::path pin_config_path() {
    return app_data_root() / "delete_pin.json";
}

bool has_delete_pin() {
    const fs::path path = pin_config_path();
    try {
        const std::optional<platform::FileStat> stat = platform::stat_if_present(path);
        return stat && stat->is_regular;
    } catch (const IoError&) {
        return false;
    }
}

void set_delete_pin(std::string_view pin) {
    set_delete_pin(pin, PinDerivation{});
}

void set_delete_pin(std::string_view pin, const PinDerivation& derivation) {
    if (!follows_pin_rule(pin)) {
        throw InvalidInputError(PIN_RULE_MESSAGE);
    }
    std::array<std::uint8_t, PIN_SALT_SIZE> salt{};
    if (derivation.random) {
        derivation.random(salt.data(), salt.size());
    } else {
        platform::secure_random(salt.data(), salt.size());
    }
    std::array<std::uint8_t, PIN_DIGEST_SIZE> digest{};
    platform::pbkdf2_hmac_sha256(pin, salt, derivation.iterations, digest);

    Json content = Json::object();
    content["version"] = 1;
    content["salt"] = platform::to_hex(salt.data(), salt.size());
    content["digest"] = platform::to_hex(digest.data(), digest.size());
    content["iterations"] = derivation.iterations;
    write_pin_file(to_indented_json(content, platform::line_separator()));
}

bool verify_delete_pin(std::string_view entered) {
    try {
        const std::optional<StoredPin> stored = read_stored_pin();
        // A stored digest of another length never matches.
        if (!stored || stored->digest.size() != PIN_DIGEST_SIZE) {
            return false;
        }
        std::array<std::uint8_t, PIN_DIGEST_SIZE> derived{};
        platform::pbkdf2_hmac_sha256(entered, stored->salt, stored->iterations, derived);
        return platform::constant_time_equal(derived.data(), stored->digest.data(), derived.size());
    } catch (const std::exception&) {
        // Missing or unreadable file, no data folder: the PIN is simply not confirmed.
        return false;
    }
}

} // namespace file_organizer_engine
