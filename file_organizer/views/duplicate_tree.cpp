#include "views/duplicate_tree.h"

#include "models/duplicate_model.h"

#include <QItemSelection>
#include <QItemSelectionModel>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// Indents the first cell of a group row past its indicator, and that of a copy row one step
// further, below its group.
class DuplicateRowDelegate : public QStyledItemDelegate {
public:
    explicit DuplicateRowDelegate(QTreeView* tree)
        : QStyledItemDelegate(tree)
        , m_tree(tree) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize hint = QStyledItemDelegate::sizeHint(option, index);
        if (index.column() == 0) {
            hint.rwidth() += indent_of(index);
        }
        return hint;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        if (index.column() != 0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem indented = option;
        indented.rect.setLeft(indented.rect.left() + indent_of(index));
        QStyledItemDelegate::paint(painter, indented, index);
    }

private:
    int indent_of(const QModelIndex& index) const {
        const auto* model = static_cast<const DuplicateModel*>(index.model());
        return m_tree->indentation() * (model->is_group_row(index.row()) ? 1 : 2);
    }

    QTreeView* m_tree;
};

} // namespace

DuplicateTree::DuplicateTree(QWidget* parent)
    : FlatTree(parent) {
    setItemDelegate(new DuplicateRowDelegate(this));
}

DuplicateModel* DuplicateTree::duplicate_model() const {
    return static_cast<DuplicateModel*>(model());
}

void DuplicateTree::set_duplicate_model(DuplicateModel* model) {
    setModel(model);
}

bool DuplicateTree::is_head(int row) const {
    return duplicate_model()->is_group_row(row);
}

bool DuplicateTree::head_open(int row) const {
    return duplicate_model()->expanded(duplicate_model()->place_of(row).group);
}

void DuplicateTree::set_head_open(int row, bool open) {
    DuplicateModel& rows = *duplicate_model();
    rows.set_expanded(rows.place_of(row).group, open);
}

int DuplicateTree::head_of(int row) const {
    const DuplicateModel& rows = *duplicate_model();
    return rows.row_of(DuplicateModel::Place{rows.place_of(row).group, -1});
}

int DuplicateTree::end_of_head(int row) const {
    return duplicate_model()->end_of_group(row);
}

void DuplicateTree::relayout_moving(const std::function<std::vector<std::uint32_t>()>& change) {
    using Place = DuplicateModel::Place;
    DuplicateModel& rows = *duplicate_model();
    std::vector<std::pair<int, int>> ranges;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        ranges.emplace_back(range.top(), range.bottom());
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<Place> selected;
    int done = -1;
    for (const auto& [top, bottom] : ranges) {
        for (int row = std::max(top, done + 1); row <= bottom; ++row) {
            selected.push_back(rows.place_of(row));
        }
        done = std::max(done, bottom);
    }
    const QModelIndex current = currentIndex();
    const bool had_current = current.isValid();
    const Place current_place = had_current ? rows.place_of(current.row()) : Place{};

    const std::vector<std::uint32_t> moved = change();

    // Into the new order by a count per group: a group's places stay together and in order,
    // and a full selection of hundreds of thousands of rows sorts in no time.
    std::vector<std::uint32_t> start(moved.size() + 1, 0);
    for (const Place& place : selected) {
        ++start[moved[place.group] + 1];
    }
    for (std::size_t group = 1; group < start.size(); ++group) {
        start[group] += start[group - 1];
    }
    std::vector<Place> placed(selected.size());
    for (const Place& place : selected) {
        placed[start[moved[place.group]]++] = Place{moved[place.group], place.copy};
    }

    // Both lists are in row order: one walk finds the rows again.
    QItemSelection selection;
    const int count = rows.rowCount();
    int row = 0;
    int first = -1;
    int last = -1;
    const auto close_range = [&] {
        if (first >= 0) {
            selection.append(QItemSelectionRange(
                rows.index(first, 0), rows.index(last, DuplicateModel::COLUMN_COUNT - 1)));
        }
        first = -1;
    };
    for (const Place& place : placed) {
        while (row < count && rows.place_of(row) < place) {
            ++row;
        }
        if (row == count) {
            break;
        }
        if (rows.place_of(row) != place) {
            continue;
        }
        if (first < 0 || row != last + 1) {
            close_range();
            first = row;
        }
        last = row;
    }
    close_range();
    if (had_current) {
        const int current_row = rows.row_of(Place{moved[current_place.group], current_place.copy});
        if (current_row >= 0) {
            selectionModel()->setCurrentIndex(rows.index(current_row, 0),
                                              QItemSelectionModel::NoUpdate);
        }
    }
    reselect(selection);
}

void DuplicateTree::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    QTreeView::drawRow(painter, option, index);
    if (is_head(index.row())) {
        draw_indicator(painter, option, visualRect(index.siblingAtColumn(0)),
                       head_open(index.row()));
    }
}
