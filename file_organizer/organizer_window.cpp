#include "organizer_window.h"

#include "action_ledger.h"
#include "dialogs/help_dialog.h"
#include "dialogs/keeper_rule_dialog.h"
#include "dialogs/pin_dialog.h"
#include "dialogs/whatsnew_dialog.h"
#include "errors.h"
#include "formatting.h"
#include "keeper_rules.h"
#include "paths.h"
#include "pin_store.h"
#include "platform/platform_words.h"
#include "platform/qt_text.h"
#include "platform/resource_path.h"
#include "session/plan_texts.h"
#include "session/session.h"
#include "session/stager.h"
#include "slot_guard.h"
#include "style/make_button.h"
#include "views/browse_view.h"
#include "views/duplicates_view.h"
#include "views/preview_pane.h"
#include "views/record_action_keys.h"
#include "views/record_rows.h"
#include "views/review_deck.h"
#include "views/setup_panel.h"
#include "views/status_line.h"
#include "workers/execute_worker.h"
#include "workers/keeper_rule_run.h"
#include "workers/scan_worker.h"
#include "workers/worker_host.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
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
    _build_ui();
    _connect_ui();
    _connect_session();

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
    root->addWidget(_build_topbar());

    auto* content = new QWidget(central);
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(24, 22, 24, 18);
    content_layout->setSpacing(14);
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
    content_layout->addLayout(_build_footer(content));

    root->addWidget(content, 1);
    setCentralWidget(central);

    m_exit_action = new QAction(u"Exit"_s, this);
    m_exit_action->setShortcut(QKeySequence(u"Ctrl+Q"_s));
    addAction(m_exit_action);
    m_filter_action = new QAction(u"Filter"_s, this);
    m_filter_action->setShortcut(QKeySequence::Find);
    addAction(m_filter_action);
}

QFrame* OrganizerWindow::_build_topbar() {
    m_topbar = new QFrame(this);
    m_topbar->setObjectName(u"topbar"_s);
    auto* layout = new QHBoxLayout(m_topbar);
    layout->setContentsMargins(18, 8, 18, 8);
    // The spacing balances the Help button's width, so the banner stays centred.
    layout->addSpacing(260);
    layout->addStretch(1);
    _build_banner();
    layout->addWidget(m_banner_label);
    layout->addStretch(1);
    m_help_button = make_button(u"Help"_s, u"muted"_s, m_topbar);
    m_help_button->setFlat(true);
    m_help_button->setFixedWidth(260);
    layout->addWidget(m_help_button);
    return m_topbar;
}

