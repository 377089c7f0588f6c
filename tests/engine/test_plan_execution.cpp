/*
 * Runs staged plans on real files in a temporary folder and checks what comes back: the outcome,
 * the progress steps, the journal lines, the summary and what is left on disk. A typical case
 * writes files through Scene, calls scan() to turn them into records, stages an action per record,
 * may then disturb the disk, and calls run(), which snapshots the records and hands them to
 * fo::run_plan with the scene's ledger. That order matters, because a run compares each file with
 * what the scan recorded: a change made before scan() would simply become the recorded state. A
 * scene keeps its records, steps and single ledger for its whole life, so table-driven cases build
 * a new scene per row. Further down, mounts, dropped privileges, registry keys and locked handles
 * make the system itself refuse a step, and one case restores files that a killed run left at
 * temporary names.
 */
#include "action_ledger.h"
#include "errors.h"
#include "file_record.h"
#include "hashing.h"
#include "in_child.h"
#include "paths.h"
#include "plan_execution.h"
#include "platform/file_system.h"
#include "recycle_rules.h"
#include "scan.h"
#include "set_aside.h"
#include "test_support.h"
#include "without_mode_override.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>
#else
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace fo = file_organizer_engine;
namespace fs = std::filesystem;
using fo::Json;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

namespace {

using Texts = std::vector<std::string>;
using Counts = fo::OutcomeCounts;
using Step = std::tuple<std::int64_t, std::int64_t, std::string>;
using Steps = std::vector<Step>;
using fo::Action;
using Staging = std::vector<std::pair<std::string_view, Action>>;

// Binary mode keeps line endings and raw bytes as they are on disk. A missing file reads as an
// empty string, so a comparison with expected text fails in the ordinary way instead of ending the
// test with an exception.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Ten seconds later: the file no longer looks as the scan found it.
void touch_later(const fs::path& file) {
    // The new time is counted from the file's own time, not from the clock, so it surely differs
    // from the recorded one. Ten seconds also outlast the two-second steps in which some file
    // systems store times.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(10));
}

// Other content of the same size, so that only the modification time tells.
void rewrite_same_size(const fs::path& file) {
    // Taken before the write, which sets the time to now. A file written moments ago could
    // otherwise end up with nearly the same time as the scan saw.
    const auto modified = fs::last_write_time(file);
    std::string content = read_text(file);
    for (char& c : content) {
        // Every byte changes whatever it was: "same" becomes "XXXX", and a content that is already
        // all X becomes all Y. The length stays, so a size comparison sees nothing.
        c = c == 'X' ? 'Y' : 'X';
    }
    write_file(file, content);
    fs::last_write_time(file, modified + std::chrono::seconds(10));
}

// One byte flipped, then size and modification time put back (as `touch -r` does): only
// the change time tells.
void flip_byte_keeping_times(const fs::path& file) {
    const auto modified = fs::last_write_time(file);
    // The change time moves in the kernel's clock ticks: let one pass since the scan.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Needs a file with at least one byte, since at(0) throws on an empty one. Flipping the lowest
    // bit turns "same" into "rame": the digest differs although the length does not.
    std::string content = read_text(file);
    content.at(0) = static_cast<char>(content.at(0) ^ 1);
    write_file(file, content);
    // Has to come last, because the write before it has just moved the modification time. Putting
    // that time back is itself a change to the file's metadata, so the change time still moves on.
    fs::last_write_time(file, modified);
}

// The test is applied to the bare file name in UTF-8, at every depth below the folder, and the
// search stops at the first match.
bool has_entry_named(const fs::path& folder, const std::function<bool(const std::string&)>& is) {
    std::error_code error;
    // A folder that does not exist counts as holding nothing. The recursive iterator would throw
    // on it, and cancel predicates call this while the destination may not have been made yet.
    if (!fs::is_directory(folder, error)) {
        return false;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (is(fo::path_to_utf8(entry.path().filename()))) {
            return true;
        }
    }
    return false;
}

// The temporary copy collect_one makes of `name` ("x.jpg" gives ".x.jpg.{uuid}.partial").
bool has_partial(const fs::path& folder, std::string_view name = {}) {
    // Without a name this matches any dot file that ends in ".partial". Callers that mean one file
    // pass the dot after its name as well: "b.jpg." gives the prefix ".b.jpg.", which the
    // temporary copy of another file does not share.
    return has_entry_named(folder, [name](const std::string& entry) {
        return entry.starts_with("." + std::string(name)) && entry.ends_with(".partial");
    });
}

// Given the scene's base folder, this finds an export wherever it landed, not just in the
// destination, so a negative answer covers the scan folder and the session folder too.
bool has_export(const fs::path& folder) {
    return has_entry_named(folder,
                           [](const std::string& entry) { return entry == ".organizer_sessions"; });
}

// Filled by designated initializers, which must name the fields in the order they stand here. Left
// alone, a run has no destination, keeps the folder structure, is never cancelled and protects
// nothing.
struct RunOptions {
    // Empty means the run has nowhere to copy to and nowhere to export its session to. Plans that
    // only remove files work without it.
    fs::path destination = {};
    // The scan root the run is given; empty: the scene's root.
    fs::path source_root = {};
    fo::Structure structure = fo::Structure::preserve;
    fo::CancelPredicate cancelled = {};
    // Called after each progress step has been recorded.
    std::function<void(const std::string& message)> on_progress = {};
    // An hour keeps a temporary copy made during the test from being taken for a leftover. With
    // zero seconds any existing one qualifies at once.
    std::chrono::seconds stale_copy_age = std::chrono::hours(1);
    fo::ProtectedFolders protected_folders = {};
};

// A scan folder, a destination beside it, the session folder and (on Linux) the trash, all
// inside one temporary folder.
class Scene {
public:
    // Makes the scan folder alone. The destination is left absent, so a run has to create it, and
    // a case can put a file or a folder in its place first.
    Scene() { fs::create_directories(root); }

    // Stands first because the environment overrides and the paths below are built from it.
    // Members are destroyed in reverse order, so the ledger and the overrides are gone before the
    // folder is.
    TempDir temp;
    ScopedEnv app_data{"LOCALAPPDATA", temp / "appdata"};
#ifndef _WIN32
    // Decides where recycled files land: trashed() reads data/Trash/files, the place the desktop
    // trash convention gives for this variable. Without the override they would go to the user's
    // own trash.
    ScopedEnv data_home{"XDG_DATA_HOME", temp / "data"};
    ScopedEnv home{"HOME", temp / "home"};
#endif
    // Resolved once here, and root and dest are derived from it, so they must stay below it.
    // relative_text() compares paths as text without asking the disk, which works only if every
    // prefix is spelled the same way.
    const fs::path base = fo::resolve_path(temp.path());
    const fs::path root = base / "scan";
    const fs::path dest = base / "dest";
    // Filled by scan(), or by hand where a case needs a record that a scan would not give. The
    // order in this list is the order of the plan, and so of the journal lines within a phase.
    fo::RecordList records;
    // Each progress call as (completed, total, message). run() appends and nothing clears it, so a
    // second run on the same scene would add to the first one's steps.
    Steps steps;

    // "sub/a.jpg" with the system's separator, as the scan writes it.
    fs::path at(std::string_view relative) const {
        return (root / fo::utf8_to_path(relative)).make_preferred();
    }

    // Makes missing parent folders and returns the full path, which lets a case write a file and
    // build its record in one expression.
    fs::path file(std::string_view relative, std::string_view content) const {
        const fs::path written = at(relative);
        fs::create_directories(written.parent_path());
        write_file(written, content);
        return written;
    }

    // As the window gets them: the scan's records, then the duplicate pass; in path order.
    void scan() {
        // A second scan starts from nothing: the old records go, and the actions staged on them
        // with them. Staging therefore always follows the scan.
        records.clear();
        // Just .jpg files become records. Helper files with other endings, such as a .partial or a
        // .txt, can lie in the tree without taking part in the plan.
        fo::scan_files(root, ".jpg",
                       [this](fo::RecordPtr record) { records.push_back(std::move(record)); });
        // A directory walk promises no order, while the cases expect exact journal lines. Sorting
        // by the path's text fixes it: "keep/a.jpg" comes before "keeper/b.jpg", because the
        // separator sorts before the letter "e".
        std::sort(
            records.begin(), records.end(),
            [](const fo::RecordPtr& a, const fo::RecordPtr& b) { return a->path() < b->path(); });
        fo::identify_duplicates(records);
    }

    // Returns the shared record itself, so an action set on it is what the next snapshot reads.
    // The lookup compares paths relative to the scan root, written with forward slashes on every
    // system.
    fo::RecordPtr record(std::string_view relative) const {
        for (const fo::RecordPtr& candidate : records) {
            if (relative_text(candidate->path()) == relative) {
                return candidate;
            }
        }
        // A misspelt name, or a file the scan did not list, stops the case here with its name
        // instead of going on with a null pointer.
        throw std::logic_error("no record " + std::string(relative));
    }

    // Changes just the named records; the others keep the action they have, which after a scan is
    // keep. Staging holds views of the names, so a name built at run time must outlive the call.
    void stage(const Staging& actions) const {
        for (const auto& [relative, action] : actions) {
            record(relative)->set_action(action);
        }
    }

    // Made on first use and then the same object for the run and for every reader. A case can
    // therefore ask for the journal's path before the run, and the run writes to that very
    // session.
    fo::ActionLedger& ledger() {
        if (!m_ledger) {
            m_ledger = std::make_unique<fo::ActionLedger>(root, "Images", fo::ExtensionSet{".jpg"});
        }
        return *m_ledger;
    }

    // The snapshot is taken here, at the call. Whatever is staged up to this point counts, and
    // what is staged while the run goes on does not.
    fo::PlanOutcome run(const RunOptions& options = {}) {
        return run(fo::snapshot_plan(records), options);
    }

    fo::PlanOutcome run(const fo::PlanSnapshot& plan, const RunOptions& options = {}) {
        // Holds the options by reference, which is fine because the callback is used within this
        // call only. The step is stored before the hook runs, so a hook that changes the disk or
        // sets a cancel flag acts right after a known step.
        const fo::PlanProgress progress = [this, &options](std::int64_t completed,
                                                           std::int64_t total,
                                                           const std::string& message) {
            steps.emplace_back(completed, total, message);
            if (options.on_progress) {
                options.on_progress(message);
            }
        };
        const fs::path& source_root = options.source_root.empty() ? root : options.source_root;
        fo::PlanSettings settings;
        settings.source_root = source_root;
        settings.destination_root = options.destination;
        settings.structure = options.structure;
        settings.stale_copy_age = options.stale_copy_age;
        settings.protected_folders = options.protected_folders;
        return fo::run_plan(plan, settings, ledger(), options.cancelled, progress);
    }

    // One JSON object per line, in the order written. A journal that does not exist gives an empty
    // list, which is how a refused plan shows that it wrote nothing; a line that is no JSON
    // throws.
    std::vector<Json> events() {
        std::vector<Json> parsed;
        std::ifstream in(ledger().journal_path(), std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            // The file is read in binary, so a line that ends in "\r\n" still carries the "\r"
            // after getline has taken the "\n".
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            parsed.push_back(Json::parse(line));
        }
        return parsed;
    }

    // "{event} {path below the scan root}" per journal line.
    Texts journal() {
        Texts lines;
        for (const Json& event : events()) {
            std::string line = event.at("event").get<std::string>();
            // A collect_finished line names its file under "source", the other lines under "path".
            // An event with neither field is listed by its name alone.
            const char* key = event.contains("path") ? "path" : "source";
            if (event.contains(key)) {
                line += " " + relative_text(event.at(key).get<std::string>());
            }
            lines.push_back(line);
        }
        return lines;
    }

    // Throws if the run wrote no summary, since the empty text of a missing file is no JSON.
    Json summary() {
        return Json::parse(read_text(ledger().summary_path()));
    }

    fs::path exported() {
        return dest / ".organizer_sessions" / fo::utf8_to_path(ledger().session_id());
    }

    // Looks at the name itself and does not follow links, so a link whose target is gone still
    // counts as present. The same holds for a name whose state cannot be read: just a plain "not
    // found" means absent.
    bool present(std::string_view relative) const {
        std::error_code ignored;
        return fs::symlink_status(at(relative), ignored).type() != fs::file_type::not_found;
    }

    std::string content(std::string_view relative) const {
        return read_text(at(relative));
    }

#ifndef _WIN32
    // Takes the bare name without folders: sub/f.jpg is looked up as f.jpg. Cases that read the
    // trash therefore give each recycled file a name of its own.
    std::string trashed(std::string_view name) const {
        return read_text(base / "data" / "Trash" / "files" / name);
    }
#endif

    // Every regular file of the scan's records with its content.
    std::map<std::string, std::string> contents() const {
        std::map<std::string, std::string> found;
        for (const fo::RecordPtr& each : records) {
            // Files that are gone at the moment of the call get no entry. Called after a case has
            // disturbed the disk, the map thus describes what the run is about to find, not what
            // the scan saw. Links are followed and read as their target.
            if (fs::is_regular_file(each->file_path())) {
                found[relative_text(each->path())] = read_text(each->file_path());
            }
        }
        return found;
    }

    std::string relative_text(const std::string& text) const {
        // Works on the text alone, so it also serves for files already removed. With the root
        // /t/scan, "/t/scan/sub/a.jpg" gives "sub/a.jpg", while "/t/dest/a.jpg" would give
        // "../dest/a.jpg" and is returned whole instead.
        std::string relative = fo::path_to_utf8(fo::utf8_to_path(text).lexically_relative(root));
        std::replace(relative.begin(), relative.end(), '\\', '/');
        return relative.empty() || relative.starts_with("..") ? text : relative;
    }

private:
    std::unique_ptr<fo::ActionLedger> m_ledger;
};

// Files of the scan that must be gone, the others unchanged.
void expect_removed_only(const Scene& s, const std::map<std::string, std::string>& before,
                         const Texts& removed) {
    // Each record falls into one of three groups: listed, then it must be gone; not listed but in
    // `before`, then its content must be what it was; neither, then the case took the file away
    // itself and nothing is checked.
    for (const fo::RecordPtr& each : s.records) {
        const std::string relative = s.relative_text(each->path());
        if (std::find(removed.begin(), removed.end(), relative) != removed.end()) {
            EXPECT_FALSE(s.present(relative)) << relative;
        } else if (const auto found = before.find(relative); found != before.end()) {
            EXPECT_EQ(s.content(relative), found->second) << relative;
        }
    }
}

// The keys in the object's own order. Comparing the lists checks the order of the fields as well
// as their names, which relies on Json keeping fields as they were written.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.push_back(key);
    }
    return keys;
}

// Five equal files form one group with one member per action, and a file of another size belongs
// to none. That covers each action once and both kinds of group digest, the group's and the empty
// one.
TEST(PlanSnapshot, HoldsEachActionAndTheDigestOfItsGroup) {
    Scene s;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}) {
        s.file(name, "same");
    }
    s.file("lone.jpg", "different size");
    s.scan();
    s.stage({{"b.jpg", Action::collect},
             {"c.jpg", Action::archive},
             {"d.jpg", Action::recycle},
             {"e.jpg", Action::delete_}});
    // Hashed but in no group: its digest is no group's.
    s.record("lone.jpg")->set_sha256(std::string(64, 'f'));

    const fo::PlanSnapshot plan = fo::snapshot_plan(s.records);

    ASSERT_EQ(plan.size(), s.records.size());
    const std::string digest = s.record("a.jpg")->sha256();
    ASSERT_EQ(digest.size(), 64u);
    // In the order of the sorted records, a.jpg to e.jpg and then lone.jpg. The last row is empty
    // although that record carries a digest, because a digest without a group must not look like a
    // group's.
    const std::vector<std::pair<Action, std::string>> expected = {
        {Action::keep, digest},    {Action::collect, digest}, {Action::archive, digest},
        {Action::recycle, digest}, {Action::delete_, digest}, {Action::keep, ""}};
    for (std::size_t i = 0; i < plan.size(); ++i) {
        EXPECT_EQ(plan[i].record, s.records[i]) << i;
        EXPECT_EQ(plan[i].action, expected[i].first) << i;
        EXPECT_EQ(plan[i].group_digest, expected[i].second) << i;
    }

    const fo::PlanCounts counts = fo::count_plan(plan);
    EXPECT_EQ(counts.collect_count, 1);
    EXPECT_EQ(counts.archive_count, 1);
    EXPECT_EQ(counts.recycle_count, 1);
    EXPECT_EQ(counts.delete_count, 1);
    // Four actions are staged, one of each kind; the two records left at keep are not counted.
    EXPECT_EQ(counts.staged(), 4);
    EXPECT_TRUE(counts.destructive());
    // Collecting copies and takes nothing away.
    const fo::PlanCounts copy_only = fo::count_plan({plan[0], plan[1]});
    EXPECT_EQ(copy_only.staged(), 1);
    EXPECT_FALSE(copy_only.destructive());
}

// a.jpg is staged nothing and so stays keep. Its unchanged file is what allows both of its
// duplicates to go.
TEST(RunPlan, KeptMemberLetsTheOthersGoInOneBatch) {
    Scene s;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        s.file(name, "same");
    }
    s.scan();
    s.stage({{"b.jpg", Action::recycle}, {"c.jpg", Action::recycle}});

    const fo::PlanOutcome outcome = s.run();

    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(outcome.counts, (Counts{{"recycled", 2}}));
    EXPECT_EQ(fo::outcome_count(outcome.counts, "recycled"), 2);
    EXPECT_EQ(fo::outcome_count(outcome.counts, "deleted"), 0);
    EXPECT_EQ(outcome.summary_path, s.ledger().summary_path());
    // Both recycle_started lines stand before the first outcome. The files go to the Recycle Bin
    // together, so the intent for all of them is on record before the first one moves.
    EXPECT_EQ(s.journal(), (Texts{"recycle_started b.jpg", "recycle_started c.jpg",
                                  "recycled b.jpg", "recycled c.jpg"}));
    // Announcing the batch completes nothing, hence the 0. Each file then adds one, and the run
    // ends with completed equal to total.
    EXPECT_EQ(s.steps,
              (Steps{{0, 2, "Sending 2 files to Recycle Bin"}, {1, 2, "b.jpg"}, {2, 2, "c.jpg"}}));
    EXPECT_EQ(s.content("a.jpg"), "same");
    EXPECT_FALSE(s.present("b.jpg"));
    EXPECT_FALSE(s.present("c.jpg"));
