#include "views/duplicates_view.h"

#include "models/duplicate_model.h"
#include "session/session.h"
#include "slot_guard.h"
#include "style/make_button.h"
#include "views/duplicate_tree.h"
#include "views/record_action_keys.h"
#include "workers/sliced_disposal.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

constexpr std::size_t COPIES_PER_FREEING_SLICE = 2000;

} // namespace

DuplicatesView::DuplicatesView(QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    auto* top = new QHBoxLayout();
    auto* explanation =
        new QLabel(u"Select the copy you trust, then stage it as the keeper. The keeper is "
                   "collected and verified before redundant copies are recycled."_s,
                   this);
    explanation->setObjectName(u"muted"_s);
    explanation->setWordWrap(true);
    top->addWidget(explanation, 1);
    m_hide_protected_check = new QCheckBox(u"Hide groups whose copies are all protected"_s, this);
    m_hide_protected_check->setChecked(true);
    top->addWidget(m_hide_protected_check);
    m_stage_group_button = make_button(u"Use selected as keeper"_s, u"primary"_s, this);
    top->addWidget(m_stage_group_button);
    m_export_button = make_button(u"Export..."_s, QString(), this);
    top->addWidget(m_export_button);
    m_keeper_rule_button = make_button(u"Choose keepers by rule..."_s, QString(), this);
    top->addWidget(m_keeper_rule_button);
    layout->addLayout(top);

    m_tree = new DuplicateTree(this);
    m_tree->setAccessibleName(u"Duplicate groups"_s);
    m_model = new DuplicateModel(m_tree);
    m_model->set_font(m_tree->font());
    m_tree->set_duplicate_model(m_model);
    // Several groups may be selected for a rule; the keeper button takes the current row.
    m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (int column = 0; column <= 3; ++column) {
        m_tree->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    m_tree->header()->setSectionResizeMode(4, QHeaderView::Stretch);
    // The columns fit the rows about the view's top. Measuring the default thousand rows
    // through the style sheet took most of the 100 ms that a sort may stall the window.
    m_tree->header()->setResizeContentsPrecision(250);
    m_tree->header()->setSectionsClickable(true);
    m_tree->header()->setSortIndicatorShown(true);
    m_tree->header()->setSortIndicator(m_sort_column, m_sort_order);
    connect(m_tree->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { run_guarded(window(), [&] { header_clicked(column); }); });
    layout->addWidget(m_tree, 1);

    m_fill_timer.setSingleShot(true);
    m_fill_timer.setInterval(0);
    connect(&m_fill_timer, &QTimer::timeout, this, [this] {
        // The first slice waits a pass: the one it comes due in also holds the end of the
        // scan and the folder tree's first layout of every row.
        if (std::exchange(m_fill_waits, false)) {
            m_fill_timer.start();
            return;
        }
        run_guarded(window(), [this] { fill_rows(GROUPS_PER_SLICE); });
    });
    connect(m_stage_group_button, &QPushButton::clicked, this, [this] { choose_keeper(); });
    connect(m_keeper_rule_button, &QPushButton::clicked, this,
            [this] { Q_EMIT keeper_rule_requested(); });
    connect(m_export_button, &QPushButton::clicked, this, [this] { Q_EMIT export_requested(); });
    connect(m_hide_protected_check, &QCheckBox::toggled, this,
            [this] { run_guarded(window(), [this] { refilter(); }); });
    // A reset drops the selection without telling.
    connect(m_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &DuplicatesView::update_buttons);
    connect(m_model, &QAbstractItemModel::modelReset, this, &DuplicatesView::update_buttons);
    update_buttons();
}

void DuplicatesView::hold_buttons(bool keeper_held, bool rule_held) {
    m_keeper_held = keeper_held;
    m_rule_held = rule_held;
    update_buttons();
}

void DuplicatesView::update_buttons() {
    m_stage_group_button->setEnabled(!m_keeper_held && m_tree->selectionModel()->hasSelection());
    m_keeper_rule_button->setEnabled(!m_rule_held);
}

void DuplicatesView::header_clicked(int column) {
    if (column != COPIES_COLUMN && column != SIZE_COLUMN) {
        // Only copies and size order groups: the header's click turned its indicator.
        m_tree->header()->setSortIndicator(m_sort_column, m_sort_order);
        return;
    }
    sort_groups(column, column == m_sort_column && m_sort_order == Qt::DescendingOrder
                            ? Qt::AscendingOrder
                            : Qt::DescendingOrder);
}

void DuplicatesView::sort_groups(int column, Qt::SortOrder order) {
    m_sort_column = column == SIZE_COLUMN ? SIZE_COLUMN : COPIES_COLUMN;
    m_sort_order = order;
    m_tree->header()->setSortIndicator(m_sort_column, m_sort_order);
    sort_listed();
    if (filling()) {
        order_unlisted();
        // The rows still to come are added after the listed ones.
        m_sort_when_filled = true;
    }
}

void DuplicatesView::order_unlisted() {
    const auto from = m_order.begin() + static_cast<std::ptrdiff_t>(m_next);
    std::sort(from, m_order.end(), [this](const FillEntry& a, const FillEntry& b) {
        return DuplicateModel::listed_before(
            {a.copies, a.size, a.found}, {b.copies, b.size, b.found}, m_sort_column, m_sort_order);
    });
}

bool DuplicatesView::hide_all_protected_groups() const {
    return m_hide_protected_check->isChecked();
}

void DuplicatesView::set_hide_all_protected_groups(bool hide) {
    m_hide_protected_check->setChecked(hide);
}

void DuplicatesView::refilter() {
    if (m_session != nullptr && m_groups_shown) {
        show_groups(m_session->duplicate_groups());
    }
}

void DuplicatesView::show_groups(const engine::DuplicateGroups& groups) {
    stop_filling();
    m_model->take_all();
    m_order.reserve(groups.size());
    const engine::ProtectedFolders* hidden =
        m_session != nullptr && hide_all_protected_groups() && !m_session->protection().empty()
            ? &m_session->protection()
            : nullptr;
    for (const auto& group : groups) {
        // Such a group offers nothing to do: none of its copies may go.
        if (hidden != nullptr && std::all_of(group.second.begin(), group.second.end(),
                                             [hidden](const engine::RecordPtr& copy) {
                                                 return hidden->covers(*copy);
                                             })) {
            continue;
        }
        m_order.push_back({&group, group.second.size(),
                           group.second.empty() ? 0 : group.second.front()->size(),
                           m_order.size()});
    }
    m_next = 0;
    m_sort_when_filled = false;
    order_unlisted();
    // The first groups show at once; thousands more would stall the window, so they
    // follow a slice per event-loop pass.
    fill_rows(GROUPS_AT_ONCE);
    m_fill_waits = filling();
}

void DuplicatesView::fill_rows(std::size_t limit) {
    const std::size_t end = std::min(m_order.size(), m_next + limit);
    std::vector<DuplicateModel::Group> slice;
    slice.reserve(end - m_next);
    for (; m_next < end; ++m_next) {
        slice.push_back(DuplicateModel::make_group(*m_order[m_next].group, m_order[m_next].found));
    }
    // One insertion at the end for the slice: a view shown meanwhile keeps its place.
    m_model->append_groups(std::move(slice));
    if (m_next < m_order.size()) {
        m_fill_timer.start();
        return;
    }
    if (std::exchange(m_sort_when_filled, false)) {
        sort_listed();
    }
    stop_filling();
}

void DuplicatesView::sort_listed() {
    m_tree->relayout_moving([this] { return m_model->sort_groups(m_sort_column, m_sort_order); });
}

void DuplicatesView::stop_filling() {
    m_fill_timer.stop();
    m_fill_waits = false;
    m_order.clear();
    m_next = 0;
}

void DuplicatesView::listen_to(Session& session) {
    m_model->show_outcomes(session.run_outcomes());
    const auto show_protection = [this, &session] {
        m_model->show_protection(
            std::make_shared<const engine::ProtectedFolders>(session.protection()));
    };
    show_protection();
    connect(&session, &Session::protection_changed, this, show_protection);
    m_session = &session;
    connect(&session, &Session::protection_changed, this,
            [this] { run_guarded(window(), [this] { refilter(); }); });
    connect(&session, &Session::reset, this, [this, &session] {
        m_groups_shown = false;
        discard_rows(session.disposal());
    });
    connect(&session, &Session::scan_completed, this, [this, &session] {
        m_groups_shown = true;
        show_groups(session.duplicate_groups());
    });
    connect(&session, &Session::actions_changed, this, &DuplicatesView::refresh_actions);
    connect(&session, &Session::records_removed, this,
            [this](const GoneRecords& gone) { m_tree->mark_gone(gone.rows); });
}

void DuplicatesView::stage_selected(engine::Action action) {
    if (engine::RecordList records = RecordActionKeys::selected_records(*m_tree);
        !records.empty()) {
        Q_EMIT stage_requested(records, action);
    }
}

void DuplicatesView::refresh_actions() {
    // A hidden tab reads the actions when it shows; asking it for rows in view would lay
    // out all its rows first.
    if (!m_tree->isVisible()) {
        return;
    }
    // Only the rows in view: rows scrolled to later read the records' actions as painted.
    if (const auto [first, last] = m_tree->rows_in_view(); first >= 0) {
        m_model->refresh_actions(first, last);
    }
    m_tree->viewport()->update();
}

void DuplicatesView::discard_rows(SlicedDisposal& disposal) {
    // A fill still under way would add rows of groups that are about to go.
    stop_filling();
    std::shared_ptr<DuplicateModel::Discarded> discarded = m_model->take_all();
    disposal.release_stepwise(
        [discarded] { return discarded->free_some(COPIES_PER_FREEING_SLICE); });
}

std::set<std::string> DuplicatesView::selected_digests() const {
    std::set<std::string> digests;
    std::uint32_t previous = 0;
    bool any = false;
    for (const QItemSelectionRange& range : m_tree->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            // A group row carries no record: its copies tell the digest.
            const std::uint32_t group = m_model->place_of(row).head;
            if (any && group == previous) {
                continue;
            }
            any = true;
            previous = group;
            if (const engine::RecordPtr record = m_model->record_at({group, 0})) {
                digests.insert(record->sha256());
            }
        }
    }
    return digests;
}

void DuplicatesView::choose_keeper() {
    run_guarded(window(), [&] {
        const QModelIndex current = m_tree->currentIndex();
        if (!current.isValid()) {
            return;
        }
        const DuplicateModel::Place place = m_model->place_of(current.row());
        const engine::RecordPtr keeper = m_model->record_at(place);
        // A copy a plan took away stays current while greyed: it keeps nothing, and its
        // group's other copies would all be staged for the Recycle Bin.
        if (!keeper || keeper->duplicate_group().empty() || m_model->gone(place)) {
            QMessageBox::information(window(), u"Choose a copy"_s,
                                     u"Select one file inside a duplicate group to use as the "
                                     "keeper."_s);
            return;
        }
        Q_EMIT keeper_chosen(keeper);
    });
}
