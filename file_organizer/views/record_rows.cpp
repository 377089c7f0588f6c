/*
 * Shows the flat row lists of two models as trees two levels deep. FlatTree handles clicks, arrow
 * keys, the indicator and large selections, and asks its subclass which rows are heads, whether
 * they are open and where they end; RecordTree answers with folders, DuplicateTree with groups,
 * and the models keep the open state. Delegates indent the first cells, and drawRow adds the
 * indicators afterwards. A layout change renumbers rows, so relayout_moving notes selection and
 * current row as places, runs the change, looks up the new rows and passes them to reselect.
 */
#include "views/record_rows.h"

#include "formatting.h"
#include "models/duplicate_model.h"
#include "models/record_model.h"
#include "platform/qt_text.h"
#include "style/action_colors.h"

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

QString local_time_text(double modified, const QString& format) {
    // Years 1 to 9999 stand for "what local time can express".
    constexpr double first = -62135596800.0; // 0001-01-01
    constexpr double last = 253402300799.0;  // 9999-12-31
    // This check has to come before the cast below: converting NaN, an infinity or a value too
    // large for qint64 to an integer is undefined. Such times give an empty text.
    if (!std::isfinite(modified) || modified < first || modified > last) {
        return QString();
    }
    // Rounds down rather than towards zero, so times before 1970 land in the right second: -0.5
    // becomes -1, where a plain cast would give 0.
    const auto seconds = static_cast<qint64>(std::floor(modified));
    const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
    return time.isValid() ? time.toString(format) : QString();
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
        // A folder without moves, or beyond the end of the list, keeps its places as they are.
        if (folder < moves.of_folder.size() && !moves.of_folder[folder].empty()) {
            const std::vector<std::uint32_t>& moved = moves.of_folder[folder];
            // Files that came after the sort started keep their places after the others.
            const auto known = std::lower_bound(
                files, end, RecordModel::Place{folder, static_cast<std::int32_t>(moved.size())});
            // Every file the sort moved is selected: the same places, in another order.
            if (static_cast<std::size_t>(known - files) != moved.size()) {
                // `moved` gives the new number of each old file. With moved = {2, 0, 1} and files
                // 0 and 2 selected, marks 2 and 1 are set, and reading the marks upwards writes
                // back 1, 2. As `moved` gives no number twice, as many places are written as were
                // read, and those from `known` on stay untouched.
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

// A model of another type answers false here, so its rows are treated as file rows.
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
        // The same width that paint() takes off the cell's left side; without it a column sized to
        // its contents would cut off the longest file name.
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
        // Both the base sizeHint and the base paint fill their option here. Clearing the text once
        // therefore keeps a long path from widening the first column and from being painted a
        // second time under the one drawRow paints.
        if (index.column() == 0 && is_folder_row(index)) {
            option->text.clear();
        }
    }

private:
    QTreeView* m_tree;
};

FlatTree::FlatTree(QWidget* parent)
    : QTreeView(parent) {
    // Every row is a top-level row: the tree draws no branches of its own.
    setRootIsDecorated(false);
    // Heads open and close through set_head_open and the model, not through the expanding built
    // into QTreeView.
    setItemsExpandable(false);
    // The view measures one row and takes its height for all, so a delegate or model must not make
    // some rows taller than others.
    setUniformRowHeights(true);
}

RecordTree::RecordTree(QWidget* parent)
    : FlatTree(parent)
    , m_delegate(new FolderRowDelegate(this)) {
    setItemDelegate(m_delegate);
}

// The cast is not checked and the methods here use the result at once, so a RecordModel has to be
// set before they are called.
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
    // For changes that keep the order of files within their folders: with an empty PlaceMoves the
    // places are looked up as they were noted.
    relayout_moving([&change] {
        change();
        return RecordModel::PlaceMoves();
    });
}

