#include "organizer_window.h"

#include "action_ledger.h"
#include "browse_view.h"
#include "duplicates_view.h"
#include "errors.h"
#include "execute_worker.h"
#include "formatting.h"
#include "help_dialog.h"
#include "keeper_rule_dialog.h"
#include "keeper_rule_run.h"
#include "keeper_rules.h"
#include "make_button.h"
#include "paths.h"
#include "pin_dialog.h"
#include "pin_store.h"
#include "plan_texts.h"
#include "platform_words.h"
#include "preview_pane.h"
#include "qt_text.h"
#include "record_action_keys.h"
#include "record_rows.h"
#include "resource_path.h"
#include "review_deck.h"
#include "scan_worker.h"
#include "sliced_disposal.h"
#include "slot_guard.h"
#include "status_line.h"
#include "whatsnew_dialog.h"
#include "worker_host.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

// "~" or "~/..." names the user's home folder.
QString expand_home(const QString& text) {
    if (text == u"~"_s) {
        return QDir::homePath();
    }
    if (text.startsWith(u"~/"_s) || text.startsWith(u"~\\"_s)) {
        return QDir::homePath() + text.mid(1);
    }
    return text;
}

} // namespace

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
    m_disposal = new SlicedDisposal(this);
    m_staging_journal = new StagingJournal(this);
    connect(m_staging_journal, &StagingJournal::written, this, &OrganizerWindow::stagings_written);
    _build_ui();
    _connect_ui();
    category_changed(u"Images"_s);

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
    content_layout->addWidget(_build_setup_panel());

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

