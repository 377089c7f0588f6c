/*
 * Shows groups and their copies as an indented tree although the view holds only flat rows, and
 * carries the selection through a reordering of the groups. The delegate keeps room free at the
 * left of the first column, and drawRow puts the indicator there on group rows. Around a
 * reordering, the selected and current rows are held as places (a head and a child), because row
 * numbers change with the order.
 */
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
            // Without this, a column sized to its contents would be too narrow by the indent that
            // paint takes off the cell.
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
        // The ground covers the whole cell before the text is shifted, or a selected row's colour
        // would start only after the indent.
        FlatTree::draw_cell_ground(painter, option, m_tree);
        QStyleOptionViewItem indented = option;
        indented.rect.setLeft(indented.rect.left() + indent_of(index));
        QStyledItemDelegate::paint(painter, indented, index);
    }

private:
    int indent_of(const QModelIndex& index) const {
        // The cast is unchecked, so the tree's model must be a DuplicateModel itself, not a proxy
        // over one. With an indentation of 20, a group's text moves 20 pixels and a copy's 40.
        const auto* model = static_cast<const DuplicateModel*>(index.model());
        return m_tree->indentation() * (model->is_head_row(index.row()) ? 1 : 2);
    }

    QTreeView* m_tree;
};

} // namespace

DuplicateTree::DuplicateTree(QWidget* parent)
    : FlatTree(parent) {
    // A view does not own its delegate: the tree deletes this one as its parent.
    setItemDelegate(new DuplicateRowDelegate(this));
}

void DuplicateTree::set_duplicate_model(DuplicateModel* model) {
    setModel(model);
}

void DuplicateTree::relayout_moving(const std::function<std::vector<std::uint32_t>()>& change) {
    const FlatRowsModel& rows = flat_rows();
    const std::vector<Place> selected = places_of(selectionModel()->selection());
    const QModelIndex current = currentIndex();
    const bool had_current = current.isValid();
    const Place current_place = had_current ? rows.place_of(current.row()) : Place{};

    const std::vector<std::uint32_t> moved = change();

    // Into the new order by a count per group: a group's places stay together and in order,
    // and a full selection of hundreds of thousands of rows sorts in no time.
    std::vector<std::uint32_t> start(moved.size() + 1, 0);
    // With moved = {2, 0, 1} and selected heads 0, 0, 1, the counts are {0, 1, 0, 2} and their
    // sums {0, 1, 1, 3}: new group 0 takes slot 0, new group 2 slots 1 and 2.
    for (const Place& place : selected) {
        ++start[moved[place.head] + 1];
    }
    for (std::size_t group = 1; group < start.size(); ++group) {
        start[group] += start[group - 1];
    }
    std::vector<Place> placed(selected.size());
    for (const Place& place : selected) {
        placed[start[moved[place.head]]++] = Place{moved[place.head], place.child};
    }

    const QItemSelection selection = selection_of(placed);
    if (had_current) {
        const int current_row = rows.row_of(Place{moved[current_place.head], current_place.child});
        if (current_row >= 0) {
            // NoUpdate moves the current row without touching the selection.
            selectionModel()->setCurrentIndex(rows.index(current_row, 0),
                                              QItemSelectionModel::NoUpdate);
        }
    }
    reselect(selection);
}

void DuplicateTree::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    QTreeView::drawRow(painter, option, index);
    // Drawn after the cells, whose ground would otherwise paint over it.
    if (is_head(index.row())) {
        draw_indicator(painter, option, visualRect(index.siblingAtColumn(0)),
                       head_open(index.row()));
    }
}
