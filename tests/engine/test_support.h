#pragma once

#include "action.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace test_support {

// A fresh folder per test, removed with everything in it afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Sets (or with no value removes) an environment variable and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::filesystem::path>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::filesystem::path> m_previous;
};

void write_file(const std::filesystem::path& path, std::string_view content);

} // namespace test_support

namespace file_organizer_engine {

// Failures name an action by its id.
inline void PrintTo(Action action, std::ostream* out) {
    *out << action_id(action);
}

} // namespace file_organizer_engine
