#pragma once

#include <QLabel>
#include <QPixmap>
#include <QSize>

#include <array>
#include <string_view>

inline constexpr int PREVIEW_PANEL_WIDTH = 360;
inline constexpr QSize PREVIEW_VIEWPORT_SIZE{330, 300};
// Document extensions previewed as text (only for records in the "Documents" set).
inline constexpr std::array<std::string_view, 8> TEXT_PREVIEW_EXTENSIONS = {
    ".md", ".csv", ".log", ".rtf", ".tex", ".txt", ".xml", ".json"};

// The preview box: shows either text or a picture fitted to the box.
class PreviewViewport : public QLabel {
    Q_OBJECT

public:
    explicit PreviewViewport(const QString& text = QString(), QWidget* parent = nullptr);

    void set_pixmap_preview(const QPixmap& pixmap);
    void set_text_preview(const QString& text, bool align_top = false);

    const QPixmap& source_pixmap() const { return _source_pixmap; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _refresh_pixmap();

    QPixmap _source_pixmap;
};
