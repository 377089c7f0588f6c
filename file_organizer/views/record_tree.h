#pragma once

#include "models/record_model.h"
#include "views/flat_tree.h"

#include <functional>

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

    // Every folder row expanded, with one layout of the view for all of them.
    void expand_folders();
    // Lets `change` reset the model, then selects again the rows still shown that were
    // selected, and makes the current row current again.
    void relayout(const std::function<void()>& change);
    // The same for a change that moves files within their folders, and says where.
    void relayout_moving(const std::function<RecordModel::PlaceMoves()>& change);

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    // The widths of the columns sized to their contents (see FolderRowDelegate).
    int sizeHintForColumn(int column) const override;

private:
    FolderRowDelegate* m_delegate;
};