QFrame* OrganizerWindow::_build_setup_panel() {
    auto* panel = new QFrame(this);
    panel->setObjectName(u"panel"_s);
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(18, 18, 18, 18);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);

    m_source_edit = new QLineEdit(panel);
    m_source_edit->setPlaceholderText(u"Drive or folder to scan"_s);
    m_destination_edit = new QLineEdit(panel);
    m_destination_edit->setPlaceholderText(
        u"Collection destination (required only for Collect actions)"_s);
    m_source_button = new QPushButton(u"Browse"_s, panel);
    m_source_button->setMinimumWidth(112);
    m_source_button->setAccessibleName(u"Browse for the scan root"_s);
    m_destination_button = new QPushButton(u"Browse"_s, panel);
    m_destination_button->setMinimumWidth(112);
    m_destination_button->setAccessibleName(u"Browse for the collection destination"_s);
    m_category_combo = new QComboBox(panel);
    for (const engine::Category& category : engine::CATEGORY_EXTENSIONS) {
        m_category_combo->addItem(to_qstring(category.name));
    }
    m_category_combo->addItem(u"Custom"_s);
    m_category_combo->view()->setAccessibleName(u"File sets"_s);
    m_extensions_edit = new QLineEdit(panel);
    m_recursive_check = new QCheckBox(u"Include subfolders"_s, panel);
    m_recursive_check->setChecked(true);
    m_structure_check = new QCheckBox(u"Preserve source folder structure"_s, panel);
    m_structure_check->setChecked(true);
    m_scan_button = make_button(u"Scan + hash duplicates"_s, u"primary"_s, panel);
    m_scan_button->setMinimumWidth(178);

    // Each label names its field to assistive technology and takes Alt and its letter.
    const auto label_for = [panel](const QString& text, QWidget* field) {
        auto* label = new QLabel(text, panel);
        label->setBuddy(field);
        return label;
    };
    grid->addWidget(label_for(u"&SCAN ROOT"_s, m_source_edit), 0, 0, 1, 1);
    grid->addWidget(m_source_edit, 0, 1, 1, 4);
    grid->addWidget(m_source_button, 0, 5, 1, 1);
    grid->addWidget(label_for(u"C&OLLECT INTO"_s, m_destination_edit), 1, 0, 1, 1);
    grid->addWidget(m_destination_edit, 1, 1, 1, 4);
    grid->addWidget(m_destination_button, 1, 5, 1, 1);
    grid->addWidget(label_for(u"&FILE SET"_s, m_category_combo), 2, 0, 1, 1);
    grid->addWidget(m_category_combo, 2, 1, 1, 1);
    grid->addWidget(label_for(u"&EXTENSIONS"_s, m_extensions_edit), 2, 2, 1, 1);
    grid->addWidget(m_extensions_edit, 2, 3, 1, 2);
    grid->addWidget(m_scan_button, 2, 5, 1, 1);
    grid->addWidget(m_recursive_check, 3, 1, 1, 2);
    grid->addWidget(m_structure_check, 3, 3, 1, 3);
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(3, 3);
    grid->setColumnMinimumWidth(5, 178);
    return panel;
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
    connect(m_source_button, &QPushButton::clicked, this, [this] { choose_source(); });
    connect(m_destination_button, &QPushButton::clicked, this, [this] { choose_destination(); });
    connect(m_category_combo, &QComboBox::currentTextChanged, this,
            &OrganizerWindow::category_changed);
    connect(m_scan_button, &QPushButton::clicked, this, [this] { start_scan(); });
    connect(m_browse, &BrowseView::selection_changed, this, &OrganizerWindow::update_preview);
    connect(m_browse, &BrowseView::open_requested, this, [this] { open_selected(); });
    connect(m_browse, &BrowseView::stage_requested, this, [this](std::string_view action_id) {
        run_guarded(this, [&] {
            if (engine::RecordList selected = m_browse->selected_records(); !selected.empty()) {
                stage_records(std::move(selected), action_id);
            }
        });
    });
    connect(m_preview, &PreviewPane::open_requested, this, [this] { open_selected(); });
    connect(m_preview, &PreviewPane::show_requested, this, [this] { show_selected(); });
    connect(m_duplicates, &DuplicatesView::keeper_chosen, this,
            &OrganizerWindow::stage_duplicate_group);
    connect(m_duplicates, &DuplicatesView::keeper_rule_requested, this,
            &OrganizerWindow::stage_keepers_by_rule);
    connect(m_review, &ReviewDeck::load_requested, this, [this] { load_review_deck(); });
    connect(m_review, &ReviewDeck::stage_requested, this, &OrganizerWindow::set_record_action);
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
    const auto stage_if_any = [this](engine::RecordList records, std::string_view action_id) {
        if (!records.empty()) {
            stage_records(std::move(records), action_id);
        }
    };
    m_keys->attach_view(m_browse->tree(), [this, stage_if_any](std::string_view action_id) {
        stage_if_any(m_browse->selected_records(), action_id);
    });
    m_keys->attach_view(m_duplicates->tree(), [this, stage_if_any](std::string_view action_id) {
        stage_if_any(RecordActionKeys::selected_records(*m_duplicates->tree()), action_id);
    });
    m_keys->attach_card(
        m_review, [this](std::string_view action_id) { m_review->stage_shown(action_id); },
        [this] { return m_review->shown_record(); });
    connect(m_keys, &RecordActionKeys::open_requested, this, &OrganizerWindow::open_record);
    connect(m_keys, &RecordActionKeys::show_requested, this, &OrganizerWindow::show_in_folder);
    for (const auto& [button, action_id] :
         std::initializer_list<std::pair<QPushButton*, std::string_view>>{
             {m_browse->keep_button(), engine::ACTION_KEEP},
             {m_browse->collect_button(), engine::ACTION_COLLECT},
             {m_browse->archive_button(), engine::ACTION_ARCHIVE},
             {m_browse->recycle_button(), engine::ACTION_RECYCLE},
             {m_browse->delete_button(), engine::ACTION_DELETE},
             {m_review->keep_button(), engine::ACTION_KEEP},
             {m_review->collect_button(), engine::ACTION_COLLECT},
             {m_review->archive_button(), engine::ACTION_ARCHIVE},
             {m_review->recycle_button(), engine::ACTION_RECYCLE},
             {m_review->delete_button(), engine::ACTION_DELETE}}) {
        RecordActionKeys::describe_keys(button, action_id);
    }
}

// ---------------------------------------------------------------------------------------------
// Setup fields

void OrganizerWindow::category_changed(const QString& name) {
    const engine::ExtensionSet* extensions = engine::category_extensions(to_utf8(name));
    if (extensions == nullptr) {
        m_extensions_edit->clear();
        m_extensions_edit->setReadOnly(false);
        return;
    }
    QStringList parts;
    for (const std::string& extension : *extensions) {
        parts.append(to_qstring(extension));
    }
    m_extensions_edit->setText(parts.join(u", "_s));
    // Show the list from its start rather than scrolled to its end.
    m_extensions_edit->setCursorPosition(0);
    m_extensions_edit->setReadOnly(true);
}

