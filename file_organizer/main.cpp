#include "organizer_window.h"
#include "style/app_style.h"

#include <QApplication>

using namespace Qt::StringLiterals;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Corvantis File Organizer"_s);
    QApplication::setStyle(u"Fusion"_s);
    app.setStyleSheet(APP_STYLE);
    OrganizerWindow window;
    window.show();
    return QApplication::exec();
}
