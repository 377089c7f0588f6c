#include "regular_device.h"

#include "errors.h"
#include "platform/descriptor.h"
#include "platform/small_file.h"
#include "qt_text.h"

namespace platform = file_organizer_engine::platform;

std::unique_ptr<QFile> open_regular_device(const std::filesystem::path& path) {
    auto device = std::make_unique<QFile>();
#ifdef _WIN32
    device->setFileName(from_fs_path(path));
    if (!device->open(QIODevice::ReadOnly)) {
        return nullptr;
    }
#else
    try {
        // The type is asked of the opened descriptor, so nothing can be swapped in between.
        platform::Descriptor file(platform::open_regular_for_reading(path));
        if (!device->open(file.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            return nullptr;
        }
        file.release(); // the device closes it now
    } catch (const file_organizer_engine::IoError&) {
        return nullptr;
    }
#endif
    return device;
}
