#include "organizer_window.h"

#include "action_ledger.h"
#include "dialogs/close_questions.h"
#include "dialogs/export_dialog.h"
#include "dialogs/help_dialog.h"
#include "dialogs/keeper_rule_choice.h"
#include "dialogs/plan_result_box.h"
#include "dialogs/plan_review.h"
#include "dialogs/whatsnew_dialog.h"
#include "errors.h"
#include "formatting.h"
#include "platform/platform_words.h"
#include "platform/qt_text.h"
#include "platform/resource_path.h"
#include "session/plan_texts.h"
#include "session/session.h"
#include "session/stager.h"
#include "settings/window_memory.h"
#include "slot_guard.h"
#include "style/make_button.h"
#include "views/browse_view.h"
#include "views/duplicate_tree.h"
#include "views/duplicates_view.h"
#include "views/folder_list.h"
#include "views/footer.h"
#include "views/preview_pane.h"
#include "views/record_action_keys.h"
#include "views/record_tree.h"
#include "views/review_deck.h"
#include "views/scroll_bar_names.h"
#include "views/setup_panel.h"
#include "views/status_line.h"
#include "views/top_bar.h"
#include "workers/execute_worker.h"
#include "workers/scan_worker.h"
#include "workers/worker_host.h"

#include <QAction>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

OrganizerWindow::OrganizerWindow(QWidget* parent)
    : QMainWindow(parent) {
    setWindowTitle(u"Corvantis: Tellwyn"_s);
    const QString icon_path = resource_path(u"tellwyn_icon_pure.ico"_s);
    if (QFileInfo(icon_path).isFile()) {
        const QIcon icon(icon_path);
        if (!icon.isNull()) {
            setWindowIcon(icon);
        }
    }
    resize(1480, 900);
    setMinimumSize(1080, 700);

    m_workers = new WorkerHost(this);
    m_session = new Session(this);
    m_stager = new Stager(*m_session, this);
    m_rule_choice = new KeeperRuleChoice(*m_session, *m_stager, this);
    _build_ui();
    _connect_ui();
    _connect_session();
    // Last, so that what it applies goes through the connections made above.
    m_memory = new WindowMemory({.window = *this,
                                 .setup = *m_setup,
                                 .browse_splitter = *m_browse_splitter,
                                 .browse = *m_browse,
                                 .duplicates = *m_duplicates},
                                this);

    connect(this, &OrganizerWindow::announcement_ready, this,
            &OrganizerWindow::show_whatsnew_if_unseen);
    QTimer::singleShot(500, this, &OrganizerWindow::check_whatsnew);
}

// ---------------------------------------------------------------------------------------------
// Widgets

void OrganizerWindow::_build_ui() {
    auto* central = new QWidget(this);
    auto* root = new QVBoxLayout(central);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    m_topbar = new TopBar(central);
    root->addWidget(m_topbar);

    auto* content = new QWidget(central);
    auto* content_layout = new QVBoxLayout(content);
    // Tight enough that at the smallest size the tree still shows a fair number of rows.
    content_layout->setContentsMargins(24, 12, 24, 10);
    content_layout->setSpacing(10);
    m_setup = new SetupPanel(this);
    content_layout->addWidget(m_setup);

    // The views are made in the order that Tab moves through them.
    m_tabs = new QTabWidget(content);
    m_tabs->setAccessibleName(u"Views"_s);
    m_tabs->addTab(_build_browse_tab(), u"Browse by folder"_s);
    m_duplicates = new DuplicatesView(m_tabs);
    m_tabs->addTab(m_duplicates, u"Exact duplicates"_s);
    m_review = new ReviewDeck(m_tabs);
    m_tabs->addTab(m_review, u"Six-month review"_s);
    content_layout->addWidget(m_tabs, 1);
    m_footer = new Footer(content);
    content_layout->addWidget(m_footer);

    root->addWidget(content, 1);
    setCentralWidget(central);

    m_exit_action = new QAction(u"Exit"_s, this);
    m_exit_action->setShortcut(QKeySequence(u"Ctrl+Q"_s));
    addAction(m_exit_action);
    m_filter_action = new QAction(u"Filter"_s, this);
    m_filter_action->setShortcut(QKeySequence::Find);
    addAction(m_filter_action);
}

