#include "app_test_support.h"

#include "action_ledger.h"
#include "app_style.h"
#include "browse_view.h"
#include "organizer_window.h"
#include "record_rows.h"
#include "whatsnew.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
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
