#include "views/flat_tree.h"

#include <QHeaderView>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>

FlatTree::FlatTree(QWidget* parent)
    : QTreeView(parent) {
    // Every row is a top-level row: the tree draws no branches of its own.
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
}

std::pair<int, int> FlatTree::rows_in_view() const {
    const QRect shown = viewport()->rect();
    const int first = indexAt(shown.topLeft()).row();
    if (first < 0) {
        return {-1, -1};
    }
    const int last = indexAt(QPoint(0, shown.bottom())).row();
    return {first, last >= 0 ? last : model()->rowCount() - 1};
}

void FlatTree::reselect(const QItemSelection& selection) {
    if (selection.isEmpty()) {
        return;
    }
    m_reselecting = true;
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
    selectionModel()->select(
        QItemSelection(rows->index(0, 0),
                       rows->index(rows->rowCount() - 1, rows->columnCount() - 1)),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void FlatTree::toggle_head(int row) {
    set_head_open(row, !head_open(row));
}

bool FlatTree::on_indicator(const QModelIndex& index, const QPoint& position) const {
    if (!index.isValid() || !is_head(index.row())) {
        return false;
    }
    const QRect first = visualRect(index.siblingAtColumn(0));
    return position.x() >= first.left() && position.x() < first.left() + indentation();
}

void FlatTree::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && on_indicator(index, event->position().toPoint())) {
        toggle_head(index.row());
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void FlatTree::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    QTreeView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && index.isValid() && is_head(index.row()) &&
        !on_indicator(index, event->position().toPoint())) {
        toggle_head(index.row());
    }
}

void FlatTree::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (current.isValid() && plain &&
        (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
        const int row = current.row();
        const bool open = is_head(row) && head_open(row);
        if (event->key() == Qt::Key_Left) {
            if (!is_head(row)) {
                // From a row to its head's row, as a tree goes to the parent.
                setCurrentIndex(model()->index(head_of(row), 0));
            } else if (open) {
                set_head_open(row, false);
            }
        } else if (is_head(row)) {
            if (!open) {
                set_head_open(row, true);
            } else if (end_of_head(row) > row + 1) {
                setCurrentIndex(model()->index(row + 1, 0));
            }
        }
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void FlatTree::draw_indicator(QPainter* painter, const QStyleOptionViewItem& option,
                              const QRect& cell, bool open) const {
    // A view item's option: the style sheet's style draws no branch for a plain one.
    QStyleOptionViewItem indicator = option;
    indicator.rect = QRect(cell.left(), cell.top(), indentation(), cell.height());
    indicator.state = (option.state & (QStyle::State_Enabled | QStyle::State_Active)) |
                      QStyle::State_Children | QStyle::State_Item;
    if (open) {
        indicator.state |= QStyle::State_Open;
    }
    style()->drawPrimitive(QStyle::PE_IndicatorBranch, &indicator, painter, this);
}
