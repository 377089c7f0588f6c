#include "platform/crypto.h"

#include "errors.h"

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#include <openssl/rand.h>
#endif

namespace file_organizer_engine::platform {

#ifdef _WIN32

namespace {

// Opened once for the process; a provider handle may be shared by threads.
BCRYPT_ALG_HANDLE sha256_provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (!BCRYPT_SUCCESS(
                BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
            handle = nullptr;
        }
        return handle;
    }();
    return provider;
}

} // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256()
    : m_state(std::make_unique<State>()) {
    BCRYPT_ALG_HANDLE provider = sha256_provider();
    if (provider == nullptr ||
        !BCRYPT_SUCCESS(BCryptCreateHash(provider, &m_state->hash, nullptr, 0, nullptr, 0, 0))) {
        throw IoError("SHA-256 is not available.");
    }
}

Sha256::~Sha256() {
    if (m_state->hash != nullptr) {
        BCryptDestroyHash(m_state->hash);
    }
}

void Sha256::update(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ULONG part = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        if (!BCRYPT_SUCCESS(BCryptHashData(m_state->hash, const_cast<PUCHAR>(bytes), part, 0))) {
            throw IoError("SHA-256 failed.");
        }
        bytes += part;
        size -= part;
    }
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    if (!BCRYPT_SUCCESS(
            BCryptFinishHash(m_state->hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
        throw IoError("SHA-256 failed.");
    }
    return digest;
}

void secure_random(void* buffer, std::size_t size) {
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer),
                                        static_cast<ULONG>(size),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        throw IoError("The system's random source failed.");
    }
}

#else

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256()
    : m_state(std::make_unique<State>()) {
    m_state->context = EVP_MD_CTX_new();
    if (m_state->context == nullptr ||
        EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(m_state->context);
        throw IoError("SHA-256 is not available.");
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(m_state->context);
}

void Sha256::update(const void* data, std::size_t size) {
    if (EVP_DigestUpdate(m_state->context, data, size) != 1) {
        throw IoError("SHA-256 failed.");
    }
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_state->context, digest.data(), &length) != 1 ||
        length != digest.size()) {
        throw IoError("SHA-256 failed.");
    }
    return digest;
}

void secure_random(void* buffer, std::size_t size) {
    if (size > 0 && RAND_bytes(static_cast<unsigned char*>(buffer), static_cast<int>(size)) != 1) {
        throw IoError("The system's random source failed.");
    }
}

#endif

std::string to_hex(const std::uint8_t* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return text;
}

std::string random_uuid_hex() {
    std::array<std::uint8_t, 16> bytes{};
    secure_random(bytes.data(), bytes.size());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return to_hex(bytes.data(), bytes.size());
}

} // namespace file_organizer_engine::platform