// Runs a change that renumbers rows and keeps selection and current row across it. A place, a
// folder and a file in it with -1 for the folder's own row, still names the same thing afterwards,
// where a row number would not. `change` reports the files it reordered.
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
    // Ranges can overlap, for instance when they cover different columns of the same rows. `done`
    // is the last row already taken: after 2 to 5, a range 4 to 8 adds just 6 to 8. The places
    // come out in row order without repeats, as the walk below needs.
    for (const auto& [top, bottom] : ranges) {
        for (int row = std::max(top, done + 1); row <= bottom; ++row) {
            selected.push_back(rows.place_of(row));
        }
        done = std::max(done, bottom);
    }
    const QModelIndex current = currentIndex();
    std::optional<RecordModel::Place> current_place =
        current.isValid() ? std::optional(rows.place_of(current.row())) : std::nullopt;

    // What is needed from the old layout must be read above this line; from here on the same row
    // numbers can mean other rows.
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
    // `row` just moves forward, so the cost is the rows plus the places, not their product. Places
    // now at rows 3, 4 and 7 become the ranges 3 to 4 and 7 to 7.
    for (const RecordModel::Place& place : selected) {
        while (row < count && rows.place_of(row) < place) {
            ++row;
        }
        if (row == count) {
            break;
        }
        // The place has no row in the new layout, as with a file in a closed folder, and drops out
        // of the selection. `row` stays put, since it may belong to the next place.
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
        // Cuts the last row out of the range that holds it and appends it alone. With range 3 to 9
        // and last row 5, the list gets 3 to 4 and 6 to 9 in the old spot and 5 to 5 at its end.
        // If no range holds the row, the selection stays as built.
        const int last_row = rows.row_of(moves.moved(*last_place));
        auto holding = std::find_if(
            selection.begin(), selection.end(), [last_row](const QItemSelectionRange& range) {
                return range.top() <= last_row && last_row <= range.bottom();
            });
        if (holding != selection.end()) {
            // Both ends are read before the erase, which makes the iterator invalid.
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
        // NoUpdate moves the current row without touching the selection. It is set before
        // reselect, so whoever hears of the new selection already finds the right current row.
        if (current_row >= 0) {
            selectionModel()->setCurrentIndex(rows.index(current_row, 0),
                                              QItemSelectionModel::NoUpdate);
        }
    }
    reselect(selection);
}

std::pair<int, int> FlatTree::rows_in_view() const {
    const QRect shown = viewport()->rect();
    // An empty view has no index at its top, which gives {-1, -1}. If the rows end above the
    // bottom edge, the model's last row is taken: 10 rows in a view with room for 20 give {0, 9}.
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
    // select() reports back through selectionChanged before it returns, so the flag needs to be up
    // just for this call. The guard lowers it however the function is left. Select adds to the
    // selection and clears nothing.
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
        // A header that shared the tree's selection model would have to respond to each change of
        // a large selection. Its own model, owned by the header, stays out of that.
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
    // One range from the first cell to the last covers the rows however many there are, which
    // works because all of them are top-level rows. No model, no rows or another selection mode go
    // to the base class above.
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
    // The strip draw_indicator paints into, its right edge excluded: with the cell at 0 and an
    // indentation of 20, x from 0 to 19 counts. visualRect follows horizontal scrolling, so the
    // strip does too.
    return position.x() >= first.left() && position.x() < first.left() + indentation();
}

void FlatTree::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // A press on the indicator ends here and does not reach the base class, so opening a folder or
    // group this way changes neither the selection nor the current row.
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
    // Elsewhere on a head's row a double click toggles it. The strip is left out because presses
    // on it are handled in mousePressEvent.
    if (event->button() == Qt::LeftButton && index.isValid() && is_head(index.row()) &&
        !on_indicator(index, event->position().toPoint())) {
        toggle_head(index.row());
    }
}

void FlatTree::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    // Arrow keys can carry the keypad modifier, so it is ignored. With Shift, Ctrl or Alt the key
    // goes to the base class.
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
                // end_of_head is one past the head's last row. An open head at row 4 with three
                // rows below ends at 8, so Right moves to row 5; with none it ends at 5 and the
                // current row stays.
                setCurrentIndex(model()->index(row + 1, 0));
            }
        }
        // Taken even when nothing changed, as for Right on a file row, so that the base class does
        // not act on the arrow as well.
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
    // Of the row's own state just enabled and active are passed on. State_Children makes the style
    // draw an indicator at all, and State_Open below turns it to its open form.
    indicator.state = (option.state & (QStyle::State_Enabled | QStyle::State_Active)) |
                      QStyle::State_Children | QStyle::State_Item;
    if (open) {
        indicator.state |= QStyle::State_Open;
    }
    style()->drawPrimitive(QStyle::PE_IndicatorBranch, &indicator, painter, this);
}

