#include "platform/durable_file.h"

#include "errors.h"
#include "platform/descriptor.h"
#include "platform/posix_io.h"
#include "platform/system.h"

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#endif

namespace file_organizer_engine::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t COPY_BUFFER_SIZE = 1 << 16;

// A file's folder, also for a bare name.
fs::path containing_folder(const fs::path& path) {
    fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

#ifdef _WIN32

std::string path_text(const fs::path& path) {
    return wide_to_utf8(path.native());
}

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
    if (buffer != nullptr) {
        LocalFree(buffer);
    }
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.pop_back();
    }
    if (text.empty()) {
        return "Windows error " + std::to_string(code);
    }
    return wide_to_utf8(text);
}

[[noreturn]] void raise(std::string_view what, const fs::path& path, DWORD code) {
    throw IoError("Cannot " + std::string(what) + " " + path_text(path) + ": " +
                  system_message(code));
}

// ERROR_SUCCESS when all bytes were written, else the error that stopped the write.
DWORD write_all(HANDLE handle, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD part = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handle, data, part, &written, nullptr)) {
            return GetLastError();
        }
        if (written == 0) {
            return ERROR_WRITE_FAULT;
        }
        data += written;
        size -= written;
    }
    return ERROR_SUCCESS;
}

// The temporary is ours alone; after a failure it holds nothing worth keeping.
void discard(Handle& handle, const fs::path& temporary) {
    handle.close();
    DeleteFileW(win32_path(temporary).c_str());
}

void move_over(const fs::path& temporary, const fs::path& final_path) {
    if (!MoveFileExW(win32_path(temporary).c_str(), win32_path(final_path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        raise("replace", final_path, GetLastError());
    }
}

#else

std::string path_text(const fs::path& path) {
    return path.native();
}

[[noreturn]] void raise(std::string_view what, const fs::path& path, int error) {
    throw IoError("Cannot " + std::string(what) + " " + path_text(path) + ": " +
                  std::generic_category().message(error));
}

void discard(Descriptor& fd, const fs::path& temporary) {
    fd.close();
    ::unlink(temporary.c_str());
}

void move_over(const fs::path& temporary, const fs::path& final_path) {
    if (::rename(temporary.c_str(), final_path.c_str()) != 0) {
        raise("replace", final_path, errno);
    }
}

#endif

} // namespace

std::filesystem::path copy_temporary_path(const std::filesystem::path& final_path) {
    fs::path temporary = final_path;
    temporary += ".tmp";
    return temporary;
}

#ifdef _WIN32

void sync_directory(const std::filesystem::path&) {
    // MoveFileExW writes through and NTFS journals the folder entry: nothing to flush.
}

void create_directory_exclusive(const std::filesystem::path& folder) {
    if (!CreateDirectoryW(win32_path(folder).c_str(), nullptr)) {
        raise("create folder", folder, GetLastError());
    }
    sync_directory(containing_folder(folder));
}

AppendFile::AppendFile(const std::filesystem::path& path)
    : m_path(path) {
    const HANDLE handle = CreateFileW(win32_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        raise("open", path, GetLastError());
    }
    const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
    m_handle = handle;
    if (created) {
        sync_directory(containing_folder(path));
    }
}

AppendFile::~AppendFile() {
    if (m_handle != nullptr) {
        CloseHandle(static_cast<HANDLE>(m_handle));
    }
}

void AppendFile::append(std::string_view bytes) {
    const auto handle = static_cast<HANDLE>(m_handle);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size)) {
        raise("write", m_path, GetLastError());
    }
    m_length = static_cast<std::uint64_t>(size.QuadPart);
    LARGE_INTEGER offset{};
    offset.QuadPart = size.QuadPart;
    if (!SetFilePointerEx(handle, offset, nullptr, FILE_BEGIN)) {
        raise("write", m_path, GetLastError());
    }
    const DWORD error = write_all(handle, bytes.data(), bytes.size());
    if (error != ERROR_SUCCESS) {
        // No partial line may stay: cut the file back to where this line began.
        if (SetFilePointerEx(handle, offset, nullptr, FILE_BEGIN)) {
            SetEndOfFile(handle);
        }
        raise("write", m_path, error);
    }
    m_length += bytes.size();
}

void AppendFile::sync() {
    if (!FlushFileBuffers(static_cast<HANDLE>(m_handle))) {
        raise("flush", m_path, GetLastError());
    }
}

