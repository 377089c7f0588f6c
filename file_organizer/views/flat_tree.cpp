/*
 * Makes a flat list of rows look and behave like a two-level tree. Mouse and arrow keys are turned
 * into calls that open or close a head in the model, which holds the expanded state, while the
 * view only paints the indicator. Selections are turned into places and back, so that they can
 * outlive a change of row numbers. While reselect runs, a flag makes selectionChanged skip the
 * base class's work.
 */
#include "views/flat_tree.h"

#include <QHeaderView>
#include <QIcon>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>

#include <algorithm>
#include <cstdint>

namespace engine = file_organizer_engine;

FlatTree::FlatTree(QWidget* parent)
    : QTreeView(parent) {
    // Every row is a top-level row: the tree draws no branches of its own.
    setRootIsDecorated(false);
    // Opening and closing goes through the model's set_expanded instead of the view's own
    // expansion.
    setItemsExpandable(false);
    // Spares the view from measuring each row, on the condition that all rows are equally high.
    setUniformRowHeights(true);
}

std::pair<int, int> FlatTree::rows_in_view() const {
    const QRect shown = viewport()->rect();
    const int first = indexAt(shown.topLeft()).row();
    // An invalid index has row -1: there is nothing at the top of the viewport, so no row is in
    // view.
    if (first < 0) {
        return {-1, -1};
    }
    const int last = indexAt(QPoint(0, shown.bottom())).row();
    // Nothing lies at the bottom edge when the rows end above it, so the last row of the model is
    // the last in view.
    return {first, last >= 0 ? last : model()->rowCount() - 1};
}

void FlatTree::reselect(const QItemSelection& selection) {
    if (selection.isEmpty()) {
        return;
    }
    m_reselecting = true;
    // The guard clears the flag on every way out. Left set, it would make later selection changes
    // bypass the base class.
    const auto reselected = qScopeGuard([this] { m_reselecting = false; });
    selectionModel()->select(selection, QItemSelectionModel::Select);
}

void FlatTree::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    // Rows selected again after a reset: the whole view is painted anew anyway, and the
    // selected rows' places would need the layout of every row in the reset's own pass.
    if (m_reselecting) {
        viewport()->update();
        return;
    }
    QTreeView::selectionChanged(selected, deselected);
}

void FlatTree::setSelectionModel(QItemSelectionModel* selection) {
    QTreeView::setSelectionModel(selection);
    if (selection != nullptr && selection->model() != nullptr) {
        QItemSelectionModel* previous = header()->selectionModel();
        // The header gets an empty selection model of its own in place of the tree's, so that it
        // need not follow the selection of rows.
        header()->setSelectionModel(new QItemSelectionModel(selection->model(), header()));
        if (previous != selection && previous != nullptr && previous->parent() == header()) {
            previous->deleteLater();
        }
    }
}

