#include "views/fitted_image.h"

#include "platform/regular_device.h"

#include <QImageReader>

#include <algorithm>
#include <memory>

QSize fitting_box(QSize label_size) {
    return {std::max(100, label_size.width() - 12), std::max(100, label_size.height() - 12)};
}

QImage read_fitted_image(const std::filesystem::path& path, QSize box) {
    // Qt is handed the opened file, never the name: opening a FIFO by name would hang.
    const std::unique_ptr<QIODevice> device = open_regular_device(path);
    if (!device) {
        return QImage();
    }
    QImageReader reader(device.get());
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