QWidget* OrganizerWindow::_build_browse_tab() {
    // From the window's smallest size up everything fits and the tree takes the height left;
    // only on a smaller screen does the tab scroll rather than overlap its widgets.
    auto* scroll = new QScrollArea(m_tabs);
    scroll->setAccessibleName(u"Browse by folder"_s);
    name_scroll_bars(scroll, u"Browse by folder"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* tab = new QWidget(scroll);
    scroll->setWidget(tab);
    auto* layout = new QHBoxLayout(tab);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* splitter = new QSplitter(Qt::Horizontal, tab);
    m_browse_splitter = splitter;
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter);
    m_browse = new BrowseView(splitter);
    splitter->addWidget(m_browse);
    m_preview = new PreviewPane(splitter);
    splitter->addWidget(m_preview);
    // A wider window widens the tree; the preview keeps its width.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setSizes({980, 360});
    return scroll;
}

void OrganizerWindow::_connect_ui() {
    connect(m_setup->scan_button(), &QPushButton::clicked, this, [this] { start_scan(); });
    connect(m_setup, &SetupPanel::protected_folders_changed, this,
            [this] { run_guarded(this, [&] { update_protection(); }); });
    connect(m_browse, &BrowseView::selection_changed, this, [this] {
        // A folder row or no selection: the pane keeps what it shows.
        if (const engine::RecordPtr record = m_browse->current_record()) {
            m_preview->show_record(*record);
        }
    });
    const auto open_current = [this] { open_record(m_browse->current_record()); };
    connect(m_browse, &BrowseView::open_requested, this, open_current);
    connect(m_preview, &PreviewPane::open_requested, this, open_current);
    connect(m_preview, &PreviewPane::show_requested, this,
            [this] { show_in_folder(m_browse->current_record()); });
    connect(m_duplicates, &DuplicatesView::keeper_rule_requested, this, [this] {
        m_rule_choice->request(m_setup->destination_given(), m_duplicates->selected_digests());
    });
    connect(m_duplicates, &DuplicatesView::export_requested, this, [this] { export_report(); });
    connect(m_rule_choice, &KeeperRuleChoice::choosing_changed, this,
            &OrganizerWindow::update_holds);
    connect(m_rule_choice, &KeeperRuleChoice::status, m_footer, &Footer::show_status);
    connect(m_footer->execute_button(), &QPushButton::clicked, this, [this] { execute_plan(); });
    connect(m_footer->cancel_button(), &QPushButton::clicked, this, [this] { cancel_work(); });
    // Cancel stays off from its click until the run it cancelled is cleaned up.
    connect(m_workers, &WorkerHost::run_cleaned_up, this,
            [this] { m_footer->cancel_button()->setEnabled(true); });
    connect(m_topbar->help_button(), &QPushButton::clicked, this, [this] { show_help(); });
    connect(m_exit_action, &QAction::triggered, this, [this] { close(); });
    connect(m_filter_action, &QAction::triggered, this, [this] {
        m_tabs->setCurrentIndex(0);
        m_browse->filter_edit()->setFocus(Qt::ShortcutFocusReason);
        m_browse->filter_edit()->selectAll();
    });

    // Keys and context menus of the trees and the review card.
    m_keys = new RecordActionKeys(this);
    m_keys->attach_view(m_browse->tree(),
                        [this](engine::Action action) { m_browse->stage_selected(action); });
    m_keys->attach_view(m_duplicates->tree(),
                        [this](engine::Action action) { m_duplicates->stage_selected(action); });
    m_keys->attach_card(
        m_review, [this](engine::Action action) { m_review->stage_shown(action); },
        [this] { return m_review->shown_record(); });
    connect(m_keys, &RecordActionKeys::open_requested, this, &OrganizerWindow::open_record);
    connect(m_keys, &RecordActionKeys::show_requested, this, &OrganizerWindow::show_in_folder);
}

