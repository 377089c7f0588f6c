#pragma once

#include "file_record.h"
#include "record_meta_types.h"

#include <QString>
#include <QWidget>

#include <string>
#include <string_view>
#include <unordered_map>

class QLineEdit;
class QPushButton;
class QTreeWidgetItem;
class FileRow;
class RecordTree;
class SlicedDisposal;

// The left side of the browse tab: the filter, the five staging buttons and the folder
// tree, one folder row per folder with a file row per record. It shows records and what
// is selected; staging is asked for by a signal.
class BrowseView : public QWidget {
    Q_OBJECT

public:
    explicit BrowseView(QWidget* parent = nullptr);

    // Adds file rows for a batch of scanned records, under their folder rows.
    void add_records(const file_organizer_engine::RecordList& batch);
    // Repaints the record's row after its action changed.
    void refresh_record(const file_organizer_engine::FileRecord& record);
    // The record's file was taken away by a plan: its row shows `outcome` and can no longer
    // be selected or staged.
    void mark_gone(const file_organizer_engine::FileRecord& record, const QString& outcome);
    // Hands every row and the row maps to `disposal`, leaving the tree empty.
    void discard_rows(SlicedDisposal& disposal);
    // Whether file rows show their copy counts: not while a scan walks, only after the
    // duplicate pass.
    void show_duplicate_counts(bool shown);
    // Every folder row expanded, with one layout of the tree for all of them.
    void expand_folders();

    // The records the selection stands for: a folder row stands for all its files, also
    // those the filter hides; hidden file rows stand for nothing.
    file_organizer_engine::RecordList selected_records() const;
    // The record of the last selected row that is not hidden; none for a folder row.
    file_organizer_engine::RecordPtr current_record() const;

    // The widgets, for tests that look at them or click them.
    QLineEdit* filter_edit() const { return m_filter_edit; }
    QPushButton* keep_button() const { return m_keep_button; }
    QPushButton* collect_button() const { return m_collect_button; }
    QPushButton* archive_button() const { return m_archive_button; }
    QPushButton* recycle_button() const { return m_recycle_button; }
    QPushButton* delete_button() const { return m_delete_button; }
    RecordTree* tree() const { return m_tree; }

Q_SIGNALS:
    // A staging button was clicked with at least one record selected.
    void stage_requested(const file_organizer_engine::RecordList& records,
                         std::string_view action_id);
    void selection_changed();
    // A row was double-clicked.
    void open_requested();

public Q_SLOTS:
    // Hides the file rows whose paths do not hold the text, and folders left without any.
    void apply_filter(const QString& text);

private:
    void stage_selected(std::string_view action_id);

    QLineEdit* m_filter_edit = nullptr;
    QPushButton* m_keep_button = nullptr;
    QPushButton* m_collect_button = nullptr;
    QPushButton* m_archive_button = nullptr;
    QPushButton* m_recycle_button = nullptr;
    QPushButton* m_delete_button = nullptr;
    RecordTree* m_tree = nullptr;

    // Folder path to folder row, and record path to file row (keys view the records' own
    // path texts, which live as long as the rows).
    std::unordered_map<std::string, QTreeWidgetItem*> m_folder_rows;
    std::unordered_map<std::string_view, FileRow*> m_file_rows;
};
