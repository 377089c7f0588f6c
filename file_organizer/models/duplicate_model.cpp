/*
 * Keeps the duplicate groups in listed order and supplies the flat row table of the base class
 * with their rows. make_group turns a found group into a listed one, append_groups adds such
 * groups at the end, and data_at sends each cell to group_data or copy_data. A Place holds
 * positions in m_groups and in a group's copies, so whatever reorders or empties m_groups must
 * renew m_rows within the same model reset. Copies stay listed after their files are gone and only
 * carry a mark, which the base class turns back into text.
 */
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

} // namespace

bool DuplicateModel::listed_before(const GroupKey& a, const GroupKey& b, int column,
                                   Qt::SortOrder order) {
    // Any column other than SIZE_COLUMN compares by the number of copies.
    const auto value = [column](const GroupKey& key) {
        return column == SIZE_COLUMN ? key.size : key.copies;
    };
    if (value(a) != value(b)) {
        return order == Qt::AscendingOrder ? value(a) < value(b) : value(b) < value(a);
    }
    // As long as found differs between groups, no two compare equal, so std::sort gives one
    // definite order although it is not stable.
    return a.found < b.found;
}

DuplicateModel::Group DuplicateModel::make_group(const engine::DuplicateGroups::value_type& group,
                                                 std::size_t found) {
    const auto& [digest, members] = group;
    Group made;
    made.digest_start = digest.substr(0, 12);
    // Exact duplicates share one size, so the first member's stands for all; a group without
    // members gets 0.
    made.key = {members.size(), members.empty() ? 0 : members.front()->size(), found};
    // Each path is folded once here rather than in every comparison. The pointers lead into the
    // caller's group, which must stay unchanged until the last loop has copied the records.
    std::vector<std::pair<QString, const engine::RecordPtr*>> sorted;
    sorted.reserve(members.size());
    for (const engine::RecordPtr& member : members) {
        sorted.emplace_back(case_fold(to_qstring(member->path())), &member);
    }
    // Stable, so paths that differ only in letter case keep the order they had in the group.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    made.copies.reserve(sorted.size());
    for (const auto& [key, member] : sorted) {
        made.copies.push_back(Copy{*member, 0});
    }
    return made;
}

DuplicateModel::DuplicateModel(QObject* parent)
    : FlatRowsModel(COLUMN_COUNT, parent) {}

DuplicateModel::~DuplicateModel() = default;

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

