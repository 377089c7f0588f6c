/*
 * Holds scanned records in one file vector per folder and derives from them m_rows, the flat list
 * of visible rows that a view reads. Batches come in through add_records. A sort runs from
 * set_row_sort over take_sort_request to apply_sort, with the ordering itself done between the
 * last two; a filter runs from begin_filter over repeated filter_step calls to apply_filter.
 * Batches, sorts and a running match can interleave, so each file keeps its scan-order number,
 * which no sort changes, and a generation count tells outdated sort outcomes from current ones.
 */
#include "models/record_model.h"

#include "formatting.h"
#include "models/item_roles.h"
#include "models/local_time_text.h"
#include "platform/qt_text.h"
#include "record_meta_types.h"
#include "style/action_colors.h"
#include "workers/in_parts.h"

#include <QBrush>
#include <QElapsedTimer>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

const QColor FOLDER_COLOUR(0xff, 0xb5, 0xad);
const QString ONLINE_ONLY_TEXT = u"Online only: not compared, since reading it would download it"_s;

QString type_text(const engine::FileRecord& record) {
    // Drops the first character, so ".txt" shows as "TXT"; an empty extension stays empty.
    return to_qstring(record.extension()).mid(1).toUpper();
}

} // namespace

RecordModel::RecordModel(QObject* parent)
    : FlatRowsModel(COLUMN_COUNT, parent) {
    // Sets m_bold as well as the base's font, so folder rows have their font before a view hands
    // one over.
    RecordModel::set_font(QFont());
}

RecordModel::~RecordModel() = default;

QVariant RecordModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const QString labels[COLUMN_COUNT] = {u"Name"_s, u"Action"_s,   u"Type"_s,
                                                 u"Size"_s, u"Modified"_s, u"Duplicate"_s};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < COLUMN_COUNT) {
        return labels[section];
    }
    return QVariant();
}

QVariant RecordModel::data_at(Place place, int column, int role) const {
    // Places are checked against the folders and files there are now; one that points outside them
    // gets an empty value.
    if (place.head >= m_folders.size()) {
        return QVariant();
    }
    const Folder& folder = m_folders[place.head];
    if (place.child < 0) {
        return folder_data(folder, column, role);
    }
    if (static_cast<std::size_t>(place.child) >= folder.files.size()) {
        return QVariant();
    }
    return file_data(folder.files[static_cast<std::size_t>(place.child)], column, role);
}

QVariant RecordModel::folder_data(const Folder& folder, int column, int role) const {
    if (column != 0) {
        return QVariant();
    }
    switch (role) {
    case Qt::DisplayRole:
    case ROLE_FOLDER:
        return folder.text;
    case Qt::FontRole:
        return m_bold;
    case Qt::ForegroundRole:
        return QBrush(FOLDER_COLOUR);
    default:
        return QVariant();
    }
}

QVariant RecordModel::file_data(const FileEntry& entry, int column, int role) const {
    const engine::FileRecord& record = *entry.record;
    // The first valid answer wins: run_data, then protection_data, then the record's own values
    // below. Changing this order changes which of them a cell shows.
    if (QVariant run = run_data(entry.outcome, record, column, role); run.isValid()) {
        return run;
    }
    if (QVariant mark = protection_data(record, column, role); mark.isValid()) {
        return mark;
    }
    if (role == Qt::DisplayRole) {
        switch (column) {
        case 0:
            return to_qstring(record.name());
        case ACTION_COLUMN:
            return to_qstring(engine::action_label(record.action()));
        case 2:
            return type_text(record);
        case 3:
            return to_qstring(engine::format_bytes(record.size()));
        case 4:
            return local_time_text(record.modified(), u"yyyy-MM-dd"_s);
        // A count of zero leaves the cell empty, and so does every count while m_duplicates_shown
        // is off.
        case DUPLICATE_COLUMN: {
            const std::int64_t count = record.duplicate_count();
            return m_duplicates_shown && count != 0 ? QString::number(count) : QString();
        }
        default:
            return QVariant();
        }
    }
    if (role == Qt::ForegroundRole && column == ACTION_COLUMN) {
        return QBrush(action_color(record.action()));
    }
    if (role == Qt::ToolTipRole && column == DUPLICATE_COLUMN && record.online_only()) {
        return ONLINE_ONLY_TEXT;
    }
    if (role == ROLE_RECORD && column == 0) {
        return QVariant::fromValue(entry.record);
    }
    return QVariant();
}

