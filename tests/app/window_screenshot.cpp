// Renders the main window offscreen into a PNG, as a user would first see it, or after a
// scan of FOLDER with its first file previewed (and on the review tab, the deck loaded).
//   QT_QPA_PLATFORM=offscreen window_screenshot OUTPUT.png [TAB_INDEX [FOLDER [WIDTHxHEIGHT]]]
// The size is the window's default (1480x900) unless given.
#include "models/record_model.h"
#include "organizer_window.h"
#include "style/app_style.h"
#include "views/browse_view.h"
#include "views/record_tree.h"
#include "views/review_deck.h"
#include "views/setup_panel.h"

#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// "1080x700" as a size; an invalid size otherwise.
QSize parse_size(const QString& text) {
    const QRegularExpressionMatch match =
        QRegularExpression(u"^(\\d+)x(\\d+)$"_s).match(text.trimmed());
    return match.hasMatch() ? QSize(match.captured(1).toInt(), match.captured(2).toInt()) : QSize();
}

// The first file row of the folder tree becomes current, so the preview shows it.
void preview_first_file(OrganizerWindow& window) {
    RecordTree* tree = window.browse_view().tree();
    const RecordModel* model = tree->record_model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (!model->is_head_row(row)) {
            tree->setCurrentIndex(model->index(row, 0));
            return;
        }
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc < 2) {
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    const int tab = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 0;
    const QString folder = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    const QSize size = argc > 4 ? parse_size(QString::fromLocal8Bit(argv[4])) : QSize();
    if (argc > 4 && !size.isValid()) {
        return 2;
    }
    // A protected folder shows its files' locks.
    const QString protected_folder = argc > 5 ? QString::fromLocal8Bit(argv[5]) : QString();
    QApplication::setApplicationName(u"Corvantis File Organizer"_s);
    QApplication::setStyle(u"Fusion"_s);
    app.setStyleSheet(APP_STYLE);
    OrganizerWindow window;
    if (size.isValid()) {
        window.resize(size);
    }
    window.tabs()->setCurrentIndex(tab);
    window.show();
    if (!protected_folder.isEmpty()) {
        window.setup_panel().set_protected_folder_texts({protected_folder});
    }
    if (!folder.isEmpty()) {
        window.setup_panel().source_edit()->setText(folder);
        window.setup_panel().scan_button()->click();
    }
    int result = 1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        if (window.worker_present()) {
            return;
        }
        poll.stop();
        if (!folder.isEmpty()) {
            preview_first_file(window);
            if (tab == 2) {
                window.review_deck().load_button()->click();
            }
        }
        QTimer::singleShot(300, &window, [&] {
            result = window.grab().save(output, "PNG") ? 0 : 1;
            QApplication::exit(result);
        });
    });
    poll.start(50);
    QApplication::exec();
    return result;
}
