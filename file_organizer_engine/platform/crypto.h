#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace file_organizer_engine::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256: OpenSSL's EVP on Linux (it uses the CPU's SHA extensions), CNG on Windows.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    Sha256Digest finish();

    // A hash that has taken the same bytes as this one and goes on independently.
    std::unique_ptr<Sha256> duplicate() const;

private:
    struct State;
    explicit Sha256(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// Fills `buffer` from the system's cryptographically secure random source.
void secure_random(void* buffer, std::size_t size);

// A random (version 4) UUID as 32 lower-case hexadecimal digits without hyphens.
std::string random_uuid_hex();

std::string to_hex(const std::uint8_t* bytes, std::size_t size);
// The `size` bytes that `text` spells as to_hex writes them (2 * size lower-case digits);
// false, with `bytes` unspecified, for any other text.
bool from_hex(std::string_view text, std::uint8_t* bytes, std::size_t size);

// The largest round count that both OpenSSL (an int) and CNG derive in one call.
inline constexpr std::uint32_t PBKDF2_MAX_ITERATIONS = 0x7FFFFFFF;

// PBKDF2-HMAC-SHA256 (RFC 8018) of `password` and `salt` with `iterations` rounds (1 to
// PBKDF2_MAX_ITERATIONS), filling all of `output`. Raises IoError when it cannot derive.
void pbkdf2_hmac_sha256(std::string_view password, std::span<const std::uint8_t> salt,
                        std::uint32_t iterations, std::span<std::uint8_t> output);

// Whether the `size` bytes at `a` and `b` are equal, in a time that does not depend on
// where the first difference lies.
bool constant_time_equal(const void* a, const void* b, std::size_t size);

} // namespace file_organizer_engine::platform
