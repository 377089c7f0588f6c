#pragma once

#include <QLabel>
#include <QPixmap>
#include <QSize>

#include <array>
#include <string_view>

inline constexpr int PREVIEW_PANEL_WIDTH = 360;
// The box's size as it starts and as the layout prefers it; it grows or shrinks in height with
// the room the tab leaves, down to the smallest, which still holds the smallest box a
// picture is fitted into (fitting_box), so a picture is never cropped.
inline constexpr QSize PREVIEW_VIEWPORT_SIZE{330, 300};
inline constexpr QSize PREVIEW_VIEWPORT_SMALLEST{200, 112};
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

    // Whatever it shows, the box asks the layout for the same room: a label would ask for
    // its picture's size, or the height of a whole document excerpt, and push the tree off
    // the tab.
    QSize sizeHint() const override { return PREVIEW_VIEWPORT_SIZE; }
    QSize minimumSizeHint() const override { return PREVIEW_VIEWPORT_SMALLEST; }
    bool hasHeightForWidth() const override { return false; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _refresh_pixmap();

    QPixmap _source_pixmap;
};
