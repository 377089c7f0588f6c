#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace file_organizer_engine {

// What the shell's progress sink decides and learns about each file it is asked to recycle,
// and what a batch may hold of a bin's room: pure rules, the same on every system, so that
// they are tested everywhere.

// The shell's TSF_DELETE_RECYCLE_IF_POSSIBLE: the item goes to the Recycle Bin. Without it
// the shell deletes the item for good.
inline constexpr std::uint32_t RECYCLE_IF_POSSIBLE_FLAG = 0x80;

enum class RecycleVerdict { go_ahead, refuse };

// Before the shell deletes an item: go ahead only when it will land in the bin.
RecycleVerdict decide_pre_delete(std::uint32_t flags);

enum class ItemOutcome { recycled, deleted, failed };

// After the shell deleted an item: whether it gave back the item now in the bin, and the
// deletion's HRESULT.
ItemOutcome after_delete(bool new_item, std::int32_t result);

// The room a bin of `capacity` bytes has left when it holds `held` bytes.
std::uint64_t bin_free_room(std::uint64_t capacity, std::uint64_t held);

// How many of the files, taken in their order, fit together into `free_room` bytes; the
// first that does not fit ends the batch, so that what goes never depends on what is left.
std::size_t fitting_count(const std::vector<std::uint64_t>& sizes, std::uint64_t free_room);

// Why a file stays where it is instead of going to the Recycle Bin.
inline constexpr std::string_view REFUSED_BY_BIN_REASON =
    "The Recycle Bin would not keep this file: it would be deleted for good.";
inline constexpr std::string_view NO_ROOM_REASON = "The Recycle Bin has no room.";
inline constexpr std::string_view NO_BIN_REASON = "This drive has no Recycle Bin.";
inline constexpr std::string_view BIN_OFF_REASON =
    "The Recycle Bin of this drive deletes files at once.";
inline constexpr std::string_view TOO_LARGE_REASON = "The file is too large for the Recycle Bin.";
inline constexpr std::string_view NO_SHELL_NAME_REASON =
    "The shell cannot be given a name for this file.";
// A folder goes only while it is empty: whatever came into it stays where the user put it.
inline constexpr std::string_view FOLDER_NOT_EMPTY_REASON = "The folder is no longer empty.";

} // namespace file_organizer_engine
