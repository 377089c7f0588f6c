#include "fitted_image.h"

#include "qt_text.h"

#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// Points the reader at the file. Qt spells file names in UTF-8, so a Linux name that is
// not valid UTF-8 is opened from its exact bytes instead.
std::unique_ptr<QFile> open_for_reader(QImageReader& reader, const std::filesystem::path& path) {
    const QString name = from_fs_path(path);
    if (to_fs_path(name) == path) {
        reader.setFileName(name);
        return nullptr;
    }
    auto device = std::make_unique<QFile>();
#ifndef _WIN32
    if (std::FILE* handle = std::fopen(path.c_str(), "rb")) {
        if (device->open(handle, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            reader.setDevice(device.get());
        } else {
            std::fclose(handle);
        }
    }
#endif
    return device;
}

} // namespace

QSize fitting_box(QSize label_size) {
    return {std::max(100, label_size.width() - 12), std::max(100, label_size.height() - 12)};
}

QImage read_fitted_image(const std::filesystem::path& path, QSize box) {
    QImageReader reader;
    const std::unique_ptr<QFile> device = open_for_reader(reader, path);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (stored.isValid()) {
        // The stored size is before the file's rotation, so a quarter turn fits it into
        // the box turned the same way.
        QSize target = box;
        if (reader.transformation() & QImageIOHandler::TransformationRotate90) {
            target.transpose();
        }
        reader.setScaledSize(stored.scaled(target, Qt::KeepAspectRatio).expandedTo({1, 1}));
    }
    return reader.read();
}
