#include "views/browse_view.h"

#include "models/path_filter.h"
#include "models/record_model.h"
#include "models/record_order.h"
#include "platform/qt_text.h"
#include "session/session.h"
#include "slot_guard.h"
#include "style/make_button.h"
#include "views/record_action_keys.h"
#include "views/record_tree.h"
#include "workers/sliced_disposal.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QScopeGuard>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

BrowseView::BrowseView(QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The filter has a row of its own: beside five buttons it had no room left at the
    // window's smallest width.
    m_filter_edit = new QLineEdit(this);
    m_filter_edit->setPlaceholderText(u"Filter by filename or path"_s);
    m_filter_edit->setAccessibleName(u"Filter"_s);
    layout->addWidget(m_filter_edit);
    auto* tools = new QHBoxLayout();
    tools->addStretch();
    m_keep_button = make_button(u"Keep"_s, u"keep"_s, this);
    m_collect_button = make_button(u"Collect"_s, QString(), this);
    m_archive_button = make_button(u"Archive"_s, QString(), this);
    m_recycle_button = make_button(u"Stage recycle"_s, u"danger"_s, this);
    m_delete_button = make_button(u"Delete permanently"_s, u"danger"_s, this);
    const std::pair<QPushButton*, engine::Action> staging[] = {
        {m_keep_button, engine::Action::keep},       {m_collect_button, engine::Action::collect},
        {m_archive_button, engine::Action::archive}, {m_recycle_button, engine::Action::recycle},
        {m_delete_button, engine::Action::delete_},
    };
    for (const auto& [button, action] : staging) {
        tools->addWidget(button);
        connect(button, &QPushButton::clicked, this,
                [this, staged = action] { stage_selected(staged); });
        RecordActionKeys::describe_keys(button, action);
    }
    layout->addLayout(tools);

    m_tree = new RecordTree(this);
    m_tree->setAccessibleName(u"Files by folder"_s);
    m_model = new RecordModel(m_tree);
    m_model->set_font(m_tree->font());
    m_tree->set_record_model(m_model);
    m_tree->setAlternatingRowColors(true);
    m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < RecordModel::COLUMN_COUNT; ++column) {
        m_tree->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    // Each layout sizes those columns to the rows shown and this many more: their texts
    // (actions, sizes, dates, counts) vary little in width, and each row asked costs a text
    // layout per column.
    m_tree->header()->setResizeContentsPrecision(250);
    // Files show in scan order until a header is clicked.
    m_tree->header()->setSectionsClickable(true);
    m_tree->header()->setSortIndicatorShown(true);
    m_tree->header()->setSortIndicator(-1, Qt::AscendingOrder);
    connect(m_tree->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { run_guarded(window(), [&] { header_clicked(column); }); });
    // Said in place of rows, so that an empty tree under a filter is not taken for an empty scan.
    m_no_match = new QLabel(u"No file matches"_s, this);
    m_no_match->setObjectName(u"noMatch"_s);
    m_no_match->setAlignment(Qt::AlignCenter);
    m_no_match->hide();
    layout->addWidget(m_no_match);
    layout->addWidget(m_tree, 1);

    m_resort.setSingleShot(true);
    m_resort.setInterval(RESORT_PAUSE_MS);
    connect(&m_resort, &QTimer::timeout, this,
            [this] { run_guarded(window(), [this] { start_sort(); }); });

    m_typing_pause.setSingleShot(true);
    m_typing_pause.setInterval(TYPING_PAUSE_MS);
    m_filter_slices.setSingleShot(true);
    m_filter_slices.setInterval(0);
    connect(&m_typing_pause, &QTimer::timeout, this, [this] { filter_slice(); });
    connect(&m_filter_slices, &QTimer::timeout, this, [this] { filter_slice(); });
    connect(m_filter_edit, &QLineEdit::textChanged, this, &BrowseView::filter_text_changed);
    connect(m_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_selection_kept) {
            Q_EMIT selection_changed();
        }
    });
    connect(m_tree, &QAbstractItemView::doubleClicked, this, [this] { Q_EMIT open_requested(); });
    // A reset drops the selection without telling.
    connect(m_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &BrowseView::update_stage_buttons);
    connect(m_model, &QAbstractItemModel::modelReset, this, &BrowseView::update_stage_buttons);
    connect(m_model, &QAbstractItemModel::modelReset, this, &BrowseView::update_no_match);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &BrowseView::update_no_match);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &BrowseView::update_no_match);
    connect(m_filter_edit, &QLineEdit::textChanged, this, &BrowseView::update_no_match);
    update_stage_buttons();
}

