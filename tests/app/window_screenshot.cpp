// Renders the main window offscreen into a PNG, as a user would first see it, or after a
// scan of FOLDER.
//   QT_QPA_PLATFORM=offscreen window_screenshot OUTPUT.png [TAB_INDEX [FOLDER]]
#include "organizer_window.h"
#include "style/app_style.h"
#include "views/setup_panel.h"

#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

using namespace Qt::StringLiterals;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc < 2) {
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    QApplication::setApplicationName(u"Corvantis File Organizer"_s);
    QApplication::setStyle(u"Fusion"_s);
    app.setStyleSheet(APP_STYLE);
    OrganizerWindow window;
    if (argc > 2) {
        window.tabs()->setCurrentIndex(QString::fromLocal8Bit(argv[2]).toInt());
    }
    window.show();
    if (argc > 3) {
        window.setup_panel().source_edit()->setText(QString::fromLocal8Bit(argv[3]));
        window.setup_panel().scan_button()->click();
    }
    int result = 1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        if (window.worker_present()) {
            return;
        }
        poll.stop();
        QTimer::singleShot(300, &window, [&] {
            result = window.grab().save(output, "PNG") ? 0 : 1;
            QApplication::exit(result);
        });
    });
    poll.start(50);
    QApplication::exec();
    return result;
}
