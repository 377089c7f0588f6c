#pragma once

#include "file_record.h"
#include "models/record_order.h"
#include "record_meta_types.h"
#include "workers/thread_job.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <string_view>

class QLabel;
class QLineEdit;
class QPushButton;
class RecordModel;
class RecordTree;
class Session;
class SlicedDisposal;

// The left side of the browse tab: the filter, the five staging buttons and the folder
// tree, one folder row per folder with a file row per record. It shows the session's
// records and what is selected; staging is asked for by a signal that carries the records.
class BrowseView : public QWidget {
    Q_OBJECT

public:
    explicit BrowseView(QWidget* parent = nullptr);
    // Follows `session`: its scan's batches, its end and its reset, restagings and the
    // files a run took away.
    void listen_to(Session& session);

    // Adds file rows for a batch of scanned records, under their folder rows.
    void add_records(const file_organizer_engine::RecordList& batch);
    // Repaints the Action column after records' actions changed.
    void refresh_actions();
    // Hands every row to `disposal`, leaving the tree empty.
    void discard_rows(SlicedDisposal& disposal);
    // Whether file rows show their copy counts: not while a scan walks, only after the
    // duplicate pass.
    void show_duplicate_counts(bool shown);
    // Every folder row expanded, with one layout of the tree for all of them.
    void expand_folders();

    // The records the selection stands for: a folder row stands for its files that the
    // filter keeps (without a filter, all of them); hidden file rows stand for nothing.
    file_organizer_engine::RecordList selected_records() const;
    // The record of the last selected row that is not hidden; none for a folder row.
    file_organizer_engine::RecordPtr current_record() const;
    // Orders the files within each folder by `column` (a header click does so, ascending
    // first, and again the other way round); folders keep their order. The sort runs on a
    // thread and shows in one step; files that arrive later are sorted in after their
    // batch. Restaging does not move a file until the user sorts again.
    void sort_files(int column, Qt::SortOrder order);
    // A sort has yet to show; showing it sends no selection_changed.
    bool sorting() const;

    // A filter text still waiting for a pause in typing, or still being matched, is applied
    // now.
    void finish_filter();

    // Asks to stage the selected records, if any.
    void stage_selected(file_organizer_engine::Action action);
    // The staging buttons need a selection, and wait while `held` (a scan runs).
    void hold_staging(bool held);

    // The widgets, for tests that look at them or click them.
    QLineEdit* filter_edit() const { return m_filter_edit; }
    QPushButton* keep_button() const { return m_keep_button; }
    QPushButton* collect_button() const { return m_collect_button; }
    QPushButton* archive_button() const { return m_archive_button; }
    QPushButton* recycle_button() const { return m_recycle_button; }
    QPushButton* delete_button() const { return m_delete_button; }
    RecordTree* tree() const { return m_tree; }

Q_SIGNALS:
    // A staging button or key: the selected records are to be staged. The receiver may
    // take them (a direct connection): a copy of a million records showed in the click.
    void stage_requested(file_organizer_engine::RecordList& records,
                         file_organizer_engine::Action action);
    void selection_changed();
    // A row was double-clicked.
    void open_requested();

public Q_SLOTS:
    // Hides the file rows whose paths do not hold the text, and folders left without any,
    // at once.
    void apply_filter(const QString& text);

private:
    // Typing waits this long for the next key before the rows are matched, and the matching
    // runs in slices of at most this long between other events.
    static constexpr int TYPING_PAUSE_MS = 150;
    static constexpr int FILTER_SLICE_MS = 12;
    // Files of known folders arriving in this long are sorted in together.
    static constexpr int RESORT_PAUSE_MS = 250;
    // Files of a discarded scan freed per event-loop pass.
    static constexpr std::size_t FILES_PER_SLICE = 10000;

    void update_stage_buttons();
    // "No file matches" shows while the filter keeps no row of a scan that found files.
    void update_no_match();
    void filter_text_changed(const QString& text);
    void filter_slice();
    void header_clicked(int column);
    // Starts sorting the folders that wait for it, unless a sort is already running.
    void start_sort();
    // Shows what the sort found; nothing when it failed (out of memory).
    void sort_finished(std::optional<SortOutcome> outcome);
    // Stops the running sort: whatever it finds is dropped.
    void drop_sort();

    QLineEdit* m_filter_edit = nullptr;
    QLabel* m_no_match = nullptr;
    QPushButton* m_keep_button = nullptr;
    QPushButton* m_collect_button = nullptr;
    QPushButton* m_archive_button = nullptr;
    QPushButton* m_recycle_button = nullptr;
    QPushButton* m_delete_button = nullptr;
    RecordTree* m_tree = nullptr;
    bool m_staging_held = false;

    RecordModel* m_model = nullptr;
    QTimer m_typing_pause;
    QTimer m_filter_slices;
    QTimer m_resort;
    // Set while a sort shows: the same records stay selected, the same one last, so the
    // preview has nothing to load again.
    bool m_selection_kept = false;
    // The folders' sorts; a dropped one finishes in the background, and none outlives the view.
    ThreadJob m_sort;
};
