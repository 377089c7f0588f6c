#pragma once

#include "file_record.h"
#include "models/path_filter.h"
#include "models/record_order.h"
#include "record_meta_types.h"

#include <QAbstractItemModel>
#include <QFont>
#include <QString>

#include <chrono>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The rows of the folder tree: a folder row per folder in scan order and, under each
// expanded folder that the filter keeps, a row per file, all of them top-level rows. A view
// over a hierarchy of a million rows cannot even expand it in time; over flat rows it lays
// them out in milliseconds. Each folder keeps its files in a vector of their own, so their
// order within the folder can change without touching other folders.
class RecordModel : public QAbstractItemModel {
    Q_OBJECT

public:
    static constexpr int COLUMN_COUNT = 6;
    static constexpr int ACTION_COLUMN = 1;
    static constexpr int DUPLICATE_COLUMN = 5;

    // Where a row stands: a folder, and one of its files or none (the folder's own row).
    // Rows are in this order.
    struct Place {
        std::uint32_t folder = 0;
        std::int32_t file = -1;
        friend auto operator<=>(const Place&, const Place&) = default;
    };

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

    // --- QAbstractItemModel ---
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // --- Rows and places ---
    std::size_t folder_count() const { return m_folders.size(); }
    std::size_t file_count(std::uint32_t folder) const { return m_folders[folder].files.size(); }
    Place place_of(int row) const { return m_rows[static_cast<std::size_t>(row)]; }
    // The row that shows `place`, or -1 when none does (collapsed folder, filtered out).
    int row_of(Place place) const;
    // The first row after the rows of the folder at `row` (its files, when expanded).
    int end_of_folder(int row) const;
    bool is_folder_row(int row) const { return place_of(row).file < 0; }
    // What a row at `place` shows, whether a row shows it now or not.
    QVariant data_at(Place place, int column, int role) const;
    // The record at a file's place; none for a folder.
    file_organizer_engine::RecordPtr record_at(Place place) const;
    // The records that the rows of `ranges` (sorted, not overlapping) stand for, in row
    // order: a folder row stands for all its files, also those the filter hides; a file
    // that a plan took away stands for nothing.
    file_organizer_engine::RecordList
    records_of_rows(const std::vector<std::pair<int, int>>& ranges) const;
    // Whether the filter hides the folder or file.
    bool hidden(Place place) const;
    bool gone(Place place) const;
    Qt::ItemFlags flags_at(Place place) const;
    bool expanded(std::uint32_t folder) const { return m_folders[folder].expanded; }
    // Shows or hides a folder's file rows, inserting or removing just them.
    void set_expanded(std::uint32_t folder, bool expanded);

    // --- Changes ---
    // Appends a batch of scanned records: new folders at the end, a file of a known folder
    // at the end of that folder, as contiguous row insertions. New rows show whatever the
    // filter: they stay visible until its text changes.
    void add_records(const file_organizer_engine::RecordList& batch);
    // The action column of rows `first` to `last` shows the records' current actions. Other
    // rows read them when next painted: a change signalled over a million rows has the view
    // walk every one of them.
    void refresh_actions(int first, int last);
    // Marks the rows of these records gone with their outcomes ("RECYCLED", ...).
    void mark_gone(
        const std::unordered_map<const file_organizer_engine::FileRecord*, QString>& outcome_of);
    // Whether file rows show their copy counts.
    bool duplicates_shown() const { return m_duplicates_shown; }
    void set_duplicates_shown(bool shown);
    // The font the view shows rows in; gone rows strike it out, folder rows are bold.
    void set_font(const QFont& font);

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
    // Takes every row out, for freeing elsewhere in slices.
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

private:
    struct FileEntry {
        file_organizer_engine::RecordPtr record;
        bool hidden = false;       // by the filter
        std::uint8_t outcome = 0;  // gone with m_outcomes[outcome - 1]
        std::uint32_t scanned = 0; // its place in the folder's scan order
    };
    struct Folder {
        QString text;
        std::vector<FileEntry> files;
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
    // Appends the rows a folder shows to `rows`.
    void append_rows_of(std::uint32_t folder, std::vector<Place>& rows) const;
    QVariant folder_data(const Folder& folder, int column, int role) const;
    QVariant file_data(const FileEntry& entry, int column, int role) const;
    void mark_unsorted(Folder& folder);
    // Sorts a batch's new files of one folder among themselves.
    void sort_new_entries(std::uint32_t folder, std::vector<FileEntry>& entries) const;

    std::vector<Folder> m_folders;
    std::unordered_map<std::string, std::uint32_t> m_folder_of;
    std::vector<Place> m_rows;
    std::vector<QString> m_outcomes;
    std::optional<FilterRun> m_filter;
    RowSort m_sort;
    // Changes with the sort and with a new scan: an outcome sorted before is stale.
    std::uint64_t m_sort_generation = 0;
    std::size_t m_unsorted_count = 0;
    bool m_duplicates_shown = false;
    QFont m_font;
    QFont m_bold;
    QFont m_struck;
};

struct RecordModel::Discarded {
    std::vector<Folder> folders;
    std::unordered_map<std::string, std::uint32_t> folder_of;
    std::vector<Place> rows;

    // Frees folders from the back, about `files` files' worth; true once all are freed.
    bool free_some(std::size_t files);
};
