#include "app_test_support.h"

#include "action_ledger.h"
#include "app_style.h"
#include "browse_view.h"
#include "execute_worker.h"
#include "organizer_window.h"
#include "qt_text.h"
#include "record_rows.h"
#include "scan_worker.h"
#include "whatsnew.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTreeWidget>

#include <fstream>
#include <utility>

using namespace Qt::StringLiterals;

namespace app_test {

void prepare_application(const QTemporaryDir& scratch) {
    QApplication::setApplicationName(u"Corvantis File Organizer"_s);
    QApplication::setStyle(u"Fusion"_s);
    qApp->setStyleSheet(APP_STYLE);
    const QByteArray base = scratch.path().toUtf8();
    qputenv("LOCALAPPDATA", base + "/localappdata");
    qputenv("HOME", base + "/home");
    qputenv("XDG_DATA_HOME", base + "/home/.local/share");
    qputenv("XDG_CACHE_HOME", base + "/home/.cache");
    qputenv("XDG_CONFIG_HOME", base + "/home/.config");
    // No test window asks the real announcement service: a closed loopback port.
    default_whatsnew_request().url = QUrl(u"https://127.0.0.1:9/api/whatsnew/tellwyn"_s);
}

std::filesystem::path fresh_folder(const QTemporaryDir& scratch, const std::string& name) {
    static int made = 0;
    return std::filesystem::weakly_canonical(to_fs_path(scratch.path())) /
           (name + std::to_string(++made));
}

void start_scan(OrganizerWindow& window, const std::filesystem::path& root,
                const ScanSetup& setup) {
    window.source_edit()->setText(from_fs_path(root));
    window.destination_edit()->setText(setup.destination.empty() ? QString()
                                                                 : from_fs_path(setup.destination));
    window.category_combo()->setCurrentText(u"Custom"_s);
    window.extensions_edit()->setText(setup.extensions);
    QTest::mouseClick(window.scan_button(), Qt::LeftButton);
}

void scan(OrganizerWindow& window, const std::filesystem::path& root, const ScanSetup& setup) {
    start_scan(window, root, setup);
    QTRY_VERIFY_WITH_TIMEOUT(!window.worker_present(), RUN_TIMEOUT);
    QVERIFY2(window.status_label()->text().startsWith(u"Scan complete"_s),
             qPrintable(window.status_label()->text()));
}

RunHold::RunHold(OrganizerWindow& window, const QString& prefix, Report report)
    : m_window(window)
    , m_prefix(prefix) {
    m_connection = QObject::connect(
        &window, &OrganizerWindow::worker_created, &window, [this, report](Worker* created) {
            const auto hold = [this](const QString& text) { hold_at(text); };
            if (auto* run = qobject_cast<ExecuteWorker*>(created);
                run != nullptr && report == Report::progress) {
                QObject::connect(
                    run, &ExecuteWorker::progress, run,
                    [hold](int, int, const QString& message) { hold(message); },
                    Qt::DirectConnection);
            } else if (auto* scan = qobject_cast<ScanWorker*>(created)) {
                QObject::connect(
                    scan, report == Report::progress ? &ScanWorker::progress : &ScanWorker::warning,
                    scan, hold, Qt::DirectConnection);
            } else {
                QFAIL("The run cannot be held at such a report.");
            }
        });
}

RunHold::~RunHold() {
    QObject::disconnect(m_connection);
    m_release.release();
    if (!QTest::qWaitFor([this] { return !m_window.worker_present(); }, RUN_TIMEOUT)) {
        qWarning("The held run did not end.");
    }
}

void RunHold::hold_at(const QString& text) {
    if (text.startsWith(m_prefix) && !m_held.exchange(true)) {
        m_release.tryAcquire(1, RUN_TIMEOUT);
    }
}

ModalAnswer::ModalAnswer(std::function<void(QWidget*)> act)
    : m_act(std::move(act)) {
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) {
            return;
        }
        m_timer.stop();
        m_answered = true;
        m_act(modal);
    });
    m_timer.start();
}

ModalAnswer* answer_message_box(SeenBox& seen, QObject* parent) {
    auto* answer = new ModalAnswer([&seen](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr) {
            modal->close();
            return;
        }
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = static_cast<int>(box->icon());
        box->buttons().constFirst()->click();
    });
    answer->setParent(parent);
    return answer;
}

ModalScript::ModalScript(std::vector<Step> steps, QObject* parent)
    : QObject(parent)
    , m_steps(std::move(steps)) {
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible() || modal == m_last) {
            return;
        }
        m_last = modal;
        SeenModal seen{QString::fromLatin1(modal->metaObject()->className()), modal->windowTitle(),
                       QString(), 0};
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen.text = box->text();
            seen.icon = static_cast<int>(box->icon());
        }
        m_seen.append(seen);
        if (m_next == m_steps.size()) {
            modal->close();
            return;
        }
        m_steps[m_next++](modal);
    });
    m_timer.start();
}

QStringList ModalScript::titles() const {
    QStringList titles;
    for (const SeenModal& seen : m_seen) {
        titles.append(seen.title);
    }
    return titles;
}

ModalScript::Step click_button(const QString& text) {
    return [text](QWidget* modal) {
        for (QAbstractButton* button : modal->findChildren<QAbstractButton*>()) {
            if (button->isVisible() && QString(button->text()).remove(u'&') == text) {
                QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
                return;
            }
        }
        modal->close();
    };
}

std::vector<nlohmann::ordered_json> journal_of(const OrganizerWindow& window) {
    std::vector<nlohmann::ordered_json> lines;
    std::ifstream in(window.ledger()->journal_path());
    for (std::string line; std::getline(in, line);) {
        lines.push_back(nlohmann::ordered_json::parse(line));
    }
    return lines;
}

std::vector<std::string> events_of(const OrganizerWindow& window) {
    std::vector<std::string> events;
    for (const auto& line : journal_of(window)) {
        const std::string event = line["event"].get<std::string>();
        if (events.empty() || events.back() != event) {
            events.push_back(event);
        }
    }
    return events;
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

QTreeWidgetItem* file_row(const OrganizerWindow& window, const QString& name) {
    for (int i = 0; i < window.browse_view().tree()->topLevelItemCount(); ++i) {
        QTreeWidgetItem* folder = window.browse_view().tree()->topLevelItem(i);
        for (int j = 0; j < folder->childCount(); ++j) {
            if (folder->child(j)->text(0) == name) {
                return folder->child(j);
            }
        }
    }
    return nullptr;
}

void BlockingWorker::run() {
    while (!cancelled()) {
        QThread::msleep(5);
    }
    Q_EMIT finished();
}

} // namespace app_test