QVariant DuplicateModel::data_at(Place place, int column, int role) const {
    // A row's place is checked again here because data_at may also be asked about a place that no
    // row shows. The head is unsigned and needs only the upper bound; the child is tested for
    // below 0 before its cast, as -1 would turn into a huge index.
    if (place.head >= m_groups.size()) {
        return QVariant();
    }
    const Group& group = m_groups[place.head];
    if (place.child < 0) {
        return group_data(group, column, role);
    }
    if (static_cast<std::size_t>(place.child) >= group.copies.size()) {
        return QVariant();
    }
    return copy_data(group.copies[static_cast<std::size_t>(place.child)], column, role);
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
    // The order decides which answer wins. A gone copy shows its outcome instead of its action and
    // grey instead of the action's colour, while its size, date and path come from the record
    // below, since run_data has nothing for them.
    if (QVariant run = run_data(copy.outcome, record, column, role); run.isValid()) {
        return run;
    }
    if (QVariant mark = protection_data(record, column, role); mark.isValid()) {
        return mark;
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
    // Gone copies still hand out their record; only flags_at keeps them from being selected.
    if (role == ROLE_RECORD && column == 0) {
        return QVariant::fromValue(copy.record);
    }
    return QVariant();
}

engine::RecordPtr DuplicateModel::record_at(Place place) const {
    if (place.child < 0 || place.head >= m_groups.size()) {
        return nullptr;
    }
    const Group& group = m_groups[place.head];
    if (static_cast<std::size_t>(place.child) >= group.copies.size()) {
        return nullptr;
    }
    return group.copies[static_cast<std::size_t>(place.child)].record;
}

bool DuplicateModel::child_gone(Place place) const {
    if (place.head >= m_groups.size()) {
        return false;
    }
    const Group& group = m_groups[place.head];
    // A head's child of -1 becomes the largest std::size_t in the cast and fails this test, so a
    // group row is never gone.
    return static_cast<std::size_t>(place.child) < group.copies.size() &&
           group.copies[static_cast<std::size_t>(place.child)].outcome != 0;
}

// A group of 3 copies at place 5 gives {5, -1}, {5, 0}, {5, 1}, {5, 2} when expanded and just {5,
// -1} when collapsed. The order must match that of Place, because the base class finds rows by
// binary search. The group must exist; it is not checked.
void DuplicateModel::append_rows_of(std::uint32_t group, std::vector<Place>& rows) const {
    rows.push_back(Place{group, -1});
    if (m_groups[group].expanded) {
        const auto copies = static_cast<std::int32_t>(m_groups[group].copies.size());
        for (std::int32_t copy = 0; copy < copies; ++copy) {
            rows.push_back(Place{group, copy});
        }
    }
}

void DuplicateModel::append_groups(std::vector<Group> groups) {
    // Without groups there are no rows, and the range announced below would end before it begins.
    if (groups.empty()) {
        return;
    }
    const auto first = static_cast<std::uint32_t>(m_groups.size());
    std::vector<Place> rows;
    m_groups.reserve(m_groups.size() + groups.size());
    // Adding groups before the insertion is announced disturbs no shown row: the old groups keep
    // their places, and m_rows does not name the new ones yet.
    for (Group& group : groups) {
        m_groups.push_back(std::move(group));
    }
    for (auto group = first; group < m_groups.size(); ++group) {
        append_rows_of(group, rows);
    }
    const auto at = static_cast<int>(m_rows.size());
    // Qt takes the last row inclusively: with 10 rows listed, two expanded groups of 2 copies add
    // 6 rows, announced as 10 to 15.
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
    // Indexed by old place: groups of 2, 5 and 3 copies sorted by copies in descending order give
    // {2, 0, 1}, as the first goes to the end and the second to the front.
    std::vector<std::uint32_t> moved(m_groups.size());
    std::vector<Group> sorted;
    sorted.reserve(m_groups.size());
    // Announced first: until then the rows still read the groups where they stand.
    beginResetModel();
    for (const auto& [key, group] : keys) {
        moved[group] = static_cast<std::uint32_t>(sorted.size());
        // The whole group moves, so its expanded flag and its copies' marks go with it. Each old
        // group is moved from exactly once, as keys names each place once.
        sorted.push_back(std::move(m_groups[group]));
    }
    m_groups = std::move(sorted);
    // Sorting changes no group's expansion, so the number of rows stays the same and the old count
    // is the exact room needed.
    rebuild_rows(m_rows.size());
    endResetModel();
    return moved;
}

void DuplicateModel::mark_children_gone(
    const std::unordered_map<const engine::FileRecord*, QString>& outcome_of) {
    for (Group& group : m_groups) {
        for (Copy& copy : group.copies) {
            // Looked up by the record's address, so an equal record held in another object does
            // not match. Copies not found keep the mark they had from an earlier run.
            const auto found = outcome_of.find(copy.record.get());
            if (found != outcome_of.end()) {
                copy.outcome = outcome_mark(found->second);
            }
        }
    }
}

std::unique_ptr<DuplicateModel::Discarded> DuplicateModel::take_all() {
    auto discarded = std::make_unique<Discarded>();
    beginResetModel();
    discarded->groups = std::exchange(m_groups, {});
    discarded->rows = std::exchange(m_rows, {});
    // Marks are positions in the outcome table, so it may be emptied only now that no listed copy
    // carries one.
    clear_outcomes();
    endResetModel();
    return discarded;
}

bool DuplicateModel::Discarded::free_some(std::size_t copies) {
    std::size_t freed = 0;
    while (!groups.empty() && freed < copies) {
        // The extra 1 for the group itself lets even groups without copies use up the allowance.
        // Groups are freed whole, so the count can be exceeded: asked for 10 with groups of 6
        // copies, it frees two and counts 14.
        freed += 1 + groups.back().copies.size();
        groups.pop_back();
    }
    // False tells the caller to call again; a call with 0 copies frees nothing while groups
    // remain.
    if (groups.empty()) {
        rows = {};
        return true;
    }
    return false;
}
