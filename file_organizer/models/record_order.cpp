/*
 * Turns a request listing folders and their files into the new place of each file within its
 * folder. Numeric keys arrive in the items as unsigned 64-bit integers whose plain comparison
 * gives the wanted order; text keys are built here from the records, one folder at a time. One
 * index sort serves both kinds, and its result is then inverted into a map from old place to new.
 */
#include "models/record_order.h"

#include "models/case_fold.h"
#include "platform/qt_text.h"

#include <QString>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <string_view>

namespace engine = file_organizer_engine;

namespace {

// The columns of the folder tree (see RecordModel).
constexpr int NAME_COLUMN = 0;
constexpr int ACTION_COLUMN = 1;
constexpr int TYPE_COLUMN = 2;
constexpr int SIZE_COLUMN = 3;
constexpr int MODIFIED_COLUMN = 4;
constexpr int DUPLICATE_COLUMN = 5;

constexpr std::uint64_t SIGN_BIT = std::uint64_t{1} << 63;

// Times in the order of their values, an unreadable (not a number) one first.
std::uint64_t time_key(double time) {
    if (std::isnan(time)) {
        // Even minus infinity gets a key above 0, so no real time shares this one.
        return 0;
    }
    // Both zeros must give one key, or files at -0.0 and 0.0 would not count as equal.
    const auto bits = std::bit_cast<std::uint64_t>(time == 0.0 ? 0.0 : time);
    // The bits of negative doubles grow as the value falls, so they are inverted; the others get
    // the top bit and land above them. -2.0 gives 0x3FFFFFFFFFFFFFFF, -1.0 gives
    // 0x400FFFFFFFFFFFFF and 1.0 gives 0xBFF0000000000000.
    return (bits & SIGN_BIT) != 0 ? ~bits : bits | SIGN_BIT;
}

QString text_key(int column, const engine::FileRecord& record) {
    return case_fold(
        to_qstring(column == TYPE_COLUMN ? std::string_view(record.extension()) : record.name()));
}

// Indexes of `keys` in sorted order: by key, then by scan order whichever the direction.
template <typename Key>
void order_by(const std::vector<Key>& keys, const std::vector<OrderItem>& items,
              Qt::SortOrder order, std::vector<std::uint32_t>& indexes) {
    indexes.resize(items.size());
    std::iota(indexes.begin(), indexes.end(), 0U);
    std::sort(indexes.begin(), indexes.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (keys[a] != keys[b]) {
            return order == Qt::AscendingOrder ? keys[a] < keys[b] : keys[b] < keys[a];
        }
        // std::sort is not stable, so ties are settled here, outside the direction test.
        return items[a].scanned < items[b].scanned;
    });
}

} // namespace

bool sorts_by_text(int column) {
    return column == NAME_COLUMN || column == TYPE_COLUMN;
}

std::uint64_t number_key(int column, const engine::FileRecord& record, bool gone) {
    switch (column) {
    case ACTION_COLUMN: {
        // An action's place in table order, then the gone files.
        return gone ? engine::ACTIONS.size() : static_cast<std::uint64_t>(record.action());
    }
    case SIZE_COLUMN:
        return record.size();
    case MODIFIED_COLUMN:
        return time_key(record.modified());
    case DUPLICATE_COLUMN:
        // Flipping the top bit keeps signed order in an unsigned key: 0 becomes
        // 0x8000000000000000, above anything negative.
        return static_cast<std::uint64_t>(record.duplicate_count()) ^ SIGN_BIT;
    default:
        return 0;
    }
}

SortOutcome order_folders(const SortRequest& request, const std::atomic<bool>* cancelled) {
    SortOutcome outcome{.sort = request.sort, .generation = request.generation, .folders = {}};
    outcome.folders.reserve(request.folders.size());
    std::vector<std::uint32_t> indexes;
    std::vector<QString> texts;
    std::vector<std::uint64_t> numbers;
    for (const FolderKeys& folder : request.folders) {
        // Looked at between folders only, so a folder is in the outcome whole or not at all.
        if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed)) {
            break;
        }
        if (sorts_by_text(request.sort.column)) {
            texts.clear();
            texts.reserve(folder.items.size());
            for (const OrderItem& item : folder.items) {
                texts.push_back(text_key(request.sort.column, *item.record));
            }
            order_by(texts, folder.items, request.sort.order, indexes);
        } else {
            numbers.clear();
            numbers.reserve(folder.items.size());
            for (const OrderItem& item : folder.items) {
                numbers.push_back(item.number);
            }
            order_by(numbers, folder.items, request.sort.order, indexes);
        }
        FolderOrder& ordered = outcome.folders.emplace_back();
        ordered.folder = folder.folder;
        ordered.moved.resize(indexes.size());
        for (std::uint32_t place = 0; place < indexes.size(); ++place) {
            // `indexes` leads from new place to old, `moved` from old to new: keys 30, 10, 20
            // ascending give indexes 1, 2, 0 and so moved 2, 0, 1.
            ordered.moved[indexes[place]] = place;
        }
    }
    return outcome;
}
