#pragma once

#include "platform/regular_file.h"

#include <QIODevice>

#include <filesystem>
#include <memory>

// A read-only device over the engine's opened file, so that Qt never opens a file by name: on
// Windows Qt would make a full path of the name, which drops a trailing dot or space
// ("photo.jpg." would show "photo.jpg") and reaches a device for "CON.jpg".
class RegularDevice : public QIODevice {
    Q_OBJECT

public:
    explicit RegularDevice(std::unique_ptr<file_organizer_engine::platform::RegularFile> file);

    bool isSequential() const override { return false; }
    qint64 size() const override;
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char* data, qint64 max_size) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    std::unique_ptr<file_organizer_engine::platform::RegularFile> m_file;
};

// The regular file at `path` (links followed), opened for reading without blocking: a FIFO
// or a device put in the file's place is refused rather than waited on. None when the path
// names anything else or cannot be opened. The very file the path names is read: on Linux
// from the name's exact bytes, on Windows through the path's long form.
std::unique_ptr<QIODevice> open_regular_device(const std::filesystem::path& path);
