#include "platform/system.h"

#include "errors.h"

#include <cerrno>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace file_organizer_engine::platform {

namespace {

[[noreturn]] void raise_folder_error(const std::filesystem::path& folder, const std::string& why) {
#ifdef _WIN32
    throw IoError("Cannot create folder " + wide_to_utf8(folder.native()) + ": " + why);
#else
    throw IoError("Cannot create folder " + folder.native() + ": " + why);
#endif
}

} // namespace

#ifdef _WIN32

std::string_view line_separator() {
    return "\r\n";
}

std::string wide_to_utf8(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int needed =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), needed, nullptr, nullptr);
    return out;
}

std::wstring utf8_to_wide(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), needed);
    return out;
}

std::optional<std::filesystem::path> environment_variable(std::string_view name) {
    const std::wstring wide_name = utf8_to_wide(name);
    SetLastError(ERROR_SUCCESS);
    DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (needed == 0) {
        // Zero is both "unset" and "set to an empty text"; the last error tells them apart.
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        return std::filesystem::path();
    }
    std::vector<wchar_t> buffer(needed);
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), needed);
    return std::filesystem::path(std::wstring(buffer.data(), length));
}

void set_environment_variable(std::string_view name,
                              const std::optional<std::filesystem::path>& value) {
    const std::wstring wide_name = utf8_to_wide(name);
    SetEnvironmentVariableW(wide_name.c_str(), value ? value->c_str() : nullptr);
}

std::filesystem::path home_folder() {
    if (auto profile = environment_variable("USERPROFILE"); profile && !profile->empty()) {
        return *profile;
    }
    auto drive = environment_variable("HOMEDRIVE");
    auto path = environment_variable("HOMEPATH");
    if (drive && path && !path->empty()) {
        return std::filesystem::path(drive->native() + path->native());
    }
    throw IoError("Cannot determine the user's home folder.");
}

void create_private_directories(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        raise_folder_error(folder, error.message());
    }
    if (!std::filesystem::is_directory(folder, error)) {
        raise_folder_error(folder, "Not a folder");
    }
}

#else

std::string_view line_separator() {
    return "\n";
}

std::optional<std::filesystem::path> environment_variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

void set_environment_variable(std::string_view name,
                              const std::optional<std::filesystem::path>& value) {
    const std::string key(name);
    if (value) {
        ::setenv(key.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(key.c_str());
    }
}

std::filesystem::path home_folder() {
    if (auto home = environment_variable("HOME"); home && !home->empty()) {
        return *home;
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return std::filesystem::path(found->pw_dir);
    }
    throw IoError("Cannot determine the user's home folder.");
}

void create_private_directories(const std::filesystem::path& folder) {
    // Created one level at a time so that every folder we make is 0700 whatever the umask
    // lets through; folders that already exist keep their modes.
    std::filesystem::path current;
    for (const std::filesystem::path& part : folder) {
        current /= part;
        if (::mkdir(current.c_str(), 0700) == 0) {
            continue;
        }
        const int error = errno;
        struct stat info {};
        if (error == EEXIST && ::stat(current.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            continue;
        }
        if (error == EEXIST) {
            raise_folder_error(current, "Not a folder");
        }
        // mkdir of an existing folder that we may not write into reports EACCES or EROFS.
        if (::stat(current.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            continue;
        }
        raise_folder_error(current, std::generic_category().message(error));
    }
}

#endif

} // namespace file_organizer_engine::platform
