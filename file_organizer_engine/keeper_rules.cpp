#include "keeper_rules.h"

#include "errors.h"
#include "platform/file_system.h"
#include "trash_places.h"

#include <algorithm>
#include <string>

namespace file_organizer_engine {

namespace {

std::size_t code_points(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

// The components of a path without the empty one a trailing separator leaves.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> parts;
    for (const auto& part : path.lexically_normal()) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    return parts;
}

// Below 0 when `a` goes before `b` by the rule's order alone, 0 when the order ties them.
int compare_by_order(const FileRecord& a, const FileRecord& b, KeeperOrder order) {
    const auto three_way = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (order) {
    case KeeperOrder::newest_modified:
        return three_way(b.modified(), a.modified());
    case KeeperOrder::oldest_modified:
        return three_way(a.modified(), b.modified());
    case KeeperOrder::shortest_path:
        return three_way(code_points(a.path()), code_points(b.path()));
    case KeeperOrder::longest_path:
        return three_way(code_points(b.path()), code_points(a.path()));
    }
    return 0;
}

} // namespace

bool is_inside_folder(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const std::vector<std::filesystem::path> inner = components(path);
    const std::vector<std::filesystem::path> outer = components(folder);
    if (outer.empty() || inner.size() < outer.size()) {
        return false;
    }
    return std::equal(outer.begin(), outer.end(), inner.begin(),
                      [](const auto& x, const auto& y) { return platform::same_path_text(x, y); });
}

MemberFile look_at_member(const FileRecord& record) {
    MemberFile file;
    try {
        const std::filesystem::path path = record.file_path();
        file.plain_file = platform::kind_at(path) == platform::EntryKind::regular;
        const platform::FileStat stat = platform::stat_path(path);
        file.identity = FileIdentity{stat.device, stat.inode};
    } catch (const IoError&) {
        // Gone or unreadable since the scan: it is neither keeper nor known to be another file.
        file.identity.reset();
    }
    return file;
}

GroupKeeping keep_by_rule(const RecordList& members, const std::vector<MemberFile>& files,
                          const KeeperRule& rule) {
    if (rule.keeper_action != Action::keep && rule.keeper_action != Action::archive) {
        throw InvalidInputError("A keeper is kept or archived.");
    }
    if (rule.other_action != Action::recycle && rule.other_action != Action::delete_) {
        throw InvalidInputError("The other copies are recycled or deleted.");
    }
    if (files.size() != members.size()) {
        throw InvalidInputError("Every member needs what its file is.");
    }
    GroupKeeping keeping;
    keeping.actions.assign(members.size(), Action::keep);

    // A copy in a trash is already thrown away: it neither keeps the group nor is removed
    // again, so a group whose every copy is there has no keeper.
    const TrashPlaces trash;
    std::vector<char> trashed(members.size(), 0);
    for (std::size_t i = 0; i < members.size(); ++i) {
        trashed[i] = trash.contains(members[i]->file_path()) ? 1 : 0;
    }
    std::vector<char> inside(members.size(), 0);
    if (rule.preferred_folder) {
        for (std::size_t i = 0; i < members.size(); ++i) {
            inside[i] = is_inside_folder(members[i]->file_path(), *rule.preferred_folder) ? 1 : 0;
        }
    }
    // A protected member never goes, so where it may be the keeper it is the one kept.
    std::vector<char> guarded(members.size(), 0);
    if (!rule.protection.empty()) {
        for (std::size_t i = 0; i < members.size(); ++i) {
            guarded[i] = rule.protection.covers(*members[i]) ? 1 : 0;
        }
    }
    const auto better = [&](std::size_t a, std::size_t b) {
        if (rule.protected_first && guarded[a] != guarded[b]) {
            return guarded[a] > guarded[b];
        }
        if (inside[a] != inside[b]) {
            return inside[a] > inside[b];
        }
        if (const int by_order = compare_by_order(*members[a], *members[b], rule.order);
            by_order != 0) {
            return by_order < 0;
        }
        return members[a]->path() < members[b]->path();
    };
    for (std::size_t i = 0; i < members.size(); ++i) {
        // A link can dangle or be turned elsewhere: only a plain file is a keeper.
        if (files[i].plain_file && files[i].identity && trashed[i] == 0 &&
            (!keeping.keeper || better(i, *keeping.keeper))) {
            keeping.keeper = i;
        }
    }
    if (!keeping.keeper) {
        return keeping;
    }
    const FileIdentity keeper_file = *files[*keeping.keeper].identity;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (guarded[i] != 0) {
            continue; // neither archived nor removed: it stays keep
        }
        if (i == *keeping.keeper) {
            keeping.actions[i] = rule.keeper_action;
        } else if (trashed[i] == 0 && files[i].identity && *files[i].identity != keeper_file) {
            keeping.actions[i] = rule.other_action;
        }
        // Otherwise the keeper's own file under another name, a file that cannot be looked
        // at, or one in a trash: removing it frees nothing, is a guess or is done, so it stays.
    }
    return keeping;
}

RuleStagings stagings_by_rule(const std::vector<const RecordList*>& groups, const KeeperRule& rule,
                              const CancelPredicate& cancelled,
                              const std::function<MemberFile(const FileRecord&)>& look) {
    RuleStagings result;
    std::vector<MemberFile> files;
    for (const RecordList* members : groups) {
        if (cancelled && cancelled()) {
            throw InterruptedError();
        }
        files.clear();
        for (const RecordPtr& member : *members) {
            files.push_back(look(*member));
        }
        const GroupKeeping keeping = keep_by_rule(*members, files, rule);
        if (!keeping.keeper) {
            ++result.groups_without_keeper;
            continue;
        }
        ++result.groups_kept;
        for (std::size_t i = 0; i < members->size(); ++i) {
            result.staging.emplace_back((*members)[i], keeping.actions[i]);
        }
    }
    return result;
}

} // namespace file_organizer_engine
