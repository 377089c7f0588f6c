#include "views/record_tree.h"

#include "models/record_model.h"

#include <QItemSelection>
#include <QItemSelectionModel>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Moves places in row order to where `moves` says, keeping them in row order. The places of
// one folder are put in order through a mark per file: a sort of a full selection of a
// million rows would take longer than the whole relayout.
void move_places(const RecordModel::PlaceMoves& moves, std::vector<RecordModel::Place>& places) {
    std::vector<bool> marked;
    for (auto run = places.begin(); run != places.end();) {
        const std::uint32_t folder = run->head;
        auto files = run;
        if (files->child < 0) {
            ++files; // the folder's own row comes first and stays
        }
        auto end = files;
        while (end != places.end() && end->head == folder) {
            ++end;
        }
        if (folder < moves.of_folder.size() && !moves.of_folder[folder].empty()) {
            const std::vector<std::uint32_t>& moved = moves.of_folder[folder];
            // Files that came after the sort started keep their places after the others.
            const auto known = std::lower_bound(
                files, end, RecordModel::Place{folder, static_cast<std::int32_t>(moved.size())});
            // Every file the sort moved is selected: the same places, in another order.
            if (static_cast<std::size_t>(known - files) != moved.size()) {
                marked.assign(moved.size(), false);
                for (auto place = files; place != known; ++place) {
                    marked[moved[static_cast<std::size_t>(place->child)]] = true;
                }
                auto out = files;
                for (std::size_t file = 0; file < marked.size(); ++file) {
                    if (marked[file]) {
                        *out++ = RecordModel::Place{folder, static_cast<std::int32_t>(file)};
                    }
                }
            }
        }
        run = end;
    }
}

bool is_folder_row(const QModelIndex& index) {
    const auto* model = qobject_cast<const RecordModel*>(index.model());
    return model != nullptr && index.isValid() && model->is_head_row(index.row());
}

} // namespace

// Leaves the first cell of a folder row empty (the tree paints its path across the row) and
// indents the first cell of a file row below its folder's indicator.
class FolderRowDelegate : public QStyledItemDelegate {
public:
    explicit FolderRowDelegate(QTreeView* tree)
        : QStyledItemDelegate(tree)
        , m_tree(tree) {}

    // Set while the tree sizes a column to its contents.
    bool sizing_columns = false;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Sizing a column asks each of up to 1,000 rows after every layout, and during a scan
        // these are the folder rows. Their cells beside the path are empty, no wider than
        // the style makes an empty cell (nothing), so they are answered without the style.
        if (sizing_columns && index.column() > 0 && is_folder_row(index)) {
            return QSize(0, 0);
        }
        QSize hint = QStyledItemDelegate::sizeHint(option, index);
        if (index.column() == 0 && !is_folder_row(index)) {
            hint.rwidth() += m_tree->indentation();
        }
        return hint;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        if (index.column() == 0 && !is_folder_row(index)) {
            FlatTree::draw_cell_ground(painter, option, m_tree);
            QStyleOptionViewItem indented = option;
            indented.rect.setLeft(indented.rect.left() + m_tree->indentation());
            QStyledItemDelegate::paint(painter, indented, index);
            return;
        }
        QStyledItemDelegate::paint(painter, option, index);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.column() == 0 && is_folder_row(index)) {
            option->text.clear();
        }
    }

private:
    QTreeView* m_tree;
};

RecordTree::RecordTree(QWidget* parent)
    : FlatTree(parent)
    , m_delegate(new FolderRowDelegate(this)) {
    setItemDelegate(m_delegate);
}

RecordModel* RecordTree::record_model() const {
    return static_cast<RecordModel*>(model());
}

void RecordTree::set_record_model(RecordModel* model) {
    setModel(model);
}

void RecordTree::expand_folders() {
    relayout([this] { record_model()->expand_all(); });
}

void RecordTree::relayout(const std::function<void()>& change) {
    relayout_moving([&change] {
        change();
        return RecordModel::PlaceMoves();
    });
}

void RecordTree::relayout_moving(const std::function<RecordModel::PlaceMoves()>& change) {
    RecordModel& rows = *record_model();
    // The selection as places, in row order.
    const QItemSelection before = selectionModel()->selection();
    std::vector<RecordModel::Place> selected = places_of(before);
    // The row selected last (the preview shows it: the last range's lowest row that a plan
    // did not take away) stays so, in a range of its own selected last.
    std::optional<RecordModel::Place> last_place;
    if (!before.isEmpty()) {
        for (int row = before.back().bottom(); row >= before.back().top() && !last_place; --row) {
            if (!rows.gone(rows.place_of(row))) {
                last_place = rows.place_of(row);
            }
        }
    }
    const QModelIndex current = currentIndex();
    std::optional<RecordModel::Place> current_place =
        current.isValid() ? std::optional(rows.place_of(current.row())) : std::nullopt;

    const RecordModel::PlaceMoves moves = change();
    if (!moves.of_folder.empty()) {
        move_places(moves, selected);
    }

    QItemSelection selection = selection_of(selected);
    if (last_place) {
        const int last_row = rows.row_of(moves.moved(*last_place));
        auto holding = std::find_if(
            selection.begin(), selection.end(), [last_row](const QItemSelectionRange& range) {
                return range.top() <= last_row && last_row <= range.bottom();
            });
        if (holding != selection.end()) {
            const int top = holding->top();
            const int bottom = holding->bottom();
            const auto part = [&rows](int from, int to) {
                return QItemSelectionRange(rows.index(from, 0),
                                           rows.index(to, RecordModel::COLUMN_COUNT - 1));
            };
            holding = selection.erase(holding);
            if (last_row < bottom) {
                holding = selection.insert(holding, part(last_row + 1, bottom));
            }
            if (top < last_row) {
                selection.insert(holding, part(top, last_row - 1));
            }
            selection.append(part(last_row, last_row));
        }
    }
    if (current_place) {
        current_place = moves.moved(*current_place);
        const int current_row = rows.row_of(*current_place);
        if (current_row >= 0) {
            selectionModel()->setCurrentIndex(rows.index(current_row, 0),
                                              QItemSelectionModel::NoUpdate);
        }
    }
    reselect(selection);
}

int RecordTree::sizeHintForColumn(int column) const {
    m_delegate->sizing_columns = true;
    const int hint = QTreeView::sizeHintForColumn(column);
    m_delegate->sizing_columns = false;
    return hint;
}

void RecordTree::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    QTreeView::drawRow(painter, option, index);
    if (!is_folder_row(index)) {
        return;
    }
    const QModelIndex first = index.siblingAtColumn(0);
    QStyleOptionViewItem text_option = option;
    text_option.rect = visualRect(first);
    text_option.rect.setRight(viewport()->width() - 1);

    draw_indicator(painter, option, text_option.rect, head_open(index.row()));

    text_option.rect.setLeft(text_option.rect.left() + indentation());
    text_option.features |= QStyleOptionViewItem::HasDisplay;
    text_option.text = first.data(Qt::DisplayRole).toString();
    const QRect text_rect =
        style()->subElementRect(QStyle::SE_ItemViewItemText, &text_option, this);
    painter->save();
    painter->setFont(first.data(Qt::FontRole).value<QFont>());
    painter->setPen(first.data(Qt::ForegroundRole).value<QBrush>().color());
    painter->setClipRect(text_option.rect);
    painter->drawText(
        text_rect, Qt::AlignLeft | Qt::AlignVCenter,
        painter->fontMetrics().elidedText(text_option.text, Qt::ElideMiddle, text_rect.width()));
    painter->restore();
}
