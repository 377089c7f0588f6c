#pragma once

#include "file_record.h"
#include "record_meta_types.h"

#include <Qt>

#include <atomic>
#include <cstdint>
#include <vector>

// How the folder tree orders the files within each folder: by a column, or in scan order.
// Files equal by the column keep their scan order in both directions, so a sort never
// shuffles them.
struct RowSort {
    static constexpr int SCAN_ORDER = -1;
    int column = SCAN_ORDER;
    Qt::SortOrder order = Qt::AscendingOrder;
    bool sorted() const { return column != SCAN_ORDER; }
    friend bool operator==(const RowSort&, const RowSort&) = default;
};

// What a file is sorted by, copied out on the GUI thread: a number for the numeric columns,
// the record (whose name and extension never change) for the text columns.
struct OrderItem {
    std::uint64_t number = 0;
    file_organizer_engine::RecordPtr record;
    std::uint32_t scanned = 0; // its place in the folder's scan order
};

struct FolderKeys {
    std::uint32_t folder = 0;
    std::vector<OrderItem> items;
};

// The keys of the folders to sort, each folder's items in the order its files stand, and
// what they came from.
struct SortRequest {
    RowSort sort;
    std::uint64_t generation = 0;
    std::vector<FolderKeys> folders;
};

// Where a folder's files go: the new place of the file at each place of the request.
struct FolderOrder {
    std::uint32_t folder = 0;
    std::vector<std::uint32_t> moved;
};

struct SortOutcome {
    RowSort sort;
    std::uint64_t generation = 0;
    std::vector<FolderOrder> folders;
};

// Whether the column sorts by text (name, type) rather than by a number.
bool sorts_by_text(int column);
// The numeric key of a file for `column`; a file a plan took away sorts after every action.
std::uint64_t number_key(int column, const file_organizer_engine::FileRecord& record, bool gone);

// Orders every folder of `request`; stops early (returning what it has) once `cancelled`.
SortOutcome order_folders(const SortRequest& request, const std::atomic<bool>* cancelled = nullptr);