void BrowseView::update_no_match() {
    // Only once the filter has been matched: while typing, the rows are the old ones.
    const bool none = !m_filter_edit->text().trimmed().isEmpty() && !m_model->filter_pending() &&
                      m_model->rowCount() == 0 && m_model->head_count() > 0;
    m_no_match->setVisible(none);
}

void BrowseView::hold_staging(bool held) {
    m_staging_held = held;
    update_stage_buttons();
}

void BrowseView::update_stage_buttons() {
    const bool enabled = !m_staging_held && m_tree->selectionModel()->hasSelection();
    for (QPushButton* button :
         {m_keep_button, m_collect_button, m_archive_button, m_recycle_button, m_delete_button}) {
        button->setEnabled(enabled);
    }
}

void BrowseView::listen_to(Session& session) {
    m_model->show_outcomes(session.run_outcomes());
    const auto show_protection = [this, &session] {
        m_model->show_protection(
            std::make_shared<const engine::ProtectedFolders>(session.protection()));
    };
    show_protection();
    connect(&session, &Session::protection_changed, this, show_protection);
    connect(&session, &Session::reset, this, [this, &session] {
        discard_rows(session.disposal());
        show_duplicate_counts(false);
    });
    connect(&session, &Session::records_added, this, &BrowseView::add_records);
    connect(&session, &Session::scan_completed, this, [this] {
        expand_folders();
        // After the expansion's reset, which the view lays out anyway: before it, the view
        // walks each row that the counts change.
        show_duplicate_counts(true);
    });
    connect(&session, &Session::actions_changed, this, &BrowseView::refresh_actions);
    connect(&session, &Session::records_removed, this,
            [this](const GoneRecords& gone) { m_tree->mark_gone(gone.rows); });
}

void BrowseView::add_records(const engine::RecordList& batch) {
    m_model->add_records(batch);
    if (m_model->sort_pending() && !m_sort.running() && !m_resort.isActive()) {
        m_resort.start();
    }
}

void BrowseView::header_clicked(int column) {
    const RowSort& now = m_model->row_sort();
    sort_files(column, now.column == column && now.order == Qt::AscendingOrder
                           ? Qt::DescendingOrder
                           : Qt::AscendingOrder);
}

void BrowseView::sort_files(int column, Qt::SortOrder order) {
    m_tree->header()->setSortIndicator(column, order);
    drop_sort();
    m_model->set_row_sort(RowSort{.column = column, .order = order});
    start_sort();
}

bool BrowseView::sorting() const {
    return m_sort.running() || m_model->sort_pending();
}

void BrowseView::start_sort() {
    m_resort.stop();
    if (m_sort.running() || !m_model->sort_pending()) {
        return;
    }
    using Sorted = std::pair<SortOutcome, std::shared_ptr<const SortRequest>>;
    m_sort.start(
        [request = std::make_shared<const SortRequest>(m_model->take_sort_request())](
            const ThreadJob::Flag& dropped) mutable {
            SortOutcome order = order_folders(*request, &dropped);
            // The keys go back with the order, to be freed on the GUI thread that made them
            // once the rows show: freed here, they would contend with the showing.
            return Sorted(std::move(order), std::move(request));
        },
        [this](JobOutcome<Sorted> outcome) {
            run_guarded(window(), [&] {
                std::optional<SortOutcome> order;
                std::shared_ptr<const SortRequest> keys;
                if (outcome.result) {
                    order = std::move(outcome.result->first);
                    keys = std::move(outcome.result->second);
                }
                sort_finished(std::move(order));
                // Freed in an event of its own, apart from the showing.
                QTimer::singleShot(0, this, [keys = std::move(keys)] {});
            });
        });
}

