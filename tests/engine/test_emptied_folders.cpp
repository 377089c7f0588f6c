/*
 * Tests how a run removes the folders its own removals emptied, from the choice of folders,
 * through their move to the trash, to the journal, the summary and the counts. Tree builds a real
 * folder tree for each case inside a temporary folder and points the environment there. A full run
 * goes make, scan, stage, run in that order, because stage works on the records that scan
 * collected and run plans from their current actions. The narrower tests skip the scan and hand
 * paths straight to the choosing or recycling functions. Results are read back from disk, journal
 * and outcome as root-relative texts with forward slashes, so one expected list can serve several
 * checks.
 */
#include "action_ledger.h"
#include "emptied_folders.h"
#include "paths.h"
#include "plan_execution.h"
#include "recycle_rules.h"
#include "removal.h"
#include "scan.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fo = file_organizer_engine;
namespace fs = std::filesystem;
using fo::Action;
using fo::Json;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

namespace {

using Texts = std::vector<std::string>;

// Reads in binary mode, so line ends arrive unchanged. A file that cannot be opened gives an empty
// string, which then shows up as a failed comparison or parse in the test.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Looks at the entry itself without following a link, so a dangling link still exists. Any status
// error other than "not found" also counts as existing, which keeps an unreadable path from
// passing as removed.
bool entry_exists(const fs::path& path) {
    std::error_code ignored;
    return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

// A scan root, the session folder and (on Linux) the trash, in one temporary folder.
class Tree {
public:
    // The members below are already set when this body runs, so the environment points into the
    // temporary folder before the root is made.
    Tree() { fs::create_directories(root); }

    // Declaration order matters here: the next members are built from this path, and it is
    // destroyed last, after the ledger and the environment overrides.
    TempDir temp;
    ScopedEnv app_data{"LOCALAPPDATA", temp / "appdata"};
#ifndef _WIN32
    ScopedEnv data_home{"XDG_DATA_HOME", temp / "data"};
    ScopedEnv home{"HOME", temp / "home"};
#endif
    // Resolved once, because relative_text compares paths as text only: a temporary folder reached
    // through a link would not match the resolved spelling of the same place.
    const fs::path base = fo::resolve_path(temp.path());
    const fs::path root = base / "scan";
    fo::RecordList records;

    fs::path at(std::string_view relative) const {
        // Turns "/" into the platform's separator, so a path built here has the same text as one
        // written natively.
        return (root / fo::utf8_to_path(relative)).make_preferred();
    }

    // "a/b/" makes a folder, anything else a file.
    void make(const Texts& entries) const {
        for (const std::string& entry : entries) {
            if (entry.ends_with('/')) {
                // The trailing slash is cut off first, since it would leave the path with an empty
                // last element.
                fs::create_directories(at(entry.substr(0, entry.size() - 1)));
            } else {
                fs::create_directories(at(entry).parent_path());
                // Each file's content is its own entry text, so a file found elsewhere later, such
                // as in the trash, can be traced back to where it came from.
                write_file(at(entry), entry);
            }
        }
    }

    // Starts from an empty list, so a second scan does not double the records. Files made after
    // the scan have no record and cannot be staged.
    void scan() {
        records.clear();
        fo::scan_files(root, ".jpg",
                       [this](fo::RecordPtr record) { records.push_back(std::move(record)); });
    }

    // Changes the shared record and not the list, which is why this can be const. A text that
    // matches no record fails the test without stopping it, so a typo in a case cannot pass as
    // "nothing to remove".
    void stage(std::string_view relative, Action action) const {
        for (const fo::RecordPtr& record : records) {
            if (relative_text(record->file_path()) == relative) {
                record->set_action(action);
                return;
            }
        }
        ADD_FAILURE() << "no record " << relative;
    }

    // Made on first use and then kept, so a run and the later reads of its journal and summary
    // share one ledger. By then the environment overrides are in force.
    fo::ActionLedger& ledger() {
        if (!m_ledger) {
            m_ledger = std::make_unique<fo::ActionLedger>(root, "Images", fo::ExtensionSet{".jpg"});
        }
        return *m_ledger;
    }

    // The plan is taken from the records at the moment of the call, so every action must be staged
    // before it.
    fo::PlanOutcome run(bool remove_emptied, const fo::PlanProgress& progress = {}) {
        fo::PlanSettings settings;
        settings.source_root = root;
        settings.remove_emptied_folders = remove_emptied;
        return fo::run_plan(fo::snapshot_plan(records), settings, ledger(), {}, progress);
    }

    // The journal's lines of these events: "{event} {path below the root}[ {reason}]".
    Texts folder_lines() {
        Texts lines;
        std::ifstream in(ledger().journal_path(), std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            // The journal holds one JSON object per line. A malformed line or one without an event
            // throws and so fails the test, instead of being passed over.
            const Json event = Json::parse(line);
            const std::string name = event.at("event").get<std::string>();
            // The prefix lets through both "folder_removed" and "folder_remove_failed", and drops
            // the events about files.
            if (name.starts_with("folder_")) {
                std::string text = name + " " + relative_text(event.at("path").get<std::string>());
                if (event.contains("reason")) {
                    text += " " + event.at("reason").get<std::string>();
                }
                lines.push_back(std::move(text));
            }
        }
        return lines;
    }

    std::string relative_text(const fs::path& path) const {
        // Purely lexical, with no look at the disk, so it also works for folders that are already
        // gone.
        std::string relative = fo::path_to_utf8(path.lexically_relative(root));
        std::replace(relative.begin(), relative.end(), '\\', '/');
        return relative;
    }

    // Keeps the given order, because deepest first is part of what the tests check.
    Texts relative_texts(const std::vector<fs::path>& paths) const {
        Texts texts;
        for (const fs::path& path : paths) {
            texts.push_back(relative_text(path));
        }
        return texts;
    }

    // Every entry below the root, folders with a trailing "/", sorted.
    Texts listing() const {
        Texts found;
        // The iterator does not descend into linked folders, and a link is listed without a slash
        // even when it leads to a folder.
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            found.push_back(relative_text(entry.path()) +
                            (entry.is_directory() && !entry.is_symlink() ? "/" : ""));
        }
        // Directory iteration has no fixed order, so expected listings must be written in byte
        // order: "a/", "a/b/", "a/keep.jpg".
        std::sort(found.begin(), found.end());
        return found;
    }

#ifndef _WIN32
    // Must agree with the XDG_DATA_HOME override above, under which the home trash is the folder
    // "Trash".
    fs::path trash() const {
        return base / "data" / "Trash";
    }
#endif

private:
    std::unique_ptr<fo::ActionLedger> m_ledger;
};

// A run with the option takes away exactly the folders its removals left empty, deepest
// first, and nothing else: not a folder holding anything (a hidden file too), not the root,
// nothing without the option.
TEST(EmptiedFolders, RunTakesAwayOnlyTheFoldersItsRemovalsLeftEmpty) {
    struct Case {
        const char* name;
        Texts entries;
        std::vector<std::pair<std::string_view, Action>> staging;
        bool option = true;
        Texts removed;   // the journal's "folder_removed" lines, in order
        Texts remaining; // the tree afterwards
    };
    // In the first case recycling x.jpg empties a/b/c, and deleting y.jpg leaves a/b holding only
    // c. Once c is gone a/b is empty too, while keep.jpg stops the climb at a. So both kinds of
    // removal count, and a parent can only follow its children.
    const std::vector<Case> cases{
        {"a chain of emptied folders goes bottom-up, the parent holding a file stays",
         {"a/keep.jpg", "a/b/c/x.jpg", "a/b/y.jpg"},
         {{"a/b/c/x.jpg", Action::recycle}, {"a/b/y.jpg", Action::delete_}},
         true,
         {"folder_removed a/b/c", "folder_removed a/b"},
         {"a/", "a/keep.jpg"}},
        {"a hidden file keeps its folder",
         {"d/x.jpg", "d/.hidden"},
         {{"d/x.jpg", Action::recycle}},
         true,
         {},
         {"d/", "d/.hidden"}},
        {"an empty folder beside keeps its parent, and was never the run's",
         {"e/x.jpg", "e/old/"},
         {{"e/x.jpg", Action::recycle}},
         true,
         {},
         {"e/", "e/old/"}},
        {"the root emptied stays", {"x.jpg"}, {{"x.jpg", Action::recycle}}, true, {}, {}},
        {"without the option nothing goes",
         {"a/keep.jpg", "a/b/c/x.jpg"},
         {{"a/b/c/x.jpg", Action::recycle}},
         false,
         {},
         {"a/", "a/b/", "a/b/c/", "a/keep.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh tree for each case also means a fresh ledger, so no journal line carries over
        // from the case before.
        Tree tree;
        tree.make(c.entries);
        tree.scan();
        for (const auto& [relative, action] : c.staging) {
            tree.stage(relative, action);
        }
        std::vector<std::string> messages;
        const fo::PlanOutcome outcome =
            tree.run(c.option, [&](std::int64_t, std::int64_t, const std::string& message) {
                messages.push_back(message);
            });

        EXPECT_EQ(tree.folder_lines(), c.removed);
        EXPECT_EQ(tree.listing(), c.remaining);
        Texts removed_folders;
        for (const std::string& path : outcome.removed_folders) {
            // The outcome gives bare paths; with the event name put in front, the same expected
            // list checks both the journal and the outcome, order included.
            removed_folders.push_back("folder_removed " +
                                      tree.relative_text(fo::utf8_to_path(path)));
        }
        EXPECT_EQ(removed_folders, c.removed);
        // Counted whenever the option is on, also as 0: the result box shows the line then.
        const bool counted =
            std::any_of(outcome.counts.begin(), outcome.counts.end(),
                        [](const auto& key) { return key.first == "folder_removed"; });
        // Checked apart from the number, because the count reads 0 both when the key is missing
        // and when no folder was removed.
        EXPECT_EQ(counted, c.option);
        EXPECT_EQ(fo::outcome_count(outcome.counts, "folder_removed"),
                  static_cast<std::int64_t>(c.removed.size()));
        const Json summary = Json::parse(read_text(tree.ledger().summary_path()));
        EXPECT_EQ(summary["operation_counts"].contains("folder_removed"), c.option);
        const bool batch_reported =
            std::any_of(messages.begin(), messages.end(), [](const std::string& message) {
                return message.find("folder") != std::string::npos;
            });
        // With the option on but nothing to remove, no message may mention folders. The test
        // matches the bare word, so keep "folder" out of the entry names of new cases.
        EXPECT_EQ(batch_reported, !c.removed.empty());
    }
}

#ifndef _WIN32

// Each folder is a trash entry of its own, restorable to where it was.
TEST(EmptiedFolders, FoldersLandInTheTrashWithTheirOwnInfoFiles) {
    Tree tree;
    tree.make({"a/b/c/x.jpg"});
    tree.scan();
    tree.stage("a/b/c/x.jpg", Action::recycle);

    const fo::PlanOutcome outcome = tree.run(true);

    EXPECT_EQ(tree.folder_lines(),
              (Texts{"folder_removed a/b/c", "folder_removed a/b", "folder_removed a"}));
    EXPECT_TRUE(tree.listing().empty());
    for (const auto& [name, original] : std::vector<std::pair<std::string, std::string>>{
             {"c", "a/b/c"}, {"b", "a/b"}, {"a", "a"}}) {
        EXPECT_TRUE(fs::is_directory(tree.trash() / "files" / name)) << name;
        // Empty is the point: c was moved before b, so b arrives without c inside it, and likewise
        // a without b.
        EXPECT_TRUE(fs::is_empty(tree.trash() / "files" / name)) << name;
        const std::string info = read_text(tree.trash() / "info" / (name + ".trashinfo"));
        // Only the start is compared, because the deletion time differs from run to run.
        EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + fo::path_to_utf8(tree.at(original)) +
                                     "\nDeletionDate="))
            << info;
    }
    // The file is a trash entry of its own and does not lie inside c; its content proves it is the
    // one from a/b/c.
    EXPECT_EQ(read_text(tree.trash() / "files" / "x.jpg"), "a/b/c/x.jpg");
    EXPECT_EQ(fo::outcome_count(outcome.counts, "folder_removed"), 3);
}

#endif

// The choice itself: what lies outside the scanned tree's own folders, in a trash folder or
// near a protected folder stays, and what filled since the removals stays.
TEST(EmptiedFolders, ChoiceLeavesWhatIsNotTheTreesToTidy) {
    struct Case {
        const char* name;
        Texts entries;  // made first; the removed files are not among them
        Texts removed;  // files the run took away, below the root
        Texts protect;  // protected folders, below the root
        Texts expected; // emptied_folders, in order
    };
    // The removed files never exist here, since the choice needs only their paths. In "chain" a/b
    // is reached twice, upwards from a/b/c and directly from y.jpg, yet is listed once.
    const std::vector<Case> cases{
        {"chain", {"a/b/c/", "a/keep.jpg"}, {"a/b/c/x.jpg", "a/b/y.jpg"}, {}, {"a/b/c", "a/b"}},
        {"filled since the removal", {"f/new.jpg"}, {"f/x.jpg"}, {}, {}},
        {"a protected folder", {"p/"}, {"p/x.jpg"}, {"p"}, {}},
        {"inside a protected folder", {"p/s/"}, {"p/s/x.jpg"}, {"p"}, {}},
        // Not there yet, but protected: its parent stays, or the folder would have nowhere
        // to go.
        {"holding a protected folder", {"q/"}, {"q/x.jpg"}, {"q/p"}, {}},
        {"a protected folder beside", {"r/", "s/"}, {"r/x.jpg"}, {"s"}, {"r"}},
        {"a trash folder", {".Trash-1000/files/"}, {".Trash-1000/files/x.jpg"}, {}, {}},
        {"the root", {}, {"x.jpg"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        tree.make(c.entries);
        std::vector<fs::path> removed;
        for (const std::string& file : c.removed) {
            removed.push_back(tree.at(file));
        }
        std::vector<fs::path> protect;
        for (const std::string& folder : c.protect) {
            protect.push_back(tree.at(folder));
        }
        EXPECT_EQ(tree.relative_texts(
                      fo::emptied_folders(removed, tree.root, fo::ProtectedFolders(protect))),
                  c.expected);
    }
    // Nothing outside the root, whatever the files.
    Tree tree;
    tree.make({"a/"});
    EXPECT_TRUE(
        fo::emptied_folders({tree.base / "outside" / "x.jpg"}, tree.root / "a", {}).empty());
    // With the real root the empty folder a would be chosen; an empty root path yields nothing.
    EXPECT_TRUE(fo::emptied_folders({tree.at("a/x.jpg")}, {}, {}).empty());
}

#ifndef _WIN32

// A folder reached through a link is the link's target: it stays, and so does the link.
TEST(EmptiedFolders, FolderBehindALinkStays) {
    Tree tree;
    fs::create_directories(tree.base / "outside" / "c");
    fs::create_directory_symlink(tree.base / "outside", tree.at("link"));
    fs::create_directories(tree.at("real/inner"));
    // One link leads out of the scanned tree and this one to a folder within it. The folders
    // behind both are empty, so only the link on the way can keep them from being chosen.
    fs::create_directory_symlink(tree.at("real"), tree.at("alias"));

    const std::vector<fs::path> chosen = fo::emptied_folders(
        {tree.at("link/c/x.jpg"), tree.at("alias/inner/y.jpg"), tree.at("alias/z.jpg")}, tree.root,
        {});

    // The message is evaluated only on failure, when the list has a first element.
    EXPECT_TRUE(chosen.empty()) << tree.relative_texts(chosen).front();
    fo::ActionLedger& ledger = tree.ledger();
    // Hands the links over directly, past the choice, to show that the recycling step refuses them
    // itself. They give no result at all, unlike a folder that filled, which is reported as
    // failed.
    EXPECT_TRUE(fo::recycle_emptied_folders({tree.at("alias"), tree.at("link")}, ledger).empty());
    EXPECT_TRUE(fs::is_directory(tree.base / "outside" / "c"));
    EXPECT_TRUE(fs::is_symlink(tree.at("link")));
    EXPECT_TRUE(fs::is_symlink(tree.at("alias")));
    EXPECT_TRUE(fs::is_directory(tree.at("real/inner")));
}

#endif

// Emptiness holds when the batch gets to each folder: one that filled since it was chosen
// stays with its file, and so does its parent, which now holds it.
TEST(EmptiedFolders, FolderThatFilledBeforeTheBatchStaysWithItsParent) {
    Tree tree;
    tree.make({"a/b/c/", "g/"});
    const std::vector<fs::path> chosen =
        fo::emptied_folders({tree.at("a/b/c/x.jpg"), tree.at("g/y.jpg")}, tree.root, {});
    // Stops the test on a mismatch, since the checks below rely on these four folders in this
    // order.
    ASSERT_EQ(tree.relative_texts(chosen), (Texts{"a/b/c", "a/b", "a", "g"}));
    // Written between choice and removal, which is the gap this test is about.
    write_file(tree.at("a/b/c/.new"), "new");

    const std::vector<fo::FolderRemoval> removals =
        fo::recycle_emptied_folders(chosen, tree.ledger());

    const std::string reason(fo::FOLDER_NOT_EMPTY_REASON);
    // One new file holds back three folders: c keeps it, so a/b still holds c and a still holds b.
    // The failures do not stop the batch, and g still goes.
    EXPECT_EQ(tree.folder_lines(),
              (Texts{"folder_remove_failed a/b/c " + reason, "folder_remove_failed a/b " + reason,
                     "folder_remove_failed a " + reason, "folder_removed g"}));
    ASSERT_EQ(removals.size(), 4u);
    EXPECT_FALSE(removals[0].removed);
    EXPECT_EQ(removals[0].reason, reason);
    EXPECT_TRUE(removals[3].removed);
    EXPECT_EQ(read_text(tree.at("a/b/c/.new")), "new");
    EXPECT_EQ(tree.listing(), (Texts{"a/", "a/b/", "a/b/c/", "a/b/c/.new"}));
}

// The folder road takes folders of their own only; the file road still takes no folder.
TEST(EmptiedFolders, RecycleRoadsKeepFilesAndFoldersApart) {
    Tree tree;
    tree.make({"empty/", "file.jpg"});
    const std::string empty = fo::path_to_utf8(tree.at("empty"));
    const std::string file = fo::path_to_utf8(tree.at("file.jpg"));
    using Kind = fo::RemovalOutcome::Kind;

    const std::vector<fo::RemovalOutcome> files = fo::recycle_files({empty});
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].kind, Kind::skipped);
    // Results come back one for each path in the order given, and the two skipped paths do not
    // keep the empty folder after them from being recycled.
    const std::vector<fo::RemovalOutcome> folders =
        fo::recycle_empty_folders({file, fo::path_to_utf8(tree.at("missing")), empty});
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0].kind, Kind::skipped);
    EXPECT_EQ(folders[1].kind, Kind::skipped);
    EXPECT_EQ(folders[2].kind, Kind::recycled);
    EXPECT_EQ(tree.listing(), Texts{"file.jpg"});
    EXPECT_FALSE(entry_exists(tree.at("empty")));
}

} // namespace
