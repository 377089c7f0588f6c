#pragma once

#include "file_record.h"
#include "models/flat_rows_model.h"
#include "models/path_filter.h"
#include "models/record_order.h"
#include "record_meta_types.h"

#include <QFont>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The rows of the folder tree: a folder row per folder in scan order and, under each
// expanded folder that the filter keeps, a row per file (a Place's head is the folder, its
// child the file). Each folder keeps its files in a vector of their own, so their order
// within the folder can change without touching other folders.
class RecordModel final : public FlatRowsModel {
    Q_OBJECT

public:
    static constexpr int COLUMN_COUNT = 6;
    static constexpr int DUPLICATE_COLUMN = 5;

    // What a new scan leaves to be freed: the model holds none of it any more.
    struct Discarded;

    // Where the files of sorted folders went: for each folder, the new place of each old
    // one (none for a folder left as it was).
    struct PlaceMoves {
        std::vector<std::vector<std::uint32_t>> of_folder;
        Place moved(Place place) const;
    };

    explicit RecordModel(QObject* parent = nullptr);
    ~RecordModel() override;

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // --- Rows and places ---
    std::size_t head_count() const override { return m_folders.size(); }
    QVariant data_at(Place place, int column, int role) const override;
    file_organizer_engine::RecordPtr record_at(Place place) const override;
    // The records that the rows of `ranges` (sorted, not overlapping) stand for, in row
    // order: a folder row stands for its files that the filter keeps, also while the folder
    // is closed (without a filter, all of them); a file that a plan took away stands for
    // nothing.
    file_organizer_engine::RecordList
    records_of_rows(const std::vector<std::pair<int, int>>& ranges) const;
    // Whether the filter hides the folder or file.
    bool hidden(Place place) const;
    bool expanded(std::uint32_t folder) const override { return m_folders[folder].expanded; }

    // --- Changes ---
    // Appends a batch of scanned records: new folders at the end, a file of a known folder
    // at the end of that folder, as contiguous row insertions. Rows of a scan that began
    // with a filter text are matched against it as they come; others show whatever the
    // filter, until its text changes.
    void add_records(const file_organizer_engine::RecordList& batch);
    // Whether file rows show their copy counts.
    bool duplicates_shown() const { return m_duplicates_shown; }
    void set_duplicates_shown(bool shown);
    // The font the view shows rows in; gone rows strike it out, folder rows are bold.
    void set_font(const QFont& font) override;

    // --- The order within folders ---
    const RowSort& row_sort() const { return m_sort; }
    // Every folder is to be sorted anew by `sort`; the rows keep their order until
    // apply_sort. Files that arrive meanwhile come in sorted among their batch, after the
    // files their folder had; their folder is then to be sorted again.
    void set_row_sort(const RowSort& sort);
    // Some folders wait for their files to be sorted.
    bool sort_pending() const { return m_unsorted_count > 0; }
    // The keys of the folders waiting, which then no longer wait.
    SortRequest take_sort_request();
    // Whether `outcome` was sorted for the current sort and rows.
    bool sort_current(const SortOutcome& outcome) const;
    // Puts the folders' files in the outcome's order (a reset); a file that came after the
    // request follows those sorted, and its folder waits to be sorted again. Until then
    // files are only ever appended, so the request's places still hold.
    PlaceMoves apply_sort(SortOutcome outcome);

    // The next calls reset the model: the view loses its selection (see RecordTree::relayout).
    // Every folder expanded.
    void expand_all();
    // Takes every row out, for freeing elsewhere in slices. The filter text stays: the rows
    // that come next are matched against it.
    std::unique_ptr<Discarded> take_all();

    // --- The filter ---
    // A new filter text: the rows there are now will be matched against it (rows added later
    // show until the next text). Matching starts with filter_step.
    void begin_filter(const QString& text);
    bool filter_pending() const { return m_filter.has_value(); }
    // Matches rows until `budget` is spent; true when every row is matched.
    bool filter_step(std::chrono::milliseconds budget);
    // Shows and hides the rows as the finished match says (a reset).
    void apply_filter();

protected:
    void set_expanded_flag(std::uint32_t folder, bool expanded) override {
        m_folders[folder].expanded = expanded;
    }
    void append_rows_of(std::uint32_t folder, std::vector<Place>& rows) const override;
    bool child_gone(Place place) const override;
    void mark_children_gone(const std::unordered_map<const file_organizer_engine::FileRecord*,
                                                     QString>& outcome_of) override;

private:
    struct FileEntry {
        file_organizer_engine::RecordPtr record;
        bool hidden = false;       // by the filter
        std::uint8_t outcome = 0;  // once gone, outcome_mark of its outcome
        std::uint32_t scanned = 0; // its place in the folder's scan order
    };
    struct Folder {
        QString text;
        std::vector<FileEntry> files;
        // Those of its files the filter hides: while none, no file's flag needs a look.
        std::uint32_t hidden_files = 0;
        bool expanded = false;
        bool hidden = false;
        bool unsorted = false; // waits to be sorted
    };
    // A filter text being matched against the rows there were when it was typed.
    struct FilterRun {
        explicit FilterRun(PathFilter text_filter)
            : filter(std::move(text_filter)) {}
        PathFilter filter;
        bool blank = false;
        std::vector<std::uint32_t> sizes; // file count of each folder then
        // By scan-order place: a sort moves files while they are matched.
        std::vector<std::vector<bool>> matches;
        std::uint32_t folder = 0;
        std::uint32_t file = 0;
    };

    // The visible rows from the folders' state.
    void rebuild_rows();
    QVariant folder_data(const Folder& folder, int column, int role) const;
    QVariant file_data(const FileEntry& entry, int column, int role) const;
    void mark_unsorted(Folder& folder);
    // Sorts a batch's new files of one folder among themselves.
    void sort_new_entries(std::uint32_t folder, std::vector<FileEntry>& entries) const;

    std::vector<Folder> m_folders;
    std::unordered_map<std::string, std::uint32_t> m_folder_of;
    std::optional<FilterRun> m_filter;
    // The last filter text, and while it was there before the rows, the filter that rows
    // coming in are matched against.
    QString m_filter_text;
    std::optional<PathFilter> m_incoming_filter;
    RowSort m_sort;
    // Changes with the sort and with a new scan: an outcome sorted before is stale.
    std::uint64_t m_sort_generation = 0;
    std::size_t m_unsorted_count = 0;
    bool m_duplicates_shown = false;
    QFont m_bold;
};

struct RecordModel::Discarded {
    std::vector<Folder> folders;
    std::unordered_map<std::string, std::uint32_t> folder_of;
    std::vector<Place> rows;

    // Frees folders from the back, about `files` files' worth; true once all are freed.
    bool free_some(std::size_t files);
};
