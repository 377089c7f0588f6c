#include "duplicates_view.h"

#include "case_fold.h"
#include "formatting.h"
#include "make_button.h"
#include "qt_text.h"
#include "record_rows.h"
#include "sliced_disposal.h"
#include "slot_guard.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <utility>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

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
    m_stage_group_button = make_button(u"Use selected as keeper"_s, u"primary"_s, this);
    top->addWidget(m_stage_group_button);
    m_keeper_rule_button = make_button(u"Choose keepers by rule..."_s, QString(), this);
    top->addWidget(m_keeper_rule_button);
    layout->addLayout(top);

    m_tree = new QTreeWidget(this);
    m_tree->setColumnCount(5);
    m_tree->setHeaderLabels(
        {u"Exact duplicate group"_s, u"Action"_s, u"Size"_s, u"Modified"_s, u"Path"_s});
    // Several groups may be selected for a rule; the keeper button takes the current row.
    m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (int column = 0; column <= 3; ++column) {
        m_tree->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    m_tree->header()->setSectionResizeMode(4, QHeaderView::Stretch);
    layout->addWidget(m_tree, 1);

    m_fill_timer.setSingleShot(true);
    m_fill_timer.setInterval(0);
    connect(&m_fill_timer, &QTimer::timeout, this,
            [this] { run_guarded(window(), [this] { fill_rows(GROUPS_PER_SLICE); }); });
    connect(m_stage_group_button, &QPushButton::clicked, this, [this] { choose_keeper(); });
    connect(m_keeper_rule_button, &QPushButton::clicked, this,
            [this] { Q_EMIT keeper_rule_requested(); });
}

void DuplicatesView::show_groups(const engine::DuplicateGroups& groups) {
    m_tree->clear();
    m_rows.clear();
    m_order.clear();
    m_order.reserve(groups.size());
    for (const auto& group : groups) {
        m_order.push_back(&group);
    }
    std::stable_sort(m_order.begin(), m_order.end(), [](const auto* a, const auto* b) {
        return a->second.size() > b->second.size();
    });
    m_next = 0;
    // The largest groups show at once; thousands more would stall the window, so they
    // follow a slice per event-loop pass.
    fill_rows(GROUPS_AT_ONCE);
}

void DuplicatesView::fill_rows(std::size_t limit) {
    const QBrush group_colour(QColor(0xff, 0xb5, 0xad));
    const std::size_t end = std::min(m_order.size(), m_next + limit);
    for (; m_next < end; ++m_next) {
        const auto& [digest, members] = *m_order[m_next];
        auto* group_row = new QTreeWidgetItem();
        group_row->setText(
            0, u"%1 copies / %2"_s.arg(members.size()).arg(to_qstring(digest.substr(0, 12))));
        group_row->setForeground(0, group_colour);
        group_row->setText(2, to_qstring(engine::format_bytes(members.front()->size())));
        m_tree->addTopLevelItem(group_row);
        group_row->setExpanded(true);

        std::vector<std::pair<QString, engine::RecordPtr>> sorted;
        for (const engine::RecordPtr& member : members) {
            sorted.emplace_back(case_fold(to_qstring(member->path())), member);
        }
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        QList<QTreeWidgetItem*> rows;
        for (const auto& [key, member] : sorted) {
            auto* row = new DuplicateRow(member);
            m_rows[member.get()] = row;
            rows.append(row);
        }
        group_row->addChildren(rows);
    }
    if (m_next < m_order.size()) {
        m_fill_timer.start();
    } else {
        stop_filling();
    }
}

void DuplicatesView::stop_filling() {
    m_fill_timer.stop();
    m_order.clear();
    m_next = 0;
}

void DuplicatesView::refresh_actions() {
    // The rows compute their texts from the records when painted.
    m_tree->viewport()->update();
}

void DuplicatesView::mark_gone(
    const std::unordered_map<const engine::FileRecord*, QString>& outcome_of) {
    {
        // Each row would tell the view of its change on its own; one repaint follows instead.
        const QSignalBlocker quiet(m_tree->model());
        for (const auto& [record, outcome] : outcome_of) {
            if (auto found = m_rows.find(record); found != m_rows.end()) {
                found->second->set_gone(outcome);
            }
        }
    }
    m_tree->viewport()->update();
}

void DuplicatesView::discard_rows(SlicedDisposal& disposal) {
    // A fill still under way would add rows of groups that are about to go.
    stop_filling();
    disposal.erase_entries(std::exchange(m_rows, {}));
    disposal.delete_rows(m_tree->invisibleRootItem()->takeChildren());
}

std::set<std::string> DuplicatesView::selected_digests() const {
    std::set<std::string> digests;
    for (QTreeWidgetItem* row : m_tree->selectedItems()) {
        // A group row carries no record: its copies tell the digest.
        QTreeWidgetItem* copy = row->parent() == nullptr ? row->child(0) : row;
        if (copy != nullptr) {
            if (const engine::RecordPtr record = record_of(copy)) {
                digests.insert(record->sha256());
            }
        }
    }
    return digests;
}

void DuplicatesView::choose_keeper() {
    run_guarded(window(), [&] {
        QTreeWidgetItem* current = m_tree->currentItem();
        if (current == nullptr) {
            return;
        }
        const engine::RecordPtr keeper = record_of(current);
        if (!keeper || keeper->duplicate_group().empty()) {
            QMessageBox::information(window(), u"Choose a copy"_s,
                                     u"Select one file inside a duplicate group to use as the "
                                     "keeper."_s);
            return;
        }
        Q_EMIT keeper_chosen(keeper);
    });
}
