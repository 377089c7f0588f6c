#pragma once

#include "action.h"
#include "file_record.h"
#include "models/duplicate_model.h"
#include "models/record_model.h"
#include "workers/worker.h"

#include <QBrush>
#include <QByteArray>
#include <QDir>
#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class OrganizerWindow;
class QWidget;

namespace file_organizer_engine {

// QCOMPARE names an action by its id.
inline char* toString(Action action) {
    return qstrdup(QByteArray::fromStdString(std::string(action_id(action))).constData());
}

} // namespace file_organizer_engine

namespace app_test {

// A path written with '/' as the program shows it: with the system's separators.
inline QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// The system's folder separator in the engine's UTF-8 paths.
inline const std::string SEPARATOR(1,
                                   static_cast<char>(std::filesystem::path::preferred_separator));

// Whether the test runs under wine, whose own limits some tests cannot pass.
bool running_under_wine();

// How long a whole run through the window may take before a test gives up on it.
inline constexpr int RUN_TIMEOUT = 30000;

// Prepares the application as main does (style and sheet) and points every per-user
// folder into a temporary folder, so tests never touch the real home; each window made
// afterwards remembers its setup in a new, empty settings file there.
void prepare_application(const QTemporaryDir& scratch);

// A path in `scratch` that no earlier call gave, named `name` and a number; not yet made.
std::filesystem::path fresh_folder(const QTemporaryDir& scratch, const std::string& name = "tree");

// What a scan through the window scans.
struct ScanSetup {
    QString extensions = QStringLiteral("jpg");
    std::filesystem::path destination = {}; // the collection destination field; empty: none
};

// Fills the setup fields for scanning `root` (the custom file set) and clicks Scan.
void start_scan(OrganizerWindow& window, const std::filesystem::path& root,
                const ScanSetup& setup = {});
// The same, then waits until the scan is over and cleaned up, and checks that it completed.
void scan(OrganizerWindow& window, const std::filesystem::path& root, const ScanSetup& setup = {});

// Holds the next run of the window on its worker thread at its first report starting with
// `prefix` (a progress report, or a scan's warning) until released; the window has been sent
// that report already, its connection being first. Going out of scope releases the run and
// waits for its end, so a failing test cannot hang (declare it after a ModalScript that
// answers the run's result box).
class RunHold {
public:
    enum class Report { progress, warning };

    RunHold(OrganizerWindow& window, const QString& prefix, Report report = Report::progress);
    RunHold(const RunHold&) = delete;
    RunHold& operator=(const RunHold&) = delete;
    ~RunHold();

    void release() { m_release.release(); }

private:
    void hold_at(const QString& text);

    OrganizerWindow& m_window;
    const QString m_prefix;
    QMetaObject::Connection m_connection;
    QSemaphore m_release;
    std::atomic<bool> m_held{false};
};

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

// A modal as ModalScript found it, before its step acted.
struct SeenModal {
    QString kind; // the class name, e.g. "QMessageBox"
    QString title;
    QString text; // a message box's text
    int icon = 0; // a message box's icon
};

// Answers modals that open one after another, one step each, recording each first. A modal
// counts as new when it becomes active: a new one, a nested one, or the one below again once
// the nested one closed. A step whose click opens a nested modal must queue the click (as
// click_button does), or the script could not answer that modal. Modals beyond the steps
// are recorded and closed, so a test expecting fewer fails instead of hanging; so run one
// script at a time.
class ModalScript : public QObject {
    Q_OBJECT

public:
    using Step = std::function<void(QWidget*)>;
    explicit ModalScript(std::vector<Step> steps, QObject* parent = nullptr);

    const QList<SeenModal>& seen() const { return m_seen; }
    QStringList titles() const;
    // Every step has been handed a modal.
    bool done() const { return m_next == m_steps.size(); }

private:
    QTimer m_timer;
    std::vector<Step> m_steps;
    std::size_t m_next = 0;
    QPointer<QWidget> m_last;
    QList<SeenModal> m_seen;
};

// A step that clicks the modal's button labelled `text` (mnemonic "&" ignored), queued so
// that a modal the click opens can be answered; without such a button it closes the modal.
ModalScript::Step click_button(const QString& text);

// The window's session journal, a parsed object per line.
std::vector<nlohmann::ordered_json> journal_of(const OrganizerWindow& window);

// The journal's events, runs of one event folded into one entry.
std::vector<std::string> events_of(const OrganizerWindow& window);

// Writes a file, creating its folders.
void write_file(const std::filesystem::path& path, const std::string& content);

// The folder tree's and the duplicates tab's models, as their trees hold them.
RecordModel& record_model(const OrganizerWindow& window);
DuplicateModel& duplicate_model(const OrganizerWindow& window);

// A folder or file row of the folder tree, found by its place in the tree's model: there
// also while the filter hides it or its folder is collapsed. Its calls read like those of
// a tree item; a null row (none found) compares equal to nullptr.
class TreeRow {
public:
    TreeRow() = default;
    TreeRow(const OrganizerWindow& window, RecordModel::Place place);

