#pragma once

#ifdef _WIN32

#include <optional>
#include <string>
#include <vector>

namespace file_organizer_engine::platform {

enum class ShellItemState { untouched, refused, recycled, deleted, failed };

struct ShellItemResult {
    ShellItemState state = ShellItemState::untouched;
    std::string reason; // refused or failed: why
};

// Sends the items (named as the shell takes them, see shell_path) to the Recycle Bin through
// IFileOperation, whose progress sink refuses each item the shell would delete for good and
// learns of each other one whether it reached the bin. One result per name, in its order.
// Nothing when the system offers no working IFileOperation (wine's answers E_NOTIMPL).
std::optional<std::vector<ShellItemResult>>
recycle_through_file_operation(const std::vector<std::wstring>& names);

} // namespace file_organizer_engine::platform

#endif
