#include "models/duplicate_model.h"

#include "formatting.h"
#include "models/case_fold.h"
#include "models/item_roles.h"
#include "models/local_time_text.h"
#include "platform/qt_text.h"
#include "record_meta_types.h"
#include "style/action_colors.h"

#include <QBrush>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

const QColor GROUP_COLOUR(0xff, 0xb5, 0xad);
const QColor GONE_COLOUR(0x5c, 0x63, 0x69);

} // namespace

bool DuplicateModel::listed_before(const GroupKey& a, const GroupKey& b, int column,
                                   Qt::SortOrder order) {
    const auto value = [column](const GroupKey& key) {
        return column == SIZE_COLUMN ? key.size : key.copies;
    };
    if (value(a) != value(b)) {
        return order == Qt::AscendingOrder ? value(a) < value(b) : value(b) < value(a);
    }
    return a.found < b.found;
}

DuplicateModel::Group DuplicateModel::make_group(const engine::DuplicateGroups::value_type& group,
                                                 std::size_t found) {
    const auto& [digest, members] = group;
    Group made;
    made.digest_start = digest.substr(0, 12);
    made.key = {members.size(), members.empty() ? 0 : members.front()->size(), found};
    std::vector<std::pair<QString, const engine::RecordPtr*>> sorted;
    sorted.reserve(members.size());
    for (const engine::RecordPtr& member : members) {
        sorted.emplace_back(case_fold(to_qstring(member->path())), &member);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    made.copies.reserve(sorted.size());
    for (const auto& [key, member] : sorted) {
        made.copies.push_back(Copy{*member, 0});
    }
    return made;
}

DuplicateModel::DuplicateModel(QObject* parent)
    : QAbstractItemModel(parent) {
    set_font(QFont());
}

DuplicateModel::~DuplicateModel() = default;

QModelIndex DuplicateModel::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || column < 0 || column >= COLUMN_COUNT ||
        static_cast<std::size_t>(row) >= m_rows.size()) {
        return QModelIndex();
    }
    return createIndex(row, column);
}

QModelIndex DuplicateModel::parent(const QModelIndex&) const {
    return QModelIndex();
}

int DuplicateModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int DuplicateModel::columnCount(const QModelIndex&) const {
    return COLUMN_COUNT;
}

bool DuplicateModel::hasChildren(const QModelIndex& parent) const {
    return !parent.isValid() && !m_rows.empty();
}

QVariant DuplicateModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= m_rows.size()) {
        return QVariant();
    }
    return data_at(place_of(index.row()), index.column(), role);
}

Qt::ItemFlags DuplicateModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= m_rows.size()) {
        return Qt::NoItemFlags;
    }
    return flags_at(place_of(index.row()));
}