#ifndef _WIN32
    EXPECT_EQ(s.trashed("b.jpg"), "same");
    EXPECT_EQ(s.trashed("c.jpg"), "same");
#endif
    Json summary = s.summary();
    EXPECT_EQ(summary["cancelled"], false);
    EXPECT_EQ(summary["operation_counts"].dump(), R"({"recycled":2})");
    EXPECT_EQ(summary["source_files_modified"], true);
}

// Each step of a run: collections in list order, one batch to the Recycle Bin (recycle
// records, then the archived sources), deletions one by one; an archive counts twice.
TEST(RunPlan, MixedPlanRunsThePhasesInOrderAndExportsTheSession) {
    // Two groups are in play. a.jpg and b.jpg can both leave the tree because a.jpg is archived
    // and its verified copy stands for them, while e.jpg stays and stands for d1.jpg and d2.jpg.
    Scene s;
    s.file("a.jpg", "alpha");
    s.file("b.jpg", "alpha");
    s.file("c.jpg", "collected");
    for (const char* name : {"d1.jpg", "d2.jpg", "e.jpg"}) {
        s.file(name, "delta!");
    }
    s.file("sub/f.jpg", "in a sub folder");
    s.scan();
    s.stage({{"a.jpg", Action::archive},
             {"b.jpg", Action::recycle},
             {"c.jpg", Action::collect},
             {"d1.jpg", Action::delete_},
             {"d2.jpg", Action::delete_},
             {"sub/f.jpg", Action::archive}});
    // Taken after the scan and before the run, as the yardstick both for the copies in the
    // destination and for the files that must stay as they are.
    const auto before = s.contents();

    const fo::PlanOutcome outcome = s.run({.destination = s.dest});

    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(outcome.counts, (Counts{{"verified", 3}, {"recycled", 3}, {"deleted", 2}}));
    // The total is 8: the archives a.jpg and sub/f.jpg count two each, and b.jpg, c.jpg, d1.jpg
    // and d2.jpg one each. The 6 appears twice because the message that opens the deletions does
    // not itself finish a file.
    EXPECT_EQ(s.steps, (Steps{{0, 8, "Collecting a.jpg"},
                              {1, 8, "Collecting c.jpg"},
                              {2, 8, "Collecting f.jpg"},
                              {3, 8, "Sending 3 files to Recycle Bin"},
                              {4, 8, "b.jpg"},
                              {5, 8, "a.jpg"},
                              {6, 8, "f.jpg"},
                              {6, 8, "Permanently deleting 2 files"},
                              {7, 8, "d1.jpg"},
                              {8, 8, "d2.jpg"}}));
    EXPECT_EQ(
        s.journal(),
        (Texts{"collect_started a.jpg", "collect_finished a.jpg", "collect_started c.jpg",
               "collect_finished c.jpg", "collect_started sub/f.jpg", "collect_finished sub/f.jpg",
               "recycle_started b.jpg", "recycle_started a.jpg", "recycle_started sub/f.jpg",
               "recycled b.jpg", "recycled a.jpg", "recycled sub/f.jpg", "delete_started d1.jpg",
               "delete_started d2.jpg", "deleted d1.jpg", "deleted d2.jpg"}));

    // The records whose files were taken away, and how, in the order they went: the
    // collected one stays.
    Texts removed;
    for (const fo::RemovedFile& file : outcome.removed) {
        EXPECT_EQ(file.record, s.record(s.relative_text(file.record->path())));
        removed.push_back(std::string(file.record->name()) + " " +
                          std::string(fo::removal_label(file.removal)));
    }
    EXPECT_EQ(removed, (Texts{"b.jpg RECYCLED", "a.jpg ARCHIVED", "f.jpg ARCHIVED",
                              "d1.jpg DELETED", "d2.jpg DELETED"}));

    EXPECT_EQ(read_text(s.dest / "a.jpg"), before.at("a.jpg"));
    EXPECT_EQ(read_text(s.dest / "c.jpg"), before.at("c.jpg"));
    EXPECT_EQ(read_text(s.dest / "sub" / "f.jpg"), before.at("sub/f.jpg"));
    expect_removed_only(s, before, {"a.jpg", "b.jpg", "d1.jpg", "d2.jpg", "sub/f.jpg"});
#ifndef _WIN32
    EXPECT_EQ(s.trashed("a.jpg"), "alpha");
    EXPECT_EQ(s.trashed("f.jpg"), "in a sub folder");
#endif

    Json summary = s.summary();
    EXPECT_EQ(summary["cancelled"], false);
    // The outcomes stand in the order in which each first occurred, so the text also shows that
    // the collections came first and the deletions last.
    EXPECT_EQ(summary["operation_counts"].dump(), R"({"verified":3,"recycled":3,"deleted":2})");
    EXPECT_EQ(summary["source_files_modified"], true);
    // The exported files equal the session's own byte for byte, which holds only if the export is
    // made after the last journal line and after the summary.
    EXPECT_EQ(read_text(s.exported() / "journal.jsonl"), read_text(s.ledger().journal_path()));
    EXPECT_EQ(read_text(s.exported() / "session.json"), read_text(s.ledger().summary_path()));
}

// One plan that writes every kind of event: the fields of each, in order.
TEST(RunPlan, EveryEventCarriesItsFieldsInOrder) {
    // Each file provokes one outcome: g1.jpg is kept, so g2.jpg and g3.jpg may go; both members of
    // group h are staged for removal, so neither has a keeper; v1.jpg and v2.jpg vanish before the
    // run.
    Scene s;
    s.file("c.jpg", "collect");
    for (const char* name : {"g1.jpg", "g2.jpg", "g3.jpg"}) {
        s.file(name, "group g");
    }
    s.file("h1.jpg", "group hh");
    s.file("h2.jpg", "group hh");
    s.file("v1.jpg", "vanished 1");
    s.file("v2.jpg", "vanished two");
    s.scan();
    s.stage({{"c.jpg", Action::collect},
             {"g2.jpg", Action::recycle},
             {"g3.jpg", Action::delete_},
             {"h1.jpg", Action::recycle},
             {"h2.jpg", Action::delete_},
             {"v1.jpg", Action::recycle},
             {"v2.jpg", Action::delete_}});
    // Removed after the scan, so both have a record without a file. They belong to no group, need
    // no keeper, and therefore get as far as the attempt, which fails.
    fs::remove(s.at("v1.jpg"));
    fs::remove(s.at("v2.jpg"));

    const fo::PlanOutcome outcome = s.run({.destination = s.dest});

    // recycle_blocked comes before recycled because the checks run over all candidates first, and
    // the outcomes of the batch follow. The deletions repeat the pattern.
    EXPECT_EQ(outcome.counts, (Counts{{"verified", 1},
                                      {"recycle_blocked", 1},
                                      {"recycled", 1},
                                      {"recycle_failed", 1},
                                      {"delete_blocked", 1},
                                      {"deleted", 1},
                                      {"delete_failed", 1}}));
    // A blocked file is a step done without a message of its own.
    EXPECT_EQ(s.steps, (Steps{{0, 7, "Collecting c.jpg"},
                              {2, 7, "Sending 2 files to Recycle Bin"},
                              {3, 7, "g2.jpg"},
                              {4, 7, "v1.jpg"},
                              {5, 7, "Permanently deleting 2 files"},
                              {6, 7, "g3.jpg"},
                              {7, 7, "v2.jpg"}}));
    // An ASSERT, because the checks below index up to events[11]. h1.jpg is blocked without a
    // recycle_started line: a blocked file was never about to be moved.
    ASSERT_EQ(s.journal(),
              (Texts{"collect_started c.jpg", "collect_finished c.jpg", "recycle_started g2.jpg",
                     "recycle_blocked h1.jpg", "recycle_started v1.jpg", "recycled g2.jpg",
                     "recycle_failed v1.jpg", "delete_started g3.jpg", "delete_blocked h2.jpg",
                     "delete_started v2.jpg", "deleted g3.jpg", "delete_failed v2.jpg"}));

    std::vector<Json> events = s.events();
    const auto path_of = [&s](std::string_view relative) {
        return fo::path_to_utf8(s.at(relative));
    };
    const Texts started = {"at", "event", "path", "duplicate_group"};
    const Texts finished = {"at",     "event",  "source", "destination",     "size",
                            "sha256", "status", "action", "duplicate_group", "error"};
    // One list serves both the started lines of a removal and its success lines, as they carry the
    // same fields. Failed and blocked lines have no digest, and a file that is simply gone gives
    // no error field.
    const Texts removal = {"at", "event", "path", "sha256", "duplicate_group"};
    const Texts blocked = {"at", "event", "path", "reason", "duplicate_group"};
    const Texts failed = {"at", "event", "path", "duplicate_group"};

    EXPECT_EQ(keys_of(events[0]), started);
    EXPECT_EQ(events[0]["path"], path_of("c.jpg"));
    EXPECT_EQ(events[0]["duplicate_group"], "");
    EXPECT_EQ(keys_of(events[1]), finished);
    EXPECT_EQ(events[1]["source"], path_of("c.jpg"));
    EXPECT_EQ(events[1]["destination"], fo::path_to_utf8(s.dest / "c.jpg"));
    EXPECT_EQ(events[1]["size"], 7);
    EXPECT_EQ(events[1]["sha256"], s.record("c.jpg")->sha256());
    EXPECT_EQ(events[1]["sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(events[1]["status"], "verified");
    EXPECT_EQ(events[1]["action"], "collect");
    EXPECT_EQ(events[1]["duplicate_group"], "");
    EXPECT_EQ(events[1]["error"], "");

    struct Expect {
        std::size_t index;
        const char* file;
        const Texts* keys;
    };
    // Every removal line by its position in the journal, with the file it must name and the fields
    // it must have. The positions follow from the list checked above.
    for (const Expect& e : {Expect{2, "g2.jpg", &removal}, Expect{3, "h1.jpg", &blocked},
                            Expect{4, "v1.jpg", &removal}, Expect{5, "g2.jpg", &removal},
                            Expect{6, "v1.jpg", &failed}, Expect{7, "g3.jpg", &removal},
                            Expect{8, "h2.jpg", &blocked}, Expect{9, "v2.jpg", &removal},
                            Expect{10, "g3.jpg", &removal}, Expect{11, "v2.jpg", &failed}}) {
        SCOPED_TRACE(e.index);
        Json& event = events[e.index];
        const fo::RecordPtr record = s.record(e.file);
        // The keys are read before any field is. On an object that is not const, [] adds a missing
        // key, so the other order could make an absent field look present.
        EXPECT_EQ(keys_of(event), *e.keys);
        EXPECT_EQ(event["path"], path_of(e.file));
        EXPECT_EQ(event["duplicate_group"], record->duplicate_group());
        if (event.contains("sha256")) {
            EXPECT_EQ(event["sha256"], record->sha256());
        }
        if (event.contains("reason")) {
            EXPECT_EQ(event.at("reason"), std::string(fo::KEEPER_REASON));
            // The group id is twelve characters long, unlike the digest of 64 that removal lines
            // carry.
            EXPECT_EQ(record->duplicate_group().size(), 12u);
        }
    }
    EXPECT_FALSE(s.present("g2.jpg"));
    EXPECT_FALSE(s.present("g3.jpg"));
    EXPECT_TRUE(s.present("h1.jpg"));
    EXPECT_TRUE(s.present("h2.jpg"));
    EXPECT_EQ(s.summary()["source_files_modified"], true);
}

// Without a keeper that is still the file the scan found, and never the candidate's own
// file, no member of a group is removed.
TEST(RunPlan, GroupWithoutAValidKeeperLosesNoFile) {
    const auto three_equal = [](Scene& s) {
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
            s.file(name, "same");
        }
    };
    // The usual setup: a.jpg is the keeper, b.jpg goes through the Recycle Bin and c.jpg through
    // the deletions, so each case that uses it tries both ways out at once.
    const Staging kept = {
        {"a.jpg", Action::keep}, {"b.jpg", Action::recycle}, {"c.jpg", Action::delete_}};
    // `prepare` shapes what the scan records and `change` makes the disk differ from it
    // afterwards. `removed` lists the files that must be gone; every other file must keep its
    // content.
    struct Case {
        const char* name;
        std::function<void(Scene&)> prepare; // before the scan
        Staging staging;
        std::function<void(Scene&)> change; // after the scan
        bool destination;
        Counts counts;
        Texts removed;
    };
    // The counts tell who lost its standing. When a.jpg no longer matches the scan, both
    // candidates are blocked. When just one candidate changed, a.jpg still stands for the other:
    // with b.jpg rewritten, b.jpg is blocked and c.jpg is deleted.
    std::vector<Case> cases = {
        {"kept file removed outside the program",
         three_equal,
         kept,
         [](Scene& s) { fs::remove(s.at("a.jpg")); },
         false,
         Counts{{"recycle_blocked", 1}, {"delete_blocked", 1}},
         {}},
        {"kept file rewritten",
         three_equal,
         kept,
         [](Scene& s) { rewrite_same_size(s.at("a.jpg")); },
         false,
         Counts{{"recycle_blocked", 1}, {"delete_blocked", 1}},
         {}},
        {"kept file rewritten, times put back",
         three_equal,
         kept,
         [](Scene& s) { flip_byte_keeping_times(s.at("a.jpg")); },
         false,
         Counts{{"recycle_blocked", 1}, {"delete_blocked", 1}},
         {}},
        // Its new content is nowhere else.
        {"candidate rewritten, times put back",
         three_equal,
         kept,
         [](Scene& s) { flip_byte_keeping_times(s.at("c.jpg")); },
         false,
         Counts{{"recycled", 1}, {"delete_blocked", 1}},
         {"b.jpg"}},
        {"kept file touched",
         three_equal,
         kept,
         [](Scene& s) { touch_later(s.at("a.jpg")); },
         false,
         Counts{{"recycle_blocked", 1}, {"delete_blocked", 1}},
         {}},
        {"kept file replaced by a folder",
         three_equal,
         kept,
         [](Scene& s) {
             // The name still exists afterwards, so a check for mere existence would accept it;
             // what is there is just no file any more.
             fs::remove(s.at("a.jpg"));
             fs::create_directory(s.at("a.jpg"));
         },
         false,
         Counts{{"recycle_blocked", 1}, {"delete_blocked", 1}},
         {}},
        {"every member removed, none collected",
         three_equal,
         {{"a.jpg", Action::recycle}, {"b.jpg", Action::recycle}, {"c.jpg", Action::delete_}},
         [](Scene&) {},
         false,
         Counts{{"recycle_blocked", 2}, {"delete_blocked", 1}},
         {}},
        {"candidate changed since the scan",
         three_equal,
         kept,
         [](Scene& s) { rewrite_same_size(s.at("b.jpg")); },
         false,
         Counts{{"recycle_blocked", 1}, {"deleted", 1}},
         {"c.jpg"}},
        // The copy holds the new content, which is no copy of the group.
        {"collected member changed since the scan",
         three_equal,
         {{"a.jpg", Action::collect}, {"b.jpg", Action::recycle}, {"c.jpg", Action::delete_}},
         [](Scene& s) { rewrite_same_size(s.at("a.jpg")); },
         true,
         Counts{{"verified", 1}, {"recycle_blocked", 1}, {"delete_blocked", 1}},
         {}},
        {"kept file is a hard link to the candidate",
         [](Scene& s) {
             // a.jpg and b.jpg are two names of one file, so a.jpg is no second copy of b.jpg.
             // c.jpg is a file of its own, and a.jpg can stand for that one.
             s.file("a.jpg", "same");
             fs::create_hard_link(s.at("a.jpg"), s.at("b.jpg"));
             s.file("c.jpg", "same");
         },
         kept,
         [](Scene&) {},
         false,
         Counts{{"recycle_blocked", 1}, {"deleted", 1}},
         {"c.jpg"}},
    };
#ifndef _WIN32
    // The scan hashes the link as its target's content, so both are in the group.
    cases.push_back(
        {"kept link to the candidate",
         [](Scene& s) {
             // Deleting a.jpg would leave link.jpg pointing at nothing, so the link is no keeper
             // for it. c.jpg can go to the Recycle Bin because a.jpg is not part of that batch.
             s.file("a.jpg", "same");
             fs::create_symlink(s.at("a.jpg"), s.at("link.jpg"));
             s.file("c.jpg", "same");
         },
         {{"link.jpg", Action::keep}, {"a.jpg", Action::delete_}, {"c.jpg", Action::recycle}},
         [](Scene&) {},
         false,
         Counts{{"recycled", 1}, {"delete_blocked", 1}},
         {"c.jpg"}});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        c.prepare(s);
        s.scan();
        // Makes sure that the three really form one group. Otherwise a file could be left alone or
        // removed for a reason that has nothing to do with its keeper.
        ASSERT_EQ(s.record("c.jpg")->duplicate_count(), 3);
        s.stage(c.staging);
        c.change(s);
        // After the change and not before it: the files must stay as the run found them, even
        // where the case has just rewritten one.
        const auto before = s.contents();

        const fo::PlanOutcome outcome = s.run({.destination = c.destination ? s.dest : fs::path()});

        EXPECT_EQ(outcome.counts, c.counts);
        expect_removed_only(s, before, c.removed);
        // Counted by hand because the loop checks each blocked line it meets. With no such line
        // the reason would never be compared, and the case would pass without showing anything.
        std::size_t blocked = 0;
        for (const Json& event : s.events()) {
            if (event.at("event").get<std::string>().ends_with("_blocked")) {
                ++blocked;
                EXPECT_EQ(event.at("reason"), std::string(fo::KEEPER_REASON));
            }
        }
        EXPECT_GT(blocked, 0u);
        // True exactly when a file was taken away; blocked attempts do not count as a change to
        // the source files.
        EXPECT_EQ(s.summary()["source_files_modified"], !c.removed.empty());
    }
}

