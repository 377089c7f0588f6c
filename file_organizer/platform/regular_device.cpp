/*
 * Presents an engine file as a seekable, read-only QIODevice. The engine reports failures by
 * throwing IoError, which opening, seeking and reading turn into the null pointer, false or -1
 * that Qt code expects.
 */
#include "platform/regular_device.h"

#include "errors.h"

#include <utility>

namespace platform = file_organizer_engine::platform;

RegularDevice::RegularDevice(std::unique_ptr<platform::RegularFile> file)
    : m_file(std::move(file)) {
    // Unbuffered: every read and seek reaches the file at once, so its position is the
    // device's.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 RegularDevice::size() const {
    return static_cast<qint64>(m_file->size());
}

bool RegularDevice::seek(qint64 pos) {
    // The base class keeps its own position, so both must move: it goes first, and the file
    // follows only if the base accepted the position.
    if (pos < 0 || !QIODevice::seek(pos)) {
        return false;
    }
    try {
        m_file->seek(static_cast<std::uint64_t>(pos));
    } catch (const file_organizer_engine::IoError&) {
        return false;
    }
    return true;
}

qint64 RegularDevice::readData(char* data, qint64 max_size) {
    try {
        return static_cast<qint64>(m_file->read(data, static_cast<std::size_t>(max_size)));
    } catch (const file_organizer_engine::IoError&) {
        return -1;
    }
}

qint64 RegularDevice::writeData(const char*, qint64) {
    return -1;
}

std::unique_ptr<QIODevice> open_regular_device(const std::filesystem::path& path) {
    try {
        // The file is opened before the device is built, so a failed open leaves no half-made
        // device behind.
        return std::make_unique<RegularDevice>(std::make_unique<platform::RegularFile>(path));
    } catch (const file_organizer_engine::IoError&) {
        return nullptr;
    }
}
