#include "slot_guard.h"

#include "platform/qt_text.h"

#include <QMessageBox>

#include <exception>

using namespace Qt::StringLiterals;

void run_guarded(QWidget* parent, const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        QMessageBox::warning(parent, u"Operation failed"_s, to_qstring(error.what()));
    } catch (...) {
        QMessageBox::warning(parent, u"Operation failed"_s, u"An unexpected error occurred."_s);
    }
}