// "Use as keeper": the archived member's copy stands for the group, but only once verified.
TEST(RunPlan, ArchivedKeeperReleasesItsGroupOnlyWhenItsCopyVerifies) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> change;
        Counts counts;
        Texts journal;
        Texts removed;
    };
    // In the first row all three files go, a.jpg last, since archived sources follow the files
    // staged recycle. In the other two the copy fails, so neither b.jpg nor c.jpg gets as far as a
    // recycle_started line.
    const Case cases[] = {
        {"copy verifies",
         [](Scene&) {},
         Counts{{"verified", 1}, {"recycled", 3}},
         {"collect_started a.jpg", "collect_finished a.jpg", "recycle_started b.jpg",
          "recycle_started c.jpg", "recycle_started a.jpg", "recycled b.jpg", "recycled c.jpg",
          "recycled a.jpg"},
         {"a.jpg", "b.jpg", "c.jpg"}},
        {"folder at the planned path",
         [](Scene& s) { fs::create_directories(s.dest / "a.jpg"); },
         Counts{{"failed", 1}, {"recycle_blocked", 2}},
         {"collect_started a.jpg", "collect_finished a.jpg", "recycle_blocked b.jpg",
          "recycle_blocked c.jpg"},
         {}},
        {"source gone before the run",
         [](Scene& s) { fs::remove(s.at("a.jpg")); },
         Counts{{"failed", 1}, {"recycle_blocked", 2}},
         {"collect_started a.jpg", "collect_finished a.jpg", "recycle_blocked b.jpg",
          "recycle_blocked c.jpg"},
         {"a.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
            s.file(name, "same");
        }
        s.scan();
        s.stage(
            {{"a.jpg", Action::archive}, {"b.jpg", Action::recycle}, {"c.jpg", Action::recycle}});
        c.change(s);
        const auto before = s.contents();

        const fo::PlanOutcome outcome = s.run({.destination = s.dest});

        EXPECT_EQ(outcome.counts, c.counts);
        EXPECT_EQ(s.journal(), c.journal);
        expect_removed_only(s, before, c.removed);
        // Counts how often a batch was announced. When every candidate is blocked there is nothing
        // to hand over, and the message must not appear at all.
        const auto batches = std::count_if(s.steps.begin(), s.steps.end(), [](const Step& step) {
            return std::get<2>(step).starts_with("Sending");
        });
        EXPECT_EQ(batches, c.counts.back().first == "recycled" ? 1 : 0);
    }
}

TEST(RunPlan, ArchiveWhoseCopyFailsKeepsItsSourceAndNeverTakesItsSecondStep) {
    Scene s;
    s.file("f.jpg", "archive me");
    s.file("g.jpg", "recycle");
    s.scan();
    s.stage({{"f.jpg", Action::archive}, {"g.jpg", Action::recycle}});
    // A folder already has the name that the copy needs, which makes this one collection fail
    // while the destination as a whole stays usable.
    fs::create_directories(s.dest / "f.jpg");

    const fo::PlanOutcome outcome = s.run({.destination = s.dest});

    EXPECT_EQ(outcome.counts, (Counts{{"failed", 1}, {"recycled", 1}}));
    EXPECT_EQ(s.journal(), (Texts{"collect_started f.jpg", "collect_finished f.jpg",
                                  "recycle_started g.jpg", "recycled g.jpg"}));
    // The archive counts two steps and the recycling one, so the total is 3, but the run ends at
    // 2: the archive's second step, removing the source, is never taken once the copy has failed.
    EXPECT_EQ(s.steps, (Steps{{0, 3, "Collecting f.jpg"},
                              {1, 3, "Sending 1 files to Recycle Bin"},
                              {2, 3, "g.jpg"}}));
    EXPECT_EQ(s.content("f.jpg"), "archive me");
    EXPECT_FALSE(s.present("g.jpg"));
    EXPECT_EQ(s.events()[1]["status"], "failed");
    EXPECT_EQ(s.events()[1]["action"], "archive");
}

// "{name} {outcome}" per record the run is done with, "| {reason}" after it where there is one.
Texts finished_of(const fo::PlanOutcome& outcome) {
    Texts finished;
    for (const fo::FileOutcome& file : outcome.finished) {
        std::string line = std::string(file.record->name()) + " " + file.outcome;
        if (!file.reason.empty()) {
            line += " | " + file.reason;
        }
        finished.push_back(line);
    }
    return finished;
}

// The run tells which records it is done with, whatever became of them; a cancelled run
// leaves out what it did not reach, also an archive whose copy verified before the cancel
// but whose source was never recycled.
TEST(RunPlan, ReportsEachRecordItIsDoneWithAndHowItEnded) {
    const std::string keeper_reason(fo::KEEPER_REASON);
    struct Case {
        const char* name;
        bool cancel_after_the_archive;
        Texts finished;
    };
    // The order is that of the phases: the failed collection first, then b.jpg, blocked during the
    // checks, then the batch with v.jpg ahead of the archived source a.jpg, and the deletion last.
    // The cancelled run lists nothing, though a.jpg's copy exists.
    const Case cases[] = {
        {"to the end",
         false,
         {"c.jpg failed | FOLDER", "b.jpg recycle_blocked | " + keeper_reason,
          "v.jpg recycle_failed", "a.jpg recycled", "d.jpg deleted"}},
        {"cancelled before the second collection", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.file("a.jpg", "archive me");
        s.file("b.jpg", "a pair");
        s.file("b2.jpg", "a pair");
        s.file("c.jpg", "collect me");
        s.file("d.jpg", "delete me");
        s.file("v.jpg", "vanishing");
        s.scan();
        s.stage({{"a.jpg", Action::archive},
                 {"b.jpg", Action::recycle},
                 {"c.jpg", Action::collect},
                 {"d.jpg", Action::delete_},
                 {"v.jpg", Action::recycle}});
        // b.jpg's keeper is gone, c.jpg finds a folder at its planned path, v.jpg is gone.
        fs::remove(s.at("b2.jpg"));
        fs::create_directories(s.dest / "c.jpg");
        fs::remove(s.at("v.jpg"));
        RunOptions options{.destination = s.dest};
        if (c.cancel_after_the_archive) {
            // Turns true once a.jpg's copy has its final name, so the run stops before it
            // announces c.jpg. The path is copied into the lambda, which therefore does not depend
            // on the scene.
            options.cancelled = [dest = s.dest] { return fs::exists(dest / "a.jpg"); };
        }

        const fo::PlanOutcome outcome = s.run(options);

        Texts finished = finished_of(outcome);
        // The systems word their messages differently (and may give none for a file gone).
        for (std::string& line : finished) {
            // Just the part after the bar is replaced by a fixed word. The outcome before it is
            // still compared, and so is the fact that a reason was given for c.jpg.
            if (line.starts_with("c.jpg failed | ")) {
                line = "c.jpg failed | FOLDER";
            } else if (line.starts_with("v.jpg recycle_failed")) {
                line = "v.jpg recycle_failed";
            }
        }
        EXPECT_EQ(finished, c.finished);
        EXPECT_EQ(outcome.cancelled, c.cancel_after_the_archive);
        for (const fo::FileOutcome& file : outcome.finished) {
            EXPECT_EQ(file.record, s.record(s.relative_text(file.record->path())));
        }
    }
}

// A file gone since the scan is no longer a changed file: it is tried and reported failed.
TEST(RunPlan, VanishedFilesAreReportedAsFailed) {
    // Two members of a group with a valid keeper and two files without any group, one of each for
    // either way of removal. All four must end the same way.
    Scene s;
    for (const char* name : {"k.jpg", "b.jpg", "d.jpg"}) {
        s.file(name, "group");
    }
    s.file("x.jpg", "lone x");
    s.file("y.jpg", "lone yy");
    s.scan();
    s.stage({{"b.jpg", Action::recycle},
             {"d.jpg", Action::delete_},
             {"x.jpg", Action::recycle},
             {"y.jpg", Action::delete_}});
    for (const char* name : {"b.jpg", "d.jpg", "x.jpg", "y.jpg"}) {
        fs::remove(s.at(name));
    }

    const fo::PlanOutcome outcome = s.run();

    // Failed and not blocked: for a file that is gone the check against the scan has nothing to
    // compare, so the attempt is made and reported. Nothing was taken away, so the summary further
    // down must say that no source file was modified.
    EXPECT_EQ(outcome.counts, (Counts{{"recycle_failed", 2}, {"delete_failed", 2}}));
    EXPECT_EQ(s.journal(),
              (Texts{"recycle_started b.jpg", "recycle_started x.jpg", "recycle_failed b.jpg",
                     "recycle_failed x.jpg", "delete_started d.jpg", "delete_started y.jpg",
                     "delete_failed d.jpg", "delete_failed y.jpg"}));
    EXPECT_EQ(s.content("k.jpg"), "group");
    EXPECT_EQ(s.summary()["source_files_modified"], false);
}

// A file gone after its check is left out of the Recycle Bin's batch: every other
// record keeps its own outcome, and only those are reported taken away.
TEST(RunPlan, FileGoneBeforeTheBatchLeavesTheOthersTheirOutcomes) {
    Scene s;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        s.file(name, std::string("lone ") + name);
    }
    s.scan();
    s.stage({{"a.jpg", Action::recycle}, {"b.jpg", Action::recycle}, {"c.jpg", Action::recycle}});
    // The message is sent once the candidates have passed their checks and before the batch goes.
    // Removing b.jpg at that moment puts its disappearance exactly into the gap between the two.
    const auto on_progress = [&s](const std::string& message) {
        if (message.starts_with("Sending ")) {
            fs::remove(s.at("b.jpg"));
        }
    };

    const fo::PlanOutcome outcome = s.run({.on_progress = on_progress});

    EXPECT_EQ(outcome.counts, (Counts{{"recycled", 2}, {"recycle_failed", 1}}));
    EXPECT_EQ(s.journal(),
              (Texts{"recycle_started a.jpg", "recycle_started b.jpg", "recycle_started c.jpg",
                     "recycled a.jpg", "recycle_failed b.jpg", "recycled c.jpg"}));
    // Asserted before the two entries are indexed. b.jpg must be missing from the list, because
    // the run did not take it away.
    ASSERT_EQ(outcome.removed.size(), 2u);
    EXPECT_EQ(outcome.removed[0].record, s.record("a.jpg"));
    EXPECT_EQ(outcome.removed[1].record, s.record("c.jpg"));
    EXPECT_FALSE(s.present("a.jpg"));
    EXPECT_FALSE(s.present("c.jpg"));
#ifndef _WIN32
    EXPECT_EQ(s.trashed("a.jpg"), "lone a.jpg");
    EXPECT_EQ(s.trashed("c.jpg"), "lone c.jpg");
#endif
}

TEST(RunPlan, RemovalOnlyPlanIsExportedWhenItHasADestination) {
    for (const bool destination : {false, true}) {
        SCOPED_TRACE(destination ? "destination" : "none");
        Scene s;
        for (const char* name : {"k.jpg", "b.jpg", "d.jpg"}) {
            s.file(name, "group");
        }
        s.scan();
        s.stage({{"b.jpg", Action::recycle}, {"d.jpg", Action::delete_}});

        const fo::PlanOutcome outcome = s.run({.destination = destination ? s.dest : fs::path()});

        EXPECT_EQ(outcome.counts, (Counts{{"recycled", 1}, {"deleted", 1}}));
        EXPECT_EQ(s.journal(), (Texts{"recycle_started b.jpg", "recycled b.jpg",
                                      "delete_started d.jpg", "deleted d.jpg"}));
        // Searched from the base folder, so without a destination the case also proves that no
        // export turned up anywhere else in the scene.
        EXPECT_EQ(has_export(s.base), destination);
        if (destination) {
            // The session record is all the destination holds.
            EXPECT_EQ(std::distance(fs::directory_iterator(s.dest), fs::directory_iterator()), 1);
            // Both exported files have to match the session's own, even though the plan copied no
            // file at all.
            EXPECT_EQ(read_text(s.exported() / "journal.jsonl"),
                      read_text(s.ledger().journal_path()));
            EXPECT_EQ(read_text(s.exported() / "session.json"),
                      read_text(s.ledger().summary_path()));
        }
    }
}