    const TreeRow* operator->() const { return this; }
    bool operator==(std::nullptr_t) const { return m_model == nullptr; }
    explicit operator bool() const { return m_model != nullptr; }

    RecordModel::Place place() const { return m_place; }
    QVariant data(int column, int role) const;
    QString text(int column) const;
    QBrush foreground(int column) const;
    Qt::ItemFlags flags() const;
    file_organizer_engine::RecordPtr record() const;
    // The model index of the row while it is shown; invalid while not.
    QModelIndex index() const;
    // Hidden by the filter (also a file of a hidden folder).
    bool isHidden() const;
    // Selects the row (opening its folder) or takes it out of the selection; a row that the
    // filter hides cannot be selected.
    void setSelected(bool selected) const;
    bool isExpanded() const;
    void setExpanded(bool expanded) const;
    // A folder's file rows.
    int childCount() const;
    TreeRow child(int file) const;

private:
    const OrganizerWindow* m_window = nullptr;
    RecordModel* m_model = nullptr;
    RecordModel::Place m_place;
};

// The record a file row shows; none for a folder row.
file_organizer_engine::RecordPtr record_of(const TreeRow& row);

// The folder tree's folders, in scan order, and the row of the `folder`th of them.
int folder_count(const OrganizerWindow& window);
TreeRow folder_row(const OrganizerWindow& window, int folder);
// The folder tree's file row showing `name`, or a null row.
TreeRow file_row(const OrganizerWindow& window, const QString& name);
// The text in the filter field applied at once, without the pause typing waits for.
void settle_filter(const OrganizerWindow& window);

// A group or copy row of the duplicates tab, found by its place in the tab's model: there
// also while its group is collapsed. Its calls read like those of a tree item; a null row
// (none found) compares equal to nullptr. A sort moves groups: find the row again after one.
class DuplicateItem {
public:
    DuplicateItem() = default;
    DuplicateItem(const OrganizerWindow& window, DuplicateModel::Place place);

    const DuplicateItem* operator->() const { return this; }
    bool operator==(std::nullptr_t) const { return m_model == nullptr; }
    explicit operator bool() const { return m_model != nullptr; }

    DuplicateModel::Place place() const { return m_place; }
    QVariant data(int column, int role) const;
    QString text(int column) const;
    QBrush foreground(int column) const;
    Qt::ItemFlags flags() const;
    file_organizer_engine::RecordPtr record() const;
    // The model index of the row while it is shown; invalid while not.
    QModelIndex index() const;
    bool isSelected() const;
    void setSelected(bool selected) const;
    // A group's state and copies; a copy's group.
    bool isExpanded() const;
    int childCount() const;
    DuplicateItem child(int copy) const;
    DuplicateItem parent() const;

private:
    const OrganizerWindow* m_window = nullptr;
    DuplicateModel* m_model = nullptr;
    DuplicateModel::Place m_place;
};

// The duplicates tab's groups in the listed order, and the row of the `group`th of them.
int group_count(const OrganizerWindow& window);
DuplicateItem group_row(const OrganizerWindow& window, int group);
// The texts in `column` of the group rows, in the listed order.
QStringList group_texts(const OrganizerWindow& window, int column = 0);
// Every copy of every group, in the listed order.
std::vector<DuplicateItem> copy_rows(const OrganizerWindow& window);
// The duplicates tab's row of the copy named `name` (the first in the listed order), or a
// null row.
DuplicateItem duplicate_row(const OrganizerWindow& window, const QString& name);
// The places of the duplicates tab's selected rows, in row order.
std::vector<DuplicateModel::Place> selected_places(const OrganizerWindow& window);

// A worker that runs until it is cancelled, then sends `finished`.
// Where the runs' recycled files land: the trash of the scratch data folder.
std::filesystem::path trash_files();

// Keys need an active window, not a painted one. Qt paints large areas on pool threads that
// ThreadSanitizer cannot follow, so the window is never painted.
void show_active(OrganizerWindow& window);
// Gives the widget the focus and waits until it has it.
void focus(QWidget* widget);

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