bool RecordTree::is_head(int row) const {
    return record_model()->is_folder_row(row);
}

bool RecordTree::head_open(int row) const {
    return record_model()->expanded(record_model()->place_of(row).folder);
}

void RecordTree::set_head_open(int row, bool open) {
    RecordModel& rows = *record_model();
    rows.set_expanded(rows.place_of(row).folder, open);
}

int RecordTree::head_of(int row) const {
    const RecordModel& rows = *record_model();
    // File -1 names the folder's own row, so a folder row gets itself back and a file row the row
    // above its folder's files.
    return rows.row_of(RecordModel::Place{rows.place_of(row).folder, -1});
}

int RecordTree::end_of_head(int row) const {
    return record_model()->end_of_folder(row);
}

int RecordTree::sizeHintForColumn(int column) const {
    // The delegate also serves painting and other size requests, so its shortcut is switched on
    // for this one call and off again after it.
    m_delegate->sizing_columns = true;
    const int hint = QTreeView::sizeHintForColumn(column);
    m_delegate->sizing_columns = false;
    return hint;
}

void RecordTree::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    // The base class goes first: it paints the background and the cells, which would otherwise
    // cover the path and the indicator.
    QTreeView::drawRow(painter, option, index);
    if (!is_folder_row(index)) {
        return;
    }
    const QModelIndex first = index.siblingAtColumn(0);
    QStyleOptionViewItem text_option = option;
    text_option.rect = visualRect(first);
    // Stretches the first cell to the right edge of the viewport, so the path can run across the
    // columns beside it.
    text_option.rect.setRight(viewport()->width() - 1);

    draw_indicator(painter, option, text_option.rect, head_open(index.row()));

    text_option.rect.setLeft(text_option.rect.left() + indentation());
    // With the text and this flag set, the style works out where an item's text would stand, so
    // the path gets the same margins as text in ordinary cells.
    text_option.features |= QStyleOptionViewItem::HasDisplay;
    text_option.text = first.data(Qt::DisplayRole).toString();
    const QRect text_rect =
        style()->subElementRect(QStyle::SE_ItemViewItemText, &text_option, this);
    // The same painter goes on to the next rows, so font, pen and clipping must be put back.
    painter->save();
    painter->setFont(first.data(Qt::FontRole).value<QFont>());
    painter->setPen(first.data(Qt::ForegroundRole).value<QBrush>().color());
    painter->setClipRect(text_option.rect);
    painter->drawText(
        text_rect, Qt::AlignLeft | Qt::AlignVCenter,
        painter->fontMetrics().elidedText(text_option.text, Qt::ElideMiddle, text_rect.width()));
    painter->restore();
}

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
        QStyleOptionViewItem indented = option;
        indented.rect.setLeft(indented.rect.left() + indent_of(index));
        QStyledItemDelegate::paint(painter, indented, index);
    }

private:
    // Used for both width and painting, so the two agree. With an indentation of 20 a group row
    // starts at 20 and a copy row at 40. The cast is not checked: the delegate fits a
    // DuplicateModel alone.
    int indent_of(const QModelIndex& index) const {
        const auto* model = static_cast<const DuplicateModel*>(index.model());
        return m_tree->indentation() * (model->is_group_row(index.row()) ? 1 : 2);
    }

    QTreeView* m_tree;
};

} // namespace

DuplicateTree::DuplicateTree(QWidget* parent)
    : FlatTree(parent) {
    setItemDelegate(new DuplicateRowDelegate(this));
}

// Unchecked like RecordTree's: a DuplicateModel has to be set before the other methods are used.
DuplicateModel* DuplicateTree::duplicate_model() const {
    return static_cast<DuplicateModel*>(model());
}

