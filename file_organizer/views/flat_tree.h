#pragma once

#include "file_record.h"
#include "models/flat_rows_model.h"

#include <QString>
#include <QTreeView>

#include <unordered_map>
#include <utility>
#include <vector>

// A view over a FlatRowsModel, whose head rows head the rows after them (a folder its files,
// a group its copies). It draws no branches of its own: heads open and close by a click on
// the indicator that the subclass paints in their first cell, a double-click on the row, or
// Left and Right.
class FlatTree : public QTreeView {
    Q_OBJECT

public:
    explicit FlatTree(QWidget* parent = nullptr);

    // The first and last rows in view; -1 for both when none is.
    std::pair<int, int> rows_in_view() const;
    // The selected rows as sorted ranges that do not overlap.
    std::vector<std::pair<int, int>> selected_ranges() const;
    // These records' files were taken away by a plan: their rows leave the selection, then
    // show the outcome and can no longer be selected or staged.
    void mark_gone(
        const std::unordered_map<const file_organizer_engine::FileRecord*, QString>& outcome_of);
    // Every row in one range: the tree's own walks its million rows one by one.
    void selectAll() override;
    // The header gets a selection of its own that stays empty: asking whether a column is
    // fully selected walks every row, and the header asks that at each paint.
    void setSelectionModel(QItemSelectionModel* selection) override;
    // Paints a cell's ground (its selection fill and border) over the whole of `option.rect`,
    // for a delegate that indents the cell's content: the row's fill then reaches its left
    // edge.
    static void draw_cell_ground(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QWidget* view);

protected:
    using Place = FlatRowsModel::Place;

    FlatRowsModel& flat_rows() const { return *static_cast<FlatRowsModel*>(model()); }
    bool is_head(int row) const { return flat_rows().is_head_row(row); }
    bool head_open(int row) const { return flat_rows().expanded(flat_rows().place_of(row).head); }

    // The places of the rows of `selection`, in row order, each once.
    std::vector<Place> places_of(const QItemSelection& selection) const;
    // The rows that show `places` (in row order), as few ranges in row order; places that no
    // row shows are left out.
    QItemSelection selection_of(const std::vector<Place>& places) const;

    // Paints the expand indicator at the left of `cell`, `indentation()` wide, in the state
    // of the row that `option` paints.
    void draw_indicator(QPainter* painter, const QStyleOptionViewItem& option, const QRect& cell,
                        bool open) const;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    // Selects again, after a reset, rows that were selected before it.
    void reselect(const QItemSelection& selection);
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;

private:
    // Opens or closes the head row `row`.
    void toggle_head(int row);
    // Whether `position` lies on the expand indicator of a head row.
    bool on_indicator(const QModelIndex& index, const QPoint& position) const;

    bool m_reselecting = false;
};
