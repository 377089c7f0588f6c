#include "record_rows.h"

#include "action_colors.h"
#include "formatting.h"
#include "qt_text.h"
#include "record_model.h"

#include <QDateTime>
#include <QHeaderView>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

engine::RecordPtr record_of(const QTreeWidgetItem* item) {
    if (item == nullptr) {
        return nullptr;
    }
    if (item->type() == DUPLICATE_ROW_TYPE) {
        return static_cast<const DuplicateRow*>(item)->record();
    }
    return item->data(0, ROLE_RECORD).value<engine::RecordPtr>();
}

QString local_time_text(double modified, const QString& format) {
    // Years 1 to 9999 stand for "what local time can express".
    constexpr double first = -62135596800.0; // 0001-01-01
    constexpr double last = 253402300799.0;  // 9999-12-31
    if (!std::isfinite(modified) || modified < first || modified > last) {
        return QString();
    }
    const auto seconds = static_cast<qint64>(std::floor(modified));
    const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
    return time.isValid() ? time.toString(format) : QString();
}

QVariant GoneState::data(const QTreeWidgetItem& row, int column, int role) const {
    if (!gone()) {
        return QVariant();
    }
    if (role == Qt::DisplayRole && column == 1) {
        return m_outcome;
    }
    if (role == Qt::ForegroundRole) {
        return QBrush(QColor(0x5c, 0x63, 0x69));
    }
    if (role == Qt::FontRole && column == 0) {
        QFont font = row.treeWidget() != nullptr ? row.treeWidget()->font() : QFont();
        font.setStrikeOut(true);
        return font;
    }
    return QVariant();
}

void GoneState::set_gone(QTreeWidgetItem& row, const QString& outcome) {
    m_outcome = outcome;
    row.setSelected(false);
    row.setFlags(row.flags() & ~Qt::ItemIsSelectable);
}

DuplicateRow::DuplicateRow(engine::RecordPtr record)
    : QTreeWidgetItem(DUPLICATE_ROW_TYPE)
    , m_record(std::move(record)) {}

QVariant DuplicateRow::data(int column, int role) const {
    if (QVariant gone = m_gone.data(*this, column, role); gone.isValid()) {
        return gone;
    }
    if (role == Qt::DisplayRole) {
        switch (column) {
        case 0:
            return to_qstring(m_record->name());
        case 1:
            return to_qstring(engine::action_label(m_record->action()));
        case 2:
            return to_qstring(engine::format_bytes(m_record->size()));
        case 3:
            return local_time_text(m_record->modified(), u"yyyy-MM-dd"_s);
        case 4:
            return to_qstring(m_record->path());
        default:
            return QVariant();
        }
    }
    if (role == Qt::ForegroundRole && column == 1) {
        return QBrush(action_color(m_record->action()));
    }
    if (role == ROLE_RECORD && column == 0) {
        return QVariant::fromValue(m_record);
    }
    return QTreeWidgetItem::data(column, role);
}

