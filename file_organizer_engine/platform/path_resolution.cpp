#include "platform/path_resolution.h"

#include "errors.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/system.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace file_organizer_engine::platform {

#ifdef _WIN32

namespace {

// The full path of a relative one's root part ("", "C:" or "\"): only that part goes to
// GetFullPathNameW, which would cut a trailing dot or space off any name it is given.
std::wstring full_root(const std::filesystem::path& path) {
    const std::wstring root = (path.root_name() / path.root_directory()).native();
    const std::wstring given = root.empty() ? L"." : root;
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFullPathNameW(given.c_str(), static_cast<DWORD>(buffer.size()),
                                              buffer.data(), nullptr);
        if (length == 0) {
            throw IoError(path_error(path, last_error_message()));
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length);
    }
}

// The length of "C:\" or "\\server\share\" at the start of a settled plain path; 0 for any
// other form.
std::size_t volume_length(std::wstring_view text) {
    if (text.size() >= 3 && text[1] == L':' && text[2] == L'\\') {
        return 3;
    }
    if (text.size() > 2 && text[0] == L'\\' && text[1] == L'\\' && text[2] != L'?' &&
        text[2] != L'.') {
        const std::size_t server_end = text.find(L'\\', 2);
        if (server_end == std::wstring_view::npos) {
            return 0;
        }
        const std::size_t share_end = text.find(L'\\', server_end + 1);
        return share_end == std::wstring_view::npos ? 0 : share_end + 1;
    }
    return 0;
}

class Handle {
public:
    explicit Handle(HANDLE handle)
        : m_handle(handle) {}
    ~Handle() {
        if (m_handle != INVALID_HANDLE_VALUE) {
            CloseHandle(m_handle);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return m_handle; }
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
};

// The system's own name of an open file or folder, links resolved; nothing when it gives
// none (wine stops near MAX_PATH; a volume without a drive letter has no such name).
std::optional<std::wstring> final_name(HANDLE handle) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD length =
            GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return std::nullopt;
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return without_win32_prefix(buffer);
        }
        buffer.resize(length);
    }
    return std::nullopt;
}

// Volume serial and file index: which file a handle holds.
std::optional<std::pair<DWORD, std::uint64_t>> identity_of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
        return std::nullopt;
    }
    return std::pair{info.dwVolumeSerialNumber,
                     (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

HANDLE open_for_attributes(const std::filesystem::path& path) {
    return CreateFileW(win32_path(path).c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The final name, when it leads back to the open file: wine hands back names without
// their trailing dots.
std::optional<std::wstring> checked_final_name(HANDLE handle) {
    std::optional<std::wstring> name = final_name(handle);
    if (!name) {
        return std::nullopt;
    }
    const Handle again(open_for_attributes(*name));
    const auto identity = identity_of(handle);
    if (!again.valid() || !identity || identity != identity_of(again.get())) {
        return std::nullopt;
    }
    return name;
}

bool is_missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME;
}

} // namespace

std::filesystem::path resolved_path(const std::filesystem::path& path) {
    std::filesystem::path absolute = path;
    if (!path.is_absolute()) {
        absolute = std::filesystem::path(full_root(path)) / path.relative_path();
    }
    const std::wstring plain = without_win32_prefix(win32_path(absolute));
    const std::size_t volume = volume_length(plain);
    if (volume == 0) {
        return plain; // a device or volume name: nothing to settle
    }
    // The names below the volume; the last one existing decides.
    std::vector<std::wstring_view> names;
    for (std::size_t start = volume; start < plain.size();) {
        std::size_t end = plain.find(L'\\', start);
        if (end == std::wstring::npos) {
            end = plain.size();
        }
        if (end > start) {
            names.push_back(std::wstring_view(plain).substr(start, end - start));
        }
        start = end + 1;
    }
    const auto prefix = [&](std::size_t count) {
        std::filesystem::path part(plain.substr(0, volume));
        for (std::size_t i = 0; i < count; ++i) {
            part /= std::filesystem::path(std::wstring(names[i]));
        }
        return part;
    };
    const auto joined = [&](std::filesystem::path base, std::size_t from) {
        for (std::size_t i = from; i < names.size(); ++i) {
            base /= std::filesystem::path(std::wstring(names[i]));
        }
        return base;
    };
    // Once a part is known to exist but its name could not be had, the parts from there on are
    // kept as written, which holds only while none of them is a link.
    std::optional<std::size_t> unnamed_from;
    for (std::size_t count = names.size() + 1; count-- > 0;) {
        const std::filesystem::path part = prefix(count);
        if (unnamed_from && count < names.size() &&
            kind_at(prefix(count + 1)) == EntryKind::symlink) {
            throw IoError(path_error(prefix(count + 1), "The system gives no name for this link"));
        }
        const Handle handle(open_for_attributes(part));
        if (!handle.valid()) {
            const DWORD error = GetLastError();
            if (error == ERROR_ACCESS_DENIED) {
                // There, but closed to us: named as written, as a part that cannot be named.
                unnamed_from = unnamed_from.value_or(count);
                continue;
            }
            if (!is_missing(error) || unnamed_from) {
                SetLastError(error);
                throw IoError(path_error(path, last_error_message()));
            }
            continue;
        }
        if (const std::optional<std::wstring> name = checked_final_name(handle.get())) {
            return joined(*name, count);
        }
        unnamed_from = unnamed_from.value_or(count);
    }
    return joined(prefix(0), 0);
}

#else

std::filesystem::path resolved_path(const std::filesystem::path& path) {
    try {
        return std::filesystem::weakly_canonical(std::filesystem::absolute(path));
    } catch (const std::filesystem::filesystem_error& error) {
        throw IoError(path_error(path, error.code().message()));
    }
}

#endif

} // namespace file_organizer_engine::platform
