#pragma once

#include <QLabel>

// The window's status line. Its accessible name is its text, and each new text is announced
// to assistive technology, which a plain label does not do.
class StatusLine : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;

    // Hides QLabel::setText, so that every status set through the window's line is announced.
    void setText(const QString& text);
};
