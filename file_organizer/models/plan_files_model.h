#pragma once

#include "action.h"
#include "file_record.h"
#include "plan_execution.h"

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

// The files behind a plan's counts: a row per staged file of the snapshot (kept files left
// out), with its path, action and duplicate group, read-only. It sorts and filters over an
// index of its own and makes a cell's text only when a view asks for it, so a plan of
// hundreds of thousands of files needs neither an item per cell nor a proxy that reads the
// rows again for every comparison.
class PlanFilesModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { PATH_COLUMN, ACTION_COLUMN, GROUP_COLUMN, COLUMN_COUNT };

    explicit PlanFilesModel(const file_organizer_engine::PlanSnapshot& plan,
                            QObject* parent = nullptr);

    // --- QAbstractItemModel ---
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Files equal by the column keep the snapshot's order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Shows only the files whose path holds `text`, as the folder tree's filter matches it;
    // a blank text shows every file.
    void set_filter(const QString& text);

    // Every staged file, whatever the filter shows.
    int staged_count() const { return static_cast<int>(m_files.size()); }

private:
    struct File {
        file_organizer_engine::RecordPtr record;
        file_organizer_engine::Action action;
        std::string group; // the group's digest; empty: in none
    };

    // Folded paths, made on the first sort by path.
    const std::vector<QString>& path_keys();
    // m_shown anew: the files of m_order that the filter passes.
    void select_shown();

    std::vector<File> m_files;          // in snapshot order
    std::vector<std::uint32_t> m_order; // every file, in the sorted order
    std::vector<std::uint32_t> m_shown; // the rows: files of m_order the filter passes
    std::vector<bool> m_passes;         // by file
    std::vector<QString> m_path_keys;
};
