#include "app_test_support.h"

#include "action_ledger.h"
#include "announcements/whatsnew.h"
#include "organizer_window.h"
#include "platform/qt_text.h"
#include "session/session.h"
#include "settings/settings_store.h"
#include "style/app_style.h"
#include "views/browse_view.h"
#include "views/duplicate_tree.h"
#include "views/duplicates_view.h"
#include "views/footer.h"
#include "views/record_tree.h"
#include "views/setup_panel.h"
#include "workers/execute_worker.h"
#include "workers/scan_worker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <fstream>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace Qt::StringLiterals;

namespace app_test {

bool running_under_wine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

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
    // Every window remembers into a store of its own, empty at first, so that no test starts
    // with what another left (the tests of the memory point the opener at one file); and no
    // other store of the user's scope lies outside the scratch folder, on any system.
    const QString settings = scratch.path() + u"/settings"_s;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings);
    settings_opener() = [settings] {
        static int opened = 0;
        return std::make_unique<QSettings>(u"%1/store-%2.ini"_s.arg(settings).arg(++opened),
                                           QSettings::IniFormat);
    };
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
    window.setup_panel().source_edit()->setText(from_fs_path(root));
    window.setup_panel().destination_edit()->setText(
        setup.destination.empty() ? QString() : from_fs_path(setup.destination));
    window.setup_panel().category_combo()->setCurrentText(u"Custom"_s);
    window.setup_panel().extensions_edit()->setText(setup.extensions);
    QTest::mouseClick(window.setup_panel().scan_button(), Qt::LeftButton);
}

