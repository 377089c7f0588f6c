#include "platform/small_file.h"

#include "errors.h"
#include "platform/descriptor.h"
#include "platform/file_system.h"
#include "platform/posix_io.h"
#include "platform/system.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#endif

#include <cstdint>

namespace file_organizer_engine::platform {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void raise_last_error(const fs::path& path) {
    throw IoError(path_error(path, last_error_message()));
}

[[noreturn]] void raise_not_regular(const fs::path& path) {
    throw IoError(path_error(path, "not a regular file"));
}

[[noreturn]] void raise_too_large(const fs::path& path, std::size_t max_size) {
    throw IoError(path_error(path, "larger than " + std::to_string(max_size) + " bytes"));
}

} // namespace

#ifdef _WIN32

namespace {

// A disk file and no folder. The type is asked of the opened handle, so nothing can be
// swapped in between the check and the use.
bool is_regular(HANDLE handle, FILE_STANDARD_INFO& info) {
    return GetFileType(handle) == FILE_TYPE_DISK &&
           GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info) &&
           !info.Directory;
}

} // namespace

std::string read_regular_file(const std::filesystem::path& path, std::size_t max_size) {
    Handle in(CreateFileW(win32_path(path).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!in.valid()) {
        raise_last_error(path);
    }
    FILE_STANDARD_INFO info{};
    if (!is_regular(in.get(), info)) {
        raise_not_regular(path);
    }
    if (static_cast<std::uint64_t>(info.EndOfFile.QuadPart) > max_size) {
        raise_too_large(path, max_size);
    }
    // The file may grow after the size was taken: one byte past the cap tells, never more.
    std::string content(max_size + 1, '\0');
    std::size_t total = 0;
    while (total < content.size()) {
        const std::size_t wanted = content.size() - total;
        DWORD got = 0;
        if (!ReadFile(in.get(), content.data() + total,
                      wanted > 0x40000000u ? 0x40000000u : static_cast<DWORD>(wanted), &got,
                      nullptr)) {
            raise_last_error(path);
        }
        if (got == 0) {
            break;
        }
        total += got;
    }
    if (total > max_size) {
        raise_too_large(path, max_size);
    }
    content.resize(total);
    return content;
}

void overwrite_regular_file(const std::filesystem::path& path, std::string_view content) {
    Handle out(CreateFileW(win32_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid()) {
        raise_last_error(path);
    }
    FILE_STANDARD_INFO info{};
    if (!is_regular(out.get(), info)) {
        raise_not_regular(path);
    }
    // Opened without truncation, so that only a regular file is ever cut.
    if (!SetEndOfFile(out.get())) {
        raise_last_error(path);
    }
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(out.get(), data, left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left),
                       &written, nullptr)) {
            raise_last_error(path);
        }
        if (written == 0) {
            throw IoError(path_error(path, "nothing written"));
        }
        data += written;
        left -= written;
    }
    if (!out.close()) {
        raise_last_error(path);
    }
}

#else

namespace {

[[noreturn]] void raise_errno(const fs::path& path, int error) {
    throw IoError(path_error(path, std::generic_category().message(error)));
}

} // namespace

int open_regular_for_reading(const std::filesystem::path& path) {
    // Non-blocking, so that opening a FIFO does not wait for a writer; a terminal put in the
    // file's place does not become the process's controlling terminal.
    Descriptor in(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in.valid()) {
        raise_last_error(path);
    }
    // The type of what was opened, not of what the name shows now.
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) {
        raise_last_error(path);
    }
    if (!S_ISREG(info.st_mode)) {
        raise_not_regular(path);
    }
    return in.release();
}

std::string read_regular_file(const std::filesystem::path& path, std::size_t max_size) {
    Descriptor in(open_regular_for_reading(path));
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) {
        raise_last_error(path);
    }
    if (static_cast<std::uint64_t>(info.st_size) > max_size) {
        raise_too_large(path, max_size);
    }
    // The file may grow after the fstat: one byte past the cap tells, never more.
    std::string content(max_size + 1, '\0');
    std::size_t total = 0;
    while (total < content.size()) {
        const ssize_t got = ::read(in.get(), content.data() + total, content.size() - total);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            raise_last_error(path);
        }
        if (got == 0) {
            break;
        }
        total += static_cast<std::size_t>(got);
    }
    if (total > max_size) {
        raise_too_large(path, max_size);
    }
    content.resize(total);
    return content;
}

void overwrite_regular_file(const std::filesystem::path& path, std::string_view content) {
    // Non-blocking: a FIFO without a reader fails at once (ENXIO) instead of waiting for one.
    // Opened without O_TRUNC, so that only a regular file is ever cut.
    Descriptor out(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (!out.valid()) {
        raise_last_error(path);
    }
    struct stat info {};
    if (::fstat(out.get(), &info) != 0) {
        raise_last_error(path);
    }
    if (!S_ISREG(info.st_mode)) {
        raise_not_regular(path);
    }
    while (::ftruncate(out.get(), 0) != 0) {
        if (errno != EINTR) {
            raise_last_error(path);
        }
    }
    if (const int error = write_all(out.get(), content.data(), content.size()); error != 0) {
        raise_errno(path, error);
    }
    if (const int error = out.close(); error != 0) {
        raise_errno(path, error);
    }
}

#endif

} // namespace file_organizer_engine::platform