void replace_file_durably(const std::filesystem::path& final_path,
                          const std::filesystem::path& temporary, std::string_view content) {
    Handle out(CreateFileW(win32_path(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid()) {
        raise("create", temporary, GetLastError());
    }
    if (const DWORD error = write_all(out.get(), content.data(), content.size());
        error != ERROR_SUCCESS) {
        discard(out, temporary);
        raise("write", temporary, error);
    }
    if (!FlushFileBuffers(out.get())) {
        const DWORD error = GetLastError();
        discard(out, temporary);
        raise("flush", temporary, error);
    }
    // Closed before the rename: a rename over an open file fails.
    if (!out.close()) {
        const DWORD error = GetLastError();
        DeleteFileW(win32_path(temporary).c_str());
        raise("write", temporary, error);
    }
    move_over(temporary, final_path);
    sync_directory(containing_folder(final_path));
}

void copy_file_replacing(const std::filesystem::path& source,
                         const std::filesystem::path& final_path) {
    Handle in(CreateFileW(win32_path(source).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!in.valid()) {
        raise("open", source, GetLastError());
    }
    FILETIME accessed{};
    FILETIME modified{};
    if (!GetFileTime(in.get(), nullptr, &accessed, &modified)) {
        raise("read", source, GetLastError());
    }
    const fs::path temporary = copy_temporary_path(final_path);
    Handle out(CreateFileW(win32_path(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid()) {
        raise("create", temporary, GetLastError());
    }
    std::vector<char> buffer(COPY_BUFFER_SIZE);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
            const DWORD error = GetLastError();
            discard(out, temporary);
            raise("read", source, error);
        }
        if (read == 0) {
            break;
        }
        if (const DWORD error = write_all(out.get(), buffer.data(), read); error != ERROR_SUCCESS) {
            discard(out, temporary);
            raise("write", temporary, error);
        }
    }
    if (!SetFileTime(out.get(), nullptr, &accessed, &modified)) {
        const DWORD error = GetLastError();
        discard(out, temporary);
        raise("write", temporary, error);
    }
    if (!FlushFileBuffers(out.get())) {
        const DWORD error = GetLastError();
        discard(out, temporary);
        raise("flush", temporary, error);
    }
    in.close();
    if (!out.close()) {
        const DWORD error = GetLastError();
        DeleteFileW(win32_path(temporary).c_str());
        raise("write", temporary, error);
    }
    move_over(temporary, final_path);
    sync_directory(containing_folder(final_path));
}

#else

void sync_directory(const std::filesystem::path& folder) {
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        raise("flush folder", folder, errno);
    }
    const int error = sync_descriptor(fd.get());
    // Some file systems cannot sync a folder at all; that is no failure of ours.
    if (error != 0 && error != EINVAL && error != EOPNOTSUPP) {
        raise("flush folder", folder, error);
    }
}

void create_directory_exclusive(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0) {
        raise("create folder", folder, errno);
    }
    sync_directory(containing_folder(folder));
}

AppendFile::AppendFile(const std::filesystem::path& path)
    : m_path(path) {
    bool created = false;
    // Opening without O_CREAT first tells whether this open created the file.
    for (int attempt = 0; m_fd < 0; ++attempt) {
        m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (m_fd >= 0) {
            break;
        }
        if (errno != ENOENT || attempt == 3) {
            raise("open", path, errno);
        }
        m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            created = true;
        } else if (errno != EEXIST) {
            raise("open", path, errno);
        }
    }
    if (created) {
        try {
            sync_directory(containing_folder(path));
        } catch (...) {
            ::close(m_fd);
            throw;
        }
    }
}

AppendFile::~AppendFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void AppendFile::append(std::string_view bytes) {
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) {
        raise("write", m_path, errno);
    }
    m_length = static_cast<std::uint64_t>(info.st_size);
    const int error = write_all(m_fd, bytes.data(), bytes.size());
    if (error != 0) {
        // No partial line may stay: cut the file back to where this line began.
        while (::ftruncate(m_fd, static_cast<off_t>(m_length)) != 0 && errno == EINTR) {
        }
        raise("write", m_path, error);
    }
    m_length += bytes.size();
}

void AppendFile::sync() {
    if (const int error = sync_descriptor(m_fd); error != 0) {
        raise("flush", m_path, error);
    }
}

void replace_file_durably(const std::filesystem::path& final_path,
                          const std::filesystem::path& temporary, std::string_view content) {
    Descriptor out(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.valid()) {
        raise("create", temporary, errno);
    }
    if (const int error = write_all(out.get(), content.data(), content.size()); error != 0) {
        discard(out, temporary);
        raise("write", temporary, error);
    }
    if (const int error = sync_descriptor(out.get()); error != 0) {
        discard(out, temporary);
        raise("flush", temporary, error);
    }
    if (const int error = out.close(); error != 0) {
        ::unlink(temporary.c_str());
        raise("write", temporary, error);
    }
    move_over(temporary, final_path);
    sync_directory(containing_folder(final_path));
}

void copy_file_replacing(const std::filesystem::path& source,
                         const std::filesystem::path& final_path) {
    Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
        raise("open", source, errno);
    }
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) {
        raise("read", source, errno);
    }
    const fs::path temporary = copy_temporary_path(final_path);
    Descriptor out(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.valid()) {
        raise("create", temporary, errno);
    }
    std::vector<char> buffer(COPY_BUFFER_SIZE);
    for (;;) {
        const ssize_t read = ::read(in.get(), buffer.data(), buffer.size());
        if (read < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            discard(out, temporary);
            raise("read", source, error);
        }
        if (read == 0) {
            break;
        }
        if (const int error = write_all(out.get(), buffer.data(), static_cast<std::size_t>(read));
            error != 0) {
            discard(out, temporary);
            raise("write", temporary, error);
        }
    }
    // Times after the last write, which would otherwise move them again.
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (::fchmod(out.get(), info.st_mode & 0777) != 0 || ::futimens(out.get(), times) != 0) {
        const int error = errno;
        discard(out, temporary);
        raise("write", temporary, error);
    }
    if (const int error = sync_descriptor(out.get()); error != 0) {
        discard(out, temporary);
        raise("flush", temporary, error);
    }
    in.close();
    if (const int error = out.close(); error != 0) {
        ::unlink(temporary.c_str());
        raise("write", temporary, error);
    }
    move_over(temporary, final_path);
    sync_directory(containing_folder(final_path));
}

#endif

} // namespace file_organizer_engine::platform
