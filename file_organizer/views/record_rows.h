#pragma once

#include "file_record.h"
#include "models/record_model.h"
#include "record_meta_types.h"

#include <QStyledItemDelegate>
#include <QTreeView>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class DuplicateModel;

// Item data roles on column 0 of tree rows.
inline constexpr int ROLE_RECORD = Qt::UserRole;     // the record of a file row
inline constexpr int ROLE_FOLDER = Qt::UserRole + 1; // the folder path of a folder row

// A modification time as a local date or date and time ("yyyy-MM-dd"); empty when local
// time cannot express it.
QString local_time_text(double modified, const QString& format);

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

class FolderRowDelegate;

// The folder tree's view over a RecordModel. Its rows are flat, so it paints folder rows
// across the row with an expand indicator, and expands and collapses them itself: a click on
// the indicator, a double-click on the row, or Left and Right.
class RecordTree : public FlatTree {
    Q_OBJECT

public:
    explicit RecordTree(QWidget* parent = nullptr);

    RecordModel* record_model() const;
    void set_record_model(RecordModel* model);

    // Whether file rows show their copy counts (after the duplicate pass).
    bool duplicates_shown() const;
    void set_duplicates_shown(bool shown);

    // Every folder row expanded, with one layout of the view for all of them.
    void expand_folders();
    // Lets `change` reset the model, then selects again the rows still shown that were
    // selected, and makes the current row current again.
    void relayout(const std::function<void()>& change);
    // The same for a change that moves files within their folders, and says where.
    void relayout_moving(const std::function<RecordModel::PlaceMoves()>& change);
    // Expands or collapses the folder of the folder row `row`.
    void toggle_folder(int row) { toggle_head(row); }

protected:
    bool is_head(int row) const override;
    bool head_open(int row) const override;
    void set_head_open(int row, bool open) override;
    int head_of(int row) const override;
    int end_of_head(int row) const override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    // The widths of the columns sized to their contents (see FolderRowDelegate).
    int sizeHintForColumn(int column) const override;

private:
    FolderRowDelegate* m_delegate;
};

// The exact duplicates tab's view over a DuplicateModel: a group row with an expand
// indicator before its text, its copy rows indented below it.
class DuplicateTree : public FlatTree {
    Q_OBJECT

public:
    explicit DuplicateTree(QWidget* parent = nullptr);

    DuplicateModel* duplicate_model() const;
    void set_duplicate_model(DuplicateModel* model);

    // Lets `change` reorder the groups and say where each went (see
    // DuplicateModel::sort_groups), then selects the rows that were selected and makes the
    // current row current again.
    void relayout_moving(const std::function<std::vector<std::uint32_t>()>& change);

protected:
    bool is_head(int row) const override;
    bool head_open(int row) const override;
    void set_head_open(int row, bool open) override;
    int head_of(int row) const override;
    int end_of_head(int row) const override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
};