engine::RecordPtr RecordModel::record_at(Place place) const {
    // A folder row has no record of its own, so it answers null just as a place outside the rows
    // does.
    if (place.child < 0 || place.head >= m_folders.size()) {
        return nullptr;
    }
    const Folder& folder = m_folders[place.head];
    if (static_cast<std::size_t>(place.child) >= folder.files.size()) {
        return nullptr;
    }
    return folder.files[static_cast<std::size_t>(place.child)].record;
}

engine::RecordList
RecordModel::records_of_rows(const std::vector<std::pair<int, int>>& ranges) const {
    // A walk of the row table itself, into room made first: at a million rows each call
    // and each doubling of the list showed in the click.
    std::vector<bool> whole(m_folders.size(), false);
    // An upper limit for the room needed, not the result's size: a selected folder of 3 files with
    // two of its file rows also selected counts 5, though 3 are taken. The ends of a range are
    // both included and must be rows of m_rows, as they are used without a check.
    std::size_t count = 0;
    for (const auto& [top, bottom] : ranges) {
        for (auto row = static_cast<std::size_t>(top); row <= static_cast<std::size_t>(bottom);
             ++row) {
            const Place place = m_rows[row];
            if (place.child < 0) {
                whole[place.head] = true;
                count += m_folders[place.head].files.size();
            } else {
                ++count;
            }
        }
    }
    const bool any_gone = this->any_gone();
    // Pointers first, records later: gathering them copies no RecordPtr, which leaves that cost to
    // the parallel part. They stay valid because nothing here changes m_folders.
    std::vector<const FileEntry*> taken;
    taken.reserve(count);
    const auto take = [&](const FileEntry& entry) {
        if (!any_gone || entry.outcome == 0) {
            taken.push_back(&entry);
        }
    };
    for (const auto& [top, bottom] : ranges) {
        for (auto row = static_cast<std::size_t>(top); row <= static_cast<std::size_t>(bottom);
             ++row) {
            const Place place = m_rows[row];
            const Folder& folder = m_folders[place.head];
            const std::vector<FileEntry>& files = folder.files;
            // With no hidden file in the folder, the flags need not be read one by one.
            if (place.child < 0 && folder.hidden_files == 0) {
                for (const FileEntry& entry : files) {
                    take(entry);
                }
            } else if (place.child < 0) {
                // Only the files the filter shows: no file the user could not see is staged.
                for (const FileEntry& entry : files) {
                    if (!entry.hidden) {
                        take(entry);
                    }
                }
            } else if (!whole[place.head]) {
                // A file whose folder row is selected too has already come in with the folder;
                // taking it here would list it twice.
                take(files[static_cast<std::size_t>(place.child)]);
            }
        }
    }
    // Each copy counts one more owner in its record's own memory, a miss of the cache per
    // record: on several threads.
    engine::RecordList records(taken.size());
    // The list has its full size beforehand, so each part writes only its own slots and the row
    // order of `taken` carries over.
    in_parts(taken.size(), [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            records[i] = taken[i]->record;
        }
    });
    return records;
}

// Only the filter counts here: a file of a closed folder has no row, yet is not hidden.
bool RecordModel::hidden(Place place) const {
    const Folder& folder = m_folders[place.head];
    return place.child < 0
               ? folder.hidden
               : folder.hidden || folder.files[static_cast<std::size_t>(place.child)].hidden;
}

// Needs a file's place: the -1 of a folder row would index far outside the vector.
bool RecordModel::child_gone(Place place) const {
    return m_folders[place.head].files[static_cast<std::size_t>(place.child)].outcome != 0;
}

