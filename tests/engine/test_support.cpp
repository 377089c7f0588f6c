#include "test_support.h"

#include "platform/system.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>

namespace test_support {

namespace platform = file_organizer_engine::platform;

namespace {

#ifdef _WIN32
// Through the long form, the only one that reaches deep names and names that end in a dot
// or a space; a link is removed, never entered.
void remove_tree(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        DeleteFileW(path.c_str());
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        WIN32_FIND_DATAW entry{};
        const HANDLE listing = FindFirstFileW((path + L"\\*").c_str(), &entry);
        if (listing != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                if (name != L"." && name != L"..") {
                    remove_tree(path + L"\\" + name);
                }
            } while (FindNextFileW(listing, &entry));
            FindClose(listing);
        }
    }
    RemoveDirectoryW(path.c_str());
}
#endif

} // namespace

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate =
            base / ("fo-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
        if (std::filesystem::create_directory(candidate)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
#ifdef _WIN32
    remove_tree(platform::win32_path(m_path));
#else
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
#endif
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::filesystem::path>& value)
    : m_name(std::move(name))
    , m_previous(platform::environment_variable(m_name)) {
    platform::set_environment_variable(m_name, value);
}

ScopedEnv::~ScopedEnv() {
    platform::set_environment_variable(m_name, m_previous);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) {
        throw std::runtime_error("cannot write test file");
    }
}

} // namespace test_support