void FlatTree::selectAll() {
    const QAbstractItemModel* rows = model();
    if (rows == nullptr || rows->rowCount() == 0 ||
        selectionMode() != QAbstractItemView::ExtendedSelection) {
        QTreeView::selectAll();
        return;
    }
    // One range spans all rows, whatever their number, built from the model's counts alone.
    selectionModel()->select(
        QItemSelection(rows->index(0, 0),
                       rows->index(rows->rowCount() - 1, rows->columnCount() - 1)),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void FlatTree::toggle_head(int row) {
    // Expects a head's row. The model is told the head, not the row.
    flat_rows().set_expanded(flat_rows().place_of(row).head, !head_open(row));
}

bool FlatTree::on_indicator(const QModelIndex& index, const QPoint& position) const {
    if (!index.isValid() || !is_head(index.row())) {
        return false;
    }
    const QRect first = visualRect(index.siblingAtColumn(0));
    // The same strip that draw_indicator paints: with the cell at 0 and an indentation of 20, x
    // from 0 to 19 hits.
    return position.x() >= first.left() && position.x() < first.left() + indentation();
}

void FlatTree::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && on_indicator(index, event->position().toPoint())) {
        toggle_head(index.row());
        // The press ends here, so toggling a head changes neither the selection nor the current
        // row.
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void FlatTree::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    QTreeView::mouseDoubleClickEvent(event);
    // A double click on the indicator is left out because mousePressEvent does the toggling there.
    if (event->button() == Qt::LeftButton && index.isValid() && is_head(index.row()) &&
        !on_indicator(index, event->position().toPoint())) {
        toggle_head(index.row());
    }
}

void FlatTree::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    // Arrow keys of the numeric keypad carry KeypadModifier and count as plain too.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (current.isValid() && plain &&
        (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
        FlatRowsModel& rows = flat_rows();
        const int row = current.row();
        const std::uint32_t head = rows.place_of(row).head;
        const bool open = is_head(row) && head_open(row);
        if (event->key() == Qt::Key_Left) {
            if (!is_head(row)) {
                // From a row to its head's row, as a tree goes to the parent.
                setCurrentIndex(rows.index(rows.row_of(Place{head, -1}), 0));
            } else if (open) {
                rows.set_expanded(head, false);
            }
        } else if (is_head(row)) {
            if (!open) {
                rows.set_expanded(head, true);
            } else if (rows.end_of(row) > row + 1) {
                setCurrentIndex(model()->index(row + 1, 0));
            }
        }
        // Accepted even where nothing changed, such as Right on a child row, so that the base
        // class does not act on the key as well.
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void FlatTree::draw_cell_ground(QPainter* painter, const QStyleOptionViewItem& option,
                                const QWidget* view) {
    QStyleOptionViewItem ground = option;
    // With features, text and icon gone, the style has only the cell's background left to paint.
    ground.features = QStyleOptionViewItem::None;
    ground.text.clear();
    ground.icon = QIcon();
    view->style()->drawControl(QStyle::CE_ItemViewItem, &ground, painter, view);
}

void FlatTree::draw_indicator(QPainter* painter, const QStyleOptionViewItem& option,
                              const QRect& cell, bool open) const {
    // A view item's option: the style sheet's style draws no branch for a plain one.
    QStyleOptionViewItem indicator = option;
    indicator.rect = QRect(cell.left(), cell.top(), indentation(), cell.height());
    // Only these two states are taken over, so selection and hover do not reach the indicator.
    // State_Children marks the row as one that can open.
    indicator.state = (option.state & (QStyle::State_Enabled | QStyle::State_Active)) |
                      QStyle::State_Children | QStyle::State_Item;
    if (open) {
        indicator.state |= QStyle::State_Open;
    }
    style()->drawPrimitive(QStyle::PE_IndicatorBranch, &indicator, painter, this);
}

std::vector<std::pair<int, int>> FlatTree::selected_ranges() const {
    std::vector<std::pair<int, int>> ranges;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        ranges.emplace_back(range.top(), range.bottom());
    }
    // Sorted by top row, each range can only touch or overlap the one merged last. (5,9), (0,3),
    // (4,4) become (0,3), (4,4), (5,9) and then merge into (0,9).
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<int, int>> merged;
    for (const auto& range : ranges) {
        if (!merged.empty() && range.first <= merged.back().second + 1) {
            merged.back().second = std::max(merged.back().second, range.second);
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

void FlatTree::mark_gone(const std::unordered_map<const engine::FileRecord*, QString>& outcome_of) {
    if (outcome_of.empty()) {
        return;
    }
    FlatRowsModel& rows = flat_rows();
    // Out of the selection first: a gone row can no longer be selected.
    QItemSelection gone;
    const auto deselect = [&](int first, int last) {
        gone.append(
            QItemSelectionRange(rows.index(first, 0), rows.index(last, rows.columnCount() - 1)));
    };
    for (const auto& [top, bottom] : selected_ranges()) {
        // Collects runs of gone rows. In a selection of 3 to 8 with 4, 5 and 8 gone, row 6 closes
        // the run 4 to 5, and the check after the loop closes 8. A row without a record ends a run
        // too.
        int first = -1;
        for (int row = top; row <= bottom; ++row) {
            const engine::RecordPtr record = rows.record_at(rows.place_of(row));
            const bool is_gone = record && outcome_of.count(record.get()) > 0;
            if (is_gone && first < 0) {
                first = row;
            } else if (!is_gone && first >= 0) {
                deselect(first, row - 1);
                first = -1;
            }
        }
        if (first >= 0) {
            deselect(first, bottom);
        }
    }
    if (!gone.isEmpty()) {
        // One call for all runs, so the selection changes once.
        selectionModel()->select(gone, QItemSelectionModel::Deselect);
    }
    rows.mark_gone(outcome_of);
}

std::vector<FlatTree::Place> FlatTree::places_of(const QItemSelection& selection) const {
    // The ranges of a large selection are few, the rows they hold many.
    std::vector<std::pair<int, int>> ranges;
    for (const QItemSelectionRange& range : selection) {
        ranges.emplace_back(range.top(), range.bottom());
    }
    std::sort(ranges.begin(), ranges.end());
    const FlatRowsModel& rows = flat_rows();
    std::vector<Place> places;
    int done = -1;
    for (const auto& [top, bottom] : ranges) {
        // Starting past the last row taken keeps overlapping ranges from giving a place twice:
        // (0,5) and (3,8) yield rows 0 to 5, then 6 to 8. The places come out in row order, which
        // relayout_moving and selection_of build on.
        for (int row = std::max(top, done + 1); row <= bottom; ++row) {
            places.push_back(rows.place_of(row));
        }
        done = std::max(done, bottom);
    }
    return places;
}

QItemSelection FlatTree::selection_of(const std::vector<Place>& places) const {
    // Both lists are in row order: one walk finds the rows again.
    const FlatRowsModel& rows = flat_rows();
    QItemSelection selection;
    const int count = rows.rowCount();
    const int last_column = rows.columnCount() - 1;
    int row = 0;
    int first = -1;
    int last = -1;
    const auto close_range = [&] {
        if (first >= 0) {
            selection.append(
                QItemSelectionRange(rows.index(first, 0), rows.index(last, last_column)));
        }
        first = -1;
    };
    // The places must ascend, since the walk never goes back. Places found at rows 2, 3 and 7 give
    // the ranges 2 to 3 and 7 to 7.
    for (const Place& place : places) {
        while (row < count && rows.place_of(row) < place) {
            ++row;
        }
        if (row == count) {
            break;
        }
        // The walk has passed where this place would be, so it has no row now and drops out of the
        // selection.
        if (rows.place_of(row) != place) {
            continue;
        }
        if (first < 0 || row != last + 1) {
            close_range();
            first = row;
        }
        last = row;
    }
    // The last run has no later place to close it.
    close_range();
    return selection;
}
