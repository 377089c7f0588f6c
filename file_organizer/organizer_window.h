#pragma once

#include "announcements/whatsnew.h"
#include "file_record.h"
#include "hashing.h"
#include "plan_execution.h"
#include "platform/desktop_calls.h"
#include "record_meta_types.h"

#include <QJsonObject>
#include <QMainWindow>
#include <QString>

#include <exception>
#include <vector>

class BrowseView;
class DuplicatesView;
class Footer;
class KeeperRuleChoice;
class PreviewPane;
class QAction;
class QFrame;
class QLabel;
class QLayout;
class QProgressBar;
class QSplitter;
class QPushButton;
class QTabWidget;
class RecordActionKeys;
class ReviewDeck;
class Session;
class SetupPanel;
class Stager;
class TopBar;
class WindowMemory;
class Worker;
class WorkerHost;

// The main window. It lays out the setup panel, the tabs' views and the footer, keeps busy
// mode, and starts and finishes the runs (a scan, a plan, a keeper rule choosing). The
// session holds the records, the stager stages them; the views listen to the session and
// know nothing of the window.
class OrganizerWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit OrganizerWindow(QWidget* parent = nullptr);
    // Waits for the last scan's digest cache to be saved.
    ~OrganizerWindow() override;

    // The records of the last scan, their groups and the ledger (GUI thread only).
    Session& session() const { return *m_session; }
    // The one entry point of staging.
    Stager& stager() const { return *m_stager; }
    // A run's worker is present until its thread has been cleaned up.
    bool worker_present() const;
    WorkerHost& worker_host() const { return *m_workers; }

    // --- The views ---
    SetupPanel& setup_panel() const { return *m_setup; }
    BrowseView& browse_view() const { return *m_browse; }
    PreviewPane& preview_pane() const { return *m_preview; }
    DuplicatesView& duplicates_view() const { return *m_duplicates; }
    ReviewDeck& review_deck() const { return *m_review; }

    // --- The window's own widgets, for tests that look at them or click them ---
    TopBar& top_bar() const { return *m_topbar; }
    QTabWidget* tabs() const { return m_tabs; }
    Footer& footer() const { return *m_footer; }

    // The announcement request that check_whatsnew sends (tests point it elsewhere).
    WhatsNewRequest whatsnew_request = default_whatsnew_request();
    // Open and Show in folder reach the desktop through these (tests replace them).
    DesktopCalls desktop = default_desktop_calls();

    void set_busy(bool busy);

    // A scan's results: they become the session's records and groups, and fill the tabs;
    // the last status line says how many digests came from the digest cache.
    // Taken by value: the scan hands them over without a copy on the GUI thread.
    void scan_finished(file_organizer_engine::RecordList final_records,
                       file_organizer_engine::DuplicateGroups groups, bool cancelled,
                       file_organizer_engine::DigestCounts digests = {});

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
    // Open and Show in folder act on the current record.
    void open_record(const file_organizer_engine::RecordPtr& record);
    void show_in_folder(const file_organizer_engine::RecordPtr& record);

    void execution_progress(int completed, int total, const QString& message);
    void execution_finished(const QString& summary,
                            const file_organizer_engine::OutcomeCounts& counts, bool cancelled,
                            const std::vector<file_organizer_engine::RemovedFile>& removed,
                            const std::vector<file_organizer_engine::FileOutcome>& done);

private:
    void _build_ui();
    QWidget* _build_browse_tab();
    void _connect_ui();
    // The views follow the session, and ask the stager to stage.
    void _connect_session();

    void report_journal_error(const QString& message);
    // "Export...": the groups and the plan, every staging asked for in effect, to a file.
    void export_report();
    // The session holds the protected folders of the setup that exist now.
    void update_protection();
    // Starts the current run's thread; a thread the system refuses is reported as the run's
    // error, since no error or end of the run will ever come to leave busy mode.
    void start_run();
    // Execute and the keeper rule wait for a busy run, a rule choosing, and the stagings in
    // flight; each of them ending calls this.
    void update_holds();
    // Cancels the run and lets the event loop go on until its thread is cleaned up, so that
    // its outcome has reached the session.
    void stop_and_wait();

    Session* m_session = nullptr;
    Stager* m_stager = nullptr;
    // The scan's trash folders left out, kept for its last status line.
    QString m_trash_left_out;
    // How many folders the scan's exclusions left out, for its last status line.
    qint64 m_folders_left_out = 0;
    // The scan reported its error: its end does not say "Scan complete".
    bool m_scan_failed = false;

    WorkerHost* m_workers = nullptr;
    KeeperRuleChoice* m_rule_choice = nullptr;
    // A scan or a plan runs (set_busy).
    bool m_busy = false;
    // A scan runs: the staging buttons wait for its rows and groups.
    bool m_scanning = false;
    // Closing waits for the run it stopped.
    bool m_stopping_to_close = false;
    RecordActionKeys* m_keys = nullptr;

    SetupPanel* m_setup = nullptr;
    BrowseView* m_browse = nullptr;
    QSplitter* m_browse_splitter = nullptr;
    PreviewPane* m_preview = nullptr;
    DuplicatesView* m_duplicates = nullptr;
    ReviewDeck* m_review = nullptr;

    TopBar* m_topbar = nullptr;
    QTabWidget* m_tabs = nullptr;
    Footer* m_footer = nullptr;
    // The setup, the window's size and the trees' sorts, kept between runs.
    WindowMemory* m_memory = nullptr;
    QAction* m_exit_action = nullptr;
    QAction* m_filter_action = nullptr;
};
