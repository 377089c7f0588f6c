#include "regular_device.h"

#include "qt_text.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

std::unique_ptr<QFile> open_regular_device(const std::filesystem::path& path) {
    auto device = std::make_unique<QFile>();
#ifdef _WIN32
    // Windows keeps pipes out of folders: a name in a folder opens without waiting.
    device->setFileName(from_fs_path(path));
    if (!device->open(QIODevice::ReadOnly)) {
        return nullptr;
    }
#else
    // The type is asked of the opened descriptor, so nothing can be swapped in between.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        !device->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
#endif
    return device;
}