void DuplicateTree::set_duplicate_model(DuplicateModel* model) {
    setModel(model);
}

bool DuplicateTree::is_head(int row) const {
    return duplicate_model()->is_group_row(row);
}

bool DuplicateTree::head_open(int row) const {
    return duplicate_model()->expanded(duplicate_model()->place_of(row).group);
}

void DuplicateTree::set_head_open(int row, bool open) {
    DuplicateModel& rows = *duplicate_model();
    rows.set_expanded(rows.place_of(row).group, open);
}

int DuplicateTree::head_of(int row) const {
    const DuplicateModel& rows = *duplicate_model();
    return rows.row_of(DuplicateModel::Place{rows.place_of(row).group, -1});
}

int DuplicateTree::end_of_head(int row) const {
    return duplicate_model()->end_of_group(row);
}

// Like RecordTree's, but whole groups move and the copies in a group keep their numbers. `change`
// returns the new number of each old group; it is indexed without a check, so it must cover each
// group with a selected or current row, and its numbers must stay below its size.
void DuplicateTree::relayout_moving(const std::function<std::vector<std::uint32_t>()>& change) {
    using Place = DuplicateModel::Place;
    DuplicateModel& rows = *duplicate_model();
    std::vector<std::pair<int, int>> ranges;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        ranges.emplace_back(range.top(), range.bottom());
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<Place> selected;
    int done = -1;
    for (const auto& [top, bottom] : ranges) {
        for (int row = std::max(top, done + 1); row <= bottom; ++row) {
            selected.push_back(rows.place_of(row));
        }
        done = std::max(done, bottom);
    }
    const QModelIndex current = currentIndex();
    const bool had_current = current.isValid();
    const Place current_place = had_current ? rows.place_of(current.row()) : Place{};

    const std::vector<std::uint32_t> moved = change();

    // Into the new order by a count per group: a group's places stay together and in order,
    // and a full selection of hundreds of thousands of rows sorts in no time.
    std::vector<std::uint32_t> start(moved.size() + 1, 0);
    for (const Place& place : selected) {
        ++start[moved[place.group] + 1];
    }
    // Turns the counts into the first slot of each new group. With moved = {2, 0, 1}, one place
    // selected in group 0 and two in group 1, the counts {0, 2, 0, 1} become {0, 2, 2, 3}: new
    // group 0 fills slots 0 and 1, new group 2 slot 2.
    for (std::size_t group = 1; group < start.size(); ++group) {
        start[group] += start[group - 1];
    }
    std::vector<Place> placed(selected.size());
    for (const Place& place : selected) {
        // Each write moves its group's slot on by one, so copies of a group keep their order and
        // `placed` is in the new row order.
        placed[start[moved[place.group]]++] = Place{moved[place.group], place.copy};
    }

    // Both lists are in row order: one walk finds the rows again.
    QItemSelection selection;
    const int count = rows.rowCount();
    int row = 0;
    int first = -1;
    int last = -1;
    const auto close_range = [&] {
        if (first >= 0) {
            selection.append(QItemSelectionRange(
                rows.index(first, 0), rows.index(last, DuplicateModel::COLUMN_COUNT - 1)));
        }
        first = -1;
    };
    for (const Place& place : placed) {
        while (row < count && rows.place_of(row) < place) {
            ++row;
        }
        if (row == count) {
            break;
        }
        // A place without a row in the new layout is left out of the selection, while `row` waits
        // for the next place.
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
    if (had_current) {
        // The current place takes the same renumbering as the selected ones. If it has no row now,
        // no current row is set.
        const int current_row = rows.row_of(Place{moved[current_place.group], current_place.copy});
        if (current_row >= 0) {
            selectionModel()->setCurrentIndex(rows.index(current_row, 0),
                                              QItemSelectionModel::NoUpdate);
        }
    }
    reselect(selection);
}

void DuplicateTree::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    QTreeView::drawRow(painter, option, index);
    if (is_head(index.row())) {
        // Painted after the row, into the step the delegate left free at the start of a group's
        // first cell.
        draw_indicator(painter, option, visualRect(index.siblingAtColumn(0)),
                       head_open(index.row()));
    }
}
