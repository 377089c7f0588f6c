#include "platform/system.h"

#include "errors.h"

#include <cerrno>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <signal.h>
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

std::string last_error_message() {
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
    if (text != nullptr) {
        LocalFree(text);
    }
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    if (message.empty()) {
        return "Windows error " + std::to_string(code);
    }
    return wide_to_utf8(message);
}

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
    // Another thread may set the variable between the calls: a value that no longer fits
    // comes back as the size it needs now, and is read again.
    std::vector<wchar_t> buffer;
    for (;;) {
        buffer.resize(needed);
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), needed);
        if (length < needed) {
            if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::filesystem::path(std::wstring(buffer.data(), length));
        }
        needed = length;
    }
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

namespace {

constexpr std::wstring_view LONG_PREFIX = L"\\\\?\\";
constexpr std::wstring_view LONG_UNC_PREFIX = L"\\\\?\\UNC\\";

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

bool is_drive_letter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// "\\?\..." or "\\.\...": a form that Win32 hands on untouched.
bool is_device_form(std::wstring_view text) {
    return text.size() >= 4 && is_separator(text[0]) && is_separator(text[1]) &&
           (text[2] == L'?' || text[2] == L'.') && is_separator(text[3]);
}

// The length of the part that names the volume ("C:\" and "\\server\share\", or the one
// separator of a path rooted on the current drive), 0 for a relative path.
std::size_t root_length(std::wstring_view text) {
    if (is_device_form(text)) {
        return text.size();
    }
    if (text.size() >= 3 && is_drive_letter(text[0]) && text[1] == L':' && is_separator(text[2])) {
        return 3;
    }
    if (text.size() >= 2 && is_separator(text[0]) && is_separator(text[1])) {
        std::size_t end = 2;
        for (int names = 0; names < 2; ++names) {
            while (end < text.size() && !is_separator(text[end])) {
                ++end;
            }
            if (end < text.size()) {
                ++end;
            }
        }
        return end;
    }
    return !text.empty() && is_separator(text[0]) ? 1 : 0;
}

} // namespace

std::wstring win32_path(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    if (is_device_form(text) || text.size() < 3) {
        return text;
    }
    if (is_drive_letter(text[0]) && text[1] == L':' && is_separator(text[2])) {
        return std::wstring(LONG_PREFIX) + path.lexically_normal().native();
    }
    if (is_separator(text[0]) && is_separator(text[1]) && !is_separator(text[2])) {
        // The library takes "\\server" for a folder: server and share are kept apart, and ".."
        // never climbs above the share, as in Win32's own reading.
        const std::size_t root = root_length(text);
        std::wstring result(LONG_UNC_PREFIX);
        for (const wchar_t c : std::wstring_view(text).substr(2, root - 2)) {
            result.push_back(is_separator(c) ? L'\\' : c);
        }
        if (result.back() != L'\\') {
            result.push_back(L'\\');
        }
        std::filesystem::path below;
        for (const std::filesystem::path& part :
             std::filesystem::path(text.substr(root)).lexically_normal()) {
            if (part != L".." && part != L"." && (!below.empty() || !part.empty())) {
                below /= part;
            }
        }
        return result + below.native();
    }
    return text;
}

std::wstring without_win32_prefix(std::wstring_view text) {
    if (text.starts_with(LONG_UNC_PREFIX)) {
        return L"\\\\" + std::wstring(text.substr(LONG_UNC_PREFIX.size()));
    }
    if (text.starts_with(LONG_PREFIX) && text.size() >= LONG_PREFIX.size() + 2 &&
        is_drive_letter(text[LONG_PREFIX.size()]) && text[LONG_PREFIX.size() + 1] == L':') {
        return std::wstring(text.substr(LONG_PREFIX.size()));
    }
    return std::wstring(text);
}

void create_private_directories(const std::filesystem::path& folder) {
    // One level at a time below the volume's root, each through the long form, so that a
    // deep folder is made too.
    const std::wstring& text = folder.native();
    for (std::size_t end = root_length(text); end <= text.size(); ++end) {
        if ((end != text.size() && !is_separator(text[end])) || end == 0 ||
            is_separator(text[end - 1])) {
            continue;
        }
        const std::filesystem::path current(text.substr(0, end));
        const std::wstring target = win32_path(current);
        if (CreateDirectoryW(target.c_str(), nullptr)) {
            continue;
        }
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(target.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            continue;
        }
        if (error == ERROR_ALREADY_EXISTS) {
            raise_folder_error(current, "Not a folder");
        }
        SetLastError(error);
        raise_folder_error(current, last_error_message());
    }
}

std::uint64_t current_process_id() {
    return GetCurrentProcessId();
}

bool process_is_running(std::uint64_t id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) {
        // A process we may not look at still runs.
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) != 0 && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

#else

std::string last_error_message() {
    return std::generic_category().message(errno);
}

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

std::uint64_t current_process_id() {
    return static_cast<std::uint64_t>(::getpid());
}

bool process_is_running(std::uint64_t id) {
    const auto pid = static_cast<pid_t>(id);
    if (pid <= 0 || static_cast<std::uint64_t>(pid) != id) {
        return false;
    }
    // EPERM: the process runs under another user.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

#endif

} // namespace file_organizer_engine::platform
