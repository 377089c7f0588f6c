/*
 * Keeps one open handle or descriptor per object and reads from it at a position the system
 * tracks, with one implementation for Win32 and one for POSIX. The constructor opens, checks and
 * measures before it stores the handle, so a constructed object always has one for the destructor
 * to close. Reads move the shared position on and seeks set it, so the two must not overlap across
 * threads.
 */
#include "platform/regular_file.h"

#include "errors.h"
#include "platform/descriptor.h"
#include "platform/file_system.h"
#include "platform/small_file.h"
#include "platform/system.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace file_organizer_engine::platform {

namespace {

// Takes the thread's last error when called, so no other system call may come between the failure
// and this one.
[[noreturn]] void raise_last_error(const std::filesystem::path& path) {
    throw IoError(path_error(path, last_error_message()));
}

} // namespace

#ifdef _WIN32

RegularFile::RegularFile(const std::filesystem::path& path)
    : m_path(path) {
    const HANDLE handle = CreateFileW(win32_path(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        raise_last_error(path);
    }
    // Asked of the opened handle, so nothing can be swapped in between.
    FILE_STANDARD_INFO info{};
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info) ||
        info.Directory) {
        // Closed by hand, because the destructor does not run for a constructor that throws.
        CloseHandle(handle);
        throw IoError(path_error(path, "not a regular file"));
    }
    m_size = static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
    m_handle = handle;
}

RegularFile::~RegularFile() {
    CloseHandle(m_handle);
}

std::size_t RegularFile::read(void* buffer, std::size_t size) {
    DWORD got = 0;
    // ReadFile counts in 32 bits, so a 5 GiB request is cut to 1 GiB; callers loop until 0 rather
    // than take a short read for the end.
    const DWORD wanted = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (!ReadFile(m_handle, buffer, wanted, &got, nullptr)) {
        raise_last_error(m_path);
    }
    return got;
}

void RegularFile::seek(std::uint64_t offset) {
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(m_handle, distance, nullptr, FILE_BEGIN)) {
        raise_last_error(m_path);
    }
}

#else

RegularFile::RegularFile(const std::filesystem::path& path)
    : m_path(path) {
    Descriptor file(open_regular_for_reading(path));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        raise_last_error(path);
    }
    m_size = static_cast<std::uint64_t>(info.st_size);
    // Released last, once nothing more can throw.
    m_fd = file.release();
}

RegularFile::~RegularFile() {
    ::close(m_fd);
}

std::size_t RegularFile::read(void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, size);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        // A signal that arrives before any data is no failure, so the read is tried again.
        if (errno != EINTR) {
            raise_last_error(m_path);
        }
    }
}

void RegularFile::seek(std::uint64_t offset) {
    if (::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        raise_last_error(m_path);
    }
}

#endif

} // namespace file_organizer_engine::platform
