#pragma once

#include "categories.h"
#include "desktop_calls.h"
#include "file_record.h"
#include "hashing.h"
#include "plan_execution.h"
#include "staging_journal.h"
#include "whatsnew.h"

#include <QJsonObject>
#include <QMainWindow>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class BrowseView;
class DuplicatesView;
class KeeperRuleRun;
class PreviewPane;
class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLayout;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class RecordActionKeys;
class ReviewDeck;
class SlicedDisposal;
class Worker;
class WorkerHost;

namespace file_organizer_engine {
class ActionLedger;
struct RuleStagings;
} // namespace file_organizer_engine

// The main window. It owns the session state (the records of the last scan, their
// duplicate groups, the ledger and at most one worker) and the one way to stage an action,
// builds the setup panel and the footer, and wires the views of its tabs, which know
// nothing of it.
class OrganizerWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit OrganizerWindow(QWidget* parent = nullptr);
    // Waits for the last scan's digest cache to be saved.
    ~OrganizerWindow() override;

    // --- Session state (GUI thread only) ---
    const file_organizer_engine::RecordList& records() const { return m_records; }
    // Digest to members, in the order the duplicate pass found them.
    const file_organizer_engine::DuplicateGroups& duplicate_groups() const {
        return m_duplicate_groups;
    }
    const std::shared_ptr<file_organizer_engine::ActionLedger>& ledger() const { return m_ledger; }
    // A run's worker is present until its thread has been cleaned up.
    bool worker_present() const;
    WorkerHost& worker_host() const { return *m_workers; }

    // --- The tabs' views ---
    BrowseView& browse_view() const { return *m_browse; }
    PreviewPane& preview_pane() const { return *m_preview; }
    DuplicatesView& duplicates_view() const { return *m_duplicates; }
    ReviewDeck& review_deck() const { return *m_review; }

    // --- The window's own widgets, for tests that look at them or click them ---
    QFrame* topbar() const { return m_topbar; }
    QLabel* banner_label() const { return m_banner_label; }
    QPushButton* help_button() const { return m_help_button; }
    QLineEdit* source_edit() const { return m_source_edit; }
    QPushButton* source_button() const { return m_source_button; }
    QLineEdit* destination_edit() const { return m_destination_edit; }
    QPushButton* destination_button() const { return m_destination_button; }
    QComboBox* category_combo() const { return m_category_combo; }
    QLineEdit* extensions_edit() const { return m_extensions_edit; }
    QCheckBox* recursive_check() const { return m_recursive_check; }
    QCheckBox* structure_check() const { return m_structure_check; }
    QPushButton* scan_button() const { return m_scan_button; }
    QTabWidget* tabs() const { return m_tabs; }
    QLabel* status_label() const { return m_status_label; }
    QProgressBar* progress() const { return m_progress; }
    QPushButton* cancel_button() const { return m_cancel_button; }
    QPushButton* execute_button() const { return m_execute_button; }

    // The announcement request that check_whatsnew sends (tests point it elsewhere).
    WhatsNewRequest whatsnew_request = default_whatsnew_request();
    // Open and Show in folder reach the desktop through these (tests replace them).
    DesktopCalls desktop = default_desktop_calls();

    // --- Setup fields ---
    // Each raises InvalidInputError with the message the user is shown.
    file_organizer_engine::ExtensionSet current_extensions() const;
    std::filesystem::path validated_source() const;
    std::optional<std::filesystem::path> validated_destination(bool required) const;

    void set_busy(bool busy);

    // The one entry point of staging: sets the action, refreshes both trees and journals
    // "{action}_staged" durably.
    void set_record_action(const file_organizer_engine::RecordPtr& record,
                           std::string_view action_id);
    // Many stagings at once, journalled together with one flush to the device. A staging
    // takes effect only once its lines are on the device: a large one, or any while one is
    // in flight, is journalled off the GUI thread and applied after, in the order staged.
    void set_record_actions(const Staging& staging);
    // Stagings of at least this many records go off the GUI thread (tests and benchmarks
    // lower it); smaller ones take effect before the call returns, when none is in flight.
    // Measured over 200,000 rows: 5,000 files at once stall 35-45 ms, most of it the sync
    // and the Action column's refresh, which both cost about the same for 1,000 files.
    std::size_t background_staging_from = 5000;
    // A staging was asked for that has not yet taken effect.
    bool staging_in_flight() const { return !m_stagings.empty(); }

    // A scan's results: they become the session's records and groups, and fill the tabs.
    // Taken by value: the scan hands them over without a copy on the GUI thread.
    void scan_finished(file_organizer_engine::RecordList final_records,
                       file_organizer_engine::DuplicateGroups groups, bool cancelled);
    // Lists the session's groups in the duplicates tab: the largest at once, the rest over
    // the next event-loop passes.
    void populate_duplicates();

Q_SIGNALS:
    void announcement_ready(const QJsonObject& message);
    // A run's worker is wired and its thread about to start (lets tests hook the run).
    void worker_created(Worker* new_worker);

public Q_SLOTS:
    void start_scan();
    void execute_plan();
    void cancel_work();
    void worker_error(const QString& message);
    void show_help();

    // Announcements.
    void check_whatsnew();
    void show_whatsnew_if_unseen(const QJsonObject& message);

protected:
    void closeEvent(QCloseEvent* event) override;