void BrowseView::sort_finished(std::optional<SortOutcome> outcome) {
    if (outcome && m_model->sort_current(*outcome)) {
        m_selection_kept = true;
        const auto quiet = qScopeGuard([this] { m_selection_kept = false; });
        m_tree->relayout_moving([&] { return m_model->apply_sort(std::move(*outcome)); });
    }
    // Files that came meanwhile.
    if (m_model->sort_pending() && !m_resort.isActive()) {
        m_resort.start();
    }
}

void BrowseView::drop_sort() {
    m_resort.stop();
    m_sort.drop();
}

void BrowseView::refresh_actions() {
    // Only the rows in view: rows scrolled to later read the records' actions as painted.
    if (const auto [first, last] = m_tree->rows_in_view(); first >= 0) {
        m_model->refresh_actions(first, last);
    }
    m_tree->viewport()->update();
}

void BrowseView::discard_rows(SlicedDisposal& disposal) {
    drop_sort();
    m_typing_pause.stop();
    m_filter_slices.stop();
    std::shared_ptr<RecordModel::Discarded> discarded = m_model->take_all();
    disposal.erase_entries(std::exchange(discarded->folder_of, {}));
    disposal.release_stepwise([discarded] { return discarded->free_some(FILES_PER_SLICE); });
}

void BrowseView::show_duplicate_counts(bool shown) {
    m_model->set_duplicates_shown(shown);
    // The counts came after the walk: files sorted by them while they were unknown are
    // sorted again.
    const RowSort& sort = m_model->row_sort();
    if (shown && sort.column == RecordModel::DUPLICATE_COLUMN) {
        sort_files(sort.column, sort.order);
    }
}

void BrowseView::expand_folders() {
    m_tree->expand_folders();
}

engine::RecordList BrowseView::selected_records() const {
    // Read as ranges: asking the selection for its rows one by one takes seconds over a
    // million of them.
    return m_model->records_of_rows(m_tree->selected_ranges());
}

engine::RecordPtr BrowseView::current_record() const {
    // The last range is the one selected last.
    const QItemSelection selection = m_tree->selectionModel()->selection();
    for (auto range = selection.crbegin(); range != selection.crend(); ++range) {
        for (int row = range->bottom(); row >= range->top(); --row) {
            const RecordModel::Place place = m_model->place_of(row);
            if (!m_model->gone(place)) {
                return m_model->record_at(place); // none for a folder row
            }
        }
    }
    return nullptr;
}

void BrowseView::stage_selected(engine::Action action) {
    run_guarded(window(), [&] {
        if (engine::RecordList records = selected_records(); !records.empty()) {
            Q_EMIT stage_requested(records, action);
        }
    });
}

void BrowseView::filter_text_changed(const QString& text) {
    run_guarded(window(), [&] {
        // The rows there are now are matched once typing pauses.
        m_model->begin_filter(text);
        m_filter_slices.stop();
        m_typing_pause.start();
    });
}

void BrowseView::filter_slice() {
    run_guarded(window(), [&] {
        if (!m_model->filter_pending()) {
            return;
        }
        if (m_model->filter_step(std::chrono::milliseconds(FILTER_SLICE_MS))) {
            m_tree->relayout([this] { m_model->apply_filter(); });
        } else {
            m_filter_slices.start();
        }
    });
}

void BrowseView::finish_filter() {
    m_typing_pause.stop();
    m_filter_slices.stop();
    if (m_model->filter_pending()) {
        while (!m_model->filter_step(std::chrono::milliseconds(1000))) {
        }
        m_tree->relayout([this] { m_model->apply_filter(); });
    }
}

void BrowseView::apply_filter(const QString& text) {
    run_guarded(window(), [&] {
        m_model->begin_filter(text);
        finish_filter();
    });
}
