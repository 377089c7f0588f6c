#pragma once

#include "views/flat_tree.h"

#include <cstdint>
#include <functional>
#include <vector>

class DuplicateModel;

// The exact duplicates tab's view over a DuplicateModel: a group row with an expand
// indicator before its text, its copy rows indented below it.
class DuplicateTree : public FlatTree {
    Q_OBJECT

public:
    explicit DuplicateTree(QWidget* parent = nullptr);

    void set_duplicate_model(DuplicateModel* model);

    // Lets `change` reorder the groups and say where each went (see
    // DuplicateModel::sort_groups), then selects the rows that were selected and makes the
    // current row current again.
    void relayout_moving(const std::function<std::vector<std::uint32_t>()>& change);

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
};
