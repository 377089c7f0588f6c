#pragma once

// Whole writes and flushes on POSIX descriptors, shared by the files that write durably.
#ifndef _WIN32

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace file_organizer_engine::platform {

// 0 when all bytes were written, else the errno that stopped the write. After a short write
// the rest is tried again: that completes the data or tells why the file cannot grow.
inline int write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (written == 0) {
            return EIO;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

// 0 once the file's data is on the storage device, else the errno.
inline int sync_descriptor(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

} // namespace file_organizer_engine::platform

#endif