private Q_SLOTS:
    void category_changed(const QString& name);
    void choose_source();
    void choose_destination();

    // The scan's batches, as they arrive.
    void add_scan_batch(const file_organizer_engine::RecordList& batch);
    // The browse tab's staging buttons. The records move into the staging: a copy of a
    // million of them, and its release, showed in the click.
    void stage_records(file_organizer_engine::RecordList selected, std::string_view action_id);
    // The keeper's group: the keeper for archive, every other copy for recycle.
    void stage_duplicate_group(const file_organizer_engine::RecordPtr& keeper);
    // "Choose keepers by rule...": the rule's dialog; the keepers are chosen off the GUI
    // thread, then staged in one step.
    void stage_keepers_by_rule();
    void keepers_chosen(const file_organizer_engine::RuleStagings& stagings);
    // The review deck, dealt from the session's records.
    void load_review_deck();

    // The preview shows the current record; Open and Show in folder act on it.
    void update_preview();
    void open_selected();
    void show_selected();
    void open_record(const file_organizer_engine::RecordPtr& record);
    void show_in_folder(const file_organizer_engine::RecordPtr& record);

    void execution_progress(int completed, int total, const QString& message);
    // The duplicate pass's count of candidates done on the progress bar.
    void show_pass_count(qint64 done, qint64 total);
    void execution_finished(const QString& summary,
                            const file_organizer_engine::OutcomeCounts& counts, bool cancelled,
                            const std::vector<file_organizer_engine::RemovedFile>& removed);

private:
    void _build_ui();
    QFrame* _build_topbar();
    void _build_banner();
    QFrame* _build_setup_panel();
    QWidget* _build_browse_tab();
    QLayout* _build_footer(QWidget* parent);
    void _connect_ui();

    void report_journal_error(const std::exception& error);
    // Starts the current run's thread; a thread the system refuses is reported as the run's
    // error, since no error or end of the run will ever come to leave busy mode.
    void start_run();
    // Stages at once, or queues behind the stagings in flight; `done_status` is shown once
    // it has taken effect (empty: the status line stays).
    void stage(Staging staging, const QString& done_status);
    // Actions, both trees, then one durable write, before returning.
    void stage_now(const Staging& staging);
    // Outcomes of the background journal: the stagings written take effect in order.
    void stagings_written();
    void schedule_staging_slice();
    void apply_staging_slice();
    // Applies the front staging's actions until `deadline`; true once all are applied.
    bool apply_front_staging(std::chrono::steady_clock::time_point deadline);
    // The front staging has all its actions: the trees, the preview and the status show it.
    void end_front_staging();
    // Waits for the background journal and applies every staging in flight, so that what
    // follows (a new scan, closing, a plan) sees them all.
    void finish_stagings();
    void show_staging_feedback();
    // Execute and the keeper rule wait for a busy run, a rule choosing, and the stagings in
    // flight; each of them ending calls this.
    void update_holds();
    // Whether files are staged other than keep that no finished run executed as staged.
    bool plan_unexecuted() const;
    // True when nothing staged would be lost, or the user agreed to discard it.
    bool discard_plan_confirmed();
    // Records whose files a run took away leave the session's records and the deck; their
    // rows stay, marked gone.
    void mark_removed(const std::vector<file_organizer_engine::RemovedFile>& removed);
    // The rows and records of the previous scan are freed a slice per event-loop pass, so
    // that a new scan starts without the stall of freeing hundreds of thousands at once.
    void discard_previous_scan();
    // A rule still choosing is dropped: its groups are about to go.
    void end_rule_run();

    file_organizer_engine::RecordList m_records;
    file_organizer_engine::DuplicateGroups m_duplicate_groups;
    std::shared_ptr<file_organizer_engine::ActionLedger> m_ledger;
    std::int64_t m_found_count = 0;
    std::uintmax_t m_found_bytes = 0;
    // The scan's trash folders left out, kept for its last status line.
    QString m_trash_left_out;
    // The actions that the last finished run executed, and those of the run under way.
    std::unordered_map<const file_organizer_engine::FileRecord*, std::string> m_executed;
    std::unordered_map<const file_organizer_engine::FileRecord*, std::string> m_running;

    WorkerHost* m_workers = nullptr;
    SlicedDisposal* m_disposal = nullptr;
    KeeperRuleRun* m_rule_run = nullptr;
    // A scan or a plan runs (set_busy).
    bool m_busy = false;

    // A staging queued for the background journal, until it has taken effect.
    struct PendingStaging {
        std::uint64_t id = 0;
        std::shared_ptr<const Staging> staging;
        QString done_status;
        QString in_flight_status; // empty: too small to say it is under way
        bool written = false;
        std::exception_ptr journal_error;
        std::size_t applied = 0;
        bool shown_staged = false;
    };
    StagingJournal* m_staging_journal = nullptr;
    std::deque<PendingStaging> m_stagings;
    bool m_staging_slice_queued = false;
    RecordActionKeys* m_keys = nullptr;

    BrowseView* m_browse = nullptr;
    PreviewPane* m_preview = nullptr;
    DuplicatesView* m_duplicates = nullptr;
    ReviewDeck* m_review = nullptr;

    QFrame* m_topbar = nullptr;
    QLabel* m_banner_label = nullptr;
    QPushButton* m_help_button = nullptr;
    QLineEdit* m_source_edit = nullptr;
    QPushButton* m_source_button = nullptr;
    QLineEdit* m_destination_edit = nullptr;
    QPushButton* m_destination_button = nullptr;
    QComboBox* m_category_combo = nullptr;
    QLineEdit* m_extensions_edit = nullptr;
    QCheckBox* m_recursive_check = nullptr;
    QCheckBox* m_structure_check = nullptr;
    QPushButton* m_scan_button = nullptr;
    QTabWidget* m_tabs = nullptr;
    QLabel* m_status_label = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_cancel_button = nullptr;
    QPushButton* m_execute_button = nullptr;
    QAction* m_exit_action = nullptr;
    QAction* m_filter_action = nullptr;
};