void OrganizerWindow::choose_source() {
    const QString folder =
        QFileDialog::getExistingDirectory(this, u"Choose drive or folder to scan"_s);
    if (!folder.isEmpty()) {
        m_source_edit->setText(QDir::toNativeSeparators(folder));
    }
}

void OrganizerWindow::choose_destination() {
    const QString folder =
        QFileDialog::getExistingDirectory(this, u"Choose collection destination"_s);
    if (!folder.isEmpty()) {
        m_destination_edit->setText(QDir::toNativeSeparators(folder));
    }
}

engine::ExtensionSet OrganizerWindow::current_extensions() const {
    engine::ExtensionSet extensions =
        engine::normalize_extensions(to_utf8(m_extensions_edit->text()));
    if (extensions.empty()) {
        throw engine::InvalidInputError("Enter at least one extension.");
    }
    return extensions;
}

std::filesystem::path OrganizerWindow::validated_source() const {
    static const char* const message = "Choose an existing drive or folder to scan.";
    const QString text = expand_home(m_source_edit->text().trimmed());
    if (text.isEmpty() || !QFileInfo(text).isDir()) {
        throw engine::InvalidInputError(message);
    }
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::canonical(to_fs_path(text), error);
    if (error || !std::filesystem::is_directory(resolved, error)) {
        throw engine::InvalidInputError(message);
    }
    return resolved;
}

std::optional<std::filesystem::path> OrganizerWindow::validated_destination(bool required) const {
    const QString text = m_destination_edit->text().trimmed();
    if (text.isEmpty()) {
        if (required) {
            throw engine::InvalidInputError("Choose a collection destination.");
        }
        return std::nullopt;
    }
    std::error_code error;
    const std::filesystem::path absolute =
        std::filesystem::absolute(to_fs_path(expand_home(text)), error);
    if (error) {
        throw engine::InvalidInputError("Choose a collection destination.");
    }
    // Links in the part that exists are resolved; the rest need not exist yet.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : resolved;
}

// ---------------------------------------------------------------------------------------------
// Busy mode and the worker

void OrganizerWindow::set_busy(bool busy) {
    m_busy = busy;
    for (QWidget* widget : std::initializer_list<QWidget*>{
             m_source_button, m_destination_button, m_category_combo, m_extensions_edit,
             m_recursive_check, m_structure_check, m_scan_button}) {
        widget->setEnabled(!busy);
    }
    update_holds();
    m_progress->setVisible(busy);
    m_cancel_button->setVisible(busy);
    if (!busy) {
        m_progress->setRange(0, 100);
        m_progress->setValue(0);
        show_staging_feedback();
    }
}

void OrganizerWindow::update_holds() {
    const bool staging = !m_stagings.empty();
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
    finish_stagings();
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
        finish_stagings();
        // What the user reviews and authorizes is exactly what runs.
        engine::PlanSnapshot plan = engine::snapshot_plan(m_records);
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
            source = validated_source();
            destination =
                validated_destination(counts.collect_count > 0 || counts.archive_count > 0);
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
            if (!m_ledger) {
                engine::ExtensionSet extensions;
                try {
                    extensions = current_extensions();
                } catch (const engine::InvalidInputError& error) {
                    QMessageBox::warning(this, u"Cannot execute"_s, to_qstring(error.what()));
                    return;
                }
                m_ledger = std::make_shared<engine::ActionLedger>(
                    source, to_utf8(m_category_combo->currentText()), extensions);
            }
            m_ledger->append("plan_authorized",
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

        m_running.clear();
        for (const engine::StagedEntry& entry : plan) {
            if (entry.action != engine::ACTION_KEEP) {
                m_running.emplace(entry.record.get(), std::string(entry.action));
            }
        }
        auto* run =
            new ExecuteWorker(m_records, source, destination.value_or(std::filesystem::path()),
                              m_structure_check->isChecked(), m_ledger, std::move(plan));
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
        m_executed = std::exchange(m_running, {});
        mark_removed(removed);
        const PlanResultTexts texts = plan_result_texts(counts, cancelled, summary);
        m_status_label->setText(texts.status);
        QMessageBox::information(this, texts.title, texts.details);
    });
}

