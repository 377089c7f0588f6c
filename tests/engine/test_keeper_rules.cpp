#include "errors.h"
#include "keeper_rules.h"
#include "paths.h"
#include "test_support.h"
#include "trash_places.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fo = file_organizer_engine;
namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

namespace {

// A member as a rule sees it: where it is, when it was modified, and its file now (0: no
// identity; a negative file: a link to that file).
struct Member {
    std::string path;
    double modified = 0;
    int file = 1;
};

fo::RecordPtr record_of(const std::string& path, double modified) {
    const std::size_t slash = path.rfind('/');
    return std::make_shared<fo::FileRecord>(path, std::string_view(path).substr(0, slash),
                                            std::string_view(path).substr(slash + 1), ".jpg", 5,
                                            modified);
}

struct Case {
    const char* name;
    std::vector<Member> members;
    fo::KeeperRule rule;
    std::vector<fo::Action> expected;
};

fo::KeeperRule rule(fo::KeeperOrder order, std::optional<fs::path> folder = std::nullopt,
                    fo::Action keeper = fo::Action::keep, fo::Action others = fo::Action::recycle) {
    fo::KeeperRule made;
    made.order = order;
    made.preferred_folder = std::move(folder);
    made.keeper_action = keeper;
    made.other_action = others;
    return made;
}

constexpr fo::Action K = fo::Action::keep;
constexpr fo::Action A = fo::Action::archive;
constexpr fo::Action R = fo::Action::recycle;
constexpr fo::Action D = fo::Action::delete_;

const std::vector<Member> THREE = {
    {"/d/a/x.jpg", 10, 1}, {"/d/b/long/yy.jpg", 30, 2}, {"/d/c.jpg", 20, 3}};

const Case CASES[] = {
    {"newest modification", THREE, rule(fo::KeeperOrder::newest_modified), {R, K, R}},
    {"oldest modification", THREE, rule(fo::KeeperOrder::oldest_modified), {K, R, R}},
    {"shortest path", THREE, rule(fo::KeeperOrder::shortest_path), {R, R, K}},
    {"longest path", THREE, rule(fo::KeeperOrder::longest_path), {R, K, R}},
    {"inside a folder first, newest among them",
     {{"/d/in/old.jpg", 10, 1}, {"/d/in/new.jpg", 20, 2}, {"/d/out.jpg", 30, 3}},
     rule(fo::KeeperOrder::newest_modified, fs::path("/d/in")),
     {R, K, R}},
    {"inside a folder first, shortest among them",
     {{"/d/in/sub/a.jpg", 10, 1}, {"/d/in/b.jpg", 20, 2}, {"/d/c.jpg", 30, 3}},
     rule(fo::KeeperOrder::shortest_path, fs::path("/d/in/")),
     {R, K, R}},
    {"a folder whose name only begins like the chosen one is outside it",
     {{"/d/ab/x.jpg", 30, 1}, {"/d/a/y.jpg", 10, 2}},
     rule(fo::KeeperOrder::newest_modified, fs::path("/d/a")),
     {R, K}},
    {"no member inside the folder: the order alone",
     THREE,
     rule(fo::KeeperOrder::oldest_modified, fs::path("/elsewhere")),
     {K, R, R}},
    {"equal times: path order",
     {{"/d/b.jpg", 5, 1}, {"/d/a.jpg", 5, 2}},
     rule(fo::KeeperOrder::newest_modified),
     {R, K}},
    {"equal lengths: path order",
     {{"/d/b.jpg", 1, 1}, {"/d/a.jpg", 2, 2}},
     rule(fo::KeeperOrder::longest_path),
     {R, K}},
    {"a path's length is its characters, not its bytes",
     {{"/d/abcdefg.jpg", 1, 1}, {"/d/\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.jpg", 2, 2}},
     rule(fo::KeeperOrder::shortest_path),
     {R, K}},
    {"keeper archived, the others deleted",
     THREE,
     rule(fo::KeeperOrder::newest_modified, std::nullopt, A, D),
     {D, A, D}},
    {"a link is never the keeper; a link to the keeper stays",
     {{"/d/link.jpg", 30, -1}, {"/d/x.jpg", 20, 1}, {"/d/y.jpg", 10, 2}},
     rule(fo::KeeperOrder::newest_modified, std::nullopt, A, R),
     {K, A, R}},
    {"a link to another copy goes with it",
     {{"/d/link.jpg", 30, -2}, {"/d/x.jpg", 20, 1}, {"/d/y.jpg", 10, 2}},
     rule(fo::KeeperOrder::newest_modified, std::nullopt, A, D),
     {D, A, D}},
    {"a hard link of the keeper stays, one of another copy goes",
     {{"/d/a.jpg", 10, 1}, {"/d/b.jpg", 10, 1}, {"/d/c.jpg", 10, 2}, {"/d/e.jpg", 10, 2}},
     rule(fo::KeeperOrder::newest_modified),
     {K, K, R, R}},
    {"a file that cannot be looked at is neither keeper nor removed",
     {{"/d/gone.jpg", 30, 0}, {"/d/x.jpg", 20, 1}, {"/d/y.jpg", 10, 2}},
     rule(fo::KeeperOrder::newest_modified, std::nullopt, A, D),
     {K, A, D}},
    {"no plain file: no keeper, nothing but keep",
     {{"/d/l1.jpg", 30, -1}, {"/d/l2.jpg", 20, -1}, {"/d/gone.jpg", 10, 0}},
     rule(fo::KeeperOrder::newest_modified, std::nullopt, A, D),
     {K, K, K}},
    {"newest modification never picks a newer copy in a trash, which stays as it is",
     {{"/d/a/x.jpg", 10, 1},
      {"/home/u/.local/share/Trash/files/x.jpg", 60, 2},
      {"/d/.Trash-1000/files/x.jpg", 50, 3},
      {"/d/.Trash/1000/files/x.jpg", 40, 4},
      {"/d/$RECYCLE.BIN/S-1-5-21-1000/$RAB12CD.jpg", 30, 5},
      {"/d/b/x.jpg", 5, 6}},
     rule(fo::KeeperOrder::newest_modified, std::nullopt, A, D),
     {A, K, K, K, K, D}},
    {"longest path never picks the deep copy in a trash",
     {{"/d/x.jpg", 10, 1}, {"/d/.Trash-1000/files/x.jpg", 10, 2}},
     rule(fo::KeeperOrder::longest_path, std::nullopt, A, R),
     {A, K}},
    {"a trash as the preferred folder does not make its copy the keeper",
     {{"/d/.Trash-1000/files/x.jpg", 30, 1}, {"/d/x.jpg", 10, 2}},
     rule(fo::KeeperOrder::newest_modified, fs::path("/d/.Trash-1000"), A, D),
     {K, A}},
    {"every copy in a trash: no keeper, nothing but keep",
     {{"/d/.Trash-1000/files/x.jpg", 30, 1}, {"/home/u/.local/share/Trash/files/x.jpg", 20, 2}},
     rule(fo::KeeperOrder::oldest_modified, std::nullopt, A, D),
     {K, K}},
    {"folders only named like a trash are ordinary ones",
     {{"/d/Trash/x.jpg", 30, 1}, {"/d/.Trash-abc/x.jpg", 20, 2}, {"/d/.Trashy/1000/x.jpg", 10, 3}},
     rule(fo::KeeperOrder::oldest_modified, std::nullopt, A, D),
     {D, D, A}},
};

std::vector<fo::MemberFile> files_of(const std::vector<Member>& members) {
    std::vector<fo::MemberFile> files;
    for (const Member& member : members) {
        fo::MemberFile file;
        file.plain_file = member.file > 0;
        if (member.file != 0) {
            file.identity = fo::FileIdentity{7, static_cast<std::uint64_t>(std::abs(member.file))};
        }
        files.push_back(file);
    }
    return files;
}

TEST(KeepByRule, EveryRuleScopeAndChoiceOfActions) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        fo::RecordList members;
        for (const Member& member : c.members) {
            members.push_back(record_of(member.path, member.modified));
        }
        const fo::GroupKeeping keeping = fo::keep_by_rule(members, files_of(c.members), c.rule);
        EXPECT_EQ(keeping.actions, c.expected);
        // Only a group without a plain file outside a trash has no keeper.
        ASSERT_EQ(keeping.keeper.has_value(),
                  std::any_of(c.members.begin(), c.members.end(), [](const Member& member) {
                      return member.file > 0 && !fo::lies_in_trash(fs::path(member.path));
                  }));
        if (keeping.keeper) {
            EXPECT_EQ(keeping.actions[*keeping.keeper], c.rule.keeper_action);
            EXPECT_GT(c.members[*keeping.keeper].file, 0);
        }
    }
}

