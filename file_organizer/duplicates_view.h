#pragma once

#include "file_record.h"
#include "hashing.h"
#include "record_meta_types.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class DuplicateRow;
class QPushButton;
class QTreeWidget;
class SlicedDisposal;

// The exact duplicates tab: a row per group, largest first, with a row per copy, and
// "Use selected as keeper", which asks the window to stage the selected copy's group, and
// "Choose keepers by rule...", which asks it to stage many groups by one rule.
class DuplicatesView : public QWidget {
    Q_OBJECT

public:
    explicit DuplicatesView(QWidget* parent = nullptr);

    // Lists `groups`: the largest at once, the rest over the next event-loop passes. The
    // groups must stay as they are until the fill is done or discard_rows stopped it.
    void show_groups(const file_organizer_engine::DuplicateGroups& groups);
    // Repaints the Action column after records' actions changed.
    void refresh_actions();
    // These records' files were taken away by a plan: their rows show the outcome and can
    // no longer be selected or staged.
    void mark_gone(
        const std::unordered_map<const file_organizer_engine::FileRecord*, QString>& outcome_of);
    // Stops a fill under way and hands every row and the row map to `disposal`.
    void discard_rows(SlicedDisposal& disposal);
    // The digests of the groups that have a selected row (the group's or a copy's).
    std::set<std::string> selected_digests() const;

    // The widgets, for tests that look at them or click them.
    QPushButton* stage_group_button() const { return m_stage_group_button; }
    QPushButton* keeper_rule_button() const { return m_keeper_rule_button; }
    QTreeWidget* tree() const { return m_tree; }

Q_SIGNALS:
    // "Use selected as keeper" with a copy of a group selected.
    void keeper_chosen(const file_organizer_engine::RecordPtr& keeper);
    // "Choose keepers by rule...".
    void keeper_rule_requested();

private:
    static constexpr std::size_t GROUPS_AT_ONCE = 1000;
    static constexpr std::size_t GROUPS_PER_SLICE = 2000;

    void choose_keeper();
    void fill_rows(std::size_t limit);
    void stop_filling();

    QPushButton* m_stage_group_button = nullptr;
    QPushButton* m_keeper_rule_button = nullptr;
    QTreeWidget* m_tree = nullptr;

    std::unordered_map<const file_organizer_engine::FileRecord*, DuplicateRow*> m_rows;
    std::vector<const file_organizer_engine::DuplicateGroups::value_type*> m_order;
    std::size_t m_next = 0;
    QTimer m_fill_timer;
};
