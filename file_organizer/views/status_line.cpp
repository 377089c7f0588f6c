/*
 * Gives a StatusLine label the status bar role for assistive technology, through an accessibility
 * factory installed when the first label is built.
 */
#include "views/status_line.h"

#include <QAccessible>
#include <QAccessibleWidget>

using namespace Qt::StringLiterals;

namespace {

class StatusLineAccessible : public QAccessibleWidget {
public:
    explicit StatusLineAccessible(StatusLine* line)
        : QAccessibleWidget(line, QAccessible::StatusBar) {}

    QString text(QAccessible::Text kind) const override {
        const auto* line = static_cast<const StatusLine*>(widget());
        // A name set on the label wins for Name, through the base class; Value is the label's text
        // either way.
        if ((kind == QAccessible::Name && line->accessibleName().isEmpty()) ||
            kind == QAccessible::Value) {
            return line->text();
        }
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* status_line_accessible(const QString& key, QObject* object) {
    // Qt asks about other widget classes too; null leaves those to other factories.
    if (key == u"StatusLine"_s) {
        if (auto* line = qobject_cast<StatusLine*>(object)) {
            return new StatusLineAccessible(line);
        }
    }
    return nullptr;
}

} // namespace

StatusLine::StatusLine(const QString& text, QWidget* parent)
    : QLabel(text, parent) {
    // Initialised once per process, so later labels do not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(status_line_accessible);
        return true;
    }();
    (void)installed;
}
