#pragma once

#include "file_record.h"
#include "models/run_outcome.h"
#include "protection.h"

#include <QAbstractItemModel>
#include <QFont>
#include <QString>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

// Rows of a tree as one flat list: a head row per head (a folder, a group) and, while the
// head is expanded, a row per child of it after it, all of them top-level rows. A view over
// a hierarchy of a million rows cannot even expand it in time; over flat rows it lays them
// out in milliseconds. The subclass holds the heads and their children and says what a row
// shows; this holds the row table, expanding and collapsing, and the outcomes of the
// children that a run took away.
class FlatRowsModel : public QAbstractItemModel {
    Q_OBJECT

public:
    static constexpr int ACTION_COLUMN = 1;

    // Where a row stands: a head, and one of its children or none (the head's own row).
    // Rows are in this order.
    struct Place {
        std::uint32_t head = 0;
        std::int32_t child = -1;
        friend auto operator<=>(const Place&, const Place&) = default;
    };

    FlatRowsModel(int column_count, QObject* parent);

    // --- QAbstractItemModel ---
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const final;
    QModelIndex parent(const QModelIndex& child) const final;
    int rowCount(const QModelIndex& parent = {}) const final;
    int columnCount(const QModelIndex& parent = {}) const final;
    bool hasChildren(const QModelIndex& parent = {}) const final;
    QVariant data(const QModelIndex& index, int role) const final;
    Qt::ItemFlags flags(const QModelIndex& index) const final;

    // --- Rows and places ---
    virtual std::size_t head_count() const = 0;
    Place place_of(int row) const { return m_rows[static_cast<std::size_t>(row)]; }
    // The row that shows `place`, or -1 when none does (a collapsed head, or one hidden).
    int row_of(Place place) const;
    // The first row after the rows of the head at `row` (its children, when expanded).
    int end_of(int row) const;
    bool is_head_row(int row) const { return place_of(row).child < 0; }
    // What a row at `place` shows, whether a row shows it now or not.
    virtual QVariant data_at(Place place, int column, int role) const = 0;
    // The record of a child; none for a head.
    virtual file_organizer_engine::RecordPtr record_at(Place place) const = 0;
    // Whether a plan took the child's file away.
    bool gone(Place place) const {
        // A view's layout asks each of a million rows for its flags, twice: until a plan took
        // a file away, the answer needs no look at the row.
        return any_gone() && place.child >= 0 && child_gone(place);
    }
    Qt::ItemFlags flags_at(Place place) const;
    virtual bool expanded(std::uint32_t head) const = 0;
    // Shows or hides a head's child rows, inserting or removing just them.
    void set_expanded(std::uint32_t head, bool expanded);

    // --- Changes ---
    // The action column of rows `first` to `last` shows the records' current actions. Other
    // rows read them when next painted: a change signalled over a million rows has the view
    // walk every one of them.
    void refresh_actions(int first, int last);
    // Marks the children of these records gone with their outcomes ("RECYCLED", ...).
    void mark_gone(
        const std::unordered_map<const file_organizer_engine::FileRecord*, QString>& outcome_of);
    // The outcomes of the files that the runs left in place (the session's table).
    void show_outcomes(std::shared_ptr<const RunOutcomes> outcomes) {
        m_run_outcomes = std::move(outcomes);
    }
    // The protected folders, whose files' Name cells show a lock; the rows shown repaint.
    void show_protection(std::shared_ptr<const file_organizer_engine::ProtectedFolders> protection);
    // The font the view shows rows in; gone children strike it out.
    virtual void set_font(const QFont& font);

protected:
    virtual void set_expanded_flag(std::uint32_t head, bool expanded) = 0;
    // Appends the rows a head shows, its own first, to `rows`.
    virtual void append_rows_of(std::uint32_t head, std::vector<Place>& rows) const = 0;
    // Whether the child at `place` is gone; asked only once some child is.
    virtual bool child_gone(Place place) const = 0;
    // Marks each child of a record of `outcome_of` with outcome_mark of its outcome.
    virtual void
    mark_children_gone(const std::unordered_map<const file_organizer_engine::FileRecord*, QString>&
                           outcome_of) = 0;

    // The mark (1 and up) that stands for `outcome` in a child's outcome field; 0 is none.
    std::uint8_t outcome_mark(const QString& outcome);
    // What a gone child shows where it differs from a child still there: its outcome in the
    // action column, in grey, its name struck out. None where it does not differ.
    QVariant gone_data(std::uint8_t mark, int column, int role) const;
    // What a file's action column shows of its run's outcome (the label, and the reason as
    // the tooltip); none for other columns and roles, or while the file shows its action.
    QVariant outcome_data(const file_organizer_engine::FileRecord& record, int column,
                          int role) const;
    // What a file's cell shows of the last run, whichever of the two above applies: gone
    // (`mark` above 0) first, then the outcome of a file still there; none otherwise.
    QVariant run_data(std::uint8_t mark, const file_organizer_engine::FileRecord& record,
                      int column, int role) const;
    // The lock and its tooltip on a protected file's Name cell; none for other cells and
    // roles, or a file outside the protected folders.
    QVariant protection_data(const file_organizer_engine::FileRecord& record, int column,
                             int role) const;
    // Whether a plan took some child away.
    bool any_gone() const { return !m_outcomes.empty(); }
    // Forgets every outcome, with the rows that had them.
    void clear_outcomes() { m_outcomes.clear(); }
    // The rows from the heads' state, with room for `room` of them made first.
    void rebuild_rows(std::size_t room);

    // The rows shown, in place order. Subclasses insert and remove rows in it themselves,
    // between the model's begin and end calls.
    std::vector<Place> m_rows;

private:
    const int m_column_count;
    std::vector<QString> m_outcomes;
    std::shared_ptr<const RunOutcomes> m_run_outcomes;
    std::shared_ptr<const file_organizer_engine::ProtectedFolders> m_protection;
    QFont m_struck;
};