// The folder's own row comes first and its files follow by rising place, an order that the search
// in add_records relies on. Places are those in the files vector, so hidden files leave gaps: with
// file 1 of three hidden, the children are -1, 0 and 2.
void RecordModel::append_rows_of(std::uint32_t index, std::vector<Place>& rows) const {
    const Folder& folder = m_folders[index];
    if (folder.hidden) {
        return;
    }
    rows.push_back(Place{index, -1});
    if (!folder.expanded) {
        return;
    }
    for (std::size_t file = 0; file < folder.files.size(); ++file) {
        if (!folder.files[file].hidden) {
            rows.push_back(Place{index, static_cast<std::int32_t>(file)});
        }
    }
}

void RecordModel::rebuild_rows() {
    // Room for every row at once: growing to a million rows by doubling copied them again
    // and again within one reset.
    std::size_t most = m_folders.size();
    // An upper limit again, since hidden folders and hidden files are counted although they get no
    // row: three folders, one of them open with 5 files, reserve 8.
    for (const Folder& folder : m_folders) {
        if (folder.expanded && !folder.hidden) {
            most += folder.files.size();
        }
    }
    FlatRowsModel::rebuild_rows(most);
}

// Works in two stages: the batch is first gathered, matched and sorted without touching the rows,
// then the rows are inserted, known folders one at a time and all new folders together at the end.
void RecordModel::add_records(const engine::RecordList& batch) {
    // The batch's files gathered per folder, in the order their folders first appear.
    std::vector<std::pair<std::uint32_t, std::vector<FileEntry>>> additions;
    std::unordered_map<std::uint32_t, std::size_t> addition_of;
    const auto first_new = static_cast<std::uint32_t>(m_folders.size());
    std::vector<Folder> new_folders;
    const auto filtered_out = [this](const engine::FileRecord& record) {
        return m_incoming_filter && !m_incoming_filter->matches(record);
    };
    for (const engine::RecordPtr& record : batch) {
        const std::string_view folder_path = record->folder();
        auto found = m_folder_of.find(std::string(folder_path));
        if (found == m_folder_of.end()) {
            // The index the folder will have once it is appended: with 4 folders known, the second
            // new one of the batch gets 5. m_folder_of learns it at once, so that later records of
            // the batch find it, while m_folders grows only near the end.
            const auto index = static_cast<std::uint32_t>(first_new + new_folders.size());
            new_folders.emplace_back();
            new_folders.back().text = to_qstring(folder_path);
            found = m_folder_of.emplace(std::string(folder_path), index).first;
        }
        const std::uint32_t folder = found->second;
        // An index from first_new on has no entry in m_folders yet, so its files are gathered in
        // new_folders.
        if (folder >= first_new) {
            std::vector<FileEntry>& files = new_folders[folder - first_new].files;
            files.push_back(FileEntry{.record = record,
                                      .hidden = filtered_out(*record),
                                      .scanned = static_cast<std::uint32_t>(files.size())});
            continue;
        }
        auto [slot, inserted] = addition_of.try_emplace(folder, additions.size());
        if (inserted) {
            additions.emplace_back(folder, std::vector<FileEntry>{});
        }
        std::vector<FileEntry>& entries = additions[slot->second].second;
        // The scan number goes on from the files the folder already has: with 10 there, the third
        // new one gets 12. It is read before the entry is added.
        entries.push_back(FileEntry{.record = record,
                                    .hidden = filtered_out(*record),
                                    .scanned = static_cast<std::uint32_t>(
                                        m_folders[folder].files.size() + entries.size())});
    }
    if (m_sort.sorted()) {
        // A batch is small enough to sort here; a known folder's files are sorted together
        // again later.
        for (auto& [index, entries] : additions) {
            sort_new_entries(index, entries);
            mark_unsorted(m_folders[index]);
        }
        for (std::size_t i = 0; i < new_folders.size(); ++i) {
            sort_new_entries(static_cast<std::uint32_t>(first_new + i), new_folders[i].files);
        }
    }

    const auto hidden_among = [this](const std::vector<FileEntry>& entries) {
        return m_incoming_filter ? static_cast<std::uint32_t>(std::count_if(
                                       entries.begin(), entries.end(),
                                       [](const FileEntry& entry) { return entry.hidden; }))
                                 : 0U;
    };
    // Files of known folders: inside their folder's rows. A folder the filter had hidden
    // shows again, its row with those of the new files that show only.
    for (auto& [index, entries] : additions) {
        Folder& folder = m_folders[index];
        const auto first_file = static_cast<std::int32_t>(folder.files.size());
        const std::uint32_t hidden_new = hidden_among(entries);
        folder.hidden_files += hidden_new;
        // No new file shows, so the files join their folder without a row changing, and a hidden
        // folder stays hidden.
        if (hidden_new == entries.size()) {
            folder.files.insert(folder.files.end(), std::make_move_iterator(entries.begin()),
                                std::make_move_iterator(entries.end()));
            continue;
        }
        const int folder_row = folder.hidden ? -1 : row_of(Place{index, -1});
        int at = 0;
        std::vector<Place> rows;
        if (folder_row < 0) {
            // Finds where the folder's row belongs by looking for the row of the next folder; if
            // that one is hidden, the search lands on the next that shows. With rows for folders
            // 0, 1 and 4, folder 2 goes in before folder 4, and with none after it, at the end.
            const auto next = std::lower_bound(m_rows.begin(), m_rows.end(), Place{index + 1, -1});
            at = static_cast<int>(next - m_rows.begin());
            rows.push_back(Place{index, -1});
        } else {
            at = end_of(folder_row);
        }
        if (folder.expanded) {
            // Places count from first_file because the entries are appended behind the old files:
            // with 10 old ones, the second new one is place 11.
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (!entries[i].hidden) {
                    rows.push_back(Place{index, first_file + static_cast<std::int32_t>(i)});
                }
            }
        }
        if (folder.hidden) {
            // Its old files stay hidden: the filter hid them and its text has not changed.
            folder.hidden = false;
        }
        // A closed folder whose row already shows gains files but no rows, and beginInsertRows
        // must not be given an empty range.
        if (rows.empty()) {
            folder.files.insert(folder.files.end(), std::make_move_iterator(entries.begin()),
                                std::make_move_iterator(entries.end()));
            continue;
        }
        // The last row is included in the range: 3 rows at 7 are announced as 7 to 9. Files and
        // rows both change between the begin and end calls, since a new row's place must find its
        // file as soon as the view asks.
        beginInsertRows(QModelIndex(), at, at + static_cast<int>(rows.size()) - 1);
        folder.files.insert(folder.files.end(), std::make_move_iterator(entries.begin()),
                            std::make_move_iterator(entries.end()));
        m_rows.insert(m_rows.begin() + at, rows.begin(), rows.end());
        endInsertRows();
    }

    if (new_folders.empty()) {
        return;
    }
    std::vector<Place> rows;
    for (Folder& folder : new_folders) {
        folder.hidden_files = hidden_among(folder.files);
        // A new folder has at least one file, so equal counts mean that all are hidden, not that
        // there are none.
        folder.hidden = folder.hidden_files == folder.files.size();
        m_folders.push_back(std::move(folder));
    }
    // The folders must be in m_folders by now, as append_rows_of reads them there. They start
    // closed, so each gives one row, or none if hidden, and having the highest indices they belong
    // at the very end.
    for (auto index = first_new; index < m_folders.size(); ++index) {
        append_rows_of(index, rows);
    }
    if (rows.empty()) {
        return;
    }
    const auto at = static_cast<int>(m_rows.size());
    beginInsertRows(QModelIndex(), at, at + static_cast<int>(rows.size()) - 1);
    m_rows.insert(m_rows.end(), rows.begin(), rows.end());
    endInsertRows();
}

