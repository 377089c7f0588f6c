#pragma once

#include "file_record.h"
#include "hashing.h"
#include "protection.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace file_organizer_engine {

// Which member of a duplicate group a rule prefers; path order breaks every tie.
enum class KeeperOrder { newest_modified, oldest_modified, shortest_path, longest_path };

struct KeeperRule {
    KeeperOrder order = KeeperOrder::newest_modified;
    // When set, members inside this folder come first and `order` ranks them among
    // themselves (and the members outside it among themselves).
    std::optional<std::filesystem::path> preferred_folder;
    Action keeper_action = Action::keep;   // keep or archive
    Action other_action = Action::recycle; // recycle or delete
    // Members below these are never given a removing action; with `protected_first` they
    // come before every other (the preferred folder's included).
    ProtectedFolders protection;
    bool protected_first = true;
};

// What the file system says of a member when the rule is applied.
struct MemberFile {
    // The name itself holds a plain file, not a link to one.
    bool plain_file = false;
    // The file reached through the name, links followed; nullopt when it cannot be looked at.
    std::optional<FileIdentity> identity;
};

// Looks at the member's file now. Never raises: what cannot be looked at has no identity.
MemberFile look_at_member(const FileRecord& record);

// The actions of one group's members, in member order, and the keeper's index. Only a
// plain file outside every trash folder (lies_in_trash) can be the keeper; a member that
// reaches the keeper's own file (a link, a hard link), a member whose file cannot be looked
// at and a member in a trash are staged keep. Without such a plain file there is no keeper
// and every action is keep. Raises InvalidInputError for a keeper
// action other than keep or archive, or another action other than recycle or delete.
struct GroupKeeping {
    std::optional<std::size_t> keeper;
    std::vector<Action> actions;
};
GroupKeeping keep_by_rule(const RecordList& members, const std::vector<MemberFile>& files,
                          const KeeperRule& rule);

// The stagings of a rule over many groups: every member of each group that has a keeper,
// group by group. Groups without a keeper stage nothing and are counted. `cancelled` is
// polled before each group; a cancel raises InterruptedError.
struct RuleStagings {
    std::vector<std::pair<RecordPtr, Action>> staging;
    std::size_t groups_kept = 0;
    std::size_t groups_without_keeper = 0;
};
RuleStagings
stagings_by_rule(const std::vector<const RecordList*>& groups, const KeeperRule& rule,
                 const CancelPredicate& cancelled = {},
                 const std::function<MemberFile(const FileRecord&)>& look = look_at_member);

// Whether `path` lies inside `folder` (or is it), component by component by the platform's
// rules for names.
bool is_inside_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

} // namespace file_organizer_engine
