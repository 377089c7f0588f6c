#pragma once

#include "worker.h"

#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>

class OrganizerWindow;
class QTreeWidgetItem;
class QWidget;

namespace app_test {

// Prepares the application as main does (style and sheet) and points every per-user
// folder into a temporary folder, so tests never touch the real home.
void prepare_application(const QTemporaryDir& scratch);

// Waits, from a timer, for the next modal widget and hands it to `act`, which must close
// it; the test meanwhile blocks inside the modal's exec().
class ModalAnswer : public QObject {
    Q_OBJECT

public:
    explicit ModalAnswer(std::function<void(QWidget*)> act);
    bool answered() const { return m_answered; }

private:
    QTimer m_timer;
    std::function<void(QWidget*)> m_act;
    bool m_answered = false;
};

// A message box seen by `answer_message_box`.
struct SeenBox {
    QString title;
    QString text;
    int icon = 0;
};

// Answers the next QMessageBox by clicking its first button, recording what it showed.
ModalAnswer* answer_message_box(SeenBox& seen, QObject* parent);

// Writes a file, creating its folders.
void write_file(const std::filesystem::path& path, const std::string& content);

// The folder tree's file row showing `name`, or nullptr.
QTreeWidgetItem* file_row(const OrganizerWindow& window, const QString& name);

// A worker that runs until it is cancelled, then sends `finished`.
class BlockingWorker : public Worker {
    Q_OBJECT

public:
    using Worker::Worker;

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void finished();
};

} // namespace app_test