fo::KeeperRule protecting(fo::KeeperRule made, std::vector<fs::path> folders, bool first = true) {
    made.protection = fo::ProtectedFolders(std::move(folders));
    made.protected_first = first;
    return made;
}

TEST(KeepByRule, ProtectedMembersAreNeverArchivedNorRemovedAndComeFirst) {
    const std::vector<fs::path> p = {fs::path("/d/p")};
    const struct {
        const char* name;
        std::vector<Member> members;
        fo::KeeperRule rule;
        std::vector<fo::Action> expected;
        std::size_t keeper;
    } cases[] = {
        {"the protected copy is the keeper, though the oldest",
         {{"/d/p/x.jpg", 10, 1}, {"/d/y.jpg", 30, 2}, {"/d/z.jpg", 20, 3}},
         protecting(rule(fo::KeeperOrder::newest_modified), p),
         {K, R, R},
         0},
        {"before the preferred folder",
         {{"/d/in/a.jpg", 30, 1}, {"/d/p/deep/b.jpg", 10, 2}, {"/d/c.jpg", 20, 3}},
         protecting(rule(fo::KeeperOrder::newest_modified, fs::path("/d/in")), p),
         {R, K, R},
         1},
        {"the order ranks the protected ones among themselves; the others stay too",
         {{"/d/p/a.jpg", 10, 1}, {"/d/p/b.jpg", 20, 2}, {"/d/c.jpg", 30, 3}},
         protecting(rule(fo::KeeperOrder::newest_modified, std::nullopt, A, D), p),
         {K, K, D},
         1},
        {"a protected keeper is kept, not archived",
         {{"/d/p/x.jpg", 10, 1}, {"/d/y.jpg", 30, 2}},
         protecting(rule(fo::KeeperOrder::newest_modified, std::nullopt, A, D), {"/d/p/"}),
         {K, D},
         0},
        {"not first: the order picks the keeper, protected copies stay keep",
         {{"/d/p/x.jpg", 10, 1}, {"/d/p/y.jpg", 20, 2}, {"/d/z.jpg", 30, 3}, {"/d/w.jpg", 5, 4}},
         protecting(rule(fo::KeeperOrder::newest_modified, std::nullopt, A, R), p, false),
         {K, K, A, R},
         2},
        {"not first, the preferred folder still comes first",
         {{"/d/p/x.jpg", 30, 1}, {"/d/in/y.jpg", 10, 2}},
         protecting(rule(fo::KeeperOrder::newest_modified, fs::path("/d/in")), p, false),
         {K, K},
         1},
        {"a protected link is no keeper and stays",
         {{"/d/p/link.jpg", 30, -2}, {"/d/x.jpg", 20, 1}, {"/d/y.jpg", 10, 2}},
         protecting(rule(fo::KeeperOrder::newest_modified, std::nullopt, K, D), p),
         {K, K, D},
         1},
        {"a folder whose name begins like the protected one protects nothing",
         {{"/d/pp/x.jpg", 10, 1}, {"/d/y.jpg", 30, 2}},
         protecting(rule(fo::KeeperOrder::newest_modified), p),
         {R, K},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fo::RecordList members;
        for (const Member& member : c.members) {
            members.push_back(record_of(member.path, member.modified));
        }
        const fo::GroupKeeping keeping = fo::keep_by_rule(members, files_of(c.members), c.rule);
        EXPECT_EQ(keeping.actions, c.expected);
        EXPECT_EQ(keeping.keeper, c.keeper);
    }
}

TEST(KeepByRule, RefusesActionsOutsideTheChoices) {
    const fo::RecordList members = {record_of("/d/a.jpg", 1), record_of("/d/b.jpg", 2)};
    const std::vector<fo::MemberFile> files = files_of({{"/d/a.jpg", 1, 1}, {"/d/b.jpg", 2, 2}});
    const fo::KeeperRule bad[] = {
        rule(fo::KeeperOrder::newest_modified, std::nullopt, R, R),
        rule(fo::KeeperOrder::newest_modified, std::nullopt, fo::Action::collect, R),
        rule(fo::KeeperOrder::newest_modified, std::nullopt, K, K),
        rule(fo::KeeperOrder::newest_modified, std::nullopt, A, A),
    };
    for (const fo::KeeperRule& r : bad) {
        EXPECT_THROW(fo::keep_by_rule(members, files, r), fo::InvalidInputError);
    }
}

// Real files: a hard link and a link reach the keeper's own file, a removed file is nothing.
TEST(StagingsByRule, LooksAtTheMembersFiles) {
    TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
    write_file(root / "a" / "keeper.jpg", "same!");
    write_file(root / "b" / "other.jpg", "same!");
    write_file(root / "b" / "gone.jpg", "same!");
    fs::create_hard_link(root / "a" / "keeper.jpg", root / "b" / "hard.jpg");
    std::vector<std::string> names = {"a/keeper.jpg", "b/other.jpg", "b/gone.jpg", "b/hard.jpg"};
#ifndef _WIN32
    fs::create_symlink(root / "a" / "keeper.jpg", root / "a" / "link.jpg");
    names.push_back("a/link.jpg");
#endif
    fo::RecordList members;
    for (const std::string& name : names) {
        const fs::path path = root / name;
        members.push_back(std::make_shared<fo::FileRecord>(
            fo::path_to_utf8(path), fo::path_to_utf8(path.parent_path()),
            fo::path_to_utf8(path.filename()), ".jpg", 5, 0.0));
    }
    fs::remove(root / "b" / "gone.jpg");
    fo::RecordList second = {members[1], members[2]};

    const fo::RuleStagings stagings = fo::stagings_by_rule(
        {&members, &second}, rule(fo::KeeperOrder::newest_modified, root / "a", A, D));
    EXPECT_EQ(stagings.groups_kept, 2u);
    EXPECT_EQ(stagings.groups_without_keeper, 0u);
    std::vector<std::pair<std::string, fo::Action>> seen;
    for (const auto& [record, action] : stagings.staging) {
        seen.emplace_back(
            fo::path_to_utf8(
                fs::path(record->file_path()).lexically_relative(root).generic_string()),
            action);
    }
    std::vector<std::pair<std::string, fo::Action>> expected = {
        {"a/keeper.jpg", A}, {"b/other.jpg", D}, {"b/gone.jpg", K}, {"b/hard.jpg", K}};
#ifndef _WIN32
    expected.emplace_back("a/link.jpg", K);
#endif
    expected.emplace_back("b/other.jpg", A);
    expected.emplace_back("b/gone.jpg", K);
    EXPECT_EQ(seen, expected);

    // A group of nothing but links and missing files has no keeper and stages nothing.
    fo::RecordList no_plain_file = {members[2]};
    const fo::RuleStagings none =
        fo::stagings_by_rule({&no_plain_file}, rule(fo::KeeperOrder::oldest_modified));
    EXPECT_TRUE(none.staging.empty());
    EXPECT_EQ(none.groups_without_keeper, 1u);
}

// A cancel is seen between groups: no member of a later group is looked at.
TEST(StagingsByRule, ACancelStopsBeforeTheNextGroup) {
    const fo::RecordList first = {record_of("/d/a.jpg", 1), record_of("/d/b.jpg", 2)};
    const fo::RecordList second = {record_of("/e/a.jpg", 1), record_of("/e/b.jpg", 2)};
    int looked_at = 0;
    const auto look = [&](const fo::FileRecord&) {
        ++looked_at;
        return fo::MemberFile{true, fo::FileIdentity{7, static_cast<std::uint64_t>(looked_at)}};
    };
    const auto after_first_group = [&] { return looked_at >= 2; };
    EXPECT_THROW(fo::stagings_by_rule({&first, &second}, rule(fo::KeeperOrder::newest_modified),
                                      after_first_group, look),
                 fo::InterruptedError);
    EXPECT_EQ(looked_at, 2);

    looked_at = 0;
    const fo::RuleStagings all = fo::stagings_by_rule(
        {&first, &second}, rule(fo::KeeperOrder::newest_modified), [] { return false; }, look);
    EXPECT_EQ(all.groups_kept, 2u);
    EXPECT_EQ(looked_at, 4);
}

} // namespace
