#pragma once

#include "file_record.h"
#include "hashing.h"
#include "record_meta_types.h"

#include <QAbstractItemModel>
#include <QFont>
#include <QString>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// The rows of the exact duplicates tab: a group row per listed group in the listed order,
// each followed by a row per copy while the group is expanded, all of them top-level rows. A
// view lays out a hierarchy of hundreds of thousands of rows in a stall; flat rows it lays
// out in milliseconds.
class DuplicateModel : public QAbstractItemModel {
    Q_OBJECT

public:
    static constexpr int COLUMN_COUNT = 5;
    static constexpr int ACTION_COLUMN = 1;
    static constexpr int SIZE_COLUMN = 2;

    // Where a row stands: the group's place in the listed order, and one of its copies or
    // none (the group's own row). Rows are in this order.
    struct Place {
        std::uint32_t group = 0;
        std::int32_t copy = -1;
        friend auto operator<=>(const Place&, const Place&) = default;
    };

    // What a group is sorted by.
    struct GroupKey {
        std::size_t copies = 0;
        std::uintmax_t size = 0;
        std::size_t found = 0; // where the pass found it
    };
    // Whether `a` is listed before `b`, by the copies (column 0) or the size (SIZE_COLUMN).
    // Groups equal by the column go in the order the pass found them, whichever the
    // direction, so that a sort never shuffles them.
    static bool listed_before(const GroupKey& a, const GroupKey& b, int column,
                              Qt::SortOrder order);

    struct Copy {
        file_organizer_engine::RecordPtr record;
        std::uint8_t outcome = 0; // gone with m_outcomes[outcome - 1]
    };
    struct Group {
        std::string digest_start; // the digest's first 12 hex digits
        std::vector<Copy> copies; // in case-folded path order
        GroupKey key;
        bool expanded = true;
    };
    // A listed group of `group`'s copies, which the pass found `found`th.
    static Group make_group(const file_organizer_engine::DuplicateGroups::value_type& group,
                            std::size_t found);

    // What a new scan leaves to be freed: the model holds none of it any more.
    struct Discarded {
        std::vector<Group> groups;
        std::vector<Place> rows;
        // Frees groups from the back, about `copies` copies' worth; true once all are freed.
        bool free_some(std::size_t copies);
    };

    explicit DuplicateModel(QObject* parent = nullptr);
    ~DuplicateModel() override;

    // --- QAbstractItemModel ---
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // --- Groups and rows ---
    std::size_t group_count() const { return m_groups.size(); }
    std::size_t copy_count(std::uint32_t group) const { return m_groups[group].copies.size(); }
    Place place_of(int row) const { return m_rows[static_cast<std::size_t>(row)]; }
    // The row that shows `place`, or -1 when none does (a copy of a collapsed group).
    int row_of(Place place) const;
    // The first row after the rows of the group at `row` (its copies, when expanded).
    int end_of_group(int row) const;
    bool is_group_row(int row) const { return place_of(row).copy < 0; }
    // What a row at `place` shows, whether a row shows it now or not.
    QVariant data_at(Place place, int column, int role) const;
    // The record of a copy; none for a group.
    file_organizer_engine::RecordPtr record_at(Place place) const;
    bool gone(Place place) const;
    Qt::ItemFlags flags_at(Place place) const;
    bool expanded(std::uint32_t group) const { return m_groups[group].expanded; }
    // Shows or hides a group's copy rows, inserting or removing just them.
    void set_expanded(std::uint32_t group, bool expanded);

    // --- Changes ---
    // Lists `groups` after those listed, as one row insertion at the end.
    void append_groups(std::vector<Group> groups);
    // Orders the listed groups (a reset) and says where each went: the new place of each
    // old one.
    std::vector<std::uint32_t> sort_groups(int column, Qt::SortOrder order);
    // The action column of rows `first` to `last` shows the records' current actions.
    void refresh_actions(int first, int last);
    // Marks the copies of these records gone with their outcomes ("RECYCLED", ...).
    void mark_gone(
        const std::unordered_map<const file_organizer_engine::FileRecord*, QString>& outcome_of);
    // The font the view shows rows in; gone copies strike it out.
    void set_font(const QFont& font);
    // Takes every row out, for freeing elsewhere in slices (a reset).
    std::unique_ptr<Discarded> take_all();

private:
    void rebuild_rows();
    void append_rows_of(std::uint32_t group, std::vector<Place>& rows) const;
    QVariant group_data(const Group& group, int column, int role) const;
    QVariant copy_data(const Copy& copy, int column, int role) const;

    std::vector<Group> m_groups;
    std::vector<Place> m_rows;
    std::vector<QString> m_outcomes;
    QFont m_struck;
};