void OrganizerWindow::_build_banner() {
    m_banner_label = new QLabel(m_topbar);
    m_banner_label->setObjectName(u"brandBanner"_s);
    m_banner_label->setAttribute(Qt::WA_TranslucentBackground);
    m_banner_label->setStyleSheet(u"background: transparent; border: 0;"_s);

    QString file = resource_path(u"logo_organizer.png"_s);
    for (const QString& name : {u"cv_tellwynlogo.png"_s, u"cv_tellwynlogo(1).png"_s}) {
        if (QFileInfo::exists(resource_path(name))) {
            file = resource_path(name);
            break;
        }
    }
    const QPixmap image(file);
    if (!image.isNull()) {
        const QPixmap scaled =
            image.scaled(QSize(520, 72), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        m_banner_label->setPixmap(scaled);
        m_banner_label->setFixedHeight(76);
        m_banner_label->setMinimumWidth(scaled.width());
        m_banner_label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    } else {
        m_banner_label->setText(u"CORVANTIS: TELLWYN"_s);
        m_banner_label->setStyleSheet(
            u"background: transparent; border: 0; font-weight: 800; letter-spacing: 1px;"_s);
    }
}

QWidget* OrganizerWindow::_build_browse_tab() {
    // Lower than the preview's smallest size, the tab scrolls instead of overlapping it.
    auto* scroll = new QScrollArea(m_tabs);
    scroll->setAccessibleName(u"Browse by folder"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* tab = new QWidget(scroll);
    scroll->setWidget(tab);
    auto* layout = new QHBoxLayout(tab);
    layout->setContentsMargins(10, 10, 10, 10);
    auto* splitter = new QSplitter(Qt::Horizontal, tab);
    layout->addWidget(splitter);
    m_browse = new BrowseView(splitter);
    splitter->addWidget(m_browse);
    m_preview = new PreviewPane(splitter);
    splitter->addWidget(m_preview);
    splitter->setSizes({980, 360});
    return scroll;
}

QLayout* OrganizerWindow::_build_footer(QWidget* parent) {
    auto* footer = new QHBoxLayout();
    m_status_label = new StatusLine(u"Ready"_s, parent);
    m_status_label->setObjectName(u"status"_s);
    footer->addWidget(m_status_label, 1);
    m_progress = new QProgressBar(parent);
    m_progress->setMinimumWidth(300);
    m_progress->setAccessibleName(u"Progress"_s);
    m_progress->hide();
    footer->addWidget(m_progress);
    m_cancel_button = new QPushButton(u"Cancel"_s, parent);
    m_cancel_button->hide();
    footer->addWidget(m_cancel_button);
    m_execute_button = make_button(u"Review + execute staged plan"_s, u"primary"_s, parent);
    footer->addWidget(m_execute_button);
    return footer;
}

void OrganizerWindow::_connect_ui() {
    connect(m_setup->scan_button(), &QPushButton::clicked, this, [this] { start_scan(); });
    connect(m_browse, &BrowseView::selection_changed, this, &OrganizerWindow::update_preview);
    const auto open_current = [this] { open_record(m_browse->current_record()); };
    connect(m_browse, &BrowseView::open_requested, this, open_current);
    connect(m_preview, &PreviewPane::open_requested, this, open_current);
    connect(m_preview, &PreviewPane::show_requested, this,
            [this] { show_in_folder(m_browse->current_record()); });
    connect(m_duplicates, &DuplicatesView::keeper_rule_requested, this,
            &OrganizerWindow::stage_keepers_by_rule);
    connect(m_execute_button, &QPushButton::clicked, this, [this] { execute_plan(); });
    connect(m_cancel_button, &QPushButton::clicked, this, [this] { cancel_work(); });
    // Cancel stays off from its click until the run it cancelled is cleaned up.
    connect(m_workers, &WorkerHost::run_cleaned_up, this,
            [this] { m_cancel_button->setEnabled(true); });
    connect(m_help_button, &QPushButton::clicked, this, [this] { show_help(); });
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
    connect(m_session, &Session::records_added, this, [this] {
        m_status_label->setText(u"Found %1 files (%2)"_s.arg(
            to_qstring(engine::format_count(m_session->found_count())),
            to_qstring(engine::format_bytes(m_session->found_bytes()))));
    });
    // The preview's action line follows a restaging of the file it shows.
    connect(m_session, &Session::actions_changed, this, [this](const Staging& staging) {
        const engine::RecordPtr shown = m_browse->current_record();
        if (shown && std::any_of(staging.begin(), staging.end(),
                                 [&shown](const auto& item) { return item.first == shown; })) {
            m_preview->show_details(*shown);
        }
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
                m_stager->stage({{record, action}});
            });
    connect(m_stager, &Stager::status, m_status_label, &QLabel::setText);
    connect(m_stager, &Stager::status_if_still, this,
            [this](const QString& shown, const QString& text) {
                if (m_status_label->text() == shown) {
                    m_status_label->setText(text);
                }
            });
    connect(m_stager, &Stager::in_flight_changed, this, [this](bool in_flight) {
        update_holds();
        show_staging_progress(in_flight);
    });
    connect(m_stager, &Stager::journal_failed, this, &OrganizerWindow::report_journal_error);
}

// ---------------------------------------------------------------------------------------------
// Busy mode and the worker

void OrganizerWindow::set_busy(bool busy) {
    m_busy = busy;
    m_setup->set_editable(!busy);
    update_holds();
    m_progress->setVisible(busy);
    m_cancel_button->setVisible(busy);
    if (!busy) {
        m_progress->setRange(0, 100);
        m_progress->setValue(0);
        m_stager->repeat_status();
        show_staging_progress(m_stager->in_flight());
    }
}

void OrganizerWindow::show_staging_progress(bool in_flight) {
    // A run's bar stays the run's.
    if (m_busy) {
        return;
    }
    if (in_flight) {
        m_progress->setRange(0, 0);
        m_progress->show();
    } else {
        m_progress->hide();
        m_progress->setRange(0, 100);
        m_progress->setValue(0);
    }
}

void OrganizerWindow::update_holds() {
    const bool staging = m_stager->in_flight();
    m_execute_button->setEnabled(!m_busy && m_rule_run == nullptr && !staging);
    m_duplicates->keeper_rule_button()->setEnabled(m_rule_run == nullptr && !staging);
    m_duplicates->stage_group_button()->setEnabled(m_rule_run == nullptr);
}

bool OrganizerWindow::worker_present() const {
    return m_workers->present();
}

void OrganizerWindow::cancel_work() {
    if (!m_workers->cancel()) {
        return;
    }
    m_cancel_button->setEnabled(false);
    m_status_label->setText(u"Cancelling after the current file chunk..."_s);
}

void OrganizerWindow::worker_error(const QString& message) {
    set_busy(false);
    m_status_label->setText(u"Operation failed."_s);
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
    if (m_workers->running()) {
        QMessageBox::warning(this, u"Operation running"_s,
                             u"Cancel the active operation before closing."_s);
        event->ignore();
        return;
    }
    // What the question counts includes every staging asked for.
    m_stager->finish();
    if (!discard_plan_confirmed()) {
        event->ignore();
        return;
    }
    event->accept();
}

void OrganizerWindow::show_help() {
    run_help_dialog(this);
}

// ---------------------------------------------------------------------------------------------
// Plan execution

void OrganizerWindow::execute_plan() {
    run_guarded(this, [&] {
        if (worker_present() || m_rule_run != nullptr) {
            return; // the previous run is still being cleaned up, or a rule is choosing
        }
        m_stager->finish();
        // What the user reviews and authorizes is exactly what runs.
        engine::PlanSnapshot plan = engine::snapshot_plan(m_session->records());
        const engine::PlanCounts counts = engine::count_plan(plan);
        if (counts.staged() == 0) {
            QMessageBox::information(
                this, u"Nothing staged"_s,
                u"Stage files for Collect, Archive, Recycle or Delete before executing."_s);
            return;
        }

        std::filesystem::path source;
        std::optional<std::filesystem::path> destination;
        try {
            source = m_setup->validated_source();
            destination =
                m_setup->validated_destination(counts.collect_count > 0 || counts.archive_count > 0
                                                   ? SetupPanel::Destination::required
                                                   : SetupPanel::Destination::optional);
        } catch (const engine::InvalidInputError& error) {
            QMessageBox::warning(this, u"Cannot execute"_s, to_qstring(error.what()));
            return;
        }

        const QString review = plan_review_text(counts);
        if (QMessageBox::question(this, u"Review staged plan"_s, review,
                                  QMessageBox::Yes | QMessageBox::No,
                                  QMessageBox::No) != QMessageBox::Yes) {
            return;
        }

        if (counts.destructive()) {
            if (!engine::has_delete_pin()) {
                PinDialog set_pin(PinDialog::Mode::set, this);
                if (set_pin.exec() != QDialog::Accepted) {
                    return;
                }
            }
            PinDialog authorize(PinDialog::Mode::authorize, this);
            if (authorize.exec() != QDialog::Accepted) {
                return;
            }
        }

        const std::string destination_text = destination ? engine::path_to_utf8(*destination) : "";
        try {
            if (!m_session->ledger()) {
                engine::ExtensionSet extensions;
                try {
                    extensions = m_setup->current_extensions();
                } catch (const engine::InvalidInputError& error) {
                    QMessageBox::warning(this, u"Cannot execute"_s, to_qstring(error.what()));
                    return;
                }
                m_session->set_ledger(std::make_shared<engine::ActionLedger>(
                    source, to_utf8(m_setup->file_set()), extensions));
            }
            m_session->ledger()->append("plan_authorized",
                                        engine::Json{{"collect_count", counts.collect_count},
                                                     {"archive_count", counts.archive_count},
                                                     {"recycle_count", counts.recycle_count},
                                                     {"delete_count", counts.delete_count},
                                                     {"destination", destination_text}});
        } catch (const std::exception& error) {
            // Nothing runs that the journal cannot tell.
            QMessageBox::warning(
                this, u"Cannot execute"_s,
                u"The session journal could not be written:\n%1"_s.arg(to_qstring(error.what())));
            return;
        }

        set_busy(true);
        m_progress->setRange(0, static_cast<int>(counts.staged()));
        m_progress->setValue(0);
        m_status_label->setText(u"Executing verified plan..."_s);

        m_session->begin_run(plan);
        auto* run = new ExecuteWorker(
            m_session->records(), source, destination.value_or(std::filesystem::path()),
            m_setup->preserve_structure(), m_session->ledger(), std::move(plan));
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

void OrganizerWindow::show_pass_count(qint64 done, qint64 total) {
    // The bar counts in int: a larger pass is shown to scale.
    const qint64 scale = total / std::numeric_limits<int>::max() + 1;
    m_progress->setRange(0, static_cast<int>(total / scale));
    m_progress->setValue(static_cast<int>(done / scale));
}

void OrganizerWindow::execution_progress(int completed, int total, const QString& message) {
    m_progress->setRange(0, total);
    m_progress->setValue(completed);
    // "Sending 3 files to Recycle Bin" comes from the engine, in the system's own words.
    m_status_label->setText(platform_words(message));
}

void OrganizerWindow::execution_finished(const QString& summary,
                                         const engine::OutcomeCounts& counts, bool cancelled,
                                         const std::vector<engine::RemovedFile>& removed) {
    run_guarded(this, [&] {
        set_busy(false);
        m_session->end_run(removed);
        const PlanResultTexts texts = plan_result_texts(counts, cancelled, summary);
        m_status_label->setText(texts.status);
        QMessageBox::information(this, texts.title, texts.details);
    });
}

// ---------------------------------------------------------------------------------------------
// Scan session

void OrganizerWindow::report_journal_error(const QString& message) {
    QMessageBox::warning(this, u"Session journal"_s,
                         u"The session journal could not be written:\n%1"_s.arg(message));
}

bool OrganizerWindow::discard_plan_confirmed() {
    if (!m_session->plan_unexecuted()) {
        return true;
    }
    return QMessageBox::question(this, u"Staged plan"_s, u"Discard the staged plan?"_s,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void OrganizerWindow::start_scan() {
    run_guarded(this, [&] {
        if (worker_present()) {
            return; // the previous run is still being cleaned up
        }
        std::filesystem::path source;
        std::optional<std::filesystem::path> destination;
        engine::ExtensionSet extensions;
        try {
            source = m_setup->validated_source();
            destination = m_setup->validated_destination(SetupPanel::Destination::optional);
            extensions = m_setup->current_extensions();
        } catch (const engine::InvalidInputError& error) {
            QMessageBox::warning(this, u"Cannot scan"_s, to_qstring(error.what()));
            return;
        }
        if (destination && engine::same_location(*destination, source)) {
            QMessageBox::warning(this, u"Cannot scan"_s,
                                 u"The collection destination must differ from the scan root."_s);
            return;
        }

        // The question counts every staging asked for, and the old ledger gets all their lines.
        m_stager->finish();
        if (!discard_plan_confirmed()) {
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

        end_rule_run();
        m_session->begin_scan(new_ledger);
        m_trash_left_out.clear();

        set_busy(true);
        m_progress->setRange(0, 0);
        m_status_label->setText(u"Scanning folders..."_s);

        std::vector<std::filesystem::path> exclusions;
        if (destination) {
            exclusions.push_back(*destination);
        }
        auto* scan = new ScanWorker(source, extensions, m_setup->recursive(), std::move(exclusions),
                                    m_session->ledger());
        QThread* thread = m_workers->begin(scan);
        connect(thread, &QThread::started, scan, &ScanWorker::run);
        // Each signal is handled on the GUI thread, in the order sent.
        const auto show_status = [this](const QString& text) { m_status_label->setText(text); };
        m_workers->relay(scan, &ScanWorker::batch, [this](const engine::RecordList& batch) {
            run_guarded(this, [&] { m_session->add_scan_batch(batch); });
        });
        m_workers->relay(scan, &ScanWorker::progress, show_status);
        // Busy while the walk goes on; the pass knows its total.
        m_workers->relay(scan, &ScanWorker::pass_counted,
                         [this](qint64 done, qint64 total) { show_pass_count(done, total); });
        m_workers->relay(scan, &ScanWorker::warning, show_status);
        // The walk's texts soon replace it: the scan's last line says it again.
        m_workers->relay(scan, &ScanWorker::trash_left_out, [this](const QString& text) {
            m_trash_left_out = text;
            m_status_label->setText(text);
        });
        m_workers->relay(scan, &ScanWorker::error,
                         std::bind_front(&OrganizerWindow::worker_error, this));
        m_workers->relay(scan, &ScanWorker::finished,
                         std::bind_front(&OrganizerWindow::scan_finished, this));
        connect(scan, &ScanWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
        Q_EMIT worker_created(scan);
        start_run();
    });
}

void OrganizerWindow::scan_finished(engine::RecordList final_records,
                                    engine::DuplicateGroups groups, bool cancelled) {
    run_guarded(this, [&] {
        // Stagings asked for during the scan are journalled before it ends.
        m_stager->finish();
        m_session->finish_scan(std::move(final_records), std::move(groups));
        set_busy(false);
        const engine::RecordList& records = m_session->records();
        const engine::DuplicateGroups& duplicate_groups = m_session->duplicate_groups();
        m_status_label->setText(
            scan_finished_status(records, duplicate_groups, cancelled, m_trash_left_out));
        if (m_session->ledger()) {
            try {
                m_session->ledger()->append(
                    "scan_finished",
                    engine::Json{{"cancelled", cancelled},
                                 {"files", records.size()},
                                 {"duplicate_groups", duplicate_groups.size()}},
                    engine::Durability::synced);
            } catch (const std::exception& error) {
                report_journal_error(to_qstring(error.what()));
            }
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Preview pane

void OrganizerWindow::update_preview() {
    try {
        if (const engine::RecordPtr record = m_browse->current_record()) {
            m_preview->show_record(*record);
        }
        // A folder row or no selection: the pane keeps what it shows.
    } catch (...) {
        // A preview is optional: whatever fails here leaves the pane silent.
    }
}

void OrganizerWindow::open_record(const engine::RecordPtr& record) {
    if (record) {
        if (const std::optional<QString> status = open_file(desktop, *record)) {
            m_status_label->setText(*status);
        }
    }
}

void OrganizerWindow::show_in_folder(const engine::RecordPtr& record) {
    if (record) {
        if (const std::optional<QString> status = show_file_in_folder(desktop, *record, this)) {
            m_status_label->setText(*status);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Keeper rule

void OrganizerWindow::stage_keepers_by_rule() {
    run_guarded(this, [&] {
        if (m_rule_run != nullptr || m_stager->in_flight()) {
            return; // the previous rule is still choosing, or stagings are in flight
        }
        const std::set<std::string> selected = m_duplicates->selected_digests();
        KeeperRuleDialog dialog(m_setup->destination_given(), !selected.empty(), this);
        if (dialog.exec() != QDialog::Accepted) {
            return;
        }
        const bool all = dialog.scope() == KeeperRuleDialog::Scope::all_groups;
        // A copy of the groups: a new scan may replace the session's while the rule chooses.
        std::vector<engine::RecordList> groups;
        for (const auto& [digest, members] : m_session->duplicate_groups()) {
            if (all || selected.count(digest) > 0) {
                groups.push_back(members);
            }
        }
        m_rule_run = new KeeperRuleRun(std::move(groups), dialog.rule(), this);
        connect(m_rule_run, &KeeperRuleRun::chosen, this, &OrganizerWindow::keepers_chosen);
        connect(m_rule_run, &KeeperRuleRun::failed, this, [this](const std::exception_ptr& error) {
            end_rule_run();
            run_guarded(this, [&] { std::rethrow_exception(error); });
        });
        // What would stage the groups or run the plan waits for the rule's stagings.
        update_holds();
        m_status_label->setText(u"Choosing keepers by rule in %1 groups..."_s.arg(to_qstring(
            engine::format_count(static_cast<std::int64_t>(m_rule_run->group_count())))));
        m_rule_run->start();
    });
}

void OrganizerWindow::keepers_chosen(const engine::RuleStagings& stagings) {
    run_guarded(this, [&] {
        const engine::KeeperRule rule = m_rule_run->rule();
        end_rule_run();
        m_stager->stage(stagings.staging, keeper_rule_status(stagings, rule));
    });
}

void OrganizerWindow::end_rule_run() {
    if (m_rule_run == nullptr) {
        return;
    }
    m_rule_run->cancel();
    // Its thread is waited for when it is deleted; a cancelled one stops before its next group.
    m_rule_run->deleteLater();
    m_rule_run = nullptr;
    update_holds();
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