void RecordModel::mark_children_gone(
    const std::unordered_map<const engine::FileRecord*, QString>& outcome_of) {
    for (Folder& folder : m_folders) {
        for (FileEntry& entry : folder.files) {
            // Files are matched by the identity of their record, not by path. Those absent from
            // the map keep the mark they had.
            const auto found = outcome_of.find(entry.record.get());
            if (found != outcome_of.end()) {
                entry.outcome = outcome_mark(found->second);
            }
        }
    }
}

void RecordModel::set_duplicates_shown(bool shown) {
    if (m_duplicates_shown == shown) {
        return;
    }
    m_duplicates_shown = shown;
    // Without rows the last row would be -1, which makes no valid index to announce.
    if (!m_rows.empty()) {
        Q_EMIT dataChanged(index(0, DUPLICATE_COLUMN),
                           index(static_cast<int>(m_rows.size()) - 1, DUPLICATE_COLUMN));
    }
}

void RecordModel::set_font(const QFont& font) {
    FlatRowsModel::set_font(font);
    m_bold = font;
    m_bold.setBold(true);
}

void RecordModel::expand_all() {
    beginResetModel();
    // Hidden folders are opened too, so they show their files at once when a later filter lets
    // them through.
    for (Folder& folder : m_folders) {
        folder.expanded = true;
    }
    rebuild_rows();
    endResetModel();
}