void scan(OrganizerWindow& window, const std::filesystem::path& root, const ScanSetup& setup) {
    start_scan(window, root, setup);
    QTRY_VERIFY_WITH_TIMEOUT(!window.worker_present(), RUN_TIMEOUT);
    QVERIFY2(window.footer().status_label()->text().startsWith(u"Scan complete"_s),
             qPrintable(window.footer().status_label()->text()));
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
    std::ifstream in(window.session().ledger()->journal_path());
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

namespace {

// The children of a head: the places after its own that hold a record.
int children_of(const FlatRowsModel& model, std::uint32_t head) {
    std::int32_t count = 0;
    while (model.record_at({head, count})) {
        ++count;
    }
    return count;
}

} // namespace

RecordModel& record_model(const OrganizerWindow& window) {
    return *window.browse_view().tree()->record_model();
}

DuplicateModel& duplicate_model(const OrganizerWindow& window) {
    return *static_cast<DuplicateModel*>(window.duplicates_view().tree()->model());
}

TreeRow::TreeRow(const OrganizerWindow& window, RecordModel::Place place)
    : m_window(&window)
    , m_model(&record_model(window))
    , m_place(place) {}

QVariant TreeRow::data(int column, int role) const {
    return m_model->data_at(m_place, column, role);
}

QString TreeRow::text(int column) const {
    return data(column, Qt::DisplayRole).toString();
}

QBrush TreeRow::foreground(int column) const {
    return data(column, Qt::ForegroundRole).value<QBrush>();
}

Qt::ItemFlags TreeRow::flags() const {
    return m_model->flags_at(m_place);
}

file_organizer_engine::RecordPtr TreeRow::record() const {
    return m_model->record_at(m_place);
}

QModelIndex TreeRow::index() const {
    const int row = m_model->row_of(m_place);
    return row < 0 ? QModelIndex() : m_model->index(row, 0);
}

bool TreeRow::isHidden() const {
    return m_model->hidden(m_place);
}

void TreeRow::setSelected(bool selected) const {
    // A file of a collapsed folder is selected as a user would: the folder opened first.
    if (selected && m_place.child >= 0 && !isHidden()) {
        m_model->set_expanded(m_place.head, true);
    }
    const QModelIndex shown = index();
    if (shown.isValid()) {
        m_window->browse_view().tree()->selectionModel()->select(
            shown, (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                       QItemSelectionModel::Rows);
    }
}

bool TreeRow::isExpanded() const {
    return m_model->expanded(m_place.head);
}

void TreeRow::setExpanded(bool expanded) const {
    m_model->set_expanded(m_place.head, expanded);
}

int TreeRow::childCount() const {
    return m_place.child < 0 ? children_of(*m_model, m_place.head) : 0;
}

TreeRow TreeRow::child(int file) const {
    return TreeRow(*m_window, RecordModel::Place{m_place.head, file});
}

file_organizer_engine::RecordPtr record_of(const TreeRow& row) {
    return row.record();
}

int folder_count(const OrganizerWindow& window) {
    return static_cast<int>(record_model(window).head_count());
}

TreeRow folder_row(const OrganizerWindow& window, int folder) {
    return TreeRow(window, RecordModel::Place{static_cast<std::uint32_t>(folder), -1});
}

TreeRow file_row(const OrganizerWindow& window, const QString& name) {
    for (int folder = 0; folder < folder_count(window); ++folder) {
        const TreeRow row = folder_row(window, folder);
        for (int file = 0; file < row.childCount(); ++file) {
            if (row.child(file).text(0) == name) {
                return row.child(file);
            }
        }
    }
    return TreeRow();
}

DuplicateItem::DuplicateItem(const OrganizerWindow& window, DuplicateModel::Place place)
    : m_window(&window)
    , m_model(&duplicate_model(window))
    , m_place(place) {}

QVariant DuplicateItem::data(int column, int role) const {
    return m_model->data_at(m_place, column, role);
}

QString DuplicateItem::text(int column) const {
    return m_model->data_at(m_place, column, Qt::DisplayRole).toString();
}

QBrush DuplicateItem::foreground(int column) const {
    return m_model->data_at(m_place, column, Qt::ForegroundRole).value<QBrush>();
}

Qt::ItemFlags DuplicateItem::flags() const {
    return m_model->flags_at(m_place);
}

file_organizer_engine::RecordPtr DuplicateItem::record() const {
    return m_model->record_at(m_place);
}

QModelIndex DuplicateItem::index() const {
    const int row = m_model->row_of(m_place);
    return row < 0 ? QModelIndex() : m_model->index(row, 0);
}

bool DuplicateItem::isSelected() const {
    const QModelIndex shown = index();
    return shown.isValid() &&
           m_window->duplicates_view().tree()->selectionModel()->isRowSelected(shown.row());
}

void DuplicateItem::setSelected(bool selected) const {
    const QModelIndex shown = index();
    if (shown.isValid()) {
        m_window->duplicates_view().tree()->selectionModel()->select(
            shown, (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                       QItemSelectionModel::Rows);
    }
}

bool DuplicateItem::isExpanded() const {
    return m_model->expanded(m_place.head);
}

int DuplicateItem::childCount() const {
    return m_place.child < 0 ? children_of(*m_model, m_place.head) : 0;
}

DuplicateItem DuplicateItem::child(int copy) const {
    return DuplicateItem(*m_window, DuplicateModel::Place{m_place.head, copy});
}

DuplicateItem DuplicateItem::parent() const {
    return m_place.child < 0 ? DuplicateItem()
                             : DuplicateItem(*m_window, DuplicateModel::Place{m_place.head, -1});
}

int group_count(const OrganizerWindow& window) {
    return static_cast<int>(duplicate_model(window).head_count());
}

DuplicateItem group_row(const OrganizerWindow& window, int group) {
    return DuplicateItem(window, DuplicateModel::Place{static_cast<std::uint32_t>(group), -1});
}

QStringList group_texts(const OrganizerWindow& window, int column) {
    QStringList texts;
    for (int group = 0; group < group_count(window); ++group) {
        texts << group_row(window, group).text(column);
    }
    return texts;
}

std::vector<DuplicateItem> copy_rows(const OrganizerWindow& window) {
    std::vector<DuplicateItem> copies;
    for (int group = 0; group < group_count(window); ++group) {
        const DuplicateItem row = group_row(window, group);
        for (int copy = 0; copy < row.childCount(); ++copy) {
            copies.push_back(row.child(copy));
        }
    }
    return copies;
}

DuplicateItem duplicate_row(const OrganizerWindow& window, const QString& name) {
    for (const DuplicateItem& copy : copy_rows(window)) {
        if (copy.text(0) == name) {
            return copy;
        }
    }
    return DuplicateItem();
}

std::vector<DuplicateModel::Place> selected_places(const OrganizerWindow& window) {
    const DuplicateTree& tree = *window.duplicates_view().tree();
    std::vector<DuplicateModel::Place> places;
    // Rows with any cell selected: a row selected only in part counts too.
    std::vector<int> rows;
    for (const QItemSelectionRange& range : tree.selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            rows.push_back(row);
        }
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const int row : rows) {
        places.push_back(duplicate_model(window).place_of(row));
    }
    return places;
}

void settle_filter(const OrganizerWindow& window) {
    window.browse_view().finish_filter();
}

#ifdef _WIN32
namespace {
// Wine's Recycle Bin is the Linux trash of the wine session's data folder, which the
// test's own setting of the variable does not move.
const QString wine_data_home = qEnvironmentVariable("XDG_DATA_HOME");
} // namespace

std::filesystem::path trash_files() {
    return to_fs_path(u"Z:"_s + wine_data_home) / "Trash" / "files";
}
#else
std::filesystem::path trash_files() {
    return to_fs_path(qEnvironmentVariable("XDG_DATA_HOME")) / "Trash" / "files";
}
#endif

void show_active(OrganizerWindow& window) {
    window.setUpdatesEnabled(false);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

void focus(QWidget* widget) {
    widget->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(widget->hasFocus());
}

void BlockingWorker::run() {
    while (!cancelled()) {
        QThread::msleep(5);
    }
    Q_EMIT finished();
}

} // namespace app_test