void OrganizerWindow::_connect_session() {
    // In this order on a reset: the deck, the groups' rows, then the folder tree's.
    m_review->listen_to(*m_session);
    m_duplicates->listen_to(*m_session);
    m_browse->listen_to(*m_session);
    m_preview->listen_to(*m_session);
    connect(m_session, &Session::records_added, this, [this] {
        m_footer->show_status(u"Found %1 files (%2)"_s.arg(
            to_qstring(engine::format_count(m_session->found_count())),
            to_qstring(engine::format_bytes(m_session->found_bytes()))));
    });

    const auto stage_records = [this](engine::RecordList& records, engine::Action action) {
        run_guarded(this, [&] { m_stager->stage_records(std::move(records), action); });
    };
    connect(m_browse, &BrowseView::stage_requested, this, stage_records);
    connect(m_duplicates, &DuplicatesView::stage_requested, this, stage_records);
    connect(m_duplicates, &DuplicatesView::keeper_chosen, this,
            [this](const engine::RecordPtr& keeper) {
                run_guarded(this, [&] { m_stager->stage_keeper(keeper); });
            });
    connect(m_review, &ReviewDeck::stage_requested, this,
            [this](const engine::RecordPtr& record, engine::Action action) {
                // As the trees stage: the status line says so.
                run_guarded(this, [&] { m_stager->stage_records({record}, action); });
            });
    connect(m_stager, &Stager::status, m_footer, &Footer::show_status);
    connect(m_stager, &Stager::status_if_still, this,
            [this](const QString& shown, const QString& text) {
                if (m_footer->status_label()->text() == shown) {
                    m_footer->show_status(text);
                }
            });
    connect(m_stager, &Stager::in_flight_changed, this, [this](bool in_flight) {
        update_holds();
        m_footer->show_staging(in_flight);
    });
    connect(m_stager, &Stager::journal_failed, this, &OrganizerWindow::report_journal_error);
    connect(m_session, &Session::journal_failed, this, &OrganizerWindow::report_journal_error);
}

// ---------------------------------------------------------------------------------------------
// Busy mode and the worker

void OrganizerWindow::set_busy(bool busy) {
    m_busy = busy;
    m_setup->set_editable(!busy);
    update_holds();
    m_footer->show_run(busy, m_stager->in_flight());
    if (!busy) {
        m_stager->repeat_status();
    }
}

void OrganizerWindow::update_holds() {
    const bool staging = m_stager->in_flight();
    const bool choosing = m_rule_choice->choosing();
    m_footer->execute_button()->setEnabled(!m_busy && !choosing && !staging);
    // A scan brings the rows anew, and the groups at its end.
    m_browse->hold_staging(m_scanning);
    m_duplicates->hold_buttons(choosing || m_scanning, choosing || staging || m_scanning);
    // A scan's groups come at its end.
    m_duplicates->export_button()->setEnabled(!m_scanning);
}

bool OrganizerWindow::worker_present() const {
    return m_workers->present();
}

void OrganizerWindow::cancel_work() {
    if (!m_workers->cancel()) {
        return;
    }
    m_footer->cancel_button()->setEnabled(false);
    m_footer->show_status(u"Cancelling after the current file chunk..."_s);
}

void OrganizerWindow::worker_error(const QString& message) {
    m_scanning = false;
    set_busy(false);
    m_footer->show_status(u"Operation failed."_s);
    QMessageBox::critical(this, u"Operation failed"_s, message);
    m_workers->quit();
}

void OrganizerWindow::start_run() {
    if (!m_workers->start()) {
        worker_error(u"The operation could not start: the system refused a new thread."_s);
    }
}

OrganizerWindow::~OrganizerWindow() {
    ScanWorker::wait_for_cache_save();
}

void OrganizerWindow::closeEvent(QCloseEvent* event) {
    // Ctrl+Q and the close button alike; a close asked for while one waits for the run it
    // stopped changes nothing.
    if (m_stopping_to_close) {
        event->ignore();
        return;
    }
    if (m_workers->present()) {
        if (m_workers->running() &&
            !stop_to_close_confirmed(this, qobject_cast<ExecuteWorker*>(m_workers->worker()) !=
                                               nullptr)) {
            event->ignore();
            return;
        }
        // Also a run that has just ended: its outcome is still on its way to the session.
        stop_and_wait();
    }
    // What the question counts includes every staging asked for.
    m_stager->finish();
    if (!discard_plan_confirmed(this, m_session->unexecuted_count())) {
        event->ignore();
        return;
    }
    event->accept();
}

void OrganizerWindow::stop_and_wait() {
    m_stopping_to_close = true;
    const auto done = qScopeGuard([this] { m_stopping_to_close = false; });
    QEventLoop loop;
    connect(m_workers, &WorkerHost::run_cleaned_up, &loop, &QEventLoop::quit);
    cancel_work();
    // The run's end comes through the event loop (its result, then its cleanup), so it has
    // not come yet when the worker is still there.
    if (m_workers->present()) {
        loop.exec();
    }
}

void OrganizerWindow::show_help() {
    run_help_dialog(this);
}

// ---------------------------------------------------------------------------------------------
// Plan execution