std::unique_ptr<RecordModel::Discarded> RecordModel::take_all() {
    auto discarded = std::make_unique<Discarded>();
    beginResetModel();
    // The running match holds counts and places of folders that are about to go, so it goes first.
    m_filter.reset();
    // The last filter text now applies to rows as they arrive. A blank text leaves no filter at
    // all, which spares add_records the matching.
    m_incoming_filter.emplace(m_filter_text);
    if (m_incoming_filter->blank()) {
        m_incoming_filter.reset();
    }
    // Exchanging moves the containers out whole, so the cost here does not grow with the number of
    // rows; freeing them is left to the caller.
    discarded->folders = std::exchange(m_folders, {});
    discarded->folder_of = std::exchange(m_folder_of, {});
    discarded->rows = std::exchange(m_rows, {});
    clear_outcomes();
    // An outcome still being sorted for the old rows must not be applied to the new ones, even
    // when the sort itself is the same.
    ++m_sort_generation;
    m_unsorted_count = 0;
    endResetModel();
    return discarded;
}

void RecordModel::begin_filter(const QString& text) {
    // Rows that come after this text show until the next one; only a scan that begins with
    // a text has its rows matched as they come.
    m_filter_text = text;
    m_incoming_filter.reset();
    FilterRun& run = m_filter.emplace(PathFilter(text));
    run.blank = run.filter.blank();
    if (run.blank) {
        return; // every row shows: nothing to match
    }
    // These counts draw the line between files to match and files that come later: a folder with 8
    // files now has numbers 0 to 7 matched, and a later file numbered 8 is left alone.
    run.sizes.reserve(m_folders.size());
    for (const Folder& folder : m_folders) {
        run.sizes.push_back(static_cast<std::uint32_t>(folder.files.size()));
    }
    run.matches.resize(m_folders.size());
}

// Picks up where the last call stopped, by the folder and file kept in the run. With no match
// pending or a blank text there is nothing to do, and it answers true at once.
bool RecordModel::filter_step(std::chrono::milliseconds budget) {
    if (!m_filter) {
        return true;
    }
    FilterRun& run = *m_filter;
    if (run.blank) {
        return true;
    }
    QElapsedTimer clock;
    clock.start();
    std::uint32_t since_look = 0;
    while (run.folder < run.sizes.size()) {
        const std::vector<FileEntry>& files = m_folders[run.folder].files;
        std::vector<bool>& matches = run.matches[run.folder];
        // On a resumed folder the size is already right, so the results found so far stay.
        matches.resize(run.sizes[run.folder]);
        // Files that came after the text are not matched; a sort mixes them in.
        for (; run.file < files.size(); ++run.file) {
            const FileEntry& entry = files[run.file];
            if (entry.scanned < matches.size()) {
                matches[entry.scanned] = run.filter.matches(*entry.record);
            }
            // The clock is read once per 512 files, as reading it for each would cost time of its
            // own. The count starts at zero in every call, so even a spent budget lets a call get
            // through 512 files or finish.
            if (++since_look == 512) {
                since_look = 0;
                if (clock.elapsed() >= budget.count()) {
                    // Returning skips the loop's own step, so without this the next call would
                    // match the same file again.
                    ++run.file;
                    return false;
                }
            }
        }
        ++run.folder;
        run.file = 0;
    }
    return true;
}

