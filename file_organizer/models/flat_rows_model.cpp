/*
 * Shows heads and their children to Qt as one list without nesting. m_rows is kept sorted by
 * Place, so a row gives its place by indexing and a place gives its row by binary search. data and
 * flags turn an index into a Place; the subclass answers for the contents, and may build on
 * run_data and protection_data for what a run or a protected folder changes in a cell. Expanding
 * and collapsing must change the subclass's flag and the child rows together, between the begin
 * and end calls that a view relies on.
 */
#include "models/flat_rows_model.h"

#include "style/lock_mark.h"

#include <QBrush>
#include <QColor>

#include <algorithm>
#include <utility>

namespace engine = file_organizer_engine;

namespace {

const QColor GONE_COLOUR(0x5c, 0x63, 0x69);

} // namespace

FlatRowsModel::FlatRowsModel(int column_count, QObject* parent)
    : QAbstractItemModel(parent)
    , m_column_count(column_count) {
    // Named with its class because a virtual call in a constructor does not reach a subclass's
    // override. It gives gone children a struck font before any view sets one.
    FlatRowsModel::set_font(QFont());
}

QModelIndex FlatRowsModel::index(int row, int column, const QModelIndex& parent) const {
    // No row has children, so a valid parent has no index to offer.
    if (parent.isValid() || row < 0 || column < 0 || column >= m_column_count ||
        static_cast<std::size_t>(row) >= m_rows.size()) {
        return QModelIndex();
    }
    return createIndex(row, column);
}

QModelIndex FlatRowsModel::parent(const QModelIndex&) const {
    return QModelIndex();
}

int FlatRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int FlatRowsModel::columnCount(const QModelIndex&) const {
    return m_column_count;
}

bool FlatRowsModel::hasChildren(const QModelIndex& parent) const {
    return !parent.isValid() && !m_rows.empty();
}

QVariant FlatRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= m_rows.size()) {
        return QVariant();
    }
    return data_at(place_of(index.row()), index.column(), role);
}

Qt::ItemFlags FlatRowsModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= m_rows.size()) {
        return Qt::NoItemFlags;
    }
    return flags_at(place_of(index.row()));
}

