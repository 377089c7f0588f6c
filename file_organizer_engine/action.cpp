/*
 * Looks up an action's id and label in two parallel tables indexed by the enum value, and parses
 * an id by searching the same table.
 */
#include "action.h"

#include <cstddef>

namespace file_organizer_engine {

namespace {

// In the enum's order: archive is 2, so IDS[2] is "archive". An entry left out still compiles, as
// an empty text.
constexpr std::array<std::string_view, ACTIONS.size()> IDS = {"keep", "collect", "archive",
                                                              "recycle", "delete"};
constexpr std::array<std::string_view, ACTIONS.size()> LABELS = {"KEEP", "COLLECT", "ARCHIVE",
                                                                 "RECYCLE", "DELETE"};

std::size_t place_of(Action action) {
    return static_cast<std::size_t>(action);
}

} // namespace

std::string_view action_id(Action action) {
    return IDS[place_of(action)];
}

std::optional<Action> parse_action(std::string_view id) {
    // Searching the table action_id reads keeps the two exact inverses.
    for (const Action action : ACTIONS) {
        if (IDS[place_of(action)] == id) {
            return action;
        }
    }
    return std::nullopt;
}

std::string_view action_label(Action action) {
    return LABELS[place_of(action)];
}

} // namespace file_organizer_engine
