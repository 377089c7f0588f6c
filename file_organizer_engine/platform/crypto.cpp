#include "platform/crypto.h"

#include "errors.h"

#include <limits>
#include <stdexcept>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/crypto.h>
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

BCRYPT_ALG_HANDLE hmac_sha256_provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                        BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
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

Sha256::Sha256(std::unique_ptr<State> state)
    : m_state(std::move(state)) {}

Sha256::~Sha256() {
    if (m_state->hash != nullptr) {
        BCryptDestroyHash(m_state->hash);
    }
}

std::unique_ptr<Sha256> Sha256::duplicate() const {
    auto state = std::make_unique<State>();
    if (!BCRYPT_SUCCESS(BCryptDuplicateHash(m_state->hash, &state->hash, nullptr, 0, 0))) {
        throw IoError("SHA-256 failed.");
    }
    return std::unique_ptr<Sha256>(new Sha256(std::move(state)));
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

void pbkdf2_hmac_sha256(std::string_view password, std::span<const std::uint8_t> salt,
                        std::uint32_t iterations, std::span<std::uint8_t> output) {
    if (iterations < 1 || iterations > PBKDF2_MAX_ITERATIONS ||
        password.size() > std::numeric_limits<ULONG>::max() ||
        salt.size() > std::numeric_limits<ULONG>::max() ||
        output.size() > std::numeric_limits<ULONG>::max()) {
        throw IoError("PBKDF2 cannot derive with these parameters.");
    }
    // CNG may refuse an empty HMAC key; HMAC pads keys with zero bytes, so one zero byte
    // is the same key.
    static constexpr UCHAR zero_key[1] = {0};
    static constexpr UCHAR no_salt[1] = {0};
    const auto* key = password.empty() ? zero_key : reinterpret_cast<const UCHAR*>(password.data());
    const auto key_size = static_cast<ULONG>(password.empty() ? 1 : password.size());
    const UCHAR* salt_bytes = salt.empty() ? no_salt : salt.data();
    const BCRYPT_ALG_HANDLE provider = hmac_sha256_provider();
    if (provider == nullptr ||
        !BCRYPT_SUCCESS(BCryptDeriveKeyPBKDF2(
            provider, const_cast<PUCHAR>(key), key_size, const_cast<PUCHAR>(salt_bytes),
            static_cast<ULONG>(salt.size()), iterations, output.data(),
            static_cast<ULONG>(output.size()), 0))) {
        throw IoError("PBKDF2 failed.");
    }
}

bool constant_time_equal(const void* a, const void* b, std::size_t size) {
    // Volatile so that the compiler cannot stop at the first difference.
    const volatile auto* x = static_cast<const volatile std::uint8_t*>(a);
    const volatile auto* y = static_cast<const volatile std::uint8_t*>(b);
    volatile std::uint8_t difference = 0;
    for (std::size_t i = 0; i < size; ++i) {
        difference = static_cast<std::uint8_t>(difference | (x[i] ^ y[i]));
    }
    return difference == 0;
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

Sha256::Sha256(std::unique_ptr<State> state)
    : m_state(std::move(state)) {}

Sha256::~Sha256() {
    EVP_MD_CTX_free(m_state->context);
}

std::unique_ptr<Sha256> Sha256::duplicate() const {
    auto state = std::make_unique<State>();
    state->context = EVP_MD_CTX_new();
    if (state->context == nullptr || EVP_MD_CTX_copy_ex(state->context, m_state->context) != 1) {
        EVP_MD_CTX_free(state->context);
        throw IoError("SHA-256 failed.");
    }
    return std::unique_ptr<Sha256>(new Sha256(std::move(state)));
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

void pbkdf2_hmac_sha256(std::string_view password, std::span<const std::uint8_t> salt,
                        std::uint32_t iterations, std::span<std::uint8_t> output) {
    constexpr auto int_max = static_cast<std::size_t>(std::numeric_limits<int>::max());
    if (iterations < 1 || iterations > PBKDF2_MAX_ITERATIONS || password.size() > int_max ||
        salt.size() > int_max || output.size() > int_max) {
        throw IoError("PBKDF2 cannot derive with these parameters.");
    }
    static constexpr unsigned char no_salt[1] = {0};
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          salt.empty() ? no_salt : salt.data(), static_cast<int>(salt.size()),
                          static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(output.size()), output.data()) != 1) {
        throw IoError("PBKDF2 failed.");
    }
}

bool constant_time_equal(const void* a, const void* b, std::size_t size) {
    return CRYPTO_memcmp(a, b, size) == 0;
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

bool from_hex(std::string_view text, std::uint8_t* bytes, std::size_t size) {
    if (text.size() != 2 * size) {
        return false;
    }
    const auto value = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (std::size_t i = 0; i < size; ++i) {
        const int high = value(text[2 * i]);
        const int low = value(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

std::string random_uuid_hex() {
    std::array<std::uint8_t, 16> bytes{};
    secure_random(bytes.data(), bytes.size());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return to_hex(bytes.data(), bytes.size());
}

} // namespace file_organizer_engine::platform
