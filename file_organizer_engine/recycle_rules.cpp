/*
 * Side-effect-free decisions about recycling, made from plain numbers and flags alone.
 */
#include "recycle_rules.h"

namespace file_organizer_engine {

RecycleVerdict decide_pre_delete(std::uint32_t flags) {
    return (flags & RECYCLE_IF_POSSIBLE_FLAG) != 0 ? RecycleVerdict::go_ahead
                                                   : RecycleVerdict::refuse;
}

ItemOutcome after_delete(bool new_item, std::int32_t result) {
    // A negative HRESULT means failure, whatever new_item says.
    if (result < 0) {
        return ItemOutcome::failed;
    }
    // Gone without an item in the bin: the shell deleted it for good.
    return new_item ? ItemOutcome::recycled : ItemOutcome::deleted;
}

std::uint64_t bin_free_room(std::uint64_t capacity, std::uint64_t held) {
    // A bin holding more than its capacity has no room; the unsigned subtraction would wrap.
    return held < capacity ? capacity - held : 0;
}

std::size_t fitting_count(const std::vector<std::uint64_t>& sizes, std::uint64_t free_room) {
    std::uint64_t left = free_room;
    std::size_t count = 0;
    for (const std::uint64_t size : sizes) {
        // Comparing with what is left avoids a sum that could overflow. Sizes 4, 5, 1 with room 8
        // give 1.
        if (size > left) {
            break;
        }
        left -= size;
        ++count;
    }
    return count;
}

} // namespace file_organizer_engine
