#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace file_organizer_engine {

// What a staging asks of a record's file. A record starts as keep. The values are in table
// order (the buttons, the menus, the Action column's sort), so a value is its place there.
enum class Action : std::uint8_t { keep, collect, archive, recycle, delete_ };

// The five actions in table order; nothing else is ever staged.
inline constexpr std::array<Action, 5> ACTIONS = {Action::keep, Action::collect, Action::archive,
                                                  Action::recycle, Action::delete_};

// The action's id as the journal and the summary write it: "keep", "collect", ...
std::string_view action_id(Action action);

// The action whose id is exactly `id`; nothing for any other text (another case, spaces).
std::optional<Action> parse_action(std::string_view id);

// The upper-case label the user sees: "KEEP", "COLLECT", ...
std::string_view action_label(Action action);

} // namespace file_organizer_engine