// A cancel seen before a collection ends the run there, through the summary; neither
// removal phase runs.
TEST(RunPlan, CancelBeforeACollectionSkipsTheRest) {
    struct Case {
        const char* name;
        // Given the scene, the predicate.
        std::function<fo::CancelPredicate(const Scene&)> cancel;
        Counts counts;
        Texts journal;
        Steps steps;
    };
    // The second row stops after one of four steps: a.jpg was announced and collected, b.jpg is
    // not even announced. Files already copied stay in the destination and stay counted.
    const Case cases[] = {
        {"before the first", [](const Scene&) { return [] { return true; }; }, Counts{}, {}, {}},
        // The final name appears only once the copy verified, after collect_one's last poll.
        {"before the second",
         [](const Scene& s) { return [dest = s.dest] { return fs::exists(dest / "a.jpg"); }; },
         Counts{{"verified", 1}},
         {"collect_started a.jpg", "collect_finished a.jpg"},
         {{0, 4, "Collecting a.jpg"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.file("a.jpg", "first");
        s.file("b.jpg", "second");
        s.file("x.jpg", "recycle me");
        s.file("y.jpg", "delete me please");
        s.scan();
        s.stage({{"a.jpg", Action::collect},
                 {"b.jpg", Action::collect},
                 {"x.jpg", Action::recycle},
                 {"y.jpg", Action::delete_}});

        const fo::PlanOutcome outcome = s.run({.destination = s.dest, .cancelled = c.cancel(s)});

        EXPECT_TRUE(outcome.cancelled);
        EXPECT_EQ(outcome.counts, c.counts);
        EXPECT_EQ(s.journal(), c.journal);
        EXPECT_EQ(s.steps, c.steps);
        EXPECT_FALSE(fs::exists(s.dest / "b.jpg"));
        EXPECT_EQ(s.content("x.jpg"), "recycle me");
        EXPECT_EQ(s.content("y.jpg"), "delete me please");
        Json summary = s.summary();
        EXPECT_EQ(summary["cancelled"], true);
        EXPECT_EQ(summary["operation_counts"].dump(),
                  c.counts.empty() ? "{}" : R"({"verified":1})");
        // Collecting leaves the sources untouched, so a run that is cancelled before its removals
        // has modified none of them.
        EXPECT_EQ(summary["source_files_modified"], false);
        // A cancel between two collections still exports the session. A cancel in the middle of a
        // copy does not, as the next test shows.
        EXPECT_EQ(read_text(s.exported() / "session.json"), read_text(s.ledger().summary_path()));
    }
}

TEST(RunPlan, CancelDuringACopyLeavesThatCollectionUnfinished) {
    Scene s;
    s.file("a.jpg", "first");
    s.file("b.jpg", "second");
    s.file("x.jpg", "recycle me");
    s.scan();
    s.stage({{"a.jpg", Action::collect}, {"b.jpg", Action::collect}, {"x.jpg", Action::recycle}});
    // True once b's temporary copy exists: collect_one polls right after copying.
    const fs::path dest = s.dest;
    // Becomes true in the middle of b.jpg's collection and not before: a.jpg's temporary copy has
    // another name and is gone by then.
    const auto cancelled = [dest] { return has_partial(dest, "b.jpg."); };

    const fo::PlanOutcome outcome = s.run({.destination = s.dest, .cancelled = cancelled});

    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.counts, (Counts{{"verified", 1}}));
    // b.jpg was not finished, nor was x.jpg reached.
    EXPECT_EQ(finished_of(outcome), Texts{"a.jpg verified"});
    // b.jpg has a started line without a finished one, which is how the journal tells a collection
    // that was broken off from one that failed.
    EXPECT_EQ(s.journal(),
              (Texts{"collect_started a.jpg", "collect_finished a.jpg", "collect_started b.jpg"}));
    EXPECT_EQ(outcome.summary_path, s.ledger().summary_path());
    Json summary = s.summary();
    EXPECT_EQ(summary["cancelled"], true);
    EXPECT_EQ(summary["operation_counts"].dump(), R"({"verified":1})");
    // The field is left out altogether, not set to false. Together with the missing export this
    // sets the summary of a run stopped inside a copy apart from that of a run stopped between two
    // files.
    EXPECT_FALSE(summary.contains("source_files_modified"));
    EXPECT_FALSE(has_export(s.base));
    EXPECT_FALSE(has_partial(s.dest));
    EXPECT_FALSE(fs::exists(s.dest / "b.jpg"));
    EXPECT_EQ(s.content("x.jpg"), "recycle me");
}

// Each collection's two lines stand together, record after record, whether the run ends,
// is cancelled before a collection or during a copy, or fails before a copy; a failed copy
// or a file that finds no folder in between changes nothing of that.
TEST(RunPlan, CollectionLinesKeepTheirOrderWhereverTheRunStops) {
    // A row's journal lines carry the status of each collection, unlike those of Scene::journal().
    // `raises` marks the row in which the run ends with an exception.
    struct Case {
        const char* name;
        // Given the scene, the predicate.
        std::function<fo::CancelPredicate(const Scene&)> cancel;
        std::function<void(const Scene&)> change;
        Texts journal;
        Steps steps;
        bool raises = false;
    };
    // An empty predicate, the same as giving none, so these rows run without any cancel.
    const auto never = [](const Scene&) { return fo::CancelPredicate{}; };
    const auto nothing = [](const Scene&) {};
    // The start common to all the rows. a.jpg is "failed" in each of them, because the loop below
    // puts a folder at its planned path.
    const Texts three = {"collect_started a.jpg", "collect_finished a.jpg failed",
                         "collect_started b.jpg", "collect_finished b.jpg verified",
                         "collect_started c.jpg"};
    const Steps first_three = {
        {0, 5, "Collecting a.jpg"}, {1, 5, "Collecting b.jpg"}, {2, 5, "Collecting c.jpg"}};
    // The longer expectations are built from the common start, so the rows differ just in the
    // point where they stop. A full run has ten lines: two for each of the four collections and
    // two for x.jpg.
    Texts all = three;
    all.insert(all.end(),
               {"collect_finished c.jpg verified", "collect_started sub/d.jpg",
                "collect_finished sub/d.jpg verified", "recycle_started x.jpg", "recycled x.jpg"});
    Steps all_steps = first_three;
    all_steps.insert(
        all_steps.end(),
        {{3, 5, "Collecting d.jpg"}, {4, 5, "Sending 1 files to Recycle Bin"}, {5, 5, "x.jpg"}});
    Texts up_to_d = three;
    up_to_d.insert(up_to_d.end(), {"collect_finished c.jpg verified", "collect_started sub/d.jpg"});
    Texts d_failed = all;
    // Index 7 is the finished line of sub/d.jpg: the pairs of a, b and c fill 0 to 5, and d's
    // started line is 6.
    d_failed[7] = "collect_finished sub/d.jpg failed";
    // Two rows hinder the fourth copy differently. A file at dest/sub stands in the way of one
    // folder, so that copy fails alone and x.jpg is still recycled. A file in place of the whole
    // destination ends the run with an exception.
    const Case cases[] = {
        {"to the end", never, nothing, all, all_steps},
        // b's final name appears only after its copy's last poll.
        {"cancel before the third",
         [](const Scene& s) { return [dest = s.dest] { return fs::exists(dest / "b.jpg"); }; },
         nothing,
         {three.begin(), three.end() - 1},
         {first_three.begin(), first_three.end() - 1}},
        {"cancel during the third's copy",
         [](const Scene& s) { return [dest = s.dest] { return has_partial(dest, "c.jpg."); }; },
         nothing, three, first_three},
        {"no folder for the fourth", never,
         [](const Scene& s) { write_file(s.dest / "sub", "in the way"); }, d_failed, all_steps},
        // Polled before the fourth, as soon as c's copy has its final name.
        {"failure before the fourth's copy",
         [](const Scene& s) {
             // This predicate serves as a hook, not as a cancel. The run asks it between
             // collections, and once c.jpg's copy is in place it swaps the destination folder for
             // a plain file. After that the condition is false, so it acts once.
             return [dest = s.dest] {
                 if (fs::is_regular_file(dest / "c.jpg")) {
                     fs::remove_all(dest);
                     write_file(dest, "no destination");
                 }
                 // Answering false lets the run go on to the fourth collection, which then finds
                 // no folder to copy into.
                 return false;
             };
         },
         nothing,
         up_to_d,
         {all_steps.begin(), all_steps.begin() + 4},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.file("a.jpg", "first");
        s.file("b.jpg", "second");
        s.file("c.jpg", "third");
        s.file("sub/d.jpg", "fourth");
        s.file("x.jpg", "recycle me");
        s.scan();
        s.stage({{"a.jpg", Action::collect},
                 {"b.jpg", Action::collect},
                 {"c.jpg", Action::collect},
                 {"sub/d.jpg", Action::collect},
                 {"x.jpg", Action::recycle}});
        // A folder in a's way: its copy fails and the run goes on.
        fs::create_directories(s.dest / "a.jpg");
        // Runs after the scan and after the folder for a.jpg exists, so the destination is there
        // when a row writes a file into it.
        c.change(s);
        const RunOptions options{.destination = s.dest, .cancelled = c.cancel(s)};

        if (c.raises) {
            // The checks below still apply after the exception: the lines and steps written up to
            // that point must be complete and in order.
            EXPECT_THROW(s.run(options), fo::IoError);
        } else {
            s.run(options);
        }

        // Built here and not by Scene::journal(), because the status is needed to tell a failed
        // copy from a verified one.
        Texts journal;
        for (const Json& event : s.events()) {
            std::string line = event.at("event").get<std::string>();
            const char* key = event.contains("path") ? "path" : "source";
            line += " " + s.relative_text(event.at(key).get<std::string>());
            if (event.contains("status")) {
                line += " " + event.at("status").get<std::string>();
            }
            journal.push_back(line);
        }
        EXPECT_EQ(journal, c.journal);
        EXPECT_EQ(s.steps, c.steps);
        // The ledger's own tally per event must agree with the lines really written, also when the
        // run was cancelled or ended in an exception.
        const auto counts = s.ledger().counts();
        const auto lines_of = [&](std::string_view event) {
            // The space after the event's name makes the prefix match the whole name and not the
            // beginning of a longer one.
            return std::count_if(journal.begin(), journal.end(), [event](const std::string& line) {
                return line.starts_with(std::string(event) + " ");
            });
        };
        for (const std::string_view event : {"collect_started", "collect_finished"}) {
            EXPECT_EQ(fo::outcome_count(counts, event), lines_of(event)) << event;
        }
    }
}

// Once the removals begin, the run is carried through: a cancel that comes after that point
// changes neither the outcome nor the files.
TEST(RunPlan, CancelDuringTheRemovalsChangesNothing) {
    Scene s;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        s.file(name, "same");
    }
    s.scan();
    s.stage({{"a.jpg", Action::collect}, {"b.jpg", Action::recycle}, {"c.jpg", Action::delete_}});
    bool cancel = false;
    int polls_after_cancel = 0;
    const auto cancelled = [&] {
        // Counts just the calls made after the flag was set. The expected 0 says that the
        // predicate is not even asked once the batch has been announced, which is stronger than
        // its answer being ignored.
        polls_after_cancel += cancel ? 1 : 0;
        return cancel;
    };
    const auto on_progress = [&](const std::string& message) {
        cancel = cancel || message.starts_with("Sending");
    };

    const fo::PlanOutcome outcome =
        s.run({.destination = s.dest, .cancelled = cancelled, .on_progress = on_progress});

    // Without this the case could pass because the cancel never came.
    ASSERT_TRUE(cancel);
    EXPECT_EQ(polls_after_cancel, 0);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(outcome.counts, (Counts{{"verified", 1}, {"recycled", 1}, {"deleted", 1}}));
    EXPECT_FALSE(s.present("b.jpg"));
    EXPECT_FALSE(s.present("c.jpg"));
    EXPECT_EQ(s.summary()["cancelled"], false);
}

TEST(RunPlan, BatchMessageCountsWithThousandsSeparators) {
    struct Case {
        Action action;
        const char* counted;
        const char* message;
    };
    std::vector<Case> cases = {{Action::delete_, "deleted", "Permanently deleting 1,024 files"}};
#ifndef _WIN32
    // Elsewhere the Recycle Bin is the user's own (wine's lies outside the temporary folder
    // too), and a thousand files would stay in it.
    cases.push_back({Action::recycle, "recycled", "Sending 1,024 files to Recycle Bin"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Scene s;
        for (int i = 0; i < 1024; ++i) {
            // Zero-padded names keep the order of the text equal to that of the numbers: 10000 + 7
            // is "10007", and without its first digit "0007". The name is also the content, so no
            // two files are duplicates and none needs a keeper.
            std::string name = std::to_string(10000 + i).substr(1);
            s.file("n" + name + ".jpg", name);
        }
        s.scan();
        ASSERT_EQ(s.records.size(), 1024u);
        for (const fo::RecordPtr& record : s.records) {
            record->set_action(c.action);
        }

        const fo::PlanOutcome outcome = s.run();

        EXPECT_EQ(outcome.counts, (Counts{{c.counted, 1024}}));
        // One message for the batch and one step for each of the 1,024 files. The separator
        // appears in the message, while the counts stay plain numbers.
        ASSERT_EQ(s.steps.size(), 1025u);
        EXPECT_EQ(s.steps.front(), (Step{0, 1024, c.message}));
        EXPECT_EQ(s.steps[1], (Step{1, 1024, "n0000.jpg"}));
        EXPECT_EQ(s.steps.back(), (Step{1024, 1024, "n1023.jpg"}));
        EXPECT_TRUE(fs::is_empty(s.root));
    }
}

// What made a deletion safe may be gone by the time its turn comes.
TEST(RunPlan, DeletionChecksAgainJustBeforeTheFileGoes) {
    // `first` is what happens to a.jpg, which stands for b.jpg and c.jpg either through its copy
    // or by staying. `change` takes that away again after the checks that open the deletions have
    // passed.
    struct Case {
        const char* name;
        Action first;
        std::function<void(Scene&)> change; // when the deletions start
        Texts removed;
    };
    const Case cases[] = {
        {"verified copy removed",
         Action::collect,
         [](Scene& s) { fs::remove(s.dest / "a.jpg"); },
         {}},
        {"kept file removed", Action::keep, [](Scene& s) { fs::remove(s.at("a.jpg")); }, {}},
        {"kept file rewritten",
         Action::keep,
         [](Scene& s) { rewrite_same_size(s.at("a.jpg")); },
         {}},
        {"kept file rewritten, times put back",
         Action::keep,
         [](Scene& s) { flip_byte_keeping_times(s.at("a.jpg")); },
         {}},
        {"candidate rewritten",
         Action::keep,
         [](Scene& s) { rewrite_same_size(s.at("b.jpg")); },
         {"c.jpg"}},
        // The archived source is in the Recycle Bin; its copy is now a name of a candidate's
        // file, which stands for nothing while that candidate may go too.
        {"verified copy replaced by the candidate's file",
         Action::archive,
         [](Scene& s) {
             // The planned path holds the right content again, but as a second name of b.jpg. It
             // cannot stand for b.jpg, and it does not stand for c.jpg either, since b.jpg is
             // staged to go in the same phase.
             fs::remove(s.dest / "a.jpg");
             fs::create_hard_link(s.at("b.jpg"), s.dest / "a.jpg");
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
            s.file(name, "same");
        }
        s.scan();
        s.stage({{"a.jpg", c.first}, {"b.jpg", Action::delete_}, {"c.jpg", Action::delete_}});
        std::map<std::string, std::string> before;
        const auto on_progress = [&](const std::string& message) {
            // The same hook carries out the change and notes the contents right afterwards, so the
            // files are compared with the state in which the deletions found them.
            if (message.starts_with("Permanently deleting")) {
                c.change(s);
                before = s.contents();
            }
        };

        const fo::PlanOutcome outcome = s.run({.destination = s.dest, .on_progress = on_progress});

        // Shows that the hook ran, which means the deletions were reached.
        ASSERT_FALSE(before.empty());
        // Both files have passed the first check and so have a started line. A refusal after that
        // is journalled as delete_failed and not as delete_blocked.
        Texts tail = {"delete_started b.jpg", "delete_started c.jpg"};
        Counts counts;
        if (c.first != Action::keep) {
            counts.emplace_back("verified", 1);
        }
        if (c.first == Action::archive) {
            counts.emplace_back("recycled", 1);
        }
        // Builds the expected outcomes from `removed`. For "candidate rewritten" b.jpg fails and
        // c.jpg goes, which gives one delete_failed and one deleted; in the other rows both fail
        // and the two are added up in one entry.
        for (const std::string name : {"b.jpg", "c.jpg"}) {
            const bool gone =
                std::find(c.removed.begin(), c.removed.end(), name) != c.removed.end();
            const std::string event = gone ? "deleted" : "delete_failed";
            tail.push_back(event + " " + name);
            if (counts.empty() || counts.back().first != event) {
                counts.emplace_back(event, 0);
            }
            ++counts.back().second;
        }
        EXPECT_EQ(outcome.counts, counts);
        const Texts journal = s.journal();
        // Guards the subtraction in the next check, which would otherwise reach before the start
        // of a journal that is too short. Just the end is compared, as the lines before it depend
        // on what happened to a.jpg.
        ASSERT_GE(journal.size(), tail.size());
        EXPECT_EQ(Texts(journal.end() - static_cast<std::ptrdiff_t>(tail.size()), journal.end()),
                  tail);
        expect_removed_only(s, before, c.removed);
    }
}

TEST(RunPlan, StagingAfterTheSnapshotChangesNothing) {
    Scene s;
    s.file("a.jpg", "same");
    s.file("b.jpg", "same");
    s.file("c.jpg", "collect me");
    s.file("d.jpg", "keep me please");
    s.scan();
    s.stage({{"b.jpg", Action::recycle}, {"c.jpg", Action::collect}});
    // The plan is taken here, between two rounds of staging. Just what was staged before it may
    // take effect: b.jpg recycled and c.jpg collected.
    const fo::PlanSnapshot plan = fo::snapshot_plan(s.records);
    s.stage({{"a.jpg", Action::recycle},
             {"b.jpg", Action::keep},
             {"c.jpg", Action::keep},
             {"d.jpg", Action::delete_}});
    // And again while the run goes on.
    const auto restage = [&s](const std::string&) {
        // Turns every record to delete at each progress step. A run that read actions from the
        // records instead of from the plan would delete a.jpg and d.jpg.
        for (const fo::RecordPtr& record : s.records) {
            record->set_action(Action::delete_);
        }
    };

    const fo::PlanOutcome outcome = s.run(plan, {.destination = s.dest, .on_progress = restage});

    EXPECT_EQ(outcome.counts, (Counts{{"verified", 1}, {"recycled", 1}}));
    EXPECT_EQ(s.journal(), (Texts{"collect_started c.jpg", "collect_finished c.jpg",
                                  "recycle_started b.jpg", "recycled b.jpg"}));
    // The journal, too, takes the action from the plan: by the time this line is written the
    // record has long been restaged.
    EXPECT_EQ(s.events()[1]["action"], "collect");
    EXPECT_EQ(s.content("a.jpg"), "same");
    EXPECT_FALSE(s.present("b.jpg"));
    EXPECT_EQ(s.content("c.jpg"), "collect me");
    EXPECT_EQ(read_text(s.dest / "c.jpg"), "collect me");
    EXPECT_EQ(s.content("d.jpg"), "keep me please");
}

// A destination that holds scanned files, as the scanned tree's top does when the scan root
// given to the run is a folder inside it: a copy may be "found" at another member's path, or
// the planned path may be the source itself. Neither lets the group lose its last file.
TEST(RunPlan, DestinationHoldingScannedFilesNeverRemovesTheFileItCountsAsCopy) {
    struct Case {
        const char* name;
        fo::Structure structure;
        Staging staging;
        Counts counts;
        Texts removed;
    };
    // In the flat rows the planned path of sub/a.jpg is a.jpg at the root, which already has the
    // same content. That file then counts as the collected copy, so it is not removed itself. In
    // the preserved rows a.jpg would be copied onto itself, which fails and gives the group no
    // copy.
    const Case cases[] = {
        {"flat, copy found at a recycled member",
         fo::Structure::flatten,
         {{"sub/a.jpg", Action::collect}, {"a.jpg", Action::recycle}},
         Counts{{"already_verified", 1}, {"recycle_blocked", 1}},
         {}},
        {"flat, copy found at a deleted member",
         fo::Structure::flatten,
         {{"sub/a.jpg", Action::collect}, {"a.jpg", Action::delete_}},
         Counts{{"already_verified", 1}, {"delete_blocked", 1}},
         {}},
        {"flat, archived source goes, its found copy stays",
         fo::Structure::flatten,
         {{"sub/a.jpg", Action::archive}, {"a.jpg", Action::recycle}},
         Counts{{"already_verified", 1}, {"recycle_blocked", 1}, {"recycled", 1}},
         {"sub/a.jpg"}},
        {"preserved, archive onto itself",
         fo::Structure::preserve,
         {{"a.jpg", Action::archive}, {"sub/a.jpg", Action::recycle}},
         Counts{{"failed", 1}, {"recycle_blocked", 1}},
         {}},
        {"preserved, collect onto itself",
         fo::Structure::preserve,
         {{"a.jpg", Action::collect}, {"sub/a.jpg", Action::delete_}},
         Counts{{"failed", 1}, {"delete_blocked", 1}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.file("a.jpg", "same");
        s.file("sub/a.jpg", "same");
        s.scan();
        s.stage(c.staging);
        const auto before = s.contents();

        // a.jpg lies outside that scan root: it lands under its name alone, onto itself.
        const fo::PlanOutcome outcome =
            s.run({.destination = s.root, .source_root = s.root / "sub", .structure = c.structure});

        EXPECT_EQ(outcome.counts, c.counts);
        expect_removed_only(s, before, c.removed);
        // The second journal line is the collection's finished line. Its destination is a.jpg at
        // the root in every row, reached by flattening in three of them and by the file's own name
        // in the other two.
        EXPECT_EQ(s.events()[1]["destination"],
                  fo::path_to_utf8(
                      s.at(c.structure == fo::Structure::flatten ? "a.jpg" : c.staging[0].first)));
    }
}

// Copies and the session's export in the scanned tree would join the next scan: a plan that
// names the scan root or a folder inside it as destination, however it was built, is refused
// before anything is done or journalled.
TEST(RunPlan, DestinationThatIsOrLiesInTheScanRootIsRefused) {
    // Compared word for word below. The first is for a destination that is the scan root itself,
    // the second for one below it.
    const std::string differ = "The collection destination must differ from the scan root.";
    const std::string outside = "The collection destination must lie outside the scan root.";
    struct Case {
        const char* name;
        std::function<fs::path(const Scene&)> destination;
        std::string message;
        bool collect = true; // else a removal-only plan, which still exports there
    };
    // The spelling of the path must not matter: dot parts, a trailing separator, or a folder that
    // does not exist yet. The last row shows that a plan without collections is refused as well.
    std::vector<Case> cases = {
        {"the root", [](const Scene& s) { return s.root; }, differ},
        {"the root with dot parts", [](const Scene& s) { return s.root / "sub" / ".." / "." / ""; },
         differ},
        {"a folder inside", [](const Scene& s) { return s.root / "sub"; }, outside},
        {"a folder not made yet", [](const Scene& s) { return s.root / "new" / "deeper"; },
         outside},
        {"inside, removals only", [](const Scene& s) { return s.root / "sub"; }, outside, false},
    };
#ifdef _WIN32
    cases.push_back({"the root in other letter case",
                     [](const Scene& s) {
                         // File names are normally compared without regard to letter case on
                         // Windows, so the path in capitals still leads into the scan root.
                         std::wstring text = s.root.native();
                         for (wchar_t& c : text) {
                             c = static_cast<wchar_t>(std::towupper(c));
                         }
                         return fs::path(text) / "Sub";
                     },
                     outside});
#else
    cases.push_back({"inside, through a link to the root",
                     [](const Scene& s) {
                         // Making the path has a side effect here, the link itself. The text of
                         // the path does not begin with the root's, so the refusal has to look
                         // through the link.
                         fs::create_directory_symlink(s.root, s.base / "alias");
                         return s.base / "alias" / "sub";
                     },
                     outside});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.file("a.jpg", "same");
        s.file("sub/a.jpg", "same");
        s.file("r.jpg", "recycle me");
        s.scan();
        s.stage({{"r.jpg", Action::recycle}});
        if (c.collect) {
            s.stage({{"sub/a.jpg", Action::collect}});
        }
        // Worked out once and kept, since a second call would try to create the link again.
        const fs::path destination = c.destination(s);
        // Caught by hand because the message is checked too. The failure after run() covers the
        // case in which nothing is thrown.
        try {
            s.run({.destination = destination});
            ADD_FAILURE() << "the run was not refused";
        } catch (const fo::InvalidInputError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
        // Nothing was journalled, so a refused plan leaves no trace of a run, and r.jpg, which had
        // nothing to do with the destination, was not recycled either.
        EXPECT_TRUE(s.events().empty());
        EXPECT_EQ(s.content("r.jpg"), "recycle me");
        EXPECT_FALSE(fs::exists(s.root / "new"));
        // No copy, no temporary copy, no export: the tree holds its three files alone.
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(s.root)) {
            files += entry.is_regular_file() ? 1u : 0u;
        }
        EXPECT_EQ(files, 3u);
    }

    // A folder beside it whose name merely begins with the root's is outside.
    Scene s;
    s.file("a.jpg", "same");
    s.scan();
    s.stage({{"a.jpg", Action::collect}});
    // With the root "scan" this is "scan-copies" beside it. A comparison of bare text would take
    // it for a path inside the root; the check must go by whole folder names.
    const fs::path beside = s.base / (s.root.filename().native() + fs::path("-copies").native());
    const fo::PlanOutcome outcome = s.run({.destination = beside});
    EXPECT_EQ(outcome.counts, (Counts{{"verified", 1}}));
    EXPECT_EQ(read_text(beside / "a.jpg"), "same");
}

// A file found verified at a planned path belongs to the collection, even when the group
// has a keeper besides and the file is reached under another name.
TEST(RunPlan, FileCountedAsACopyIsNeverRemoved) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> prepare; // after the scan
        fo::Structure structure;
        bool destination_is_root; // the scanned tree's top, with "sub" as the run's scan root
        Staging staging;
        Counts counts;
        Texts removed;
    };
    // k.jpg is kept in every row, so b.jpg would have a valid keeper. It is blocked all the same
    // where its own file is what the collection found and counted.
    std::vector<Case> cases = {
        {"found at a member's own path",
         [](Scene&) {},
         fo::Structure::flatten,
         true,
         {{"sub/b.jpg", Action::collect}, {"b.jpg", Action::recycle}},
         Counts{{"already_verified", 1}, {"recycle_blocked", 1}},
         {}},
        {"found through a hard link to a member",
         [](Scene& s) {
             // The copy expected for a.jpg is already there as a second name of b.jpg, so it
             // counts as verified without copying. a.jpg may go, but b.jpg is now part of the
             // collection.
             fs::create_directories(s.dest);
             fs::create_hard_link(s.at("b.jpg"), s.dest / "a.jpg");
         },
         fo::Structure::preserve,
         false,
         {{"a.jpg", Action::archive}, {"b.jpg", Action::recycle}},
         Counts{{"already_verified", 1}, {"recycle_blocked", 1}, {"recycled", 1}},
         {"a.jpg"}},
    };
#ifndef _WIN32
    // A link is no copy: the copy goes beside it, and then stands for the group.
    cases.push_back({"a link to a member at the planned path",
                     [](Scene& s) {
                         // A link would hold nothing of its own once b.jpg is gone. A real copy is
                         // made under another name instead, which is why the outcome is verified,
                         // and both sources can leave.
                         fs::create_directories(s.dest);
                         fs::create_symlink(s.at("b.jpg"), s.dest / "a.jpg");
                     },
                     fo::Structure::preserve,
                     false,
                     {{"a.jpg", Action::archive}, {"b.jpg", Action::recycle}},
                     Counts{{"verified", 1}, {"recycled", 2}},
                     {"a.jpg", "b.jpg"}});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        for (const char* name : {"a.jpg", "b.jpg", "k.jpg", "sub/b.jpg"}) {
            s.file(name, "same");
        }
        s.scan();
        // After the scan, so hard links and symbolic links made by `prepare` in the destination
        // are never scanned as records themselves.
        s.stage(c.staging); // k.jpg stays kept
        c.prepare(s);
        const auto before = s.contents();

        const fo::PlanOutcome outcome = s.run(
            c.destination_is_root ? RunOptions{.destination = s.root,
                                               .source_root = s.root / "sub",
                                               .structure = c.structure}
                                  : RunOptions{.destination = s.dest, .structure = c.structure});

        EXPECT_EQ(outcome.counts, c.counts);
        expect_removed_only(s, before, c.removed);
    }
}

// Built by hand: two groups whose twelve-digit ids agree.
TEST(RunPlan, KeeperCountsOnlyForItsOwnFullDigest) {
    const std::string id = "0123456789ab";
    // Twelve plus 52 characters give the full length of 64. The second row's digest shares the
    // first twelve and differs in all the rest, which a comparison of group ids alone would not
    // notice.
    const std::string keeper_digest = id + std::string(52, '0');
    struct Case {
        const char* name;
        std::string candidate_digest;
        const char* outcome;
    };
    const Case cases[] = {
        {"same digest", keeper_digest, "recycled"},
        {"same id only", id + std::string(52, '1'), "recycle_blocked"},
        // In the group, yet with nothing to match a keeper against.
        {"no digest", "", "recycle_blocked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        // Takes size and times from the file as it is now, so each record counts as unchanged. The
        // digests are invented and do not fit the contents, which recycling does not notice
        // because it does not read the files.
        const auto record_of = [](const fs::path& file, const std::string& digest, Action action) {
            const fo::platform::FileStat stat = fo::platform::stat_path(file);
            const std::string name = fo::path_to_utf8(file.filename());
            auto record = std::make_shared<fo::FileRecord>(
                fo::path_to_utf8(file), fo::path_to_utf8(file.parent_path()), name,
                fo::file_extension(name), stat.size, stat.modified, stat.changed);
            record->set_sha256(digest);
            record->set_duplicate("0123456789ab", 2);
            record->set_action(action);
            return record;
        };
        s.records = {record_of(s.file("k.jpg", "keeper"), keeper_digest, Action::keep),
                     record_of(s.file("c.jpg", "candidate"), c.candidate_digest, Action::recycle)};

        const fo::PlanOutcome outcome = s.run();

        EXPECT_EQ(outcome.counts, (Counts{{c.outcome, 1}}));
        // The candidate is gone exactly when the row expects "recycled". The keeper stays in every
        // row.
        EXPECT_EQ(s.present("c.jpg"), std::string_view(c.outcome) != "recycled");
        EXPECT_EQ(s.content("k.jpg"), "keeper");
    }
}

// A copy in a trash folder is gone as far as the user knows: when a plan holds one (a tree
// scanned from inside the trash, a trash where none was expected), neither a kept member
// there nor a verified copy collected there lets a live copy go.
TEST(RunPlan, KeeperOrCopyInATrashFolderNeverStandsForItsGroup) {
    // `trash` is the folder whose copy must not count. What lies there is either a kept member of
    // the group or, with copy_into_it, the copy this very run makes.
    struct Case {
        const char* trash; // below the scan root
        bool copy_into_it; // the group's stand-in is a copy collected there, not a kept member
    };
    const Case cases[] = {
        {".Trash-1000/files", false},
        {".Trash/1000/files", false},
        {"home/.local/share/Trash/files", false},
        {"$RECYCLE.BIN/S-1-5-21", false},
        {".Trash-1000/files", true},
    };
    for (const Case& c : cases) {
        for (const Action action : {Action::recycle, Action::delete_}) {
            SCOPED_TRACE(std::string(c.trash) + (c.copy_into_it ? " (copy) " : " ") +
                         std::string(fo::action_id(action)));
            Scene s;
            // The same variable names the file in both setups: a member written before the scan,
            // or the place where the flattened copy of live/b.jpg will land.
            const std::string trashed =
                std::string(c.trash) + (c.copy_into_it ? "/b.jpg" : "/a.jpg");
            s.file("live/a.jpg", "thrown away once");
            if (c.copy_into_it) {
                s.file("live/b.jpg", "thrown away once");
            } else {
                s.file(trashed, "thrown away once");
            }
            // The walk leaves trash folders out: a scan started inside one still reads it.
            s.scan();
            // A second scan started inside the trash folder adds its file to the first one's
            // records, and the duplicate pass then runs over all of them together. Without that
            // the two copies would not share a group.
            if (!c.copy_into_it) {
                fo::scan_files(s.at(c.trash), ".jpg", [&s](fo::RecordPtr record) {
                    s.records.push_back(std::move(record));
                });
                fo::identify_duplicates(s.records);
            }
            // live/a.jpg must be in a group. A file without one needs no keeper and would simply
            // be removed.
            ASSERT_FALSE(s.record("live/a.jpg")->duplicate_group().empty());
            s.stage({{"live/a.jpg", action}});
            RunOptions options;
            if (c.copy_into_it) {
                s.stage({{"live/b.jpg", Action::collect}});
                // Outside the scan root given to the run, as a destination must be.
                options.destination = s.at(c.trash);
                // The run gets "live" as its scan root, which puts the trash folder outside it,
                // and flattening places the copy directly in that folder as b.jpg.
                options.source_root = s.at("live");
                options.structure = fo::Structure::flatten;
            }

            const fo::PlanOutcome outcome = s.run(options);

            const std::string blocked =
                action == Action::delete_ ? "delete_blocked" : "recycle_blocked";
            EXPECT_EQ(fo::outcome_count(outcome.counts, blocked), 1);
            EXPECT_EQ(s.content("live/a.jpg"), "thrown away once");
            // The other copy is really there with the right content. It is its place alone that
            // keeps it from standing for live/a.jpg.
            EXPECT_EQ(s.content(trashed), "thrown away once");
        }
    }
}

// A permanent deletion reads both files again; recycling, which can be undone, trusts
// size and times. Built by hand so that the records look as the files do now.
TEST(RunPlan, DeletionReadsTheCandidateAndItsKeeperAgain) {
    struct Case {
        const char* name;
        const char* keeper;
        const char* candidate;
        Action action;
        const char* outcome;
    };
    // "SAME" and "same" have the same length, and the records are built from the files as they
    // are, so size and times reveal nothing. Reading the content does, and that happens for
    // deletions only: the last row recycles where the second blocks.
    const Case cases[] = {
        {"both hold the group's content", "same", "same", Action::delete_, "deleted"},
        {"keeper no longer does", "SAME", "same", Action::delete_, "delete_blocked"},
        {"candidate no longer does", "same", "SAME", Action::delete_, "delete_blocked"},
        {"recycling keeps to size and times", "SAME", "same", Action::recycle, "recycled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        // The digest comes from a separate .txt file that is never made a record. Both records get
        // it whatever their files hold, which is how a record comes to contradict its file.
        const std::string digest = fo::sha256_file(s.file("same.txt", "same"));
        const auto record_of = [&](const fs::path& file, Action action) {
            const fo::platform::FileStat stat = fo::platform::stat_path(file);
            const std::string name = fo::path_to_utf8(file.filename());
            auto record = std::make_shared<fo::FileRecord>(
                fo::path_to_utf8(file), fo::path_to_utf8(file.parent_path()), name,
                fo::file_extension(name), stat.size, stat.modified, stat.changed);
            record->set_sha256(digest);
            record->set_duplicate(digest.substr(0, 12), 2);
            record->set_action(action);
            return record;
        };
        s.records = {record_of(s.file("k.jpg", c.keeper), Action::keep),
                     record_of(s.file("c.jpg", c.candidate), c.action)};

        const fo::PlanOutcome outcome = s.run();

        EXPECT_EQ(outcome.counts, (Counts{{c.outcome, 1}}));
        EXPECT_EQ(s.present("c.jpg"), std::string_view(c.outcome).ends_with("_blocked"));
        EXPECT_EQ(s.content("k.jpg"), c.keeper);
    }
}

#ifndef _WIN32
// A keeper that is one of the files the same batch takes away, under another name, stands
// for nothing: otherwise every real copy of the group could go in one step.
TEST(RunPlan, KeeperThatIsAnotherCandidatesFileStandsForNothing) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> prepare;
        Staging staging;
        Counts counts;
        Texts removed;
    };
    // Each link is kept, but each leads to a file that the same plan takes away. If link_to_b.jpg
    // vouched for a.jpg and link_to_a.jpg for b.jpg, both files would go and both links would lead
    // nowhere.
    const auto links = [](Scene& s) {
        s.file("a.jpg", "same");
        s.file("b.jpg", "same");
        fs::create_symlink(s.at("a.jpg"), s.at("link_to_a.jpg"));
        fs::create_symlink(s.at("b.jpg"), s.at("link_to_b.jpg"));
    };
    // h.jpg is kept but is a.jpg's own file. As long as a.jpg is staged to go, that file stands
    // neither for a.jpg nor for b.jpg.
    const auto hard_link = [](Scene& s) {
        s.file("a.jpg", "same");
        s.file("b.jpg", "same");
        fs::create_hard_link(s.at("a.jpg"), s.at("h.jpg"));
    };
    const std::vector<Case> cases = {
        {"links to both recycled files",
         links,
         {{"a.jpg", Action::recycle}, {"b.jpg", Action::recycle}},
         Counts{{"recycle_blocked", 2}},
         {}},
        {"links to both deleted files",
         links,
         {{"a.jpg", Action::delete_}, {"b.jpg", Action::delete_}},
         Counts{{"delete_blocked", 2}},
         {}},
        {"hard link to one of two recycled files",
         hard_link,
         {{"a.jpg", Action::recycle}, {"b.jpg", Action::recycle}},
         Counts{{"recycle_blocked", 2}},
         {}},
        {"hard link to one of two deleted files",
         hard_link,
         {{"a.jpg", Action::delete_}, {"b.jpg", Action::delete_}},
         Counts{{"delete_blocked", 2}},
         {}},
        {"a real keeper and a link to it",
         [](Scene& s) {
             for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
                 s.file(name, "same");
             }
             // The counterpart to the rows above: a link in the group does no harm as long as a
             // kept member is a file of its own.
             fs::create_symlink(s.at("c.jpg"), s.at("link_to_c.jpg"));
         },
         {{"a.jpg", Action::recycle}, {"b.jpg", Action::delete_}},
         Counts{{"recycled", 1}, {"deleted", 1}},
         {"a.jpg", "b.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        c.prepare(s);
        s.scan();
        s.stage(c.staging); // every other member stays keep
        const auto before = s.contents();

        const fo::PlanOutcome outcome = s.run();

        EXPECT_EQ(outcome.counts, c.counts);
        expect_removed_only(s, before, c.removed);
        // Checked apart from the counts. Whatever the run decided, at least one regular file with
        // the content must be left.
        bool survives = false;
        for (const auto& entry : fs::directory_iterator(s.root)) {
            std::error_code ignored;
            // Asks for the state of the entry itself, so a link does not count as a remaining copy
            // even if it can still be read.
            survives |= fs::is_regular_file(entry.symlink_status(ignored)) &&
                        read_text(entry.path()) == "same";
        }
        EXPECT_TRUE(survives) << "no copy of the content is left";
    }
}
#endif

// A killed run leaves its temporary copy; the next collection into that destination takes
// it away once it is old enough not to be another running instance's.
TEST(RunPlan, CollectionRemovesTheTemporaryCopiesOfKilledRuns) {
    // The same form that a run gives its temporary copies: a dot, the file's name, 32 hexadecimal
    // digits and ".partial".
    const std::string leftover = ".a.jpg.0123456789ab4def8123456789abcdef.partial";
    struct Case {
        const char* name;
        Action action;
        std::chrono::seconds age;
        std::size_t removed;
    };
    // The age alone separates the first two rows: at zero seconds the leftover counts as
    // abandoned, at one hour it may belong to a run that is still going. In the third nothing is
    // collected, so the destination is not tidied either.
    const Case cases[] = {
        {"old enough", Action::collect, std::chrono::seconds(0), 1},
        {"perhaps another instance's", Action::collect, std::chrono::hours(1), 0},
        {"no collection in the plan", Action::keep, std::chrono::seconds(0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.file("sub/a.jpg", "content");
        fs::create_directories(s.dest / "sub");
        // Holds just the first four bytes of the content, as a copy that was broken off would. It
        // lies in the folder into which sub/a.jpg is collected.
        write_file(s.dest / "sub" / leftover, "cont");
        s.scan();
        s.stage({{"sub/a.jpg", c.action}});

        const fo::PlanOutcome outcome = s.run({.destination = s.dest, .stale_copy_age = c.age});

        EXPECT_EQ(outcome.stale_copies_removed, c.removed);
        EXPECT_EQ(fs::exists(s.dest / "sub" / leftover), c.removed == 0);
        EXPECT_EQ(fs::exists(s.dest / "sub" / "a.jpg"), c.action == Action::collect);
    }
}

TEST(RunPlan, ArchiveSourceChangedAfterItsCopyStaysInPlace) {
    Scene s;
    s.file("a.jpg", "archived");
    s.file("b.jpg", "collected");
    s.scan();
    s.stage({{"a.jpg", Action::archive}, {"b.jpg", Action::collect}});

    // a.jpg is rewritten after its copy verified, while b.jpg is being collected.
    const fo::PlanOutcome outcome =
        s.run({.destination = s.dest, .on_progress = [&s](const std::string& message) {
                   // The announcement of b.jpg comes after a.jpg's collection is finished and well
                   // before its source would be recycled, so the change falls between an archive's
                   // two halves.
                   if (message == "Collecting b.jpg") {
                       rewrite_same_size(s.at("a.jpg"));
                   }
               }});

    // Both copies verified, and a.jpg's is a good copy of the old content. The source holds
    // something newer by now, so it is blocked and not taken away.
    EXPECT_EQ(outcome.counts, (Counts{{"verified", 2}, {"recycle_blocked", 1}}));
    // rewrite_same_size turns the eight letters of "archived" into eight times X. The source keeps
    // its new content, and the copy keeps the old one.
    EXPECT_EQ(s.content("a.jpg"), "XXXXXXXX");
    EXPECT_EQ(read_text(s.dest / "a.jpg"), "archived");
}

// The "recycle_blocked" and "delete_blocked" lines of a run that name a protected folder:
// "{event} {path} {protected_folder}", with the reason and group checked on the way.
Texts protected_lines(Scene& s) {
    Texts lines;
    for (const Json& event : s.events()) {
        if (!event.contains("protected_folder")) {
            continue;
        }
        // The six fields in order: those of any blocked line, with the protected folder added at
        // the end.
        EXPECT_EQ(keys_of(event),
                  (std::vector<std::string>{"at", "event", "path", "reason", "duplicate_group",
                                            "protected_folder"}));
        EXPECT_EQ(event["reason"], fo::PROTECTED_REASON);
        EXPECT_EQ(event["duplicate_group"],
                  s.record(s.relative_text(event["path"].get<std::string>()))->duplicate_group());
        lines.push_back(event["event"].get<std::string>() + " " +
                        s.relative_text(event["path"].get<std::string>()) + " " +
                        event["protected_folder"].get<std::string>());
    }
    return lines;
}

// Whatever the plan stages for a file in a protected folder, the run refuses to take it
// away before any other check, and says which folder protects it.
TEST(RunPlan, FilesInAProtectedFolderAreNeverRemoved) {
    // `folder` is evaluated after `prepare` and is handed to the run exactly as spelled. `prepare`
    // may be left empty; an empty function must not be called, so the loop asks first.
    struct Case {
        const char* name;
        Staging staging;
        // The protected folder as given.
        std::function<fs::path(const Scene&)> folder;
        std::function<void(Scene&)> prepare;
        Texts journal;
        Texts removed;
    };
    const auto keep = [](const Scene& s) { return s.at("keep"); };
    std::vector<Case> cases = {
        {"recycle",
         {{"keep/a.jpg", Action::recycle}},
         keep,
         {},
         {"recycle_blocked keep/a.jpg"},
         {}},
        {"delete", {{"keep/a.jpg", Action::delete_}}, keep, {}, {"delete_blocked keep/a.jpg"}, {}},
        {"archive: the copy stays, the source too",
         {{"keep/a.jpg", Action::archive}},
         keep,
         {},
         {"collect_started keep/a.jpg", "collect_finished keep/a.jpg",
          "recycle_blocked keep/a.jpg"},
         {}},
        {"deeper down",
         {{"keep/deep/d.jpg", Action::delete_}, {"keep/deep/e.jpg", Action::recycle}},
         keep,
         {},
         {"recycle_blocked keep/deep/e.jpg", "delete_blocked keep/deep/d.jpg"},
         {}},
        {"given with a trailing separator",
         {{"keep/a.jpg", Action::recycle}},
         [](const Scene& s) {
             // The path is put together from its native text, which keeps the separator at its
             // end.
             return fs::path(s.at("keep").native() + fs::path::preferred_separator);
         },
         {},
         {"recycle_blocked keep/a.jpg"},
         {}},
        {"given with dot parts",
         {{"keep/a.jpg", Action::delete_}},
         [](const Scene& s) { return s.root / "out" / ".." / "keep"; },
         {},
         {"delete_blocked keep/a.jpg"},
         {}},
        {"only what lies inside: a sibling whose name it begins with goes",
         {{"keep/a.jpg", Action::recycle}, {"keeper/b.jpg", Action::recycle}},
         keep,
         {},
         {"recycle_blocked keep/a.jpg", "recycle_started keeper/b.jpg", "recycled keeper/b.jpg"},
         {"keeper/b.jpg"}},
        {"a protected folder that does not exist protects nothing else",
         {{"keep/a.jpg", Action::delete_}},
         [](const Scene& s) { return s.base / "nowhere"; },
         {},
         {"delete_started keep/a.jpg", "deleted keep/a.jpg"},
         {"keep/a.jpg"}},
    };
#ifndef _WIN32
    // The protection is given through the link while the records name the real folder. Both lead
    // to the same place, so both files must stay.
    cases.push_back({"through a link to the folder",
                     {{"keep/a.jpg", Action::recycle}, {"keep/deep/d.jpg", Action::delete_}},
                     [](const Scene& s) { return s.base / "alias"; },
                     [](Scene& s) { fs::create_directory_symlink(s.at("keep"), s.base / "alias"); },
                     {"recycle_blocked keep/a.jpg", "delete_blocked keep/deep/d.jpg"},
                     {}});
    cases.push_back({"a link in the folder to a file outside it stays too",
                     {{"keep/link.jpg", Action::recycle}},
                     keep,
                     [](Scene& s) { fs::create_symlink(s.at("out/x.jpg"), s.at("keep/link.jpg")); },
                     {"recycle_blocked keep/link.jpg"},
                     {}});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.file("keep/a.jpg", "protected");
        s.file("keep/deep/d.jpg", "deep down");
        s.file("keep/deep/e.jpg", "deep too");
        s.file("keeper/b.jpg", "beside it");
        s.file("out/x.jpg", "outside");
        // Before the scan, unlike in most tables of this kind where a change follows it, because
        // the link inside the folder needs a record of its own.
        if (c.prepare) {
            c.prepare(s);
        }
        s.scan();
        s.stage(c.staging);
        const auto before = s.contents();
        // Kept as it was given, for the journal must repeat the folder in the user's spelling, dot
        // parts or link included.
        const fs::path folder = c.folder(s);

        const fo::PlanOutcome outcome =
            s.run({.destination = s.dest, .protected_folders = fo::ProtectedFolders({folder})});

        EXPECT_EQ(s.journal(), c.journal);
        expect_removed_only(s, before, c.removed);
        for (const auto& [relative, action] : c.staging) {
            if (std::find(c.removed.begin(), c.removed.end(), relative) == c.removed.end()) {
                EXPECT_TRUE(s.present(relative)) << relative;
            }
        }
        // Each blocked line names the folder as given; the outcome is BLOCKED with the reason.
        Texts expected_lines;
        for (const std::string& line : c.journal) {
            // Picks out the blocked lines. For "recycle_blocked keep/a.jpg" the part after the
            // first space is "keep/a.jpg", so the line has to end in "_blocked keep/a.jpg". A path
            // with spaces works too, as just the first space splits.
            if (line.ends_with("_blocked " + line.substr(line.find(' ') + 1))) {
                expected_lines.push_back(line + " " + fo::path_to_utf8(folder));
            }
        }
        EXPECT_EQ(protected_lines(s), expected_lines);
        for (const fo::FileOutcome& finished : outcome.finished) {
            if (finished.outcome.ends_with("_blocked")) {
                EXPECT_EQ(finished.reason, fo::PROTECTED_REASON);
            }
        }
        EXPECT_TRUE(outcome.removed.size() == c.removed.size());
        // Protection concerns taking files away, not copying them: the archived file is collected
        // and verified, and just its second step is blocked.
        if (c.staging.front().second == Action::archive) {
            EXPECT_EQ(read_text(s.dest / "keep" / "a.jpg"), "protected");
            EXPECT_EQ(outcome.counts, (Counts{{"verified", 1}, {"recycle_blocked", 1}}));
        }
    }
}

// A protected member staged for removal is not removed by the run, so, as long as it is as
// the scan found it, it stands for its group as a member staged keep does; a changed one or
// one that is the candidate's own file stands for nothing.
TEST(RunPlan, ProtectedMemberStandsForItsGroupAsAKeptOne) {
    struct Case {
        const char* name;
        Staging staging;
        std::function<void(Scene&)> change;
        Counts counts;
        Texts removed;
    };
    // The counts are listed by phase. With the protected file staged delete and the other recycle,
    // "recycled" comes first, which shows that the protected one stands for the group before its
    // own turn has come.
    const Case cases[] = {
        {"both staged recycle: the unprotected one goes",
         {{"keep/p.jpg", Action::recycle}, {"u.jpg", Action::recycle}},
         {},
         {{"recycle_blocked", 1}, {"recycled", 1}},
         {"u.jpg"}},
        {"both staged delete: the unprotected one goes",
         {{"keep/p.jpg", Action::delete_}, {"u.jpg", Action::delete_}},
         {},
         {{"delete_blocked", 1}, {"deleted", 1}},
         {"u.jpg"}},
        {"protected staged delete, the other recycle",
         {{"keep/p.jpg", Action::delete_}, {"u.jpg", Action::recycle}},
         {},
         {{"recycled", 1}, {"delete_blocked", 1}},
         {"u.jpg"}},
        {"protected staged keep, as before",
         {{"u.jpg", Action::delete_}},
         {},
         {{"deleted", 1}},
         {"u.jpg"}},
        {"protected archive: its copy and itself stay",
         {{"keep/p.jpg", Action::archive}, {"u.jpg", Action::recycle}},
         {},
         {{"verified", 1}, {"recycle_blocked", 1}, {"recycled", 1}},
         {"u.jpg"}},
        {"changed since the scan: it stands for nothing",
         {{"keep/p.jpg", Action::recycle}, {"u.jpg", Action::recycle}},
         [](Scene& s) { touch_later(s.at("keep/p.jpg")); },
         {{"recycle_blocked", 2}},
         {}},
        {"changed since the scan, deletions: nothing goes",
         {{"keep/p.jpg", Action::delete_}, {"u.jpg", Action::delete_}},
         [](Scene& s) { rewrite_same_size(s.at("keep/p.jpg")); },
         {{"delete_blocked", 2}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.file("keep/p.jpg", "one content");
        s.file("u.jpg", "one content");
        s.scan();
        ASSERT_FALSE(s.record("u.jpg")->duplicate_group().empty());
        s.stage(c.staging);
        // Some rows have no change, and calling an empty std::function would throw.
        if (c.change) {
            c.change(s);
        }
        const auto before = s.contents();

        const fo::PlanOutcome outcome = s.run(
            {.destination = s.dest, .protected_folders = fo::ProtectedFolders({s.at("keep")})});

        EXPECT_EQ(outcome.counts, c.counts);
        expect_removed_only(s, before, c.removed);
        EXPECT_TRUE(s.present("keep/p.jpg"));
        for (const fo::FileOutcome& finished : outcome.finished) {
            if (finished.outcome.ends_with("_blocked")) {
                // The two files stay for different reasons: keep/p.jpg because of its folder,
                // u.jpg because the protected file no longer stands for it.
                EXPECT_EQ(finished.reason, s.relative_text(finished.record->path()) == "u.jpg"
                                               ? std::string(fo::KEEPER_REASON)
                                               : std::string(fo::PROTECTED_REASON));
            }
        }
    }
}

#ifndef _WIN32
// A hard link in the protected folder is the candidate's own file: it keeps nothing.
TEST(RunPlan, ProtectedLinkToTheCandidatesFileStandsForNothing) {
    Scene s;
    s.file("u.jpg", "one content");
    fs::create_directories(s.at("keep"));
    // One file under two names. Both are scanned and so form a group, but taking u.jpg away leaves
    // no second copy, just the other name.
    fs::create_hard_link(s.at("u.jpg"), s.at("keep/p.jpg"));
    s.scan();
    ASSERT_FALSE(s.record("u.jpg")->duplicate_group().empty());
    s.stage({{"keep/p.jpg", Action::recycle}, {"u.jpg", Action::recycle}});
    const auto before = s.contents();

    const fo::PlanOutcome outcome =
        s.run({.protected_folders = fo::ProtectedFolders({s.at("keep")})});

    // No recycle_started line: both files are refused during the checks, the protected one for its
    // place and u.jpg for want of a keeper.
    EXPECT_EQ(s.journal(), (Texts{"recycle_blocked keep/p.jpg", "recycle_blocked u.jpg"}));
    expect_removed_only(s, before, {});
    ASSERT_EQ(outcome.finished.size(), 2u);
    EXPECT_EQ(outcome.finished[0].reason, fo::PROTECTED_REASON);
    EXPECT_EQ(outcome.finished[1].reason, fo::KEEPER_REASON);
}
#endif

TEST(RunPlan, FailureBeforeACopyRaisesAndRemovesNothing) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> change;
    };
    // Neither row is the failure of a single file. Without a destination folder or a journal the
    // run cannot do its work at all, so it throws. In the second a folder takes the journal's
    // path, which is known beforehand because the ledger is made on first use.
    const Case cases[] = {
        {"a file where the destination must be",
         [](Scene& s) { write_file(s.dest, "in the way"); }},
        {"journal cannot be written",
         [](Scene& s) { fs::create_directories(s.ledger().journal_path()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.file("sub/a.jpg", "same");
        s.file("sub/b.jpg", "same");
        s.file("x.jpg", "lone");
        s.scan();
        s.stage({{"sub/a.jpg", Action::collect},
                 {"sub/b.jpg", Action::delete_},
                 {"x.jpg", Action::recycle}});
        c.change(s);

        EXPECT_THROW(s.run({.destination = s.dest}), fo::IoError);

        // sub/b.jpg and x.jpg are staged for removal and must survive as well. The collections
        // come first, so an exception there means that no removal has begun.
        EXPECT_EQ(s.content("sub/a.jpg"), "same");
        EXPECT_EQ(s.content("sub/b.jpg"), "same");
        EXPECT_EQ(s.content("x.jpg"), "lone");
        EXPECT_FALSE(fs::exists(s.ledger().summary_path()));
        EXPECT_FALSE(has_export(s.base));
    }
}

#ifdef __linux__

// A mount made in the check goes with its child.
std::string in_own_mounts(const std::function<std::string()>& check) {
    // The check gives its verdict as text because it runs in a child process: empty means all is
    // well, "skip: " that the system does not allow the mount, and anything else says what went
    // wrong.
    return test_support::in_child(check, {.own_mounts = true});
}

std::string counts_text(const Counts& counts) {
    std::string text;
    for (const auto& [name, value] : counts) {
        text += name + "=" + std::to_string(value) + " ";
    }
    return text;
}

bool has_set_aside_name(const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (fo::is_set_aside_name(entry.path().filename().native())) {
            return true;
        }
    }
    return false;
}

// An overlay shows the folder's files again under another device: the kept copy there is
// the candidate itself, which identities cannot tell. Setting the candidate aside moves what
// the keeper's name shows (here its change time), so the removal stops; a real duplicate
// beside it still goes.
TEST(RunPlan, KeeperThatIsTheCandidateUnderAnotherNameStopsItsRemoval) {
    // Both ways of removal are tried, each with a scene and a child of its own. A skip in the
    // first ends the whole test.
    for (const Action action : {Action::recycle, Action::delete_}) {
        SCOPED_TRACE(fo::action_id(action));
        Scene s;
        s.file("lower/a.jpg", "one file, two names");
        s.file("lower/b.jpg", "a real pair");
        s.file("other/b.jpg", "a real pair");
        fs::create_directories(s.at("view"));
        // The overlay's two working folders lie beside the scan root and not in it, or the scan
        // would list their contents too.
        fs::create_directories(s.base / "upper");
        fs::create_directories(s.base / "work");
        const std::string report = in_own_mounts([&]() -> std::string {
            const std::string options = "lowerdir=" + s.at("lower").string() +
                                        ",upperdir=" + (s.base / "upper").string() +
                                        ",workdir=" + (s.base / "work").string();
            // Mounting needs rights that a test machine may not give. That is reported as a skip,
            // not as a failure.
            if (::mount("overlay", s.at("view").c_str(), "overlay", 0, options.c_str()) != 0) {
                return "skip: no overlay mounts here";
            }
            // Inside the child and after the mount, since the folder "view" is empty everywhere
            // else.
            s.scan();
            // If the scan had not grouped lower/a.jpg with its second showing, the case would no
            // longer be about a keeper that is the candidate itself.
            if (s.record("view/a.jpg")->duplicate_group().empty()) {
                return "the two names are not one group";
            }
            // Just the two files in "lower" are staged. Their showings in "view" stay keep and
            // look like keepers, but other/b.jpg is the one real second copy.
            s.stage({{"lower/a.jpg", action}, {"lower/b.jpg", action}});
            // The change time moves in the kernel's clock ticks: let one pass since the scan.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const fo::PlanOutcome outcome = s.run();
            const bool deleting = action == Action::delete_;
            const Counts expected = deleting ? Counts{{"delete_blocked", 1}, {"deleted", 1}}
                                             : Counts{{"recycle_blocked", 1}, {"recycled", 1}};
            if (outcome.counts != expected) {
                return "unexpected counts: " + counts_text(outcome.counts);
            }
            for (const Json& event : s.events()) {
                // Concerns lower/a.jpg alone. It must be blocked for being the same file, not for
                // want of a keeper, as a keeper seemed to be there.
                if (event["event"] == (deleting ? "delete_blocked" : "recycle_blocked") &&
                    event["path"] == fo::path_to_utf8(s.at("lower/a.jpg")) &&
                    event["reason"] != fo::SAME_FILE_REASON) {
                    return "blocked for another reason";
                }
            }
            if (s.content("lower/a.jpg") != "one file, two names" || s.present("lower/b.jpg") ||
                s.content("other/b.jpg") != "a real pair") {
                return "the wrong files went";
            }
            // The blocked file was set aside for a moment and has to be back under its own name,
            // with the record of files set aside gone as well.
            if (has_set_aside_name(s.at("lower")) ||
                fs::exists(s.ledger().session_dir() / "set_aside.json")) {
                return "something stayed set aside";
            }
            return {};
        });
        if (report.starts_with("skip: ")) {
            GTEST_SKIP() << report;
        }
        EXPECT_EQ(report, "");
    }
}

// A protected folder seen through a bind mount under another path is the same place: its
// files stay whichever name the plan knows them by.
TEST(RunPlan, ProtectedFolderReachedThroughABindMountStillProtects) {
    // The protected folder lies outside the scan root and becomes visible inside it through the
    // mount, so the records know its files by paths that do not begin with the protected one.
    Scene s;
    const fs::path folder = s.base / "albums";
    fs::create_directories(folder);
    write_file(folder / "a.jpg", "kept for good");
    write_file(folder / "b.jpg", "also kept");
    fs::create_directories(s.at("view"));
    const std::string report = in_own_mounts([&]() -> std::string {
        if (::mount(folder.c_str(), s.at("view").c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return "skip: no bind mounts here";
        }
        s.scan();
        s.stage({{"view/a.jpg", Action::recycle}, {"view/b.jpg", Action::delete_}});
        const fo::PlanOutcome outcome =
            s.run({.protected_folders = fo::ProtectedFolders({folder})});
        if (s.journal() != Texts{"recycle_blocked view/a.jpg", "delete_blocked view/b.jpg"}) {
            return "unexpected journal: " + counts_text(outcome.counts);
        }
        for (const Json& event : s.events()) {
            // The journal names the folder as it was given and not the place where the scan found
            // the files.
            if (event["reason"] != fo::PROTECTED_REASON ||
                event["protected_folder"] != fo::path_to_utf8(folder)) {
                return "blocked for another reason";
            }
        }
        if (read_text(folder / "a.jpg") != "kept for good" ||
            read_text(folder / "b.jpg") != "also kept") {
            return "a protected file went";
        }
        return {};
    });
    if (report.starts_with("skip: ")) {
        GTEST_SKIP() << report;
    }
    EXPECT_EQ(report, "");
}

// Root writes into every folder, so the run goes in a child that gave up its privileges.
std::string run_unprivileged(const fs::path& tree, const std::function<std::string()>& check) {
    // An ordinary user is already held by folder permissions, so the check can run right here in
    // this process.
    if (::geteuid() != 0) {
        return check();
    }
    // The tree gets a new owner first, so that the child can still write in it after giving up
    // root. lchown changes a link itself and not the file it leads to. The top folder is not among
    // the entries and follows separately.
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (::lchown(entry.path().c_str(), 65534, 65534) != 0) {
            return "cannot hand the tree over";
        }
    }
    if (::chown(tree.c_str(), 65534, 65534) != 0) {
        return "cannot hand the tree over";
    }
    return test_support::in_child(check, {.drop_to = test_support::NOBODY});
}

// A file in a folder that cannot be written cannot go to the trash: it is found before the
// batch, stays with its reason, and the rest of the batch goes.
TEST(RunPlan, RecycleCandidateTheSystemRefusesStaysWithItsReason) {
    // x.jpg and y.jpg are alone, k.jpg, d.jpg and e.jpg form a group in which d.jpg is kept. The
    // locked folder thus holds one file for each way of removal, and the free one shows that
    // others still go.
    Scene s;
    s.file("locked/x.jpg", "lone x");
    s.file("locked/k.jpg", "pair");
    s.file("free/y.jpg", "lone y");
    s.file("free/d.jpg", "pair");
    s.file("free/e.jpg", "pair");
    // These three are made now so that they change hands together with the rest of the tree. The
    // unprivileged child has to be able to write its session and its trash there.
    fs::create_directories(s.base / "appdata");
    fs::create_directories(s.base / "data");
    fs::create_directories(s.base / "home");
    const std::string report = run_unprivileged(s.base, [&]() -> std::string {
        s.scan();
        s.stage({{"locked/x.jpg", Action::recycle},
                 {"locked/k.jpg", Action::delete_},
                 {"free/y.jpg", Action::recycle},
                 {"free/e.jpg", Action::recycle}});
        // Reading and entering the folder stay allowed, so its files can be found and read.
        // Without write permission their names cannot be removed or moved, which is what either
        // way of removal needs.
        fs::permissions(s.at("locked"), fs::perms::owner_read | fs::perms::owner_exec);
        const fo::PlanOutcome outcome = s.run();
        // Given back before anything is checked, so that the folder can be cleaned up whatever the
        // checks say.
        fs::permissions(s.at("locked"), fs::perms::owner_all);
        if (outcome.counts !=
            Counts{{"recycled", 2}, {"recycle_failed", 1}, {"delete_failed", 1}}) {
            return "unexpected counts: " + counts_text(outcome.counts);
        }
        // Keyed by event name, which is enough here: just one recycling and one deletion fail.
        std::map<std::string, std::string> errors;
        for (const Json& event : s.events()) {
            if (event.contains("error")) {
                errors[event["event"].get<std::string>()] = event["error"].get<std::string>();
            }
        }
        const std::string denied = ": Permission denied";
        if (!errors["recycle_failed"].ends_with(denied) ||
            !errors["delete_failed"].ends_with(denied)) {
            return "the reason is missing";
        }
        if (s.content("locked/x.jpg") != "lone x" || s.content("locked/k.jpg") != "pair" ||
            s.present("free/y.jpg") || s.present("free/e.jpg") || s.trashed("y.jpg") != "lone y") {
            return "the wrong files went";
        }
        return {};
    });
    EXPECT_EQ(report, "");
}

#endif

// A killed run leaves files at their temporary names: the next run puts each back under its
// own name, never over another file, and leaves alone the record of a run still going.
TEST(SetAside, KilledRunsFilesComeBackUnderTheirNames) {
    TempDir temp;
    const fs::path sessions = temp / "sessions";
    const fs::path tree = temp / "tree";
    fs::create_directories(tree);
    // The two flags describe the state a kill can leave: `moved` tells whether the file still
    // waits at its temporary name, and `name_taken` whether its own name is in use again.
    struct Case {
        std::string name;
        bool moved;      // the file waits at its temporary name
        bool name_taken; // another file took its own name meanwhile
    };
    std::vector<Case> cases = {
        {"set aside", true, false},
        {"removed as planned", false, false},
        {"its name taken", true, true},
    };
#ifndef _WIN32
    // A name that is no UTF-8 comes back byte for byte.
    cases.push_back({"raw \xff byte", true, false});
#endif
    fs::create_directories(sessions / "killed");
    std::vector<fo::SetAside::Pair> pairs;
    for (const Case& c : cases) {
        const fs::path original = tree / fs::path(c.name + ".jpg");
        const fs::path aside = fo::SetAside::aside_path(original);
        EXPECT_TRUE(fo::is_set_aside_name(aside.filename().native())) << c.name;
        // Without this file the pair is recorded but nothing waits, as after a removal that was
        // completed before the run was killed.
        if (c.moved) {
            write_file(aside, c.name);
        }
        if (c.name_taken) {
            write_file(original, "newer");
        }
        pairs.emplace_back(original, aside);
    }
    // All pairs go into one record, including the one whose file is gone. A run notes its moves as
    // a whole, so a later run has to cope with entries that no longer apply.
    fo::SetAside(sessions / "killed").record(pairs);
#ifndef _WIN32
    // A run that still goes (process 1 always does): its files are its own to put back.
    fs::create_directories(sessions / "running");
    const fs::path running_file = tree / "running.jpg";
    const fs::path running_aside = fo::SetAside::aside_path(running_file);
    write_file(running_aside, "in flight");
    fo::SetAside(sessions / "running").record({{running_file, running_aside}});
    // The record is written by the real code, and then just its process number is changed, so
    // everything else in it keeps the true form.
    Json running = Json::parse(read_text(sessions / "running" / "set_aside.json"));
    running["process"] = 1;
    write_file(sessions / "running" / "set_aside.json", running.dump());
#endif

    const fo::RestoreOutcome outcome = fo::restore_set_aside(sessions);

    // Expected in the order recorded: the first pair, and elsewhere than on Windows the fourth,
    // whose name holds a raw byte. The completed removal and the taken name are not among them.
    Texts restored{fo::path_to_utf8(pairs[0].first)};
#ifndef _WIN32
    restored.push_back(fo::path_to_utf8(pairs[3].first));
    EXPECT_EQ(read_text(pairs[3].first), cases[3].name);
    EXPECT_EQ(read_text(running_aside), "in flight");
    EXPECT_FALSE(fs::exists(running_file));
#endif
    EXPECT_EQ(outcome.restored, restored);
    // Just the taken name is a problem. The removed file is none, since nothing waits to be put
    // back.
    ASSERT_EQ(outcome.problems.size(), 1U) << (outcome.problems.empty() ? "" : outcome.problems[0]);
    EXPECT_NE(outcome.problems[0].find(fo::path_to_utf8(pairs[2].second)), std::string::npos)
        << outcome.problems[0];
    EXPECT_EQ(read_text(pairs[0].first), "set aside");
    // No file is made up for the planned removal: its own name stays free.
    EXPECT_FALSE(fs::exists(pairs[1].first));
    EXPECT_EQ(read_text(pairs[2].first), "newer");
    EXPECT_EQ(read_text(pairs[2].second), "its name taken");
    // The record has to stay as long as one file still waits, or the next run would not know where
    // it belongs.
    EXPECT_TRUE(fs::exists(sessions / "killed" / "set_aside.json"));

    // Once the name is free again, the next run settles the rest and the record goes.
    fs::remove(pairs[2].first);
    // A second pass over the same record finds the first file already back and settles just the
    // one left over.
    const fo::RestoreOutcome again = fo::restore_set_aside(sessions);
    EXPECT_EQ(again.restored, (Texts{fo::path_to_utf8(pairs[2].first)}));
    EXPECT_TRUE(again.problems.empty());
    EXPECT_FALSE(fs::exists(sessions / "killed" / "set_aside.json"));
}

#ifdef _WIN32

// The long form, the only one that reaches the names of the tests below.
std::wstring long_form(const fs::path& path) {
    // The prefix makes the system take the path literally, without cleaning up dots, spaces or
    // forward slashes. The path must therefore be normalized beforehand.
    return L"\\\\?\\" + path.lexically_normal().native();
}

bool present_long(const fs::path& path) {
    return GetFileAttributesW(long_form(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Writes the file with every missing folder above it.
void write_long(const fs::path& path, std::string_view content) {
    // Climbs from the file's folder to the first one that exists and notes the missing ones on the
    // way, deepest first. They are then created in reverse, as a folder can be made only inside
    // one that exists.
    std::vector<fs::path> missing;
    for (fs::path folder = path.parent_path(); !present_long(folder);
         folder = folder.parent_path()) {
        missing.push_back(folder);
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        ASSERT_TRUE(CreateDirectoryW(long_form(*folder).c_str(), nullptr))
            << fo::path_to_utf8(*folder);
    }
    // CREATE_NEW fails if the name is taken, so two names that the system treats as one would show
    // up here.
    const HANDLE file = CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << fo::path_to_utf8(path);
    DWORD written = 0;
    const BOOL ok =
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_TRUE(ok && written == content.size());
}

std::string read_long(const fs::path& path) {
    const HANDLE file = CreateFileW(long_form(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A text that none of the cases uses as content, so a file that cannot be opened fails the
    // comparison and shows why.
    if (file == INVALID_HANDLE_VALUE) {
        return "(cannot open)";
    }
    std::string content;
    char buffer[4096];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with zero bytes, so both the result and the count
    // have to be looked at.
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        content.append(buffer, got);
    }
    CloseHandle(file);
    return content;
}

// Deeper than MAX_PATH, through names that the plain form cuts (a trailing dot, a trailing
// space): every step reaches the file through the long form, and the journal holds the path
// as the scan listed it.
TEST(RunPlanWindows, PathBeyondMaxPathGoesThroughEveryStep) {
    Scene s;
    std::string relative = "exports.";
    // Each level adds 50 characters: the separator, 48 characters of text and one digit. Starting
    // from the 8 of "exports.", six levels give 308, while every single name stays well below the
    // system's limit for one component.
    for (int level = 1; relative.size() < 300; ++level) {
        relative += "/holiday photos exported by the camera app, part " + std::to_string(level);
    }
    relative += "/trip ";
    for (const auto& [name, content] :
         {std::pair{"keep.jpg", "same"}, std::pair{"recycle.jpg", "same"},
          std::pair{"delete.jpg", "same"}, std::pair{"collect.jpg", "other"}}) {
        write_long(s.at(relative + "/" + name), content);
    }

    s.scan();

    ASSERT_EQ(s.records.size(), 4u);
    for (const fo::RecordPtr& record : s.records) {
        EXPECT_GT(record->path().size(), 300u + fo::path_to_utf8(s.root).size());
        // The prefix is a means of access and must not get into the records, from which the
        // journal takes its paths.
        EXPECT_EQ(record->path().find("\\\\?\\"), std::string::npos) << record->path();
    }
    const std::string group = s.record(relative + "/keep.jpg")->duplicate_group();
    EXPECT_FALSE(group.empty());
    EXPECT_EQ(s.record(relative + "/recycle.jpg")->duplicate_group(), group);
    EXPECT_EQ(s.record(relative + "/delete.jpg")->duplicate_group(), group);
    EXPECT_EQ(s.record(relative + "/collect.jpg")->duplicate_group(), "");
    s.stage({{relative + "/recycle.jpg", Action::recycle},
             {relative + "/delete.jpg", Action::delete_},
             {relative + "/collect.jpg", Action::collect}});

    const fo::PlanOutcome outcome = s.run({.destination = s.dest});

    EXPECT_EQ(outcome.counts, (Counts{{"verified", 1}, {"recycled", 1}, {"deleted", 1}}));
    EXPECT_EQ(read_long(s.at(relative + "/keep.jpg")), "same");
    EXPECT_EQ(read_long(s.at(relative + "/collect.jpg")), "other");
    EXPECT_FALSE(present_long(s.at(relative + "/recycle.jpg")));
    EXPECT_FALSE(present_long(s.at(relative + "/delete.jpg")));
    const fs::path copy = (s.dest / fo::utf8_to_path(relative) / "collect.jpg").make_preferred();
    EXPECT_EQ(read_long(copy), "other");
    const std::string journal = read_text(s.ledger().journal_path());
    // JSON doubles each backslash, and so does the C++ literal, so this searches for the prefix as
    // it would stand in the journal's raw text.
    EXPECT_EQ(journal.find("\\\\\\\\?\\\\"), std::string::npos);
    EXPECT_EQ(s.journal(), (Texts{"collect_started " + relative + "/collect.jpg",
                                  "collect_finished " + relative + "/collect.jpg",
                                  "recycle_started " + relative + "/recycle.jpg",
                                  "recycled " + relative + "/recycle.jpg",
                                  "delete_started " + relative + "/delete.jpg",
                                  "deleted " + relative + "/delete.jpg"}));
    for (const Json& event : s.events()) {
        if (event.contains("destination")) {
            EXPECT_EQ(event.at("destination"), fo::path_to_utf8(copy));
        }
    }
}

// A read-only file staged for deletion is deleted, alone or as a duplicate set aside first.
TEST(RunPlanWindows, ReadOnlyFileStagedDeleteIsDeleted) {
    Scene s;
    s.file("alone.jpg", "alone");
    s.file("copy.jpg", "same");
    s.file("keep.jpg", "same");
    // Set before the scan, so that the attribute belongs to the recorded state and does not count
    // as a change. keep.jpg stays writable and is the keeper of copy.jpg.
    for (const char* name : {"alone.jpg", "copy.jpg"}) {
        ASSERT_TRUE(SetFileAttributesW(s.at(name).c_str(), FILE_ATTRIBUTE_READONLY));
    }
    s.scan();
    s.stage({{"alone.jpg", Action::delete_}, {"copy.jpg", Action::delete_}});

    const fo::PlanOutcome outcome = s.run();

    EXPECT_EQ(outcome.counts, (Counts{{"deleted", 2}}));
    EXPECT_FALSE(s.present("alone.jpg"));
    EXPECT_FALSE(s.present("copy.jpg"));
    EXPECT_EQ(s.content("keep.jpg"), "same");
}

// Whether the shell's IFileOperation works here (wine's answers E_NOTIMPL).
bool shell_sink_available() {
    // COM has to be set up on this thread before the object can be created.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IFileOperation* operation = nullptr;
    if (FAILED(CoCreateInstance(__uuidof(FileOperation), nullptr, CLSCTX_ALL,
                                __uuidof(IFileOperation), reinterpret_cast<void**>(&operation))) ||
        operation == nullptr) {
        return false;
    }
    // Creating the object proves nothing yet, as every call on it may still be refused. One
    // harmless call shows whether it really works.
    const bool works = SUCCEEDED(operation->SetOperationFlags(FOF_SILENT));
    operation->Release();
    return works;
}

// HKEY_CURRENT_USER of this process is a volatile key of the test's own while it lives, so
// that the Recycle Bin settings a test writes reach neither the user's own nor a later test,
// even when the test dies part-way.
class ScratchUserRegistry {
public:
    ScratchUserRegistry() {
        // Created while HKEY_CURRENT_USER still means the user's own key. From the override on,
        // every use of that name in this process leads into the new key.
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, m_name.c_str(), 0, nullptr,
                                  REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &m_key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, m_key), ERROR_SUCCESS);
    }
    ~ScratchUserRegistry() {
        // The override is lifted first, so that the key's name can be found again under the user's
        // real root. The subkeys go next, because RegDeleteKeyW does not delete a key that still
        // has some.
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegDeleteTreeW(m_key, nullptr);
        RegCloseKey(m_key);
        RegDeleteKeyW(HKEY_CURRENT_USER, m_name.c_str());
    }
    // The object stands for a setting of the whole process. A copy would lift the override and
    // delete the key while the other still relies on them.
    ScratchUserRegistry(const ScratchUserRegistry&) = delete;
    ScratchUserRegistry& operator=(const ScratchUserRegistry&) = delete;

    void set(const std::wstring& key, const wchar_t* name, DWORD value) {
        // By now this name leads into the test's own key, so the path can be given exactly as the
        // system would look it up.
        HKEY opened = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                                  KEY_SET_VALUE, nullptr, &opened, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(opened, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                 sizeof value),
                  ERROR_SUCCESS);
        RegCloseKey(opened);
    }

private:
    // The process number keeps test programs that run at the same time apart. Declared before the
    // handle, as the constructor needs the name to create the key.
    const std::wstring m_name =
        L"Software\\fo-test-registry-" + std::to_wstring(GetCurrentProcessId());
    HKEY m_key = nullptr;
};

// Explorer's key of the Recycle Bin settings of the volume that holds `path`.
std::wstring volume_bin_key(const fs::path& path) {
    wchar_t root[MAX_PATH] = {};
    wchar_t volume[MAX_PATH] = {};
    EXPECT_TRUE(GetVolumePathNameW(path.c_str(), root, MAX_PATH));
    EXPECT_TRUE(GetVolumeNameForVolumeMountPointW(root, volume, MAX_PATH));
    const std::wstring name(volume); // "\\?\Volume{GUID}\"
    // Just the part from "{" to "}" is used, both braces included, because the settings are stored
    // under the bare identifier of the volume.
    const std::size_t open = name.find(L'{');
    return L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\BitBucket\\Volume\\" +
           name.substr(open, name.find(L'}') - open + 1);
}

// What the bin of the volume of `path` holds, in megabytes rounded up, plus one megabyte;
// in bytes.
std::uint64_t bin_unit(const fs::path& path) {
    wchar_t root[MAX_PATH] = {};
    EXPECT_TRUE(GetVolumePathNameW(path.c_str(), root, MAX_PATH));
    SHQUERYRBINFO held{};
    held.cbSize = sizeof held;
    EXPECT_EQ(SHQueryRecycleBinW(root, &held), S_OK);
    constexpr std::uint64_t MEGABYTE = std::uint64_t{1} << 20;
    // A negative size counts as empty, which keeps it from turning into a huge unsigned number.
    const std::uint64_t bytes = held.i64Size > 0 ? static_cast<std::uint64_t>(held.i64Size) : 0;
    // An empty bin gives 0 + 1, so one megabyte; one that holds 1.5 megabytes gives 2 + 1, so
    // three. The result is always larger than what the bin holds, with at least one megabyte to
    // spare.
    return ((bytes + MEGABYTE - 1) / MEGABYTE + 1) * MEGABYTE;
}

// With these settings the shell would delete for good, silently: such a file is never
// handed to it and stays in place, reported as recycle_failed. The volume's own setting wins
// over the default, and a policy over both.
TEST(RunPlanWindows, FileTheRecycleBinWouldNotKeepStaysInPlace) {
    enum class Where { volume, defaults, policy };
    struct Setting {
        Where where;
        const wchar_t* name;
        DWORD value;
    };
    // The small and the large file are judged separately, since a limit on the size stops just one
    // of them while a setting to delete at once stops both.
    struct Case {
        const char* name;
        std::vector<Setting> settings;
        bool small_recycled;
        bool large_recycled;
    };
    // Rows with two settings put them in conflict to show which one counts: the volume's own over
    // the default in one direction, the policy over the volume's in the other.
    const Case cases[] = {
        {"the volume's bin deletes at once", {{Where::volume, L"NukeOnDelete", 1}}, false, false},
        {"every bin deletes at once", {{Where::defaults, L"NukeOnDelete", 1}}, false, false},
        {"the volume keeps what other bins delete",
         {{Where::defaults, L"NukeOnDelete", 1}, {Where::volume, L"NukeOnDelete", 0}},
         true,
         true},
        {"no Recycle Bin by policy",
         {{Where::volume, L"NukeOnDelete", 0}, {Where::policy, L"NoRecycleFiles", 1}},
         false,
         false},
        {"larger than the volume's bin", {{Where::volume, L"MaxCapacity", 1}}, true, false},
        {"larger than the default bin", {{Where::defaults, L"MaxCapacity", 1}}, true, false},
        {"the volume's bin holds more than the default one",
         {{Where::defaults, L"MaxCapacity", 1}, {Where::volume, L"MaxCapacity", 4}},
         true,
         true},
        {"a bin of no size by policy", {{Where::policy, L"RecycleBinSize", 0}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        // The bin's sizes count in units of what it holds already, rounded up to megabytes,
        // and one megabyte more: so the small file always finds room in it.
        const std::uint64_t unit = bin_unit(s.root);
        // Made after the bin has been asked for its size and before any setting is written, so the
        // settings reach nothing but the test's own key.
        ScratchUserRegistry registry;
        for (const Setting& setting : c.settings) {
            const std::wstring key =
                setting.where == Where::volume ? volume_bin_key(s.root)
                : setting.where == Where::defaults
                    ? L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\BitBucket"
                    : L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
            // A capacity is given in bin units and written in megabytes: with a unit of three
            // megabytes, 4 becomes 12. The other values are switches or percentages of their own
            // and are written as they are.
            const bool megabytes = std::wstring_view(setting.name) == L"MaxCapacity";
            registry.set(key, setting.name,
                         megabytes ? static_cast<DWORD>(setting.value * (unit >> 20))
                                   : setting.value);
        }
        s.file("small.jpg", "small");
        // Larger than a bin of one unit.
        const std::size_t large = static_cast<std::size_t>(unit) + 1;
        // One byte over a single unit, so it cannot fit into a bin of that size, but it fits
        // easily into one of four.
        s.file("large.jpg", std::string(large, 'L'));
        s.scan();
        s.stage({{"small.jpg", Action::recycle}, {"large.jpg", Action::recycle}});

        const fo::PlanOutcome outcome = s.run();

        const int recycled = (c.small_recycled ? 1 : 0) + (c.large_recycled ? 1 : 0);
        EXPECT_EQ(fo::outcome_count(outcome.counts, "recycled"), recycled);
        EXPECT_EQ(fo::outcome_count(outcome.counts, "recycle_failed"), 2 - recycled);
        // One kind of outcome when both files share their fate, two when they do not.
        EXPECT_EQ(outcome.counts.size(), recycled == 0 || recycled == 2 ? 1u : 2u);
        EXPECT_EQ(s.present("small.jpg"), !c.small_recycled);
        EXPECT_EQ(s.present("large.jpg"), !c.large_recycled);
        if (!c.small_recycled) {
            EXPECT_EQ(s.content("small.jpg"), "small");
        }
        if (!c.large_recycled) {
            EXPECT_EQ(s.content("large.jpg").size(), large);
        }
    }
}

// Where the system offers no IFileOperation (wine), the batch goes only as far as the bin's
// free room: the rest stays, journalled with the reason.
TEST(RunPlanWindows, RecycleBatchIsCutToTheBinsFreeRoom) {
    // The cut by free room is used just where the shell object does not work; where it does,
    // another mechanism decides and the expectations below would not apply.
    if (shell_sink_available()) {
        GTEST_SKIP() << "the shell's progress sink decides here";
    }
    Scene s;
    wchar_t root[MAX_PATH] = {};
    ASSERT_TRUE(GetVolumePathNameW(s.root.c_str(), root, MAX_PATH));
    SHQUERYRBINFO held{};
    held.cbSize = sizeof held;
    if (SHQueryRecycleBinW(root, &held) != S_OK) {
        GTEST_SKIP() << "the bin of the test's volume cannot be queried";
    }
    // Between two and three megabytes of room: the first large file fits, not the second.
    constexpr std::uint64_t MEGABYTE = std::uint64_t{1} << 20;
    // Rounding the held bytes up and adding two leaves at least two megabytes free and less than
    // three. With 0.5 megabytes held the capacity is 3, so 2.5 are free.
    const auto held_bytes = static_cast<std::uint64_t>(held.i64Size);
    const auto megabytes = static_cast<DWORD>((held_bytes + MEGABYTE - 1) / MEGABYTE + 2);
    ScratchUserRegistry registry;
    registry.set(volume_bin_key(s.root), L"MaxCapacity", megabytes);
    // 1.6 megabytes: one such file fits into the room, while two would need 3.2 and do not. The
    // second is a byte longer, so the two differ in size.
    const std::size_t large = MEGABYTE * 16 / 10;
    s.file("a.jpg", std::string(large, 'a'));
    s.file("b.jpg", std::string(large + 1, 'b'));
    s.file("c.jpg", "small");
    s.scan();
    s.stage({{"a.jpg", Action::recycle}, {"b.jpg", Action::recycle}, {"c.jpg", Action::recycle}});

    const fo::PlanOutcome outcome = s.run();

    // c.jpg would still fit by its size, but it comes after the file that did not. The batch ends
    // there, and everything behind that point stays in place with the same reason.
    EXPECT_EQ(outcome.counts, (Counts{{"recycled", 1}, {"recycle_failed", 2}}));
    EXPECT_FALSE(s.present("a.jpg"));
    EXPECT_EQ(s.content("b.jpg").size(), large + 1);
    EXPECT_EQ(s.content("c.jpg"), "small");
    std::map<std::string, std::string> errors;
    for (const Json& event : s.events()) {
        if (event.at("event") == "recycle_failed") {
            errors[s.relative_text(event.at("path").get<std::string>())] =
                event.value("error", std::string());
        }
    }
    const std::string no_room(fo::NO_ROOM_REASON);
    EXPECT_EQ(errors, (std::map<std::string, std::string>{{"b.jpg", no_room}, {"c.jpg", no_room}}));
}

#endif

// A deletion the system refuses is "delete_failed" with the system's message, whether the
// file stood alone or was set aside first as a duplicate.
TEST(RunPlan, FailedDeletionJournalsItsReason) {
    Scene s;
    s.file("locked/alone.jpg", "alone");
    s.file("locked/copy.jpg", "same");
    s.file("keep.jpg", "same");
    s.scan();
    // Shows that copy.jpg takes the path of a duplicate, which is set aside before it is deleted,
    // while alone.jpg is deleted directly.
    ASSERT_FALSE(s.record("locked/copy.jpg")->duplicate_group().empty());
    s.stage({{"locked/alone.jpg", Action::delete_}, {"locked/copy.jpg", Action::delete_}});
    fo::PlanOutcome outcome;
#ifdef _WIN32
    // Held open without delete sharing, as another program may hold a file.
    std::vector<HANDLE> held;
    // Sharing for reading lets the run still open and compare the files. Deleting or renaming them
    // is what the open handle prevents.
    for (const char* name : {"locked/alone.jpg", "locked/copy.jpg"}) {
        held.push_back(CreateFileW(s.at(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_NE(held.back(), INVALID_HANDLE_VALUE);
    }
    outcome = s.run();
    // Released before the contents are checked and before the scene cleans up after itself.
    for (HANDLE handle : held) {
        CloseHandle(handle);
    }
#else
    // A folder whose entries cannot be removed; root removes them but for this.
    fs::permissions(s.at("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    {
        // Limited to the run by its own block, so the permissions can be restored and the files
        // read under the usual rights afterwards.
        const WithoutModeOverride guard;
        outcome = s.run();
    }
    fs::permissions(s.at("locked"), fs::perms::owner_all);
#endif

    EXPECT_EQ(outcome.counts, (Counts{{"delete_failed", 2}}));
    EXPECT_EQ(s.content("locked/alone.jpg"), "alone");
    EXPECT_EQ(s.content("locked/copy.jpg"), "same");
    int failed = 0;
    for (const Json& event : s.events()) {
        if (event.at("event") != "delete_failed") {
            continue;
        }
        ++failed;
        const std::string path = event.at("path").get<std::string>();
        SCOPED_TRACE(path);
        ASSERT_TRUE(event.contains("error"));
        const std::string error = event.at("error").get<std::string>();
        // The duplicate's message names it at its temporary name.
        EXPECT_NE(error.find(fo::path_to_utf8(fo::utf8_to_path(path).parent_path())),
                  std::string::npos)
            << error;
        if (s.relative_text(path) == "locked/alone.jpg") {
            // Searching backwards from position 0 can match at the very start only, so this asks
            // whether the message begins with the path. It holds for the lone file, which was
            // deleted under its own name.
            EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
        }
#ifndef _WIN32
        EXPECT_NE(error.find(std::make_error_code(std::errc::permission_denied).message()),
                  std::string::npos)
            << error;
#endif
    }
    // Both messages were really looked at; a missing line would otherwise leave its checks undone.
    EXPECT_EQ(failed, 2);
}

// A source that cannot be read when the run reaches it fails alone: its collection is
// "failed" with the system's message, an archive source whose copy failed stays, and the
// other files are collected, recycled and summed up as ever.
TEST(RunPlan, UnreadableSourcesFailAloneAndTheRunGoesOn) {
    struct Case {
        const char* name;
        const char* folder; // of the two unreadable files
    };
    const Case cases[] = {
#ifdef _WIN32
        {"held open without sharing", ""},
#else
        {"files of mode 000", ""},
        {"in a folder that cannot be searched", "locked/"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        // With an empty folder the two files lie at the top and are locked one by one; with
        // "locked/" the folder itself is closed.
        const std::string collect = std::string(c.folder) + "a.jpg";
        const std::string archive = std::string(c.folder) + "b.jpg";
        // Sizes of their own: no digest is recorded, so the run reads each source first.
        s.file(collect, "unique collect");
        s.file(archive, "unreadable archive!!");
        s.file("c.jpg", "collected");
        s.file("d.jpg", "archived file");
        s.file("x.jpg", "recycle me, please");
        s.scan();
        s.stage({{collect, Action::collect},
                 {archive, Action::archive},
                 {"c.jpg", Action::collect},
                 {"d.jpg", Action::archive},
                 {"x.jpg", Action::recycle}});
        fo::PlanOutcome outcome;
        {
#ifdef _WIN32
            std::vector<HANDLE> held;
            // Sharing nothing keeps every other open out, including the run's attempt to read the
            // file.
            for (const std::string& name : {collect, archive}) {
                held.push_back(CreateFileW(s.at(name).c_str(), GENERIC_READ, 0, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
                ASSERT_NE(held.back(), INVALID_HANDLE_VALUE);
            }
#else
            // Either the folder or the two files lose all permissions. A closed folder keeps its
            // files from being reached at all, whatever their own mode is.
            const std::vector<fs::path> locked =
                *c.folder != '\0' ? std::vector<fs::path>{s.at(c.folder)}
                                  : std::vector<fs::path>{s.at(collect), s.at(archive)};
            for (const fs::path& path : locked) {
                fs::permissions(path, fs::perms::none);
            }
            // Root reads files of mode 000 but for this.
            const WithoutModeOverride guard;
#endif
            outcome = s.run({.destination = s.dest});
#ifdef _WIN32
            for (HANDLE handle : held) {
                CloseHandle(handle);
            }
#else
            // Undone right after the run, since the checks below read the same files.
            for (const fs::path& path : locked) {
                fs::permissions(path, fs::perms::owner_all);
            }
#endif
        }

        // Two failed copies, two verified ones, and two files recycled: x.jpg and the archive
        // source d.jpg. The archive that could not be read has no second step and adds nothing to
        // the last number.
        EXPECT_EQ(fo::outcome_count(outcome.counts, "failed"), 2);
        EXPECT_EQ(fo::outcome_count(outcome.counts, "verified"), 2);
        EXPECT_EQ(fo::outcome_count(outcome.counts, "recycled"), 2);
        EXPECT_EQ(outcome.counts.size(), 3u);
        // Collected by source path, as the order of the lines depends on whether the unreadable
        // files lie in a folder of their own.
        std::map<std::string, Json> finished;
        for (const Json& event : s.events()) {
            if (event.at("event") == "collect_finished") {
                finished[s.relative_text(event.at("source").get<std::string>())] = event;
            }
        }
        ASSERT_EQ(finished.size(), 4u);
        for (const std::string& name : {collect, archive}) {
            SCOPED_TRACE(name);
            const Json& event = finished[name];
            EXPECT_EQ(event.at("status"), "failed");
            const std::string error = event.at("error").get<std::string>();
#ifndef _WIN32
            EXPECT_NE(error.find(std::make_error_code(std::errc::permission_denied).message()),
                      std::string::npos)
                << error;
#endif
            EXPECT_NE(error.find(fo::path_to_utf8(s.at(name))), std::string::npos) << error;
        }
        EXPECT_EQ(finished["c.jpg"].at("status"), "verified");
        EXPECT_EQ(finished["d.jpg"].at("status"), "verified");
        EXPECT_EQ(s.content(collect), "unique collect");
        EXPECT_EQ(s.content(archive), "unreadable archive!!");
        EXPECT_FALSE(s.present("d.jpg"));
        EXPECT_FALSE(s.present("x.jpg"));
        EXPECT_EQ(read_text(s.dest / "c.jpg"), "collected");
        EXPECT_EQ(read_text(s.dest / "d.jpg"), "archived file");
        // A failed copy leaves nothing at the planned path, so the destination never shows a file
        // that was not verified.
        EXPECT_FALSE(fs::exists(s.dest / fo::utf8_to_path(collect)));
        EXPECT_FALSE(fs::exists(s.dest / fo::utf8_to_path(archive)));
        EXPECT_EQ(s.summary()["operation_counts"]["failed"], 2);
        EXPECT_EQ(s.summary()["cancelled"], false);
        EXPECT_TRUE(has_export(s.base));
        // Files staged recycle come before archived sources, so x.jpg is first and d.jpg second,
        // marked as archived and not as recycled.
        ASSERT_EQ(outcome.removed.size(), 2u);
        EXPECT_EQ(outcome.removed[0].record, s.record("x.jpg"));
        EXPECT_EQ(outcome.removed[1].record, s.record("d.jpg"));
        EXPECT_EQ(outcome.removed[1].removal, fo::Removal::archived);
    }
}

// A digest the record carries from an earlier read that is no longer the file's (its size
// and times unchanged): the copy verifies with the file's true digest, stands for no group,
// and the run hands the corrected digest on for the cache. Here the stale digest made the
// file pass for a member of the group of b and c, whose files would all be gone otherwise.
TEST(RunPlan, StaleDigestCopyVerifiesButStandsForNoGroup) {
    Scene s;
    s.file("a.jpg", "fake");
    s.file("b.jpg", "same");
    s.file("c.jpg", "same");
    s.scan();
    const fo::RecordPtr a = s.record("a.jpg");
    const fo::RecordPtr b = s.record("b.jpg");
    ASSERT_FALSE(b->duplicate_group().empty());
    // Plants another file's digest and makes the record the third member of its group, without
    // touching the file. Size and times still fit, so just reading the content reveals that a.jpg
    // holds "fake".
    a->set_sha256(b->sha256());
    a->set_duplicate(b->duplicate_group(), 3);
    s.stage({{"a.jpg", Action::archive}, {"b.jpg", Action::recycle}, {"c.jpg", Action::recycle}});
    // Worked out before the run, because the source is in the Recycle Bin afterwards.
    const std::string true_digest = fo::sha256_file(s.at("a.jpg"));

    const fo::PlanOutcome outcome = s.run({.destination = s.dest});

    // a.jpg's copy is good, so its source may go. It is no copy of "same", though, and with both
    // b.jpg and c.jpg staged to go, neither has anything left that stands for it.
    EXPECT_EQ(outcome.counts, (Counts{{"verified", 1}, {"recycle_blocked", 2}, {"recycled", 1}}));
    EXPECT_EQ(read_text(s.dest / "a.jpg"), "fake");
    EXPECT_FALSE(s.present("a.jpg"));
    EXPECT_EQ(s.content("b.jpg"), "same");
    EXPECT_EQ(s.content("c.jpg"), "same");
    // The run corrects the record itself: the true digest replaces the planted one, and the group
    // it never belonged to is cleared.
    EXPECT_EQ(a->sha256(), true_digest);
    EXPECT_EQ(a->duplicate_group(), "");
    const Json finished = s.events().at(1);
    ASSERT_EQ(finished.at("event"), "collect_finished");
    EXPECT_EQ(finished.at("status"), "verified");
    EXPECT_EQ(finished.at("sha256"), true_digest);
    EXPECT_EQ(finished.at("duplicate_group"), "");
    ASSERT_EQ(outcome.corrected_digests.size(), 1u);
    const fo::DigestCorrection& correction = outcome.corrected_digests[0];
    // The correction carries identity, size and both times besides the digest, so it can be
    // matched to exactly the state of the file that was read.
    EXPECT_EQ(correction.identity, a->identity());
    EXPECT_EQ(correction.size, a->size());
    EXPECT_EQ(correction.modified, a->modified());
    EXPECT_EQ(correction.changed, a->changed());
    EXPECT_EQ(correction.sha256, true_digest);
}

} // namespace
