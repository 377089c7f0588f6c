#pragma once

#ifndef _WIN32

#include <unistd.h>

#include <cerrno>

namespace file_organizer_engine::platform {

// An owned POSIX file descriptor, closed by the destructor unless closed before.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    bool valid() const { return m_fd >= 0; }
    int get() const { return m_fd; }
    // 0, or the errno of a failed close (which may report a deferred write error).
    int close() {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

} // namespace file_organizer_engine::platform

#endif