void OrganizerWindow::mark_removed(const std::vector<engine::RemovedFile>& removed) {
    if (removed.empty()) {
        return;
    }
    std::unordered_map<std::string_view, QString> outcome_of;
    for (const engine::RemovedFile& file : removed) {
        outcome_of.emplace(file.path, QString::fromLatin1(file.outcome).toUpper());
    }
    const auto gone = [&outcome_of](const engine::FileRecord& record) {
        return outcome_of.count(record.path()) > 0;
    };
    // Out of the records, no later plan stages them again.
    engine::RecordList kept;
    kept.reserve(m_records.size());
    std::unordered_map<const engine::FileRecord*, QString> gone_rows;
    for (const engine::RecordPtr& record : m_records) {
        if (gone(*record)) {
            gone_rows.emplace(record.get(), outcome_of.at(record->path()));
        } else {
            kept.push_back(record);
        }
    }
    m_records = std::move(kept);
    m_browse->mark_gone(gone_rows);
    m_duplicates->mark_gone(gone_rows);
    m_review->drop_cards(gone);
}

// ---------------------------------------------------------------------------------------------
// Scan session and staging

void OrganizerWindow::report_journal_error(const std::exception& error) {
    QMessageBox::warning(
        this, u"Session journal"_s,
        u"The session journal could not be written:\n%1"_s.arg(to_qstring(error.what())));
}

bool OrganizerWindow::plan_unexecuted() const {
    for (const engine::RecordPtr& record : m_records) {
        const std::string action(record->action());
        if (action == engine::ACTION_KEEP) {
            continue;
        }
        const auto executed = m_executed.find(record.get());
        if (executed == m_executed.end() || executed->second != action) {
            return true;
        }
    }
    return false;
}

