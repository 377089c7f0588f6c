#pragma once

#include "file_record.h"
#include "hashing.h"
#include "models/flat_rows_model.h"
#include "record_meta_types.h"

#include <QFont>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// The rows of the exact duplicates tab: a group row per listed group in the listed order,
// each followed by a row per copy while the group is expanded (a Place's head is the group's
// place in the listed order, its child the copy).
class DuplicateModel final : public FlatRowsModel {
    Q_OBJECT

public:
    static constexpr int COLUMN_COUNT = 5;
    static constexpr int SIZE_COLUMN = 2;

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
        std::uint8_t outcome = 0; // once gone, outcome_mark of its outcome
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

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // --- Groups and rows ---
    std::size_t head_count() const override { return m_groups.size(); }
    QVariant data_at(Place place, int column, int role) const override;
    file_organizer_engine::RecordPtr record_at(Place place) const override;
    bool expanded(std::uint32_t group) const override { return m_groups[group].expanded; }

    // --- Changes ---
    // Lists `groups` after those listed, as one row insertion at the end.
    void append_groups(std::vector<Group> groups);
    // Orders the listed groups (a reset) and says where each went: the new place of each
    // old one.
    std::vector<std::uint32_t> sort_groups(int column, Qt::SortOrder order);
    // Takes every row out, for freeing elsewhere in slices (a reset).
    std::unique_ptr<Discarded> take_all();

protected:
    void set_expanded_flag(std::uint32_t group, bool expanded) override {
        m_groups[group].expanded = expanded;
    }
    void append_rows_of(std::uint32_t group, std::vector<Place>& rows) const override;
    bool child_gone(Place place) const override;
    void mark_children_gone(const std::unordered_map<const file_organizer_engine::FileRecord*,
                                                     QString>& outcome_of) override;

private:
    QVariant group_data(const Group& group, int column, int role) const;
    QVariant copy_data(const Copy& copy, int column, int role) const;

    std::vector<Group> m_groups;
};
