/*
 * Fetches the picture the system already has for a file, and gives a null pixmap when there is
 * none. Windows is asked for one of the wanted size, and its raw pixels are copied into an image.
 * Elsewhere the desktop's thumbnail cache is searched, and an entry counts only if its recorded
 * time matches the file's.
 */
#include "platform/shell_thumbnail.h"

#include "platform/desktop_calls.h"
#include "platform/qt_text.h"
#include "platform/regular_device.h"
#include "platform/thumbnail.h"

#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QImageReader>

#include <cmath>
#include <cstring>
#include <exception>
#include <memory>

using namespace Qt::StringLiterals;
namespace platform = file_organizer_engine::platform;

namespace {

#ifdef _WIN32
// As QImage::fromHBITMAP reads a 32-bit bitmap: opaque, the alpha bytes ignored.
QPixmap pixmap_from_pixels(const platform::ThumbnailPixels& pixels) {
    QImage image(pixels.width, pixels.height, QImage::Format_RGB32);
    if (image.isNull()) {
        return QPixmap();
    }
    // The source rows are packed at four bytes a pixel, while the image's own rows are located
    // through scanLine.
    const auto row_bytes = static_cast<std::size_t>(pixels.width) * 4u;
    for (int y = 0; y < pixels.height; ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        std::memcpy(row, pixels.bgra.data() + static_cast<std::size_t>(y) * row_bytes, row_bytes);
        for (int x = 0; x < pixels.width; ++x) {
            // Sets the top byte, the alpha, to 255 and leaves the colours as they are.
            row[x] |= 0xff000000u;
        }
    }
    return QPixmap::fromImage(image);
}
#else
// A cache entry is named by the MD5 of the file's encoded URL, so the URL must be spelled exactly
// as the thumbnail's writer spelled it or nothing is found.
QPixmap cached_thumbnail(const std::filesystem::path& path) {
    const double modified = platform::thumbnail_source_time(path);
    const QByteArray uri = local_file_url(path).toEncoded();
    const QString name =
        QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) +
        u".png"_s;
    const QDir folder(thumbnail_cache_folder());
    // Largest first; a stale one is passed over for a smaller one that is current.
    for (const QString& size : {u"x-large"_s, u"large"_s, u"normal"_s}) {
        const std::unique_ptr<QIODevice> device =
            open_regular_device(to_fs_path(folder.filePath(size + u'/' + name)));
        if (!device) {
            continue;
        }
        QImageReader reader(device.get(), "png");
        QImage image;
        if (!reader.read(&image)) {
            continue;
        }
        bool ok = false;
        const qint64 stamp = image.text(u"Thumb::MTime"_s).trimmed().toLongLong(&ok);
        // The stamp holds whole seconds, so a file time of 1700000000.75 matches 1700000000. A
        // missing or unreadable stamp leaves `ok` false and the entry is passed over.
        if (ok && static_cast<double>(stamp) == std::floor(modified)) {
            return QPixmap::fromImage(image);
        }
    }
    return QPixmap();
}
#endif

} // namespace

QString thumbnail_cache_folder() {
    // The base directory rules: an unset, empty or relative XDG_CACHE_HOME is ignored.
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    // A relative value such as "cache" would depend on the working directory, so ~/.cache is used
    // instead.
    if (cache.isEmpty() || QDir::isRelativePath(cache)) {
        cache = QDir::homePath() + u"/.cache"_s;
    }
    return cache + u"/thumbnails"_s;
}

QPixmap shell_thumbnail_pixmap(const std::filesystem::path& path, QSize size) {
    try {
#ifdef _WIN32
        const auto pixels = platform::shell_thumbnail(path, size.width(), size.height());
        return pixels ? pixmap_from_pixels(*pixels) : QPixmap();
#else
        // The cache has fixed sizes and the largest current one is returned, so scaling is left to
        // the caller.
        Q_UNUSED(size);
        return cached_thumbnail(path);
#endif
    } catch (const std::exception&) {
        return QPixmap(); // a missing file, an unreadable cache: no picture
    }
}