void OrganizerWindow::execute_plan() {
    run_guarded(this, [&] {
        if (worker_present() || m_rule_choice->choosing()) {
            return; // the previous run is still being cleaned up, or a rule is choosing
        }
        m_stager->finish();
        std::optional<AuthorizedPlan> authorized = review_and_authorize(*m_session, *m_setup, this);
        if (!authorized) {
            return;
        }
        AuthorizedPlan& run_plan = *authorized;
        set_busy(true);
        m_footer->show_steps(0, run_plan.counts.staged());
        m_footer->show_status(u"Executing verified plan..."_s);

        m_session->begin_run(run_plan.plan);
        auto* run = new ExecuteWorker(m_session->records(), std::move(run_plan.settings),
                                      m_session->ledger(), std::move(run_plan.plan));
        QThread* thread = m_workers->begin(run);
        connect(thread, &QThread::started, run, &ExecuteWorker::run);
        // Each signal is handled on the GUI thread, in the order sent.
        m_workers->relay(run, &ExecuteWorker::progress,
                         std::bind_front(&OrganizerWindow::execution_progress, this));
        m_workers->relay(run, &ExecuteWorker::error,
                         std::bind_front(&OrganizerWindow::worker_error, this));
        m_workers->relay(run, &ExecuteWorker::finished,
                         std::bind_front(&OrganizerWindow::execution_finished, this));
        connect(run, &ExecuteWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
        Q_EMIT worker_created(run);
        start_run();
    });
}

void OrganizerWindow::execution_progress(int completed, int total, const QString& message) {
    m_footer->show_steps(completed, total);
    // "Sending 3 files to Recycle Bin" comes from the engine, in the system's own words.
    m_footer->show_status(platform_words(message));
}

void OrganizerWindow::execution_finished(const QString& summary,
                                         const engine::OutcomeCounts& counts, bool cancelled,
                                         const std::vector<engine::RemovedFile>& removed,
                                         const std::vector<engine::FileOutcome>& done) {
    run_guarded(this, [&] {
        set_busy(false);
        m_session->end_run(removed, done);
        const PlanResultTexts texts = plan_result_texts(counts, cancelled, summary);
        m_footer->show_status(texts.status);
        const std::filesystem::path session_folder = to_fs_path(summary).parent_path();
        if (const std::optional<QString> status = show_plan_result(
                texts, session_folder, desktop, [this] { export_report(); }, this)) {
            m_footer->show_status(*status);
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Scan session

void OrganizerWindow::export_report() {
    run_guarded(this, [&] {
        m_stager->finish();
        if (const std::optional<QString> status = export_session_report(*m_session, this)) {
            m_footer->show_status(*status);
        }
    });
}

void OrganizerWindow::report_journal_error(const QString& message) {
    QMessageBox::warning(this, u"Session journal"_s,
                         u"The session journal could not be written:\n%1"_s.arg(message));
}

void OrganizerWindow::update_protection() {
    engine::ProtectedFolders protection(m_setup->protected_folders());
    if (protection.folders() != m_session->protection().folders()) {
        m_session->set_protection(std::move(protection));
    }
}

void OrganizerWindow::start_scan() {
    run_guarded(this, [&] {
        if (worker_present()) {
            return; // the previous run is still being cleaned up
        }
        std::filesystem::path source;
        std::optional<std::filesystem::path> destination;
        engine::ExtensionSet extensions;
        engine::NamePatterns left_out_names;
        try {
            source = m_setup->validated_source();
            destination = m_setup->validated_destination(SetupPanel::Destination::optional, source);
            extensions = m_setup->current_extensions();
            left_out_names = m_setup->validated_patterns(source);
        } catch (const engine::InvalidInputError& error) {
            QMessageBox::warning(this, u"Cannot scan"_s, to_qstring(error.what()));
            return;
        }

        // The question counts every staging asked for, and the old ledger gets all their lines.
        m_stager->finish();
        if (!discard_plan_confirmed(this, m_session->unexecuted_count())) {
            return;
        }

        // The session folder first: a scan that cannot journal leaves the previous results,
        // the deck and the ledger as they were.
        std::shared_ptr<engine::ActionLedger> new_ledger;
        try {
            new_ledger = std::make_shared<engine::ActionLedger>(
                source, to_utf8(m_setup->file_set()), extensions);
        } catch (const std::exception& error) {
            QMessageBox::warning(this, u"Cannot scan"_s, to_qstring(error.what()));
            return;
        }

        m_rule_choice->drop();
        // A folder made or removed since it was listed counts from now on.
        m_setup->protected_list()->refresh_missing();
        m_setup->excluded_list()->refresh_missing();
        update_protection();
        m_session->begin_scan(new_ledger);
        m_trash_left_out.clear();
        m_folders_left_out = 0;
        m_scan_failed = false;

        m_scanning = true;
        set_busy(true);
        m_footer->show_steps(0, 0);
        m_footer->show_status(u"Scanning folders..."_s);

        std::vector<std::filesystem::path> exclusions;
        if (destination) {
            exclusions.push_back(*destination);
        }
        for (std::filesystem::path& folder : m_setup->excluded_folders()) {
            exclusions.push_back(std::move(folder));
        }
        auto* scan = new ScanWorker(source, extensions, m_setup->recursive(), std::move(exclusions),
                                    m_session->ledger());
        scan->set_excluded_names(std::move(left_out_names));
        scan->set_protection(m_session->protection());
        QThread* thread = m_workers->begin(scan);
        connect(thread, &QThread::started, scan, &ScanWorker::run);
        // Each signal is handled on the GUI thread, in the order sent.
        const auto show_status = [this](const QString& text) { m_footer->show_status(text); };
        m_workers->relay(scan, &ScanWorker::batch, [this](const engine::RecordList& batch) {
            run_guarded(this, [&] { m_session->add_scan_batch(batch); });
        });
        m_workers->relay(scan, &ScanWorker::progress, show_status);
        // Busy while the walk goes on; the pass knows its total.
        m_workers->relay(scan, &ScanWorker::pass_counted,
                         [this](qint64 done, qint64 total) { m_footer->show_steps(done, total); });
        m_workers->relay(scan, &ScanWorker::warning, show_status);
        // The walk's texts soon replace it: the scan's last line says it again.
        m_workers->relay(scan, &ScanWorker::trash_left_out, [this](const QString& text) {
            m_trash_left_out = text;
            m_footer->show_status(text);
        });
        m_workers->relay(scan, &ScanWorker::folders_left_out,
                         [this](qint64 folders) { m_folders_left_out = folders; });
        m_workers->relay(scan, &ScanWorker::error, [this](const QString& message) {
            m_scan_failed = true;
            worker_error(message);
        });
        m_workers->relay(scan, &ScanWorker::finished,
                         std::bind_front(&OrganizerWindow::scan_finished, this));
        connect(scan, &ScanWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
        Q_EMIT worker_created(scan);
        start_run();
    });
}

void OrganizerWindow::scan_finished(engine::RecordList final_records,
                                    engine::DuplicateGroups groups, bool cancelled,
                                    engine::DigestCounts digests) {
    run_guarded(this, [&] {
        // Stagings asked for during the scan are journalled before it ends.
        m_stager->finish();
        m_session->finish_scan(std::move(final_records), std::move(groups));
        m_scanning = false;
        set_busy(false);
        if (!m_scan_failed) {
            m_footer->show_status(
                scan_finished_status(m_session->records(), m_session->duplicate_groups(), cancelled,
                                     m_trash_left_out, digests, m_folders_left_out));
        }
        m_session->journal_scan_finished(cancelled);
    });
}

// ---------------------------------------------------------------------------------------------
// Open and Show in folder

void OrganizerWindow::open_record(const engine::RecordPtr& record) {
    if (record) {
        if (const std::optional<QString> status = open_file(desktop, *record)) {
            m_footer->show_status(*status);
        }
    }
}

void OrganizerWindow::show_in_folder(const engine::RecordPtr& record) {
    if (record) {
        show_file_in_folder(desktop, *record, this,
                            [this](const QString& status) { m_footer->show_status(status); });
    }
}

// ---------------------------------------------------------------------------------------------
// Announcements

void OrganizerWindow::check_whatsnew() {
    // Asynchronous on the GUI thread: the window never waits, and the request, a child of
    // the window, is abandoned with it, so an answer never reaches a closed window.
    auto* fetch = new WhatsNewFetch(whatsnew_request, this);
    connect(fetch, &WhatsNewFetch::message, this, &OrganizerWindow::announcement_ready,
            Qt::QueuedConnection);
    connect(fetch, &WhatsNewFetch::done, fetch, &QObject::deleteLater);
    fetch->start();
}

void OrganizerWindow::show_whatsnew_if_unseen(const QJsonObject& message) {
    run_guarded(this, [&] { show_whatsnew_once(message, this); });
}
