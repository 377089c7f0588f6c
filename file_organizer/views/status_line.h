#pragma once

#include <QLabel>

// The window's status line: a label that assistive technology knows as a status bar, so a
// screen reader's "read the status bar" finds it. Its accessible name is its text, which a
// label announces whenever it changes.
class StatusLine : public QLabel {
    Q_OBJECT

public:
    explicit StatusLine(const QString& text, QWidget* parent = nullptr);
};