// To be called once filter_step has returned true: a folder it has not reached has no results yet,
// and its files would keep their old flags.
void RecordModel::apply_filter() {
    if (!m_filter) {
        return;
    }
    const FilterRun run = std::move(*m_filter);
    m_filter.reset();
    beginResetModel();
    if (run.blank) {
        for (Folder& folder : m_folders) {
            folder.hidden = false;
            folder.hidden_files = 0;
            for (FileEntry& entry : folder.files) {
                entry.hidden = false;
            }
        }
    } else {
        // Folders and files that came after the text was typed keep showing.
        for (std::size_t index = 0; index < run.sizes.size(); ++index) {
            Folder& folder = m_folders[index];
            const std::vector<bool>& matches = run.matches[index];
            std::uint32_t hidden_files = 0;
            for (FileEntry& entry : folder.files) {
                // Results are looked up by scan number, so a sort since the match does not matter.
                // Results of false, true, false hide two files of three and the folder still
                // shows; it hides only when every file does.
                if (entry.scanned < matches.size()) {
                    entry.hidden = !matches[entry.scanned];
                }
                hidden_files += entry.hidden ? 1U : 0U;
            }
            folder.hidden_files = hidden_files;
            folder.hidden = hidden_files == folder.files.size();
        }
    }
    rebuild_rows();
    endResetModel();
}

// A folder row, a folder that was not sorted and a file that came after the request all keep their
// place. With moves of {2, 0, 1}, child 0 becomes 2.
RecordModel::Place RecordModel::PlaceMoves::moved(Place place) const {
    if (place.child < 0 || place.head >= of_folder.size()) {
        return place;
    }
    const std::vector<std::uint32_t>& moves = of_folder[place.head];
    const auto file = static_cast<std::size_t>(place.child);
    return file < moves.size() ? Place{place.head, static_cast<std::int32_t>(moves[file])} : place;
}

void RecordModel::mark_unsorted(Folder& folder) {
    // The flag keeps a folder from being counted twice, so m_unsorted_count stays the number of
    // flagged folders.
    if (!folder.unsorted && folder.files.size() > 1) {
        folder.unsorted = true;
        ++m_unsorted_count;
    }
}

void RecordModel::sort_new_entries(std::uint32_t folder, std::vector<FileEntry>& entries) const {
    if (entries.size() < 2) {
        return;
    }
    // Goes through the same order_folders as a full sort, as a request of one folder, so that a
    // batch follows the same rules.
    SortRequest request{.sort = m_sort, .generation = m_sort_generation, .folders = {}};
    FolderKeys& keys = request.folders.emplace_back();
    keys.folder = folder;
    for (const FileEntry& entry : entries) {
        keys.items.push_back(
            OrderItem{.number = sorts_by_text(m_sort.column)
                                    ? 0
                                    : number_key(m_sort.column, *entry.record, entry.outcome != 0),
                      .record = sorts_by_text(m_sort.column) ? entry.record : nullptr,
                      .scanned = entry.scanned});
    }
    const SortOutcome outcome = order_folders(request);
    std::vector<FileEntry> sorted(entries.size());
    const std::vector<std::uint32_t>& moved = outcome.folders.front().moved;
    for (std::size_t place = 0; place < entries.size(); ++place) {
        // moved gives the new place of each old one: for A, B, C, a moved of {1, 2, 0} yields C,
        // A, B. Entries take their scan numbers along.
        sorted[moved[place]] = std::move(entries[place]);
    }
    entries = std::move(sorted);
}

