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
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

// What a group is sorted by.
struct GroupKey {
    std::size_t copies = 0;
    std::uintmax_t size = 0;
    std::size_t found = 0; // where the pass found it
};

GroupKey key_of(const engine::DuplicateGroups::value_type& group, std::size_t found) {
    return {group.second.size(), group.second.front()->size(), found};
}

// Whether `a` is listed before `b`. Groups equal by the column go in the order the pass
// found them, whichever the direction, so that a sort never shuffles them.
bool listed_before(const GroupKey& a, const GroupKey& b, int column, Qt::SortOrder order) {
    const auto value = [column](const GroupKey& key) {
        return column == DuplicatesView::SIZE_COLUMN ? key.size : key.copies;
    };
    if (value(a) != value(b)) {
        return order == Qt::AscendingOrder ? value(a) < value(b) : value(b) < value(a);
    }
    return a.found < b.found;
}

// A group's row, which sorts as listed_before says by the header's sort column and order.
class GroupRow : public QTreeWidgetItem {
public:
    explicit GroupRow(const GroupKey& key)
        : m_key(key) {}

    bool operator<(const QTreeWidgetItem& other) const override {
        // Only group rows are sorted: the copies of a group stay in path order.
        const GroupKey& theirs = static_cast<const GroupRow&>(other).m_key;
        const QTreeWidget* tree = treeWidget();
        const Qt::SortOrder order = tree->header()->sortIndicatorOrder();
        // A descending sort asks whether `other` goes after this row.
        return order == Qt::AscendingOrder
                   ? listed_before(m_key, theirs, tree->sortColumn(), order)
                   : listed_before(theirs, m_key, tree->sortColumn(), order);
    }

private:
    GroupKey m_key;
};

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
    m_stage_group_button = make_button(u"Use selected as keeper"_s, u"primary"_s, this);
    top->addWidget(m_stage_group_button);
    m_keeper_rule_button = make_button(u"Choose keepers by rule..."_s, QString(), this);
    top->addWidget(m_keeper_rule_button);
    layout->addLayout(top);

    m_tree = new QTreeWidget(this);
    m_tree->setAccessibleName(u"Duplicate groups"_s);
    m_tree->setColumnCount(5);
    m_tree->setHeaderLabels(
        {u"Exact duplicate group"_s, u"Action"_s, u"Size"_s, u"Modified"_s, u"Path"_s});
    // Several groups may be selected for a rule; the keeper button takes the current row.
    m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Every row is one line of text. Without this, each layout of the view (after a slice
    // of the fill, after a sort) measures all of its tens of thousands of rows.
    m_tree->setUniformRowHeights(true);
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
    m_tree->headerItem()->setToolTip(COPIES_COLUMN, u"Sort the groups by their copies"_s);
    m_tree->headerItem()->setToolTip(SIZE_COLUMN, u"Sort the groups by the size of a copy"_s);
    connect(m_tree->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { run_guarded(window(), [&] { header_clicked(column); }); });
    layout->addWidget(m_tree, 1);

    m_fill_timer.setSingleShot(true);
    m_fill_timer.setInterval(0);
    connect(&m_fill_timer, &QTimer::timeout, this,
            [this] { run_guarded(window(), [this] { fill_rows(GROUPS_PER_SLICE); }); });
    connect(m_stage_group_button, &QPushButton::clicked, this, [this] { choose_keeper(); });
    connect(m_keeper_rule_button, &QPushButton::clicked, this,
            [this] { Q_EMIT keeper_rule_requested(); });
}

int DuplicatesView::sort_column() const {
    return m_sort_column;
}

Qt::SortOrder DuplicatesView::sort_order() const {
    return m_sort_order;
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
    // One move of the listed rows: the view keeps their expansion and the selection.
    m_tree->invisibleRootItem()->sortChildren(m_sort_column, m_sort_order);
    if (filling()) {
        order_unlisted();
        // The rows still to come are added after the listed ones.
        m_sort_when_filled = true;
    }
}

void DuplicatesView::order_unlisted() {
    const auto from = m_order.begin() + static_cast<std::ptrdiff_t>(m_next);
    std::sort(from, m_order.end(), [this](const FillEntry& a, const FillEntry& b) {
        return listed_before({a.copies, a.size, a.found}, {b.copies, b.size, b.found},
                             m_sort_column, m_sort_order);
    });
}

void DuplicatesView::show_groups(const engine::DuplicateGroups& groups) {
    m_tree->clear();
    m_rows.clear();
    m_order.clear();
    m_order.reserve(groups.size());
    for (const auto& group : groups) {
        const GroupKey key = key_of(group, m_order.size());
        m_order.push_back({&group, key.copies, key.size, key.found});
    }
    m_next = 0;
    m_sort_when_filled = false;
    order_unlisted();
    // The first groups show at once; thousands more would stall the window, so they
    // follow a slice per event-loop pass.
    fill_rows(GROUPS_AT_ONCE);
}

void DuplicatesView::fill_rows(std::size_t limit) {
    const QBrush group_colour(QColor(0xff, 0xb5, 0xad));
    const std::size_t end = std::min(m_order.size(), m_next + limit);
    QList<QTreeWidgetItem*> group_rows;
    for (; m_next < end; ++m_next) {
        const auto& [digest, members] = *m_order[m_next].group;
        const FillEntry& entry = m_order[m_next];
        auto* group_row = new GroupRow({entry.copies, entry.size, entry.found});
        group_row->setText(
            0, u"%1 copies / %2"_s.arg(members.size()).arg(to_qstring(digest.substr(0, 12))));
        group_row->setForeground(0, group_colour);
        group_row->setText(2, to_qstring(engine::format_bytes(members.front()->size())));

        std::vector<std::pair<QString, engine::RecordPtr>> sorted;
        for (const engine::RecordPtr& member : members) {
            sorted.emplace_back(case_fold(to_qstring(member->path())), member);
        }
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        QList<QTreeWidgetItem*> rows;
        for (const auto& [key, member] : sorted) {
            auto* row = new DuplicateRow(member);
            // A copy never holds rows: the view's layout of every row then skips asking
            // whether it is expanded or has children, most of the cost of the first show.
            row->setFlags(row->flags() | Qt::ItemNeverHasChildren);
            m_rows[member.get()] = row;
            rows.append(row);
        }
        // Still outside the tree: adding the copies costs the view nothing.
        group_row->addChildren(rows);
        group_rows.append(group_row);
    }
    // One insertion for the slice; the view then lays it out once, expansions included.
    m_tree->addTopLevelItems(group_rows);
    for (QTreeWidgetItem* group_row : group_rows) {
        group_row->setExpanded(true);
    }
    if (m_next < m_order.size()) {
        m_fill_timer.start();
        return;
    }
    if (std::exchange(m_sort_when_filled, false)) {
        m_tree->invisibleRootItem()->sortChildren(m_sort_column, m_sort_order);
    }
    stop_filling();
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
