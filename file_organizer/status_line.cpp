#include "status_line.h"

#include <QAccessible>

void StatusLine::setText(const QString& text) {
    QLabel::setText(text);
    QAccessibleEvent changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
}
