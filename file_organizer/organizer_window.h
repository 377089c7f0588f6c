#pragma once

#include "categories.h"
#include "desktop_calls.h"
#include "file_record.h"
#include "hashing.h"
#include "plan_execution.h"
#include "whatsnew.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QMainWindow>
#include <QString>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class BrowseView;
class DuplicatesView;
class PreviewPane;
class ReviewDeck;
class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTabWidget;
class QThread;
class QTimer;
class DuplicateRow;
class FileRow;
class QTreeWidget;
class QTreeWidgetItem;
class RecordTree;
class SlicedDisposal;
class WorkerHost;
class Worker;

namespace file_organizer_engine {
class ActionLedger;
}

// The main window. It owns the session state: the records of the last scan, their
// duplicate groups, the ledger, the tree rows, the review deck and at most one worker.
class OrganizerWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit OrganizerWindow(QWidget* parent = nullptr);

    // --- Session state (GUI thread only) ---
    file_organizer_engine::RecordList records;
    // Digest to members, in the order the duplicate pass found them.
    file_organizer_engine::DuplicateGroups duplicate_groups;
    std::shared_ptr<file_organizer_engine::ActionLedger> ledger;

    // --- Widgets ---
    QFrame* topbar = nullptr;
    QLabel* banner_label = nullptr;
    QPushButton* help_button = nullptr;

    QLineEdit* source_edit = nullptr;
    QPushButton* source_button = nullptr;
    QLineEdit* destination_edit = nullptr;
    QPushButton* destination_button = nullptr;
    QComboBox* category_combo = nullptr;
    QLineEdit* extensions_edit = nullptr;
    QCheckBox* recursive_check = nullptr;
    QCheckBox* structure_check = nullptr;
    QPushButton* scan_button = nullptr;

    QTabWidget* tabs = nullptr;
    QWidget* browse_tab = nullptr;

    // Footer.
    QLabel* status_label = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* execute_button = nullptr;

    QAction* exit_action = nullptr;

    // The announcement request that check_whatsnew sends (tests point it elsewhere).
    WhatsNewRequest whatsnew_request = default_whatsnew_request();
    // Open and Show in folder reach the desktop through these (tests replace them).
    DesktopCalls desktop = default_desktop_calls();

    // --- Setup fields ---
    // Each raises InvalidInputError with the message the user is shown.
    file_organizer_engine::ExtensionSet current_extensions() const;
    std::filesystem::path validated_source() const;
    std::optional<std::filesystem::path> validated_destination(bool required) const;

    // A run's worker is present until its thread has been cleaned up.
    WorkerHost& worker_host() const { return *m_workers; }
    bool worker_present() const;

    void set_busy(bool busy);

    // Staging from the browse tab's buttons.
    void stage_records(const file_organizer_engine::RecordList& selected,
                       std::string_view action_id);

    // The one entry point of staging: sets the action, refreshes both trees and journals
    // "{action}_staged" durably.
    void set_record_action(const file_organizer_engine::RecordPtr& record,
                           std::string_view action_id);
    // Many stagings at once, journalled together with one flush to the device.
    void set_record_actions(
        const std::vector<std::pair<file_organizer_engine::RecordPtr, std::string_view>>& staging);

    // Folder tree.
    void add_scan_batch(const file_organizer_engine::RecordList& batch);
    void scan_finished(const file_organizer_engine::RecordList& final_records,
                       const file_organizer_engine::DuplicateGroups& groups, bool cancelled);

    // Duplicates tab. Fills the largest groups at once and the rest over the next
    // event-loop passes.
    void populate_duplicates();

    BrowseView& browse_view() const { return *m_browse; }
    DuplicatesView& duplicates_view() const { return *m_duplicates; }
    PreviewPane& preview_pane() const { return *m_preview; }

    ReviewDeck& review_deck() const { return *m_review; }

Q_SIGNALS:
    void announcement_ready(const QJsonObject& message);
    // A run's worker is wired and its thread about to start (lets tests hook the run).
    void worker_created(Worker* new_worker);

public Q_SLOTS:
    void category_changed(const QString& name);
    void choose_source();
    void choose_destination();
    void cancel_work();
    void worker_error(const QString& message);
    void show_help();

    // Scan session and folder tree.
    void start_scan();

    // Preview pane: shows the current record; Open and Show in folder act on it.
    void update_preview();
    void open_selected();
    void show_selected();

    // Duplicates tab.
    // Stages the keeper's group: the keeper for archive, every other copy for recycle.
    void stage_duplicate_group(const file_organizer_engine::RecordPtr& keeper);

    // Review deck: dealt from the records of the last scan.
    void load_review_deck();

    // Plan execution.
    void execute_plan();
    void execution_progress(int completed, int total, const QString& message);
    void execution_finished(const QString& summary,
                            const file_organizer_engine::OutcomeCounts& counts, bool cancelled);

    // Announcements.
    void check_whatsnew();
    void show_whatsnew_if_unseen(const QJsonObject& message);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    WorkerHost* m_workers = nullptr;
    BrowseView* m_browse = nullptr;
    DuplicatesView* m_duplicates = nullptr;
    PreviewPane* m_preview = nullptr;
    ReviewDeck* m_review = nullptr;

    void _build_ui();
    QFrame* _build_topbar();
    void _build_banner();
    QFrame* _build_setup_panel();
    void _build_browse_tab();
    void _connect_ui();

    void report_journal_error(const std::exception& error);

    std::int64_t m_found_count = 0;
    std::uintmax_t m_found_bytes = 0;

    // The rows and records of the previous scan are freed a slice per event-loop pass, so
    // that a new scan starts without the stall of freeing hundreds of thousands at once.
    void discard_previous_scan();

    SlicedDisposal* m_disposal = nullptr;
};