bool OrganizerWindow::discard_plan_confirmed() {
    if (!plan_unexecuted()) {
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
            source = validated_source();
            destination = validated_destination(false);
            extensions = current_extensions();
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
        finish_stagings();
        if (!discard_plan_confirmed()) {
            return;
        }

        // The session folder first: a scan that cannot journal leaves the previous results,
        // the deck and the ledger as they were.
        std::shared_ptr<engine::ActionLedger> new_ledger;
        try {
            new_ledger = std::make_shared<engine::ActionLedger>(
                source, to_utf8(m_category_combo->currentText()), extensions);
        } catch (const std::exception& error) {
            QMessageBox::warning(this, u"Cannot scan"_s, to_qstring(error.what()));
            return;
        }

        m_review->reset();
        m_executed.clear();
        discard_previous_scan();
        m_browse->show_duplicate_counts(false);
        m_found_count = 0;
        m_found_bytes = 0;
        m_trash_left_out.clear();
        m_ledger = new_ledger;

        set_busy(true);
        m_progress->setRange(0, 0);
        m_status_label->setText(u"Scanning folders..."_s);

        std::vector<std::filesystem::path> exclusions;
        if (destination) {
            exclusions.push_back(*destination);
        }
        auto* scan = new ScanWorker(source, extensions, m_recursive_check->isChecked(),
                                    std::move(exclusions), m_ledger);
        QThread* thread = m_workers->begin(scan);
        connect(thread, &QThread::started, scan, &ScanWorker::run);
        // Each signal is handled on the GUI thread, in the order sent.
        const auto show_status = [this](const QString& text) { m_status_label->setText(text); };
        m_workers->relay(scan, &ScanWorker::batch,
                         std::bind_front(&OrganizerWindow::add_scan_batch, this));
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

void OrganizerWindow::discard_previous_scan() {
    end_rule_run();
    m_duplicates->discard_rows(*m_disposal);
    m_browse->discard_rows(*m_disposal);
    // The rows held the records too; what is left of them goes last, from the back.
    m_disposal->release(std::exchange(m_duplicate_groups, {}));
    m_disposal->release_records(std::exchange(m_records, {}));
}

void OrganizerWindow::add_scan_batch(const engine::RecordList& batch) {
    run_guarded(this, [&] {
        m_records.insert(m_records.end(), batch.begin(), batch.end());
        m_browse->add_records(batch);
        for (const engine::RecordPtr& record : batch) {
            ++m_found_count;
            m_found_bytes += record->size();
        }
        m_status_label->setText(
            u"Found %1 files (%2)"_s.arg(to_qstring(engine::format_count(m_found_count)),
                                         to_qstring(engine::format_bytes(m_found_bytes))));
    });
}

void OrganizerWindow::scan_finished(engine::RecordList final_records,
                                    engine::DuplicateGroups groups, bool cancelled) {
    run_guarded(this, [&] {
        // Stagings asked for during the scan are journalled before it ends.
        finish_stagings();
        // The lists the batches built hold the same records: they go in slices, after.
        m_disposal->release_records(std::exchange(m_records, std::move(final_records)));
        m_disposal->release(std::exchange(m_duplicate_groups, std::move(groups)));
        populate_duplicates();
        set_busy(false);
        m_browse->expand_folders();
        // After the expansion's reset, which the view lays out anyway: before it, the view
        // walks each row that the counts change.
        m_browse->show_duplicate_counts(true);
        std::size_t grouped = 0;
        for (const auto& group : m_duplicate_groups) {
            grouped += group.second.size();
        }
        QString status = u"%1: %2 files, %3 exact duplicate groups (%4 files)."_s.arg(
            cancelled ? u"Scan cancelled"_s : u"Scan complete"_s,
            to_qstring(engine::format_count(static_cast<std::int64_t>(m_records.size()))),
            to_qstring(engine::format_count(static_cast<std::int64_t>(m_duplicate_groups.size()))),
            to_qstring(engine::format_count(static_cast<std::int64_t>(grouped))));
        const auto online_only =
            std::count_if(m_records.begin(), m_records.end(),
                          [](const engine::RecordPtr& record) { return record->online_only(); });
        if (online_only == 1) {
            status += u" 1 file is online only and was not compared."_s;
        } else if (online_only > 1) {
            status += u" %1 files are online only and were not compared."_s.arg(
                to_qstring(engine::format_count(online_only)));
        }
        if (!m_trash_left_out.isEmpty()) {
            status += u" "_s + m_trash_left_out + u"."_s;
        }
        m_status_label->setText(status);
        if (m_ledger) {
            try {
                m_ledger->append("scan_finished",
                                 engine::Json{{"cancelled", cancelled},
                                              {"files", m_records.size()},
                                              {"duplicate_groups", m_duplicate_groups.size()}},
                                 engine::Durability::synced);
            } catch (const std::exception& error) {
                report_journal_error(error);
            }
        }
    });
}

void OrganizerWindow::stage_records(engine::RecordList selected, std::string_view action_id) {
    run_guarded(this, [&] {
        // Moved, not copied: a copy touches each of a million records' counts, and so does
        // its release.
        Staging staging(selected.size());
        in_parts(selected.size(), [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) {
                staging[i] = {std::move(selected[i]), action_id};
            }
        });
        stage(std::move(staging),
              u"Staged %1 files as %2."_s.arg(
                  to_qstring(engine::format_count(static_cast<std::int64_t>(selected.size()))),
                  to_qstring(engine::action_label(action_id))));
    });
}

void OrganizerWindow::set_record_action(const engine::RecordPtr& record,
                                        std::string_view action_id) {
    set_record_actions({{record, action_id}});
}

void OrganizerWindow::set_record_actions(const Staging& staging) {
    stage(staging, QString());
}

void OrganizerWindow::stage(Staging staging, const QString& done_status) {
    if (m_stagings.empty() && staging.size() < background_staging_from) {
        stage_now(staging);
        if (!done_status.isEmpty()) {
            m_status_label->setText(done_status);
        }
        return;
    }
    PendingStaging pending;
    pending.done_status = done_status;
    if (staging.size() >= background_staging_from) {
        const std::string_view action = staging.front().second;
        const bool one_action =
            std::all_of(staging.begin(), staging.end(),
                        [action](const auto& item) { return item.second == action; });
        const QString count =
            to_qstring(engine::format_count(static_cast<std::int64_t>(staging.size())));
        pending.in_flight_status = one_action ? u"Staging %1 files as %2..."_s.arg(
                                                    count, to_qstring(engine::action_label(action)))
                                              : u"Staging %1 files..."_s.arg(count);
    }
    pending.staging = std::make_shared<const Staging>(std::move(staging));
    pending.id = m_staging_journal->put(m_ledger, pending.staging);
    m_stagings.push_back(std::move(pending));
    if (m_stagings.size() == 1) {
        update_holds();
        show_staging_feedback();
    }
}

void OrganizerWindow::stage_now(const Staging& staging) {
    const engine::RecordPtr shown = m_browse->current_record();
    bool shown_staged = false;
    // Built first: an unknown action stages nothing.
    const std::vector<engine::ActionLedger::EventText> lines = staging_lines(staging);
    for (const auto& [record, action_id] : staging) {
        record->set_action(action_id);
        shown_staged = shown_staged || record == shown;
    }
    if (shown_staged) {
        m_preview->show_details(*shown);
    }
    // Rows compute their texts from the records: one repaint of each tree shows them all.
    m_browse->refresh_actions();
    m_duplicates->refresh_actions();
    if (m_ledger) {
        try {
            // One durable write of all the lines: each is on the device before this returns.
            m_ledger->append_texts(lines, engine::Durability::synced);
        } catch (const std::exception& error) {
            report_journal_error(error);
        }
    }
}

void OrganizerWindow::show_staging_feedback() {
    if (m_stagings.empty()) {
        return;
    }
    if (const QString& text = m_stagings.front().in_flight_status; !text.isEmpty()) {
        m_status_label->setText(text);
    }
    // A run's bar stays the run's.
    if (!m_busy) {
        m_progress->setRange(0, 0);
        m_progress->show();
    }
}

void OrganizerWindow::stagings_written() {
    for (const StagingJournal::Outcome& outcome : m_staging_journal->take()) {
        for (PendingStaging& pending : m_stagings) {
            if (pending.id == outcome.id) {
                pending.written = true;
                pending.journal_error = outcome.error;
                break;
            }
        }
    }
    schedule_staging_slice();
}

void OrganizerWindow::schedule_staging_slice() {
    if (std::exchange(m_staging_slice_queued, true)) {
        return;
    }
    QTimer::singleShot(0, this, [this] {
        m_staging_slice_queued = false;
        apply_staging_slice();
    });
}

void OrganizerWindow::apply_staging_slice() {
    run_guarded(this, [&] {
        // About 10 ms per event-loop pass: a million actions take longer than that.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
        while (!m_stagings.empty() && m_stagings.front().written) {
            if (!apply_front_staging(deadline)) {
                schedule_staging_slice();
                return;
            }
            end_front_staging();
            if (std::chrono::steady_clock::now() >= deadline) {
                schedule_staging_slice();
                return;
            }
        }
    });
}

bool OrganizerWindow::apply_front_staging(std::chrono::steady_clock::time_point deadline) {
    // Checked between runs of this many: reading the clock per record would cost more.
    constexpr std::size_t RUN = 4096;
    PendingStaging& front = m_stagings.front();
    const Staging& staging = *front.staging;
    const engine::RecordPtr shown = m_browse->current_record();
    while (front.applied < staging.size()) {
        const std::size_t end = std::min(front.applied + RUN, staging.size());
        for (std::size_t i = front.applied; i < end; ++i) {
            staging[i].first->set_action(staging[i].second);
            front.shown_staged = front.shown_staged || staging[i].first == shown;
        }
        front.applied = end;
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
    }
    return front.applied == staging.size();
}

void OrganizerWindow::end_front_staging() {
    PendingStaging done = std::move(m_stagings.front());
    m_stagings.pop_front();
    if (done.shown_staged) {
        if (const engine::RecordPtr shown = m_browse->current_record()) {
            m_preview->show_details(*shown);
        }
    }
    m_browse->refresh_actions();
    m_duplicates->refresh_actions();
    if (!done.done_status.isEmpty()) {
        m_status_label->setText(done.done_status);
    } else if (!done.in_flight_status.isEmpty() &&
               m_status_label->text() == done.in_flight_status) {
        m_status_label->setText(u"Staged %1 files."_s.arg(
            to_qstring(engine::format_count(static_cast<std::int64_t>(done.staging->size())))));
    }
    if (m_stagings.empty()) {
        update_holds();
        if (!m_busy) {
            m_progress->hide();
            m_progress->setRange(0, 100);
            m_progress->setValue(0);
        }
    } else {
        show_staging_feedback();
    }
    // Last: the box's own event loop may see the next stagings take effect.
    if (done.journal_error) {
        try {
            std::rethrow_exception(done.journal_error);
        } catch (const std::exception& error) {
            report_journal_error(error);
        }
    }
}

void OrganizerWindow::finish_stagings() {
    while (!m_stagings.empty()) {
        if (!m_stagings.front().written) {
            for (const StagingJournal::Outcome& outcome : m_staging_journal->wait_and_take()) {
                for (PendingStaging& pending : m_stagings) {
                    if (pending.id == outcome.id) {
                        pending.written = true;
                        pending.journal_error = outcome.error;
                        break;
                    }
                }
            }
        }
        apply_front_staging(std::chrono::steady_clock::time_point::max());
        end_front_staging();
    }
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

void OrganizerWindow::open_selected() {
    open_record(m_browse->current_record());
}

void OrganizerWindow::show_selected() {
    show_in_folder(m_browse->current_record());
}

void OrganizerWindow::open_record(const engine::RecordPtr& record) {
    try {
        if (!record) {
            return;
        }
        // The shell reads the path as Win32 settles it: a file it would take for another
        // one is never handed over.
        const std::optional<std::filesystem::path> target = desktop.shell_path(record->file_path());
        if (!target) {
            m_status_label->setText(
                unreachable_status(DesktopRequest::open, to_qstring(record->name())));
            return;
        }
        desktop.open_url(local_file_url(*target)); // the outcome is not examined
    } catch (...) {
        // Nothing is reported: the desktop shows its own message, if any.
    }
}

void OrganizerWindow::show_in_folder(const engine::RecordPtr& record) {
    try {
        if (!record) {
            return;
        }
        const std::optional<std::filesystem::path> target = desktop.shell_path(record->file_path());
        if (!target) {
            m_status_label->setText(
                unreachable_status(DesktopRequest::show_in_folder, to_qstring(record->name())));
            return;
        }
#ifdef _WIN32
        desktop.start_detached(u"explorer.exe"_s, explorer_select_arguments(from_fs_path(*target)));
#else
        const std::filesystem::path& file = *target;
        const QUrl folder = local_file_url(file.parent_path());
        QPointer<OrganizerWindow> self(this);
        desktop.show_items({local_file_url(file).toString(QUrl::FullyEncoded)}, [self, folder] {
            // No file manager answered: the folder opens with the desktop's default program.
            try {
                if (self) {
                    self->desktop.open_url(folder);
                }
            } catch (...) {
            }
        });
#endif
    } catch (...) {
        // A program that cannot be started shows nothing and reports nothing.
    }
}

// ---------------------------------------------------------------------------------------------
// Duplicates tab

void OrganizerWindow::populate_duplicates() {
    m_duplicates->show_groups(m_duplicate_groups);
}

void OrganizerWindow::stage_duplicate_group(const engine::RecordPtr& keeper) {
    run_guarded(this, [&] {
        const std::string group = keeper->duplicate_group();
        // Members share the whole digest, not only the 12 digits of the group id.
        const std::string digest = keeper->sha256();
        std::vector<std::pair<engine::RecordPtr, std::string_view>> staging;
        for (const engine::RecordPtr& record : m_records) {
            if (record->duplicate_group() == group && record->sha256() == digest) {
                staging.emplace_back(record, record == keeper ? engine::ACTION_ARCHIVE
                                                              : engine::ACTION_RECYCLE);
            }
        }
        stage(std::move(staging),
              u"Duplicate group %1: one keeper will be archived and "
              "hash-verified before every original copy is recycled."_s.arg(to_qstring(group)));
    });
}

void OrganizerWindow::stage_keepers_by_rule() {
    run_guarded(this, [&] {
        if (m_rule_run != nullptr || !m_stagings.empty()) {
            return; // the previous rule is still choosing, or stagings are in flight
        }
        const std::set<std::string> selected = m_duplicates->selected_digests();
        KeeperRuleDialog dialog(!m_destination_edit->text().trimmed().isEmpty(), !selected.empty(),
                                this);
        if (dialog.exec() != QDialog::Accepted) {
            return;
        }
        const bool all = dialog.scope() == KeeperRuleDialog::Scope::all_groups;
        // A copy of the groups: a new scan may replace the session's while the rule chooses.
        std::vector<engine::RecordList> groups;
        for (const auto& [digest, members] : m_duplicate_groups) {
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
        stage(stagings.staging, keeper_rule_status(stagings, rule));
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
// Review deck

void OrganizerWindow::load_review_deck() {
    m_review->load(m_records);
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
    run_guarded(this, [&] {
        const QJsonValue id_value = message.value(u"messageId"_s);
        const QString id = is_empty_value(id_value) ? QString() : text_form(id_value).trimmed();
        if (id.isEmpty()) {
            return;
        }
        std::set<QString> seen = load_seen_whatsnew();
        if (seen.count(id) > 0) {
            return;
        }
        WhatsNewDialog dialog(message, this);
        dialog.exec();
        seen.insert(id);
        save_seen_whatsnew(seen);
    });
}