Qt::ItemFlags DuplicateModel::flags_at(Place place) const {
    // A copy that a plan took away can no longer be selected or staged.
    if (gone(place)) {
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QVariant DuplicateModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const QString labels[COLUMN_COUNT] = {u"Exact duplicate group"_s, u"Action"_s, u"Size"_s,
                                                 u"Modified"_s, u"Path"_s};
    if (orientation != Qt::Horizontal || section < 0 || section >= COLUMN_COUNT) {
        return QVariant();
    }
    if (role == Qt::DisplayRole) {
        return labels[section];
    }
    if (role == Qt::ToolTipRole && section == 0) {
        return u"Sort the groups by their copies"_s;
    }
    if (role == Qt::ToolTipRole && section == SIZE_COLUMN) {
        return u"Sort the groups by the size of a copy"_s;
    }
    return QVariant();
}

int DuplicateModel::row_of(Place place) const {
    const auto found = std::lower_bound(m_rows.begin(), m_rows.end(), place);
    if (found == m_rows.end() || *found != place) {
        return -1;
    }
    return static_cast<int>(found - m_rows.begin());
}

int DuplicateModel::end_of_group(int row) const {
    const Place next{place_of(row).group + 1, -1};
    return static_cast<int>(std::lower_bound(m_rows.begin() + row, m_rows.end(), next) -
                            m_rows.begin());
}

QVariant DuplicateModel::data_at(Place place, int column, int role) const {
    if (place.group >= m_groups.size()) {
        return QVariant();
    }
    const Group& group = m_groups[place.group];
    if (place.copy < 0) {
        return group_data(group, column, role);
    }
    if (static_cast<std::size_t>(place.copy) >= group.copies.size()) {
        return QVariant();
    }
    return copy_data(group.copies[static_cast<std::size_t>(place.copy)], column, role);
}

QVariant DuplicateModel::group_data(const Group& group, int column, int role) const {
    if (role == Qt::DisplayRole && column == 0) {
        return u"%1 copies / %2"_s.arg(group.copies.size()).arg(to_qstring(group.digest_start));
    }
    if (role == Qt::DisplayRole && column == SIZE_COLUMN) {
        return to_qstring(engine::format_bytes(group.key.size));
    }
    if (role == Qt::ForegroundRole && column == 0) {
        return QBrush(GROUP_COLOUR);
    }
    return QVariant();
}

QVariant DuplicateModel::copy_data(const Copy& copy, int column, int role) const {
    const engine::FileRecord& record = *copy.record;
    if (copy.outcome != 0) {
        if (role == Qt::DisplayRole && column == ACTION_COLUMN) {
            return m_outcomes[copy.outcome - 1];
        }
        if (role == Qt::ForegroundRole) {
            return QBrush(GONE_COLOUR);
        }
        if (role == Qt::FontRole && column == 0) {
            return m_struck;
        }
    }
    if (role == Qt::DisplayRole) {
        switch (column) {
        case 0:
            return to_qstring(record.name());
        case ACTION_COLUMN:
            return to_qstring(engine::action_label(record.action()));
        case SIZE_COLUMN:
            return to_qstring(engine::format_bytes(record.size()));
        case 3:
            return local_time_text(record.modified(), u"yyyy-MM-dd"_s);
        case 4:
            return to_qstring(record.path());
        default:
            return QVariant();
        }
    }
    if (role == Qt::ForegroundRole && column == ACTION_COLUMN) {
        return QBrush(action_color(record.action()));
    }
    if (role == ROLE_RECORD && column == 0) {
        return QVariant::fromValue(copy.record);
    }
    return QVariant();
}

engine::RecordPtr DuplicateModel::record_at(Place place) const {
    if (place.copy < 0 || place.group >= m_groups.size()) {
        return nullptr;
    }
    const Group& group = m_groups[place.group];
    if (static_cast<std::size_t>(place.copy) >= group.copies.size()) {
        return nullptr;
    }
    return group.copies[static_cast<std::size_t>(place.copy)].record;
}

bool DuplicateModel::gone(Place place) const {
    if (place.copy < 0 || place.group >= m_groups.size()) {
        return false;
    }
    const Group& group = m_groups[place.group];
    return static_cast<std::size_t>(place.copy) < group.copies.size() &&
           group.copies[static_cast<std::size_t>(place.copy)].outcome != 0;
}

void DuplicateModel::append_rows_of(std::uint32_t group, std::vector<Place>& rows) const {
    rows.push_back(Place{group, -1});
    if (m_groups[group].expanded) {
        const auto copies = static_cast<std::int32_t>(m_groups[group].copies.size());
        for (std::int32_t copy = 0; copy < copies; ++copy) {
            rows.push_back(Place{group, copy});
        }
    }
}

void DuplicateModel::rebuild_rows() {
    std::vector<Place> rows;
    rows.reserve(m_rows.size());
    for (std::uint32_t group = 0; group < m_groups.size(); ++group) {
        append_rows_of(group, rows);
    }
    m_rows = std::move(rows);
}

void DuplicateModel::set_expanded(std::uint32_t index, bool expanded) {
    Group& group = m_groups[index];
    if (group.expanded == expanded) {
        return;
    }
    const int row = row_of(Place{index, -1});
    if (!expanded) {
        const int end = end_of_group(row);
        if (end > row + 1) {
            beginRemoveRows(QModelIndex(), row + 1, end - 1);
            group.expanded = false;
            m_rows.erase(m_rows.begin() + row + 1, m_rows.begin() + end);
            endRemoveRows();
        } else {
            group.expanded = false;
        }
        return;
    }
    group.expanded = true;
    std::vector<Place> rows;
    append_rows_of(index, rows);
    if (rows.size() > 1) {
        beginInsertRows(QModelIndex(), row + 1, row + static_cast<int>(rows.size()) - 1);
        m_rows.insert(m_rows.begin() + row + 1, rows.begin() + 1, rows.end());
        endInsertRows();
    }
}

void DuplicateModel::append_groups(std::vector<Group> groups) {
    if (groups.empty()) {
        return;
    }
    const auto first = static_cast<std::uint32_t>(m_groups.size());
    std::vector<Place> rows;
    m_groups.reserve(m_groups.size() + groups.size());
    for (Group& group : groups) {
        m_groups.push_back(std::move(group));
    }
    for (auto group = first; group < m_groups.size(); ++group) {
        append_rows_of(group, rows);
    }
    const auto at = static_cast<int>(m_rows.size());
    beginInsertRows(QModelIndex(), at, at + static_cast<int>(rows.size()) - 1);
    m_rows.insert(m_rows.end(), rows.begin(), rows.end());
    endInsertRows();
}

std::vector<std::uint32_t> DuplicateModel::sort_groups(int column, Qt::SortOrder order) {
    // The keys sorted beside their places: sorting through the groups' copies would cost
    // cache misses over every group.
    std::vector<std::pair<GroupKey, std::uint32_t>> keys;
    keys.reserve(m_groups.size());
    for (std::uint32_t group = 0; group < m_groups.size(); ++group) {
        keys.emplace_back(m_groups[group].key, group);
    }
    std::sort(keys.begin(), keys.end(), [column, order](const auto& a, const auto& b) {
        return listed_before(a.first, b.first, column, order);
    });
    std::vector<std::uint32_t> moved(m_groups.size());
    std::vector<Group> sorted;
    sorted.reserve(m_groups.size());
    // Announced first: until then the rows still read the groups where they stand.
    beginResetModel();
    for (const auto& [key, group] : keys) {
        moved[group] = static_cast<std::uint32_t>(sorted.size());
        sorted.push_back(std::move(m_groups[group]));
    }
    m_groups = std::move(sorted);
    rebuild_rows();
    endResetModel();
    return moved;
}

void DuplicateModel::refresh_actions(int first, int last) {
    first = std::max(first, 0);
    last = std::min(last, static_cast<int>(m_rows.size()) - 1);
    if (first <= last) {
        Q_EMIT dataChanged(index(first, ACTION_COLUMN), index(last, ACTION_COLUMN));
    }
}

void DuplicateModel::mark_gone(
    const std::unordered_map<const engine::FileRecord*, QString>& outcome_of) {
    if (outcome_of.empty()) {
        return;
    }
    for (Group& group : m_groups) {
        for (Copy& copy : group.copies) {
            const auto found = outcome_of.find(copy.record.get());
            if (found == outcome_of.end()) {
                continue;
            }
            auto known = std::find(m_outcomes.begin(), m_outcomes.end(), found->second);
            if (known == m_outcomes.end()) {
                known = m_outcomes.insert(m_outcomes.end(), found->second);
            }
            copy.outcome = static_cast<std::uint8_t>(known - m_outcomes.begin() + 1);
        }
    }
    if (!m_rows.empty()) {
        Q_EMIT dataChanged(index(0, 0),
                           index(static_cast<int>(m_rows.size()) - 1, COLUMN_COUNT - 1));
    }
}

void DuplicateModel::set_font(const QFont& font) {
    m_struck = font;
    m_struck.setStrikeOut(true);
}

std::unique_ptr<DuplicateModel::Discarded> DuplicateModel::take_all() {
    auto discarded = std::make_unique<Discarded>();
    beginResetModel();
    discarded->groups = std::exchange(m_groups, {});
    discarded->rows = std::exchange(m_rows, {});
    m_outcomes.clear();
    endResetModel();
    return discarded;
}

bool DuplicateModel::Discarded::free_some(std::size_t copies) {
    std::size_t freed = 0;
    while (!groups.empty() && freed < copies) {
        freed += 1 + groups.back().copies.size();
        groups.pop_back();
    }
    if (groups.empty()) {
        rows = {};
        return true;
    }
    return false;
}
