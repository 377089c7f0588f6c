#include "platform/file_copy.h"

#include "errors.h"
#include "platform/descriptor.h"
#include "platform/file_system.h"
#include "platform/posix_io.h"
#include "platform/system.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace file_organizer_engine::platform {

namespace {

namespace fs = std::filesystem;

// The buffer of a copy through user space.
constexpr std::size_t COPY_BUFFER_SIZE = std::size_t{4} << 20;

#ifdef _WIN32

[[noreturn]] void fail(const fs::path& path, DWORD code) {
    SetLastError(code);
    throw IoError(path_error(path, last_error_message()));
}

bool is_name_taken(DWORD code) {
    return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
}

std::uint64_t ticks(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME file_time(std::uint64_t value) {
    FILETIME time{};
    time.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return time;
}

LARGE_INTEGER large(std::uint64_t value) {
    LARGE_INTEGER result{};
    result.QuadPart = static_cast<LONGLONG>(value);
    return result;
}

// ERROR_SUCCESS, or the error that stopped the copy.
DWORD copy_content(HANDLE in, HANDLE out) {
    const std::unique_ptr<char[]> buffer(new char[COPY_BUFFER_SIZE]);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, buffer.get(), static_cast<DWORD>(COPY_BUFFER_SIZE), &got, nullptr)) {
            return GetLastError();
        }
        if (got == 0) {
            return ERROR_SUCCESS;
        }
        const char* data = buffer.get();
        while (got > 0) {
            DWORD written = 0;
            if (!WriteFile(out, data, got, &written, nullptr)) {
                return GetLastError();
            }
            if (written == 0) {
                return ERROR_WRITE_FAULT;
            }
            data += written;
            got -= written;
        }
    }
}

#else

std::string system_message(int error) {
    return std::generic_category().message(error);
}

[[noreturn]] void fail(const fs::path& path, int error) {
    throw IoError(path_error(path, system_message(error)));
}

// Errors of copy_file_range that mean "not here" rather than a failed write (a file system
// or a sandbox without it); the copy then goes through user space.
bool kernel_copy_unsupported(int error) {
    return error == ENOSYS || error == EOPNOTSUPP || error == EINVAL || error == EBADF ||
           error == EXDEV || error == ETXTBSY || error == EPERM;
}

int copy_through_buffer(int in, int out) {
    const std::unique_ptr<char[]> buffer(new char[COPY_BUFFER_SIZE]);
    for (;;) {
        const ssize_t got = ::read(in, buffer.get(), COPY_BUFFER_SIZE);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (got == 0) {
            return 0;
        }
        if (const int error = write_all(out, buffer.get(), static_cast<std::size_t>(got));
            error != 0) {
            return error;
        }
    }
}

// 0, or the errno that stopped the copy. The kernel copies within the page cache (or
// shares extents where the file system can); both offsets advance, so a fallback before
// the first byte simply starts over in user space.
int copy_content(int in, int out, bool source_empty) {
    constexpr std::size_t KERNEL_CHUNK = std::size_t{1} << 30;
    bool copied_any = false;
    for (;;) {
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, KERNEL_CHUNK, 0);
        if (copied > 0) {
            copied_any = true;
            continue;
        }
        if (copied == 0) {
            // Some file systems report no data for files that have some.
            if (copied_any || source_empty) {
                return 0;
            }
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (copied_any || !kernel_copy_unsupported(errno)) {
            return errno;
        }
        break;
    }
    return copy_through_buffer(in, out);
}

// After EEXIST: a folder at the name is an error (never "take the next name", the caller
// must not land beside a folder it was asked to fill), anything else just holds the name.
NameOutcome name_taken_or_folder(const fs::path& to) {
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        fail(to, EISDIR);
    }
    return NameOutcome::name_taken;
}

#endif

} // namespace

#ifdef _WIN32

