#include "views/fitted_image.h"

#include "platform/regular_device.h"

#include <QColor>
#include <QImageReader>
#include <QPainter>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace {

// The window's light text colour: a symbolic icon's dark grey reads well on it.
constexpr QRgb LIGHT_CARD = 0xffe6e9ee;

// `stored` fitted into `box`, enlarged at most `most_enlarged` times.
QSize fitted_size(QSize stored, QSize box, double most_enlarged) {
    QSize fitted = stored.scaled(box, Qt::KeepAspectRatio);
    if (fitted.width() > stored.width() * most_enlarged ||
        fitted.height() > stored.height() * most_enlarged) {
        fitted = QSize(static_cast<int>(std::lround(stored.width() * most_enlarged)),
                       static_cast<int>(std::lround(stored.height() * most_enlarged)));
    }
    return fitted.expandedTo({1, 1});
}

// Whether most of what `image` paints is dark while much of it is see-through.
bool dark_on_see_through(const QImage& image) {
    if (!image.hasAlphaChannel()) {
        return false;
    }
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    std::int64_t see_through = 0;
    std::int64_t painted = 0;
    std::int64_t dark = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            const int alpha = qAlpha(line[x]);
            if (alpha < 32) {
                ++see_through;
            } else if (alpha >= 128) {
                ++painted;
                dark += qGray(line[x]) < 96 ? 1 : 0;
            }
        }
    }
    const std::int64_t all = static_cast<std::int64_t>(pixels.width()) * pixels.height();
    // A tenth see-through, nine in ten painted pixels dark.
    return painted > 0 && see_through * 10 >= all && dark * 10 >= painted * 9;
}

// The drawing a little smaller on a light card of its size, with rounded corners.
QImage on_light_card(const QImage& image) {
    QImage card(image.size(), QImage::Format_ARGB32_Premultiplied);
    card.fill(Qt::transparent);
    const QRect whole = card.rect();
    const int inset = std::max(2, std::min(whole.width(), whole.height()) / 12);
    QPainter painter(&card);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(LIGHT_CARD));
    painter.drawRoundedRect(whole, inset / 2.0, inset / 2.0);
    painter.drawImage(whole.adjusted(inset, inset, -inset, -inset), image);
    painter.end();
    return card;
}

} // namespace

QSize fitting_box(QSize label_size) {
    return {std::max(100, label_size.width() - 12), std::max(100, label_size.height() - 12)};
}

QImage read_fitted_image(const std::filesystem::path& path, QSize box, double most_enlarged) {
    // Qt is handed the opened file, never the name: opening a FIFO by name would hang.
    const std::unique_ptr<QIODevice> device = open_regular_device(path);
    if (!device) {
        return QImage();
    }
    QImageReader reader(device.get());
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    const bool turned = (reader.transformation() & QImageIOHandler::TransformationRotate90) != 0;
    if (stored.isValid()) {
        // The stored size is before the file's rotation, so a quarter turn fits it into
        // the box turned the same way.
        reader.setScaledSize(fitted_size(stored, turned ? box.transposed() : box, most_enlarged));
    }
    QImage image = reader.read();
    if (!image.isNull() && !stored.isValid()) {
        // Decoded whole: fitted now, upright already.
        image = image.scaled(fitted_size(image.size(), box, most_enlarged), Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
    }
    return dark_on_see_through(image) ? on_light_card(image) : image;
}
