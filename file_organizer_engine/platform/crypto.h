#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Fills `buffer` from the system's cryptographically secure random source.
void secure_random(void* buffer, std::size_t size);

// A random (version 4) UUID as 32 lower-case hexadecimal digits without hyphens.
std::string random_uuid_hex();

std::string to_hex(const std::uint8_t* bytes, std::size_t size);

} // namespace file_organizer_engine::platform
