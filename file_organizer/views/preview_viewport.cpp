/*
 * Shows a text or a picture in one label. The picture is kept unscaled in _source_pixmap, so each
 * resize scales from the original; showing text empties it first, which keeps a later resize from
 * bringing the picture back.
 */
#include "views/preview_viewport.h"

#include <QResizeEvent>

#include <algorithm>

PreviewViewport::PreviewViewport(const QString& text, QWidget* parent)
    : QLabel(text, parent) {
    setAlignment(Qt::AlignCenter);
    // Its size until laid out: a picture shown before the window is fits this box.
    resize(PREVIEW_VIEWPORT_SIZE);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setWordWrap(true);
    // Markup inside a previewed document is never interpreted.
    setTextFormat(Qt::PlainText);
}

void PreviewViewport::set_pixmap_preview(const QPixmap& pixmap) {
    _source_pixmap = pixmap;
    setAlignment(Qt::AlignCenter);
    setText(QString());
    _refresh_pixmap();
}

void PreviewViewport::set_text_preview(const QString& text, bool align_top) {
    _source_pixmap = QPixmap();
    clear();
    setAlignment(align_top ? (Qt::AlignLeft | Qt::AlignTop) : Qt::AlignCenter);
    setText(text);
}

void PreviewViewport::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    _refresh_pixmap();
}

void PreviewViewport::_refresh_pixmap() {
    if (_source_pixmap.isNull()) {
        return;
    }
    // Leaves 12 pixels free each way, but fits into no less than 100: the 330 x 300 box gives 318
    // x 288, the smallest, 200 x 112, gives 188 x 100.
    const QSize area(std::max(100, width() - 12), std::max(100, height() - 12));
    setPixmap(_source_pixmap.scaled(area, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}