namespace {

// Moves places in row order to where `moves` says, keeping them in row order. The places of
// one folder are put in order through a mark per file: a sort of a full selection of a
// million rows would take longer than the whole relayout.
void move_places(const RecordModel::PlaceMoves& moves, std::vector<RecordModel::Place>& places) {
    std::vector<bool> marked;
    for (auto run = places.begin(); run != places.end();) {
        const std::uint32_t folder = run->folder;
        auto files = run;
        if (files->file < 0) {
            ++files; // the folder's own row comes first and stays
        }
        auto end = files;
        while (end != places.end() && end->folder == folder) {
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
                    marked[moved[static_cast<std::size_t>(place->file)]] = true;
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
    return model != nullptr && index.isValid() && model->is_folder_row(index.row());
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
    : QTreeView(parent)
    , m_delegate(new FolderRowDelegate(this)) {
    setItemDelegate(m_delegate);
    // Every row is a top-level row: the tree draws no branches of its own.
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
}

RecordModel* RecordTree::record_model() const {
    return static_cast<RecordModel*>(model());
}

void RecordTree::set_record_model(RecordModel* model) {
    setModel(model);
}

bool RecordTree::duplicates_shown() const {
    return record_model()->duplicates_shown();
}

void RecordTree::set_duplicates_shown(bool shown) {
    record_model()->set_duplicates_shown(shown);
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
    // The selection as places, in row order; the ranges of a large selection are few, the
    // rows they hold many.
    std::vector<std::pair<int, int>> ranges;
    const QItemSelection before = selectionModel()->selection();
    for (const QItemSelectionRange& range : before) {
        ranges.emplace_back(range.top(), range.bottom());
    }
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
    std::sort(ranges.begin(), ranges.end());
    std::vector<RecordModel::Place> selected;
    int done = -1;
    for (const auto& [top, bottom] : ranges) {
        for (int row = std::max(top, done + 1); row <= bottom; ++row) {
            selected.push_back(rows.place_of(row));
        }
        done = std::max(done, bottom);
    }
    const QModelIndex current = currentIndex();
    std::optional<RecordModel::Place> current_place =
        current.isValid() ? std::optional(rows.place_of(current.row())) : std::nullopt;

    const RecordModel::PlaceMoves moves = change();
    if (!moves.of_folder.empty()) {
        move_places(moves, selected);
    }

    // Both lists are in row order: one walk finds the rows again.
    QItemSelection selection;
    const int count = rows.rowCount();
    int row = 0;
    int first = -1;
    int last = -1;
    const auto close_range = [&] {
        if (first >= 0) {
            selection.append(QItemSelectionRange(rows.index(first, 0),
                                                 rows.index(last, RecordModel::COLUMN_COUNT - 1)));
        }
        first = -1;
    };
    for (const RecordModel::Place& place : selected) {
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
    if (!selection.isEmpty()) {
        m_reselecting = true;
        const auto reselected = qScopeGuard([this] { m_reselecting = false; });
        selectionModel()->select(selection, QItemSelectionModel::Select);
    }
}

void RecordTree::selectionChanged(const QItemSelection& selected,
                                  const QItemSelection& deselected) {
    // Rows selected again after a reset: the whole view is painted anew anyway, and the
    // selected rows' places would need the layout of every row in the reset's own pass.
    if (m_reselecting) {
        viewport()->update();
        return;
    }
    QTreeView::selectionChanged(selected, deselected);
}

void RecordTree::setSelectionModel(QItemSelectionModel* selection) {
    QTreeView::setSelectionModel(selection);
    if (selection != nullptr && selection->model() != nullptr) {
        QItemSelectionModel* previous = header()->selectionModel();
        header()->setSelectionModel(new QItemSelectionModel(selection->model(), header()));
        if (previous != selection && previous != nullptr && previous->parent() == header()) {
            previous->deleteLater();
        }
    }
}

void RecordTree::selectAll() {
    const RecordModel& rows = *record_model();
    if (rows.rowCount() == 0 || selectionMode() != QAbstractItemView::ExtendedSelection) {
        QTreeView::selectAll();
        return;
    }
    selectionModel()->select(
        QItemSelection(rows.index(0, 0),
                       rows.index(rows.rowCount() - 1, RecordModel::COLUMN_COUNT - 1)),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void RecordTree::toggle_folder(int row) {
    RecordModel& rows = *record_model();
    const std::uint32_t folder = rows.place_of(row).folder;
    rows.set_expanded(folder, !rows.expanded(folder));
}

bool RecordTree::on_indicator(const QModelIndex& index, const QPoint& position) const {
    if (!is_folder_row(index)) {
        return false;
    }
    const QRect first = visualRect(index.siblingAtColumn(0));
    return position.x() >= first.left() && position.x() < first.left() + indentation();
}

void RecordTree::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && on_indicator(index, event->position().toPoint())) {
        toggle_folder(index.row());
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void RecordTree::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    QTreeView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && is_folder_row(index) &&
        !on_indicator(index, event->position().toPoint())) {
        toggle_folder(index.row());
    }
}

void RecordTree::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (current.isValid() && plain &&
        (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
        RecordModel& rows = *record_model();
        const RecordModel::Place place = rows.place_of(current.row());
        const bool open = rows.expanded(place.folder);
        if (event->key() == Qt::Key_Left) {
            if (place.file >= 0) {
                // From a file to its folder's row, as a tree goes to the parent.
                setCurrentIndex(rows.index(rows.row_of(RecordModel::Place{place.folder, -1}), 0));
            } else if (open) {
                rows.set_expanded(place.folder, false);
            }
        } else if (place.file < 0) {
            if (!open) {
                rows.set_expanded(place.folder, true);
            } else if (rows.end_of_folder(current.row()) > current.row() + 1) {
                setCurrentIndex(rows.index(current.row() + 1, 0));
            }
        }
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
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

    // A view item's option: the style sheet's style draws no branch for a plain one.
    QStyleOptionViewItem indicator = option;
    indicator.rect = QRect(text_option.rect.left(), text_option.rect.top(), indentation(),
                           text_option.rect.height());
    indicator.state = (option.state & (QStyle::State_Enabled | QStyle::State_Active)) |
                      QStyle::State_Children | QStyle::State_Item;
    if (record_model()->expanded(record_model()->place_of(index.row()).folder)) {
        indicator.state |= QStyle::State_Open;
    }
    style()->drawPrimitive(QStyle::PE_IndicatorBranch, &indicator, painter, this);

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