NameOutcome copy_to_new_file(const fs::path& source, const fs::path& target, FileTimes& times) {
    Handle in(CreateFileW(win32_path(source).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in.valid()) {
        fail(source, GetLastError());
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(in.get()) != FILE_TYPE_DISK) {
        throw IoError(path_error(source, "not a regular file"));
    }
    if (!GetFileInformationByHandle(in.get(), &info)) {
        fail(source, GetLastError());
    }
    times.accessed = ticks(info.ftLastAccessTime);
    times.modified = ticks(info.ftLastWriteTime);
    Handle out(CreateFileW(win32_path(target).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!out.valid()) {
        const DWORD code = GetLastError();
        if (is_name_taken(code)) {
            return NameOutcome::name_taken;
        }
        fail(target, code);
    }
    const auto discard_and_fail = [&](const fs::path& path, DWORD code) {
        out.close();
        remove_file_quietly(target);
        fail(path, code);
    };
    if (const DWORD code = copy_content(in.get(), out.get()); code != ERROR_SUCCESS) {
        discard_and_fail(target, code);
    }
    // Times after the last write, which would otherwise move them again; the read-only
    // attribute is Windows' permission bit.
    FILE_BASIC_INFO basic{};
    basic.LastAccessTime = large(times.accessed);
    basic.LastWriteTime = large(times.modified);
    basic.FileAttributes = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0
                               ? FILE_ATTRIBUTE_READONLY
                               : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(out.get(), FileBasicInfo, &basic, sizeof basic)) {
        discard_and_fail(target, GetLastError());
    }
    if (!FlushFileBuffers(out.get())) {
        discard_and_fail(target, GetLastError());
    }
    in.close();
    if (!out.close()) {
        discard_and_fail(target, GetLastError());
    }
    return NameOutcome::done;
}

NameOutcome move_no_replace(const fs::path& from, const fs::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is held.
    if (MoveFileExW(win32_path(from).c_str(), win32_path(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        return NameOutcome::done;
    }
    const DWORD code = GetLastError();
    // A link to a folder holds the name like a file does; only a real folder is an error.
    const DWORD attributes = GetFileAttributesW(win32_path(to).c_str());
    const bool folder = attributes != INVALID_FILE_ATTRIBUTES &&
                        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (is_name_taken(code) && !folder) {
        return NameOutcome::name_taken;
    }
    fail(to, code);
}

void set_file_times(const fs::path& path, const FileTimes& times) {
    Handle file(CreateFileW(win32_path(path).c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        fail(path, GetLastError());
    }
    const FILETIME accessed = file_time(times.accessed);
    const FILETIME modified = file_time(times.modified);
    if (!SetFileTime(file.get(), nullptr, &accessed, &modified)) {
        fail(path, GetLastError());
    }
}

bool remove_file_quietly(const fs::path& path) noexcept {
    // A read-only copy cannot be deleted until the attribute is gone.
    try {
        const std::wstring target = win32_path(path);
        SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        return DeleteFileW(target.c_str()) != 0;
    } catch (...) {
        return false; // no memory for the path text
    }
}

std::size_t max_name_length(const fs::path&) {
    return 255; // NTFS, exFAT and FAT with long names: 255 UTF-16 units
}

fs::path::string_type truncate_name(const fs::path::string_type& name, std::size_t length) {
    if (name.size() <= length) {
        return name;
    }
    std::size_t end = length;
    if (end > 0 && name[end - 1] >= 0xD800 && name[end - 1] <= 0xDBFF) {
        --end; // a high surrogate without its partner
    }
    return name.substr(0, end);
}

#else

NameOutcome copy_to_new_file(const fs::path& source, const fs::path& target, FileTimes& times) {
    // Non-blocking, so that a FIFO put in place of the file cannot hang the copy.
    Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!in.valid()) {
        fail(source, errno);
    }
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) {
        fail(source, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        throw IoError(path_error(source, "not a regular file"));
    }
    times.accessed_seconds = info.st_atim.tv_sec;
    times.accessed_nanoseconds = info.st_atim.tv_nsec;
    times.modified_seconds = info.st_mtim.tv_sec;
    times.modified_nanoseconds = info.st_mtim.tv_nsec;
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Descriptor out(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.valid()) {
        if (errno == EEXIST) {
            return NameOutcome::name_taken;
        }
        fail(target, errno);
    }
    const auto discard_and_fail = [&](int error) {
        out.close();
        remove_file_quietly(target);
        fail(target, error);
    };
    if (const int error = copy_content(in.get(), out.get(), info.st_size == 0); error != 0) {
        discard_and_fail(error);
    }
    // Times after the last write, which would otherwise move them again.
    const struct timespec kept[2] = {info.st_atim, info.st_mtim};
    if (::fchmod(out.get(), info.st_mode & 0777) != 0 || ::futimens(out.get(), kept) != 0) {
        discard_and_fail(errno);
    }
    if (const int error = sync_descriptor(out.get()); error != 0) {
        discard_and_fail(error);
    }
    // The pages are clean now; without them the verifying read goes to the device.
    ::posix_fadvise(out.get(), 0, 0, POSIX_FADV_DONTNEED);
    in.close();
    if (const int error = out.close(); error != 0) {
        remove_file_quietly(target);
        fail(target, error);
    }
    return NameOutcome::done;
}

NameOutcome move_no_replace(const fs::path& from, const fs::path& to) {
    const long renamed = ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                                   static_cast<unsigned>(RENAME_NOREPLACE));
    if (renamed == 0) {
        return NameOutcome::done;
    }
    const int error = errno;
    if (error == EEXIST) {
        return name_taken_or_folder(to);
    }
    if (error != EINVAL && error != ENOSYS) {
        fail(to, error);
    }
    // No no-replace rename on this file system: a new link never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) {
            return name_taken_or_folder(to);
        }
        fail(to, errno);
    }
    if (::unlink(from.c_str()) != 0) {
        // The copy is complete under both names; the caller removes the temporary one.
        fail(from, errno);
    }
    return NameOutcome::done;
}

void set_file_times(const fs::path& path, const FileTimes& times) {
    struct timespec kept[2]{};
    kept[0].tv_sec = static_cast<time_t>(times.accessed_seconds);
    kept[0].tv_nsec = static_cast<long>(times.accessed_nanoseconds);
    kept[1].tv_sec = static_cast<time_t>(times.modified_seconds);
    kept[1].tv_nsec = static_cast<long>(times.modified_nanoseconds);
    if (::utimensat(AT_FDCWD, path.c_str(), kept, AT_SYMLINK_NOFOLLOW) != 0) {
        fail(path, errno);
    }
}

bool remove_file_quietly(const fs::path& path) noexcept {
    return ::unlink(path.c_str()) == 0;
}

std::size_t max_name_length(const fs::path& folder) {
    const long length = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return length > 0 ? static_cast<std::size_t>(length) : 255;
}

fs::path::string_type truncate_name(const fs::path::string_type& name, std::size_t length) {
    if (name.size() <= length) {
        return name;
    }
    std::size_t end = length;
    // Back over the continuation bytes of the character that would be cut.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
        --end;
    }
    return name.substr(0, end);
}

#endif

} // namespace file_organizer_engine::platform
