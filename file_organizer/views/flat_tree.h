#pragma once

#include <QTreeView>

#include <utility>

// A view over flat rows where some rows head the rows after them (a folder its files, a
// group its copies). It draws no branches of its own: heads open and close by a click on the
// indicator that the subclass paints in their first cell, a double-click on the row, or Left
// and Right.
class FlatTree : public QTreeView {
    Q_OBJECT

public:
    explicit FlatTree(QWidget* parent = nullptr);

    // Opens or closes the head row `row`.
    void toggle_head(int row);
    // The first and last rows in view; -1 for both when none is.
    std::pair<int, int> rows_in_view() const;
    // Every row in one range: the tree's own walks its million rows one by one.
    void selectAll() override;
    // The header gets a selection of its own that stays empty: asking whether a column is
    // fully selected walks every row, and the header asks that at each paint.
    void setSelectionModel(QItemSelectionModel* selection) override;

protected:
    virtual bool is_head(int row) const = 0;
    virtual bool head_open(int row) const = 0;
    virtual void set_head_open(int row, bool open) = 0;
    // The head row of the rows that `row` is one of (itself for a head).
    virtual int head_of(int row) const = 0;
    // The first row after the head row `row` and its rows.
    virtual int end_of_head(int row) const = 0;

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
    // Whether `position` lies on the expand indicator of a head row.
    bool on_indicator(const QModelIndex& index, const QPoint& position) const;

    bool m_reselecting = false;
};