Qt::ItemFlags FlatRowsModel::flags_at(Place place) const {
    // A file that a plan took away can no longer be selected or staged.
    if (gone(place)) {
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

int FlatRowsModel::row_of(Place place) const {
    const auto found = std::lower_bound(m_rows.begin(), m_rows.end(), place);
    if (found == m_rows.end() || *found != place) {
        return -1;
    }
    return static_cast<int>(found - m_rows.begin());
}

int FlatRowsModel::end_of(int row) const {
    // The next head's own row sorts before its children, and the search needs no such row to
    // exist. With rows {4, -1}, {4, 0}, {4, 1}, {7, -1}, the end for row 0 is sought as {5, -1}
    // and found at row 3.
    const Place next{place_of(row).head + 1, -1};
    return static_cast<int>(std::lower_bound(m_rows.begin() + row, m_rows.end(), next) -
                            m_rows.begin());
}

void FlatRowsModel::set_expanded(std::uint32_t head, bool expanded) {
    if (this->expanded(head) == expanded) {
        return;
    }
    const int row = row_of(Place{head, -1});
    if (row < 0) {
        set_expanded_flag(head, expanded); // hidden: shows so when it shows again
        return;
    }
    if (!expanded) {
        const int end = end_of(row);
        // A head without child rows has nothing to remove, and Qt must not be given an empty
        // range. With the head at row 5 and 3 children, end is 9 and rows 6 to 8 go.
        if (end > row + 1) {
            beginRemoveRows(QModelIndex(), row + 1, end - 1);
            set_expanded_flag(head, false);
            m_rows.erase(m_rows.begin() + row + 1, m_rows.begin() + end);
            endRemoveRows();
        } else {
            set_expanded_flag(head, false);
        }
        return;
    }
    // Set before the rows are asked for, since append_rows_of lists the children only of an
    // expanded head.
    set_expanded_flag(head, true);
    std::vector<Place> rows;
    append_rows_of(head, rows);
    if (rows.size() > 1) {
        beginInsertRows(QModelIndex(), row + 1, row + static_cast<int>(rows.size()) - 1);
        // The first entry is the head's own row, which is already shown, so it is skipped here and
        // left out of the announced range.
        m_rows.insert(m_rows.begin() + row + 1, rows.begin() + 1, rows.end());
        endInsertRows();
    }
}

// Announces nothing itself, so the caller must wrap it in a model reset, as sort_groups does.
void FlatRowsModel::rebuild_rows(std::size_t room) {
    std::vector<Place> rows;
    rows.reserve(room);
    const auto heads = static_cast<std::uint32_t>(head_count());
    for (std::uint32_t head = 0; head < heads; ++head) {
        append_rows_of(head, rows);
    }
    m_rows = std::move(rows);
}

void FlatRowsModel::refresh_actions(int first, int last) {
    // Clamped to the rows there are: -3 to 50 over 20 rows becomes 0 to 19. With no rows, last
    // becomes -1 and nothing is signalled.
    first = std::max(first, 0);
    last = std::min(last, static_cast<int>(m_rows.size()) - 1);
    if (first <= last) {
        Q_EMIT dataChanged(index(first, ACTION_COLUMN), index(last, ACTION_COLUMN));
    }
}

void FlatRowsModel::mark_gone(
    const std::unordered_map<const engine::FileRecord*, QString>& outcome_of) {
    if (outcome_of.empty()) {
        return;
    }
    // The marks must be in place before the signal, as views read the cells again because of it.
    // The rows themselves stay, so no row is removed.
    mark_children_gone(outcome_of);
    if (!m_rows.empty()) {
        Q_EMIT dataChanged(index(0, 0),
                           index(static_cast<int>(m_rows.size()) - 1, m_column_count - 1));
    }
}

std::uint8_t FlatRowsModel::outcome_mark(const QString& outcome) {
    // Equal outcomes share one entry, so a child needs a single byte instead of a text. The first
    // outcome gets mark 1, the next different one 2, and the byte has room for 255. Entries are
    // only appended until clear_outcomes, which keeps marks already given valid.
    auto known = std::find(m_outcomes.begin(), m_outcomes.end(), outcome);
    if (known == m_outcomes.end()) {
        known = m_outcomes.insert(m_outcomes.end(), outcome);
    }
    return static_cast<std::uint8_t>(known - m_outcomes.begin() + 1);
}

QVariant FlatRowsModel::gone_data(std::uint8_t mark, int column, int role) const {
    if (role == Qt::DisplayRole && column == ACTION_COLUMN) {
        // The mark must be above 0 here; run_data asks only for such marks.
        return m_outcomes[mark - 1];
    }
    if (role == Qt::ForegroundRole) {
        return QBrush(GONE_COLOUR);
    }
    if (role == Qt::FontRole && column == 0) {
        return m_struck;
    }
    return QVariant();
}

QVariant FlatRowsModel::outcome_data(const engine::FileRecord& record, int column, int role) const {
    if (column != ACTION_COLUMN || (role != Qt::DisplayRole && role != Qt::ToolTipRole) ||
        !m_run_outcomes || m_run_outcomes->empty()) {
        return QVariant();
    }
    const auto found = m_run_outcomes->find(&record);
    // The outcome belongs to the action the run carried out. Once the record has a different
    // action, that one shows instead.
    if (found == m_run_outcomes->end() || record.action() != found->second.action) {
        return QVariant();
    }
    const RunOutcome& outcome = found->second;
    if (role == Qt::DisplayRole) {
        return outcome.label;
    }
    return outcome.reason.isEmpty() ? QVariant() : QVariant(outcome.reason);
}

QVariant FlatRowsModel::run_data(std::uint8_t mark, const engine::FileRecord& record, int column,
                                 int role) const {
    if (mark != 0) {
        // Where gone_data has nothing to say, such as for a tooltip, the gone child still goes on
        // to outcome_data.
        if (QVariant gone = gone_data(mark, column, role); gone.isValid()) {
            return gone;
        }
    }
    return outcome_data(record, column, role);
}

void FlatRowsModel::show_protection(std::shared_ptr<const engine::ProtectedFolders> protection) {
    m_protection = std::move(protection);
    if (!m_rows.empty()) {
        // Only the lock and the tooltip in column 0 depend on the folders, so the signal names
        // just that column and those roles.
        Q_EMIT dataChanged(index(0, 0), index(static_cast<int>(m_rows.size()) - 1, 0),
                           {Qt::DecorationRole, Qt::ToolTipRole});
    }
}

QVariant FlatRowsModel::protection_data(const engine::FileRecord& record, int column,
                                        int role) const {
    // The cheap tests come first, so the folder lookup is made only for the cells and roles that
    // can show a lock.
    if (column != 0 || (role != Qt::DecorationRole && role != Qt::ToolTipRole) || !m_protection ||
        m_protection->empty()) {
        return QVariant();
    }
    const std::filesystem::path* folder = m_protection->folder_of(record.file_path());
    if (folder == nullptr) {
        return QVariant();
    }
    if (role == Qt::DecorationRole) {
        return lock_icon();
    }
    return protected_tooltip(*folder);
}

void FlatRowsModel::set_font(const QFont& font) {
    // A copy is altered, so the view's own font stays as it was.
    m_struck = font;
    m_struck.setStrikeOut(true);
}
