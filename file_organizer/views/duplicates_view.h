#pragma once

#include "file_record.h"
#include "hashing.h"
#include "record_meta_types.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class DuplicateModel;
class DuplicateTree;
class QCheckBox;
class QPushButton;
class Session;
class SlicedDisposal;

// The exact duplicates tab: a row per group, with a row per copy, and
// "Use selected as keeper", which asks to stage the selected copy's group, and
// "Choose keepers by rule...", which asks to stage many groups by one rule, and "Export...",
// which asks to write the groups and the plan to a file.
class DuplicatesView : public QWidget {
    Q_OBJECT

public:
    explicit DuplicatesView(QWidget* parent = nullptr);
    // Follows `session`: its groups once a scan is done, restagings, the files a run took
    // away and its reset.
    void listen_to(Session& session);

    // What the groups are ordered by: their number of copies (the first column, largest
    // first until the user chooses otherwise) or the size of one copy (the Size column).
    // Clicking either header sorts by it, largest first, and again the other way round.
    static constexpr int COPIES_COLUMN = 0;
    static constexpr int SIZE_COLUMN = 2;
    void sort_groups(int column, Qt::SortOrder order);

    // "Hide groups whose copies are all protected": such groups are not listed.
    bool hide_all_protected_groups() const;
    void set_hide_all_protected_groups(bool hide);

    // Lists `groups` in the current order: the first at once, the rest over the next
    // event-loop passes; with the hiding on, none whose copies are all protected. The groups must
    // stay as they are until the fill is done or discard_rows stopped it.
    void show_groups(const file_organizer_engine::DuplicateGroups& groups);
    // Groups are still being added.
    bool filling() const { return m_next < m_order.size(); }
    // Repaints the Action column after records' actions changed.
    void refresh_actions();
    // Stops a fill under way and hands every row to `disposal`.
    void discard_rows(SlicedDisposal& disposal);
    // The digests of the groups that have a selected row (the group's or a copy's).
    std::set<std::string> selected_digests() const;
    // Asks to stage the records of the selected copies, if any.
    void stage_selected(file_organizer_engine::Action action);
    // What holds the buttons off (a rule choosing, a scan, stagings in flight): "Use selected
    // as keeper", which also needs a selection, and "Choose keepers by rule...".
    void hold_buttons(bool keeper_held, bool rule_held);

    // The widgets, for tests that look at them or click them.
    QPushButton* stage_group_button() const { return m_stage_group_button; }
    QPushButton* keeper_rule_button() const { return m_keeper_rule_button; }
    QPushButton* export_button() const { return m_export_button; }
    QCheckBox* hide_protected_check() const { return m_hide_protected_check; }
    DuplicateTree* tree() const { return m_tree; }

Q_SIGNALS:
    // "Use selected as keeper" with a copy of a group selected.
    void keeper_chosen(const file_organizer_engine::RecordPtr& keeper);
    // "Choose keepers by rule...".
    void keeper_rule_requested();
    // "Export...": the groups and the plan are to be written to a file.
    void export_requested();
    // A staging key: the selected copies are to be staged. The receiver may take them.
    void stage_requested(file_organizer_engine::RecordList& records,
                         file_organizer_engine::Action action);

private:
    // Small: the first slices share their event-loop passes with the end of the scan, the
    // folder tree's first layout of every row and the freeing of the last scan's rows.
    // Putting each group's copies in path order is what a slice costs.
    static constexpr std::size_t GROUPS_AT_ONCE = 300;
    static constexpr std::size_t GROUPS_PER_SLICE = 800;

    void update_buttons();
    void choose_keeper();
    void header_clicked(int column);
    // The groups not listed yet, in the current order.
    void order_unlisted();
    void fill_rows(std::size_t limit);
    // Orders the listed groups, keeping the selection and the current row.
    void sort_listed();
    void stop_filling();
    // Lists the session's groups again, as the protection or the hiding now has them.
    void refilter();

    QPushButton* m_stage_group_button = nullptr;
    QPushButton* m_keeper_rule_button = nullptr;
    QPushButton* m_export_button = nullptr;
    QCheckBox* m_hide_protected_check = nullptr;
    DuplicateTree* m_tree = nullptr;
    const Session* m_session = nullptr;
    // The session's groups are listed (from the scan's end to the next reset).
    bool m_groups_shown = false;
    DuplicateModel* m_model = nullptr;
    bool m_keeper_held = false;
    bool m_rule_held = false;

    // The groups of a fill under way with where the pass found them, which orders groups
    // that are equal by the sort. The keys are copied here: sorting a hundred thousand
    // groups through their records' pointers cost tens of milliseconds in cache misses.
    struct FillEntry {
        const file_organizer_engine::DuplicateGroups::value_type* group;
        std::size_t copies;
        std::uintmax_t size;
        std::size_t found;
    };
    std::vector<FillEntry> m_order;
    std::size_t m_next = 0;
    // The order changed during a fill: the listed groups are sorted again once it is done.
    bool m_sort_when_filled = false;
    int m_sort_column = COPIES_COLUMN;
    Qt::SortOrder m_sort_order = Qt::DescendingOrder;
    QTimer m_fill_timer;
    // The fill's first slice is still to wait a pass.
    bool m_fill_waits = false;
};
