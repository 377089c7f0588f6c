#pragma once

#include "collection.h"
#include "file_record.h"
#include "hashing.h"
#include "json_writer.h"
#include "protection.h"
#include "set_aside.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace file_organizer_engine {

class ActionLedger;

inline constexpr std::string_view KEEPER_REASON =
    "No verified or retained keeper in duplicate group.";
// What stood for the file went with it when it was set aside: the same file under another
// name.
inline constexpr std::string_view SAME_FILE_REASON = "The keeper is this file under another name.";

// The staged plan as it stood when it was authorized: for each record of the list, its
// action and the full digest of its duplicate group (empty when it is in none). A run reads
// only this, so restaging while it runs changes nothing in it.
struct StagedEntry {
    RecordPtr record;
    Action action = Action::keep;
    std::string group_digest;
    // In a duplicate group: such a record without a digest has no keeper it can be
    // matched with, so it is never removed.
    bool grouped = false;
};
using PlanSnapshot = std::vector<StagedEntry>;

PlanSnapshot snapshot_plan(const RecordList& records);

// Staged records per action, keep excluded.
struct PlanCounts {
    std::int64_t collect_count = 0;
    std::int64_t archive_count = 0;
    std::int64_t recycle_count = 0;
    std::int64_t delete_count = 0;
    std::int64_t staged() const {
        return collect_count + archive_count + recycle_count + delete_count;
    }
    // Archive, recycle and delete take files away; only such a plan needs the PIN.
    bool destructive() const { return archive_count > 0 || recycle_count > 0 || delete_count > 0; }
};
PlanCounts count_plan(const PlanSnapshot& plan);

// Outcome key to count, in the order each key was first counted.
using OutcomeCounts = std::vector<std::pair<std::string, std::int64_t>>;
std::int64_t outcome_count(const OutcomeCounts& counts, std::string_view key);

struct PlanSettings {
    std::filesystem::path source_root;
    std::filesystem::path destination_root; // empty: the plan has none
    Structure structure = Structure::preserve;
    // Temporary copies a killed run left in the destination go once they are this old, so
    // that those of another running instance stay (see remove_stale_partials).
    std::chrono::seconds stale_copy_age = std::chrono::hours(1);
    // Files below these are never removed, whatever the plan says: their removal is
    // refused ("recycle_blocked" or "delete_blocked" with PROTECTED_REASON).
    ProtectedFolders protected_folders;
    // After the removals, folders that held a removed file and are now empty go to the
    // Recycle Bin, bottom-up ("folder_removed"); never the root, a protected folder or a
    // folder outside the root.
    bool remove_emptied_folders = false;
};

// How a run took a record's file away: recycled, archived (an archive's source gone, its
// verified copy staying in the destination) or deleted (also one the system deleted for good
// when asked to recycle it, journalled "recycle_deleted").
enum class Removal : std::uint8_t { recycled, archived, deleted };

// What the rows of such a file show: "RECYCLED", "ARCHIVED" or "DELETED".
std::string_view removal_label(Removal removal);

// A record of the plan whose file the run took away.
struct RemovedFile {
    RecordPtr record;
    Removal removal = Removal::recycled;
};

// A record of the plan that the run is done with: the outcome it was counted under
// ("verified", "recycle_blocked", "delete_failed", ...) and, for a blocked or failed one,
// the reason its line gives (may be empty for a failure).
struct FileOutcome {
    RecordPtr record;
    std::string outcome;
    std::string reason;
};

struct PlanOutcome {
    std::filesystem::path summary_path;
    OutcomeCounts counts;
    bool cancelled = false;
    // Temporary copies of earlier, killed runs removed from the destination.
    std::size_t stale_copies_removed = 0;
    // In the order they went.
    std::vector<RemovedFile> removed;
    // Every record the run is done with, in the order it was done with them. A record not
    // here was not reached: the rest of a cancelled run, and an archive whose copy verified
    // but whose source the cancel kept from the recycling.
    std::vector<FileOutcome> finished;
    // Digests the collections found stale (see collect_one), for the digest cache.
    std::vector<DigestCorrection> corrected_digests;
    // The folders the run left empty and sent to the Recycle Bin (remove_emptied_folders),
    // deepest first.
    std::vector<std::string> removed_folders;
};

// Steps done, steps in all, what is being done.
using PlanProgress =
    std::function<void(std::int64_t completed, std::int64_t total, const std::string& message)>;

// "collect_finished"'s payload: the eight fields of the result in their order.
Json result_to_json(const OperationResult& result);

// Puts back what killed runs left set aside (restore_set_aside over the ledger's sessions
// folder) and journals each file: "set_aside_restored" with its path, "set_aside_kept" with
// what kept it at its temporary name. Raises IoError when a line cannot be written.
RestoreOutcome restore_set_aside_files(ActionLedger& ledger);

// Carries out the plan: the temporary copies that killed runs left in the destination are
// removed, every collect and archive record is collected; then the recycle
// records and the sources of verified archive copies go to the Recycle Bin in one batch;
// then the delete records are removed for good; then, with remove_emptied_folders and unless
// cancelled, the folders those removals left empty go to the Recycle Bin in one batch
// (emptied_folders, counted "folder_removed"); every step is journalled durably; then the
// summary is written and, when there is a destination, the session record is exported.
//
// A file of a duplicate group is removed only while its group keeps a copy that verified in
// this run or a member staged keep whose file is still as the scan found it; neither may be
// the candidate's own file, a candidate changed since the scan is no longer known to be a
// duplicate, and no file this run copied to is removed by it. Each permanent deletion
// checks this again just before the file goes. A file in a protected folder is never removed
// (refused before any other check); since it stays, it stands for its group as a kept member.
//
// A file that cannot be collected (unreadable, gone, no folder for it) is "failed" in its
// "collect_finished" and the run goes on; an archive source whose copy failed stays.
// `cancelled` is polled before and during each collection only. A cancel ends the run
// through the summary (cancelled) and is reported in the outcome. A destination that is the
// source root or lies inside it raises InvalidInputError (check_destination_outside) before
// anything is done. Every other failure raises: roots that cannot be resolved, a destination
// that cannot be made, journal, Recycle Bin, summary and export failures.
PlanOutcome run_plan(const PlanSnapshot& plan, const PlanSettings& settings, ActionLedger& ledger,
                     const CancelPredicate& cancelled = {}, const PlanProgress& progress = {});

} // namespace file_organizer_engine