void RecordModel::set_row_sort(const RowSort& sort) {
    m_sort = sort;
    // Raised before new requests are taken, so an outcome still on its way for the earlier sort is
    // refused by apply_sort.
    ++m_sort_generation;
    for (Folder& folder : m_folders) {
        mark_unsorted(folder);
    }
}

SortRequest RecordModel::take_sort_request() {
    SortRequest request{.sort = m_sort, .generation = m_sort_generation, .folders = {}};
    const bool text = sorts_by_text(m_sort.column);
    // Stops as soon as no folder waits, without walking the rest.
    for (std::uint32_t index = 0; index < m_folders.size() && m_unsorted_count > 0; ++index) {
        Folder& folder = m_folders[index];
        if (!folder.unsorted) {
            continue;
        }
        // Cleared with the request rather than in apply_sort, so the folder can be marked again
        // while its order is being worked out.
        folder.unsorted = false;
        --m_unsorted_count;
        FolderKeys& keys = request.folders.emplace_back();
        keys.folder = index;
        keys.items.reserve(folder.files.size());
        for (const FileEntry& entry : folder.files) {
            // Text columns hand over the record, the others only a number, so a request by number
            // holds no record.
            keys.items.push_back(OrderItem{
                .number = text ? 0 : number_key(m_sort.column, *entry.record, entry.outcome != 0),
                .record = text ? entry.record : nullptr,
                .scanned = entry.scanned});
        }
    }
    return request;
}

bool RecordModel::sort_current(const SortOutcome& outcome) const {
    // Comparing the sort alone would not do: after take_all the same sort may still be set, but
    // the outcome's folder indices speak of rows that are gone.
    return outcome.generation == m_sort_generation && outcome.sort == m_sort;
}

RecordModel::PlaceMoves RecordModel::apply_sort(SortOutcome outcome) {
    PlaceMoves moves;
    if (!sort_current(outcome)) {
        // The empty moves leave every place as it is, so a caller can use them without asking
        // whether the outcome was current.
        return moves;
    }
    moves.of_folder.resize(m_folders.size());
    beginResetModel();
    for (FolderOrder& order : outcome.folders) {
        Folder& folder = m_folders[order.folder];
        std::vector<FileEntry>& files = folder.files;
        const std::vector<std::uint32_t>& moved = order.moved;
        std::vector<FileEntry> sorted(files.size());
        // Only the files known at the request are moved here: with moved at {1, 0} and three
        // files, the first two swap and the third stays at place 2.
        for (std::size_t place = 0; place < moved.size(); ++place) {
            sorted[moved[place]] = std::move(files[place]);
        }
        // Files of later batches stay after them, sorted among their own.
        std::move(files.begin() + static_cast<std::ptrdiff_t>(moved.size()), files.end(),
                  sorted.begin() + static_cast<std::ptrdiff_t>(moved.size()));
        files = std::move(sorted);
        if (files.size() > moved.size()) {
            mark_unsorted(folder);
        }
        // A folder being matched by the filter is matched again from its first file.
        if (m_filter && m_filter->folder == order.folder) {
            // The sort may have put an unmatched file before the point reached, where it would be
            // skipped. Repeating the matched ones does no harm, as results are stored by scan
            // number; for the same reason finished folders need no second pass.
            m_filter->file = 0;
        }
        // Done last, because `moved` refers to this vector and the lines above still read its
        // size.
        moves.of_folder[order.folder] = std::move(order.moved);
    }
    rebuild_rows();
    endResetModel();
    return moves;
}

bool RecordModel::Discarded::free_some(std::size_t files) {
    std::size_t freed = 0;
    while (!folders.empty() && freed < files) {
        // Counted before the folder goes, with one added for the folder itself. Folders go whole,
        // so a call can pass its limit: with a limit of 100 and folders of 60 files, it stops
        // after two, at 122.
        freed += 1 + folders.back().files.size();
        folders.pop_back();
    }
    if (folders.empty()) {
        rows = {};
        return true;
    }
    return false;
}
