#include "plan_execution.h"

#include "action_ledger.h"
#include "emptied_folders.h"
#include "errors.h"
#include "formatting.h"
#include "paths.h"
#include "platform/file_copy.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "platform/trash.h"
#include "removal.h"
#include "scan.h"
#include "set_aside.h"
#include "trash_places.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace file_organizer_engine {

namespace {

struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    auto operator<=>(const Identity&) const = default;
};

// What stands at a path now, following links; nothing when it cannot be looked at.
std::optional<platform::FileStat> stat_now(const std::filesystem::path& path) {
    try {
        return platform::stat_path(path);
    } catch (const IoError&) {
        return std::nullopt;
    }
}

Identity identity_of(const platform::FileStat& stat) {
    return {stat.device, stat.inode};
}

bool verified(std::string_view status) {
    return status == STATUS_VERIFIED || status == STATUS_ALREADY_VERIFIED;
}

// Still the very file, as it was when `then` was read: the change time moves on every
// write, also one that puts size and modification time back.
bool unchanged_since(const platform::FileStat& now, const platform::FileStat& then) {
    return now.is_regular && now.size == then.size && now.modified == then.modified &&
           now.changed == then.changed && identity_of(now) == identity_of(then);
}

// Still as the scan found it.
bool as_scanned(const platform::FileStat& now, const FileRecord& record) {
    return now.is_regular && now.size == record.size() && now.modified == record.modified() &&
           now.changed == record.changed();
}

// A copy that verified in this run, as it stood right after.
struct VerifiedCopy {
    std::filesystem::path destination;
    platform::FileStat stat;
};

// Recycling can be undone: size and times tell that a file is unchanged. A permanent
// deletion cannot: the candidate and the file that stands for it are read again, and once
// more, past any earlier reading, while the candidate is set aside.
enum class Check { metadata, content, fresh_content };

// What setting a candidate aside showed.
enum class Trial { proven, same_file, refused, missing };

class PlanRun {
public:
    PlanRun(const PlanSnapshot& plan, const PlanSettings& settings, ActionLedger& ledger,
            const CancelPredicate& cancelled, const PlanProgress& progress)
        : m_plan(plan)
        , m_settings(settings)
        , m_ledger(ledger)
        , m_cancelled(cancelled)
        , m_progress(progress)
        , m_set_aside(ledger.session_dir()) {}

    PlanOutcome run();
    // What collect_phase found stale, however the run ended.
    std::vector<DigestCorrection> take_corrected_digests() {
        return std::exchange(m_corrected_digests, {});
    }

private:
    void count(std::string_view key);
    // Counts the record's outcome and notes that the run is done with it.
    void finish(const StagedEntry& entry, std::string_view outcome, std::string reason = {});
    void report(const std::string& message) const;
    bool cancel_requested() const { return m_cancelled && m_cancelled(); }

    void collect_phase();
    // Counts a collection and notes what its copy now stands for.
    void note_collected(const StagedEntry& entry, const OperationResult& result);
    void recycle_phase();
    void delete_phase();
    // After the removals: the folders they left empty go to the Recycle Bin.
    void remove_emptied_folders();

    // The files a phase may take away, by identity: a keeper or copy that is one of them
    // (a link to a candidate, a hard link, an archive source) stands for nothing.
    std::set<Identity> batch_of(const std::vector<const StagedEntry*>& candidates) const;
    bool removal_allowed(const StagedEntry& candidate, const std::set<Identity>& batch,
                         Check check);
    bool is_copy_destination(const std::string& path_text,
                             const std::optional<Identity>& identity) const;
    bool group_has_safe_copy(const StagedEntry& candidate, const std::set<Identity>& batch,
                             Check check);
    bool group_has_keeper(const StagedEntry& candidate, const std::set<Identity>& batch,
                          Check check);
    // Whether the file still holds the group's content, read once per phase decision.
    bool holds_digest(const std::filesystem::path& path, const std::string& digest,
                      Check check = Check::content);
    // Whether something still stands for the candidate: its own verified copy (an archive),
    // a safe copy or a keeper of its group; an ungrouped file needs none.
    bool stands_for(const StagedEntry& candidate, const std::set<Identity>& batch, Check check);
    // Moves the candidate to `aside` and asks stands_for again: what stood for it but went
    // with it was the candidate under another name (a bind or overlay mount, a share of a
    // local folder), which identities alone cannot tell. The candidate stays at `aside`
    // when proven; otherwise it is put back. `error` says why the system refused the move.
    Trial set_aside_and_prove(const StagedEntry& candidate, const std::filesystem::path& aside,
                              const std::set<Identity>& batch, Check check, std::string& error);
    // Moves a set-aside file back to its name; false, with the message, when it cannot be.
    bool put_back(const StagedEntry& candidate, const std::filesystem::path& aside,
                  std::string& error);
    void restore_earlier_runs();
    // Resolves the protected folders and notes the removal candidates that lie in one.
    void find_protected();
    const std::filesystem::path* protecting_folder(const FileRecord& record) const;
    const std::filesystem::path* protected_by(const StagedEntry& entry) const;

    Json blocked_payload(const StagedEntry& entry, std::string_view reason = KEEPER_REASON) const;
    Json removal_payload(const StagedEntry& entry) const;
    Json failed_payload(const StagedEntry& entry, const std::string& error = {}) const;
    Json protected_payload(const StagedEntry& entry, const std::filesystem::path& folder) const;

    const PlanSnapshot& m_plan;
    const PlanSettings& m_settings;
    ActionLedger& m_ledger;
    const CancelPredicate& m_cancelled;
    const PlanProgress& m_progress;
    SetAside m_set_aside;
    // A copy in a trash folder is gone as far as the user knows: it never stands for a group.
    const TrashPlaces m_trash;
    // Whether every set-aside file of the phase is back or gone, so its record may go.
    bool m_asides_settled = true;

    OutcomeCounts m_counts;
    std::vector<RemovedFile> m_removed;
    std::vector<FileOutcome> m_finished;
    std::vector<DigestCorrection> m_corrected_digests;
    std::vector<std::string> m_removed_folders;
    std::int64_t m_total = 0;
    std::int64_t m_completed = 0;
    bool m_was_cancelled = false;

    std::vector<const StagedEntry*> m_collect;
    std::vector<const StagedEntry*> m_recycle;
    std::vector<const StagedEntry*> m_archive;
    std::vector<const StagedEntry*> m_delete;
    // Group digest to the members staged keep: the only records that can be kept files.
    std::unordered_map<std::string, std::vector<const StagedEntry*>> m_keepers;

    // Group digest to the copies of this run that hold exactly that content.
    std::unordered_map<std::string, std::vector<VerifiedCopy>> m_group_copies;
    // Archive records whose copy verified, with their source as it was just after the copy.
    std::unordered_map<const StagedEntry*, std::optional<platform::FileStat>> m_archived;
    // Archive records to their verified copy, as it stood right after.
    std::unordered_map<const StagedEntry*, VerifiedCopy> m_archive_copies;
    // Every file this run copied to, or found verified at a planned path: never removed.
    std::set<Identity> m_destination_files;
    std::unordered_set<std::string> m_destination_texts;
    // Path text to whether it held the digest asked for, while the delete phase decides.
    std::unordered_map<std::string, bool> m_content_checked;

    // Each protected folder resolved, with the folder as given (the journal's).
    std::vector<std::pair<std::filesystem::path, const std::filesystem::path*>> m_protected;
    // Removal candidates in a protected folder, with that folder as given. None is taken
    // away, so each stands for its group as a member staged keep does.
    std::unordered_map<const StagedEntry*, const std::filesystem::path*> m_protected_entries;
};

PlanOutcome PlanRun::run() {
    for (const StagedEntry& entry : m_plan) {
        if (entry.action == Action::collect || entry.action == Action::archive) {
            m_collect.push_back(&entry);
        }
        if (entry.action == Action::recycle) {
            m_recycle.push_back(&entry);
        } else if (entry.action == Action::archive) {
            m_archive.push_back(&entry);
        } else if (entry.action == Action::delete_) {
            m_delete.push_back(&entry);
        } else if (entry.action == Action::keep && !entry.group_digest.empty()) {
            m_keepers[entry.group_digest].push_back(&entry);
        }
    }
    m_total = static_cast<std::int64_t>(m_collect.size() + m_recycle.size() + m_archive.size() +
                                        m_delete.size());
    // Without a destination a planned path would be relative to wherever the program runs.
    if (!m_collect.empty() && m_settings.destination_root.empty()) {
        throw InvalidInputError("Choose a collection destination.");
    }
    // Whatever built the plan: copies and the session's export never join the scanned tree.
    if (!m_settings.destination_root.empty() && !m_settings.source_root.empty()) {
        check_destination_outside(m_settings.destination_root, m_settings.source_root);
    }
    find_protected();

    restore_earlier_runs();
    if (m_settings.remove_emptied_folders) {
        // Counted from the start, so that the outcome shows the option was on.
        m_counts.emplace_back("folder_removed", 0);
    }

    std::size_t stale_removed = 0;
    try {
        if (!m_collect.empty()) {
            // Each killed copy would otherwise stay, full-size and hidden, for good.
            stale_removed = remove_stale_partials(m_settings.destination_root,
                                                  m_settings.stale_copy_age, m_cancelled);
        }
        collect_phase();
    } catch (const InterruptedError&) {
        // The record in hand was not finished: nothing of it is counted, nothing exported.
        Json extras{{"operation_counts", Json::object()}};
        for (const auto& [key, value] : m_counts) {
            extras["operation_counts"][key] = value;
        }
        return {.summary_path = m_ledger.finalize(true, extras),
                .counts = m_counts,
                .cancelled = true,
                .stale_copies_removed = stale_removed,
                .removed = {},
                .finished = std::move(m_finished),
                .corrected_digests = {},
                .removed_folders = {}};
    }
    if (!m_was_cancelled) {
        recycle_phase();
        delete_phase();
        if (m_settings.remove_emptied_folders) {
            remove_emptied_folders();
        }
    }

    Json operation_counts = Json::object();
    for (const auto& [key, value] : m_counts) {
        operation_counts[key] = value;
    }
    const bool modified =
        outcome_count(m_counts, "recycled") + outcome_count(m_counts, "deleted") > 0;
    const std::filesystem::path summary =
        m_ledger.finalize(m_was_cancelled, Json{{"operation_counts", std::move(operation_counts)},
                                                {"source_files_modified", modified}});
    if (!m_settings.destination_root.empty()) {
        m_ledger.export_to(m_settings.destination_root);
    }
    return {.summary_path = summary,
            .counts = m_counts,
            .cancelled = m_was_cancelled,
            .stale_copies_removed = stale_removed,
            .removed = std::move(m_removed),
            .finished = std::move(m_finished),
            .corrected_digests = {},
            .removed_folders = std::move(m_removed_folders)};
}

void PlanRun::count(std::string_view key) {
    for (auto& [name, value] : m_counts) {
        if (name == key) {
            ++value;
            return;
        }
    }
    m_counts.emplace_back(std::string(key), 1);
}

void PlanRun::finish(const StagedEntry& entry, std::string_view outcome, std::string reason) {
    count(outcome);
    m_finished.push_back({entry.record, std::string(outcome), std::move(reason)});
}

void PlanRun::report(const std::string& message) const {
    if (m_progress) {
        m_progress(m_completed, m_total, message);
    }
}

void PlanRun::collect_phase() {
    if (m_collect.empty()) {
        return;
    }
    // The roots are resolved once for the whole phase.
    Collector collector(m_settings.source_root, m_settings.destination_root, m_settings.structure);
    // The last record's "collect_finished", held back to share the next record's write and
    // flush: nothing depends on it before the next copy begins, and both lines are on the
    // device by then. When the phase ends there, it goes alone.
    std::optional<Json> finished;
    const auto write_finished = [&] {
        if (finished) {
            const Json payload = std::move(*finished);
            finished.reset();
            m_ledger.append("collect_finished", payload);
        }
    };
    try {
        for (const StagedEntry* entry : m_collect) {
            if (cancel_requested()) {
                m_was_cancelled = true;
                break;
            }
            const RecordPtr& record = entry->record;
            report("Collecting " + std::string(record->name()));
            Json started{{"path", record->path()}, {"duplicate_group", record->duplicate_group()}};
            if (finished) {
                Json payload = std::move(*finished);
                finished.reset();
                m_ledger.append_lines({{"collect_finished", std::move(payload)},
                                       {"collect_started", std::move(started)}});
            } else {
                m_ledger.append("collect_started", started);
            }
            OperationResult result = collector.collect(record, m_cancelled);
            for (DigestCorrection& correction : collector.take_corrections()) {
                m_corrected_digests.push_back(std::move(correction));
            }
            // The action this run carries out, whatever the record shows by now.
            result.action = entry->action;
            finished = result_to_json(result);
            note_collected(*entry, result);
        }
    } catch (...) {
        // Whatever stops the phase, a finished record's line is written as it would have been.
        write_finished();
        throw;
    }
    write_finished();
}

void PlanRun::note_collected(const StagedEntry& entry, const OperationResult& result) {
    // An archive whose copy verified is done with only once its source is recycled.
    if (entry.action == Action::archive && verified(result.status)) {
        count(result.status);
    } else {
        finish(entry, result.status, result.error);
    }
    if (verified(result.status)) {
        const std::filesystem::path destination = utf8_to_path(result.destination);
        m_destination_texts.insert(result.destination);
        const auto copy = stat_now(destination);
        if (copy) {
            m_destination_files.insert(identity_of(*copy));
        }
        // A copy stands for the group only when it holds the group's content: a member
        // changed since the scan was copied as it is now.
        if (copy && copy->is_regular && copy->size == result.size && !entry.group_digest.empty() &&
            result.sha256 == entry.group_digest) {
            m_group_copies[entry.group_digest].push_back({destination, *copy});
        }
        if (entry.action == Action::archive) {
            // What was copied: a source that differs from it later is not recycled.
            std::optional<platform::FileStat> source = stat_now(entry.record->file_path());
            if (source && source->size != result.size) {
                source.reset();
            }
            m_archived.emplace(&entry, source);
            if (copy) {
                m_archive_copies.emplace(&entry, VerifiedCopy{destination, *copy});
            }
        }
    }
    ++m_completed;
}

std::set<Identity> PlanRun::batch_of(const std::vector<const StagedEntry*>& candidates) const {
    std::set<Identity> batch;
    for (const StagedEntry* entry : candidates) {
        if (protected_by(*entry) != nullptr) {
            continue; // it stays
        }
        const auto stat = stat_now(entry->record->file_path());
        if (stat && !is_copy_destination(entry->record->path(), identity_of(*stat))) {
            batch.insert(identity_of(*stat));
        }
    }
    return batch;
}

bool PlanRun::is_copy_destination(const std::string& path_text,
                                  const std::optional<Identity>& identity) const {
    if (identity && m_destination_files.count(*identity) > 0) {
        return true;
    }
    return m_destination_texts.count(path_text) > 0;
}

bool PlanRun::holds_digest(const std::filesystem::path& path, const std::string& digest,
                           Check check) {
    const std::string key = path_to_utf8(path);
    if (check == Check::fresh_content) {
        try {
            return sha256_file(path) == digest;
        } catch (const IoError&) {
            return false;
        }
    }
    const auto known = m_content_checked.find(key);
    if (known != m_content_checked.end()) {
        return known->second;
    }
    bool holds = false;
    try {
        holds = sha256_file(path) == digest;
    } catch (const IoError&) {
        holds = false;
    }
    m_content_checked.emplace(key, holds);
    return holds;
}

bool PlanRun::group_has_safe_copy(const StagedEntry& candidate, const std::set<Identity>& batch,
                                  Check check) {
    const auto found = m_group_copies.find(candidate.group_digest);
    if (found == m_group_copies.end()) {
        return false;
    }
    for (const VerifiedCopy& copy : found->second) {
        if (m_trash.contains(copy.destination)) {
            continue;
        }
        const auto stat = stat_now(copy.destination);
        if (stat && unchanged_since(*stat, copy.stat) && batch.count(identity_of(*stat)) == 0 &&
            (check == Check::metadata ||
             holds_digest(copy.destination, candidate.group_digest, check))) {
            return true;
        }
    }
    return false;
}

bool PlanRun::group_has_keeper(const StagedEntry& candidate, const std::set<Identity>& batch,
                               Check check) {
    const auto found = m_keepers.find(candidate.group_digest);
    if (found == m_keepers.end()) {
        return false;
    }
    for (const StagedEntry* keeper : found->second) {
        const FileRecord& record = *keeper->record;
        if (m_trash.contains(record.file_path())) {
            continue;
        }
        const auto stat = stat_now(record.file_path());
        // Unchanged since the scan, so still the group's content, and none of the files
        // this phase takes away under another name.
        if (stat && as_scanned(*stat, record) && batch.count(identity_of(*stat)) == 0 &&
            (check == Check::metadata ||
             holds_digest(record.file_path(), candidate.group_digest, check))) {
            return true;
        }
    }
    return false;
}

bool PlanRun::removal_allowed(const StagedEntry& candidate, const std::set<Identity>& batch,
                              Check check) {
    const FileRecord& record = *candidate.record;
    const auto stat = stat_now(record.file_path());
    std::optional<Identity> identity;
    if (stat) {
        identity = identity_of(*stat);
    }
    if (is_copy_destination(record.path(), identity)) {
        return false;
    }
    // An archive source goes only after its own copy verified, and only as it was copied.
    if (const auto archived = m_archived.find(&candidate); archived != m_archived.end()) {
        const std::optional<platform::FileStat>& copied = archived->second;
        if (!stat) {
            return true; // nothing there to lose: the removal reports it failed
        }
        return copied && unchanged_since(*stat, *copied);
    }
    if (!candidate.grouped) {
        return true;
    }
    if (candidate.group_digest.empty()) {
        return false;
    }
    // Changed since the scan: no longer known to equal its group. A vanished file is left
    // to the removal, which reports it failed.
    if (stat && !as_scanned(*stat, record)) {
        return false;
    }
    if (stat && check == Check::content &&
        !holds_digest(record.file_path(), candidate.group_digest)) {
        return false;
    }
    return group_has_safe_copy(candidate, batch, check) ||
           group_has_keeper(candidate, batch, check);
}

bool PlanRun::stands_for(const StagedEntry& candidate, const std::set<Identity>& batch,
                         Check check) {
    if (m_archived.count(&candidate) > 0) {
        // Archives are recycled only, so their copy is judged by its metadata.
        const auto own = m_archive_copies.find(&candidate);
        if (own == m_archive_copies.end()) {
            return false;
        }
        const auto stat = stat_now(own->second.destination);
        return stat && unchanged_since(*stat, own->second.stat);
    }
    if (!candidate.grouped) {
        return true;
    }
    return group_has_safe_copy(candidate, batch, check) ||
           group_has_keeper(candidate, batch, check);
}

Trial PlanRun::set_aside_and_prove(const StagedEntry& candidate, const std::filesystem::path& aside,
                                   const std::set<Identity>& batch, Check check,
                                   std::string& error) {
    const std::filesystem::path original = candidate.record->file_path();
    try {
        if (platform::move_no_replace(original, aside) != platform::NameOutcome::done) {
            error = path_to_utf8(aside) + ": the temporary name is taken";
            return Trial::refused;
        }
    } catch (const IoError& failure) {
        bool missing = false;
        try {
            missing = !platform::kind_at(original).has_value();
        } catch (const IoError&) {
        }
        if (missing) {
            return Trial::missing;
        }
        // On Windows a file held open without delete sharing; on Linux a folder we may
        // not write: the removal would be refused too.
        error = failure.what();
        return Trial::refused;
    }
    return stands_for(candidate, batch, check) ? Trial::proven : Trial::same_file;
}

bool PlanRun::put_back(const StagedEntry& candidate, const std::filesystem::path& aside,
                       std::string& error) {
    const std::filesystem::path original = candidate.record->file_path();
    try {
        if (platform::move_no_replace(aside, original) == platform::NameOutcome::done) {
            return true;
        }
        error = path_to_utf8(original) + ": another file took the name; the file is kept as " +
                path_to_utf8(aside);
    } catch (const IoError& failure) {
        error = std::string(failure.what()) + "; the file is kept as " + path_to_utf8(aside);
    }
    m_asides_settled = false;
    return false;
}

void PlanRun::restore_earlier_runs() {
    restore_set_aside_files(m_ledger);
}

void PlanRun::find_protected() {
    for (const std::filesystem::path& folder : m_settings.protected_folders.folders()) {
        std::filesystem::path resolved = folder;
        try {
            resolved = resolve_path(folder);
        } catch (const IoError&) {
            // Compared as given: a folder behind a loop of links still protects its text.
        }
        m_protected.emplace_back(std::move(resolved), &folder);
    }
    if (m_protected.empty()) {
        return;
    }
    for (const auto* candidates : {&m_recycle, &m_archive, &m_delete}) {
        for (const StagedEntry* entry : *candidates) {
            const std::filesystem::path* folder = protecting_folder(*entry->record);
            if (folder == nullptr) {
                continue;
            }
            m_protected_entries.emplace(entry, folder);
            if (!entry->group_digest.empty()) {
                m_keepers[entry->group_digest].push_back(entry);
            }
        }
    }
}

const std::filesystem::path* PlanRun::protecting_folder(const FileRecord& record) const {
    // Where the name lies, its folder resolved, and the file it reaches: neither a link in a
    // protected folder nor a link to a protected file goes.
    const std::filesystem::path path = record.file_path();
    std::vector<std::filesystem::path> places{path};
    const auto add = [&](const std::function<std::filesystem::path()>& resolve) {
        try {
            std::filesystem::path place = resolve();
            if (std::find(places.begin(), places.end(), place) == places.end()) {
                places.push_back(std::move(place));
            }
        } catch (const IoError&) {
        }
    };
    add([&] { return resolve_path(path.parent_path()) / path.filename(); });
    add([&] { return resolve_path(path); });
    for (const auto& [resolved, given] : m_protected) {
        for (const std::filesystem::path& place : places) {
            // By location: a bind mount or another letter case of the folder counts.
            if (inside_location(place, resolved) || lies_inside(place, *given)) {
                return given;
            }
        }
    }
    return nullptr;
}

const std::filesystem::path* PlanRun::protected_by(const StagedEntry& entry) const {
    if (m_protected_entries.empty()) {
        return nullptr;
    }
    const auto found = m_protected_entries.find(&entry);
    return found == m_protected_entries.end() ? nullptr : found->second;
}

Json PlanRun::blocked_payload(const StagedEntry& entry, std::string_view reason) const {
    return Json{{"path", entry.record->path()},
                {"reason", reason},
                {"duplicate_group", entry.record->duplicate_group()}};
}

Json PlanRun::removal_payload(const StagedEntry& entry) const {
    return Json{{"path", entry.record->path()},
                {"sha256", entry.record->sha256()},
                {"duplicate_group", entry.record->duplicate_group()}};
}

Json PlanRun::protected_payload(const StagedEntry& entry,
                                const std::filesystem::path& folder) const {
    Json payload = blocked_payload(entry, PROTECTED_REASON);
    payload["protected_folder"] = path_to_utf8(folder);
    return payload;
}

Json PlanRun::failed_payload(const StagedEntry& entry, const std::string& error) const {
    Json payload{{"path", entry.record->path()},
                 {"duplicate_group", entry.record->duplicate_group()}};
    if (!error.empty()) {
        payload["error"] = error;
    }
    return payload;
}

void PlanRun::recycle_phase() {
    std::vector<const StagedEntry*> candidates = m_recycle;
    for (const StagedEntry* entry : m_archive) {
        if (m_archived.count(entry) > 0) {
            candidates.push_back(entry);
        }
    }
    const std::set<Identity> batch = batch_of(candidates);
    // Each candidate goes aside and back before the batch: what stood for it must stand
    // without it, and a file the system will not let go of is found before it can stop
    // the whole batch.
    std::vector<SetAside::Pair> pairs;
    pairs.reserve(candidates.size());
    for (const StagedEntry* entry : candidates) {
        std::filesystem::path original = entry->record->file_path();
        std::filesystem::path aside = SetAside::aside_path(original);
        pairs.emplace_back(std::move(original), std::move(aside));
    }
    bool recorded = false;
    m_asides_settled = true;
    std::vector<std::string> refusals(candidates.size());
    std::vector<std::size_t> started;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const StagedEntry& entry = *candidates[i];
        // Before any check or set-aside: whatever the plan says, it stays where it is.
        if (const std::filesystem::path* folder = protected_by(entry)) {
            m_ledger.append("recycle_blocked", protected_payload(entry, *folder));
            finish(entry, "recycle_blocked", std::string(PROTECTED_REASON));
            ++m_completed;
            continue;
        }
        if (!removal_allowed(entry, batch, Check::metadata)) {
            m_ledger.append("recycle_blocked", blocked_payload(entry));
            finish(entry, "recycle_blocked", std::string(KEEPER_REASON));
            ++m_completed;
            continue;
        }
        if (!recorded) {
            m_set_aside.record(pairs);
            recorded = true;
        }
        std::string error;
        const Trial trial =
            set_aside_and_prove(entry, pairs[i].second, batch, Check::metadata, error);
        const bool moved = trial == Trial::proven || trial == Trial::same_file;
        // Refused, or set aside and not back at its name: either way it stays out of the batch.
        const bool stays =
            trial == Trial::refused || (moved && !put_back(entry, pairs[i].second, error));
        if (stays) {
            refusals[i] = error;
        } else if (trial == Trial::same_file) {
            m_ledger.append("recycle_blocked", blocked_payload(entry, SAME_FILE_REASON));
            finish(entry, "recycle_blocked", std::string(SAME_FILE_REASON));
            ++m_completed;
            continue;
        }
        m_ledger.append("recycle_started", removal_payload(entry));
        started.push_back(i);
    }
    if (recorded && m_asides_settled) {
        m_set_aside.clear();
    }
    if (started.empty()) {
        return;
    }

    // The batch, and the place among the candidates of each of its paths.
    std::vector<std::size_t> batched;
    std::vector<std::string> paths;
    for (const std::size_t i : started) {
        if (refusals[i].empty()) {
            batched.push_back(i);
            paths.push_back(candidates[i]->record->path());
        }
    }
    // By the candidates' places: a candidate left out of the batch was not acted on.
    std::vector<RemovalOutcome> outcomes(candidates.size());
    if (!paths.empty()) {
        report("Sending " + format_count(static_cast<std::int64_t>(paths.size())) +
               " files to Recycle Bin");
        std::vector<RemovalOutcome> batch_outcomes = recycle_files(paths);
        for (std::size_t k = 0; k < batched.size() && k < batch_outcomes.size(); ++k) {
            outcomes[batched[k]] = std::move(batch_outcomes[k]);
        }
    }
    for (const std::size_t i : started) {
        const StagedEntry* entry = candidates[i];
        const RemovalOutcome& outcome = outcomes[i];
        if (refusals[i].empty() && outcome.kind == RemovalOutcome::Kind::failed) {
            refusals[i] = outcome.reason;
        }
        const bool archive = entry->action == Action::archive;
        if (refusals[i].empty() && outcome.kind == RemovalOutcome::Kind::recycled) {
            m_ledger.append("recycled", removal_payload(*entry));
            finish(*entry, "recycled");
            m_removed.push_back({entry->record, archive ? Removal::archived : Removal::recycled});
        } else if (refusals[i].empty() && outcome.kind == RemovalOutcome::Kind::deleted) {
            // What the system deleted for good instead of recycling is gone all the same, and
            // said so.
            m_ledger.append("recycle_deleted", removal_payload(*entry));
            finish(*entry, "recycle_deleted");
            m_removed.push_back({entry->record, archive ? Removal::archived : Removal::deleted});
        } else {
            m_ledger.append("recycle_failed", failed_payload(*entry, refusals[i]));
            finish(*entry, "recycle_failed", refusals[i]);
        }
        ++m_completed;
        report(std::string(entry->record->name()));
    }
}

void PlanRun::delete_phase() {
    const std::set<Identity> batch = batch_of(m_delete);
    std::vector<const StagedEntry*> allowed;
    for (const StagedEntry* entry : m_delete) {
        if (const std::filesystem::path* folder = protected_by(*entry)) {
            m_ledger.append("delete_blocked", protected_payload(*entry, *folder));
            finish(*entry, "delete_blocked", std::string(PROTECTED_REASON));
            ++m_completed;
            continue;
        }
        if (!removal_allowed(*entry, batch, Check::content)) {
            m_ledger.append("delete_blocked", blocked_payload(*entry));
            finish(*entry, "delete_blocked", std::string(KEEPER_REASON));
            ++m_completed;
            continue;
        }
        allowed.push_back(entry);
        m_ledger.append("delete_started", removal_payload(*entry));
    }
    if (allowed.empty()) {
        return;
    }
    report("Permanently deleting " + format_count(static_cast<std::int64_t>(allowed.size())) +
           " files");
    // A duplicate is set aside while its keeper is read once more, then removed from there.
    std::unordered_map<const StagedEntry*, std::filesystem::path> asides;
    std::vector<SetAside::Pair> pairs;
    for (const StagedEntry* entry : allowed) {
        if (entry->grouped) {
            std::filesystem::path original = entry->record->file_path();
            std::filesystem::path aside = SetAside::aside_path(original);
            asides.emplace(entry, aside);
            pairs.emplace_back(std::move(original), std::move(aside));
        }
    }
    if (!pairs.empty()) {
        m_set_aside.record(pairs);
    }
    m_asides_settled = true;
    for (const StagedEntry* entry : allowed) {
        // A deletion cannot be undone: the keeper must still be there, unchanged since it
        // was read, as this file goes.
        bool deleted = false;
        bool same_file = false;
        std::string error;
        if (removal_allowed(*entry, batch, Check::metadata)) {
            const auto aside = asides.find(entry);
            if (aside == asides.end()) {
                const std::vector<RemovalOutcome> outcome = delete_files({entry->record->path()});
                if (!outcome.empty()) {
                    deleted = outcome.front().kind == RemovalOutcome::Kind::deleted;
                    error = outcome.front().reason;
                }
            } else {
                const Trial trial =
                    set_aside_and_prove(*entry, aside->second, batch, Check::fresh_content, error);
                if (trial == Trial::proven) {
                    deleted = platform::remove_entry(aside->second);
                    if (!deleted) {
                        error = platform::path_error(entry->record->file_path(),
                                                     platform::last_error_message());
                        put_back(*entry, aside->second, error);
                    }
                } else if (trial == Trial::same_file) {
                    same_file = put_back(*entry, aside->second, error);
                }
            }
        }
        if (deleted) {
            m_ledger.append("deleted", removal_payload(*entry));
            finish(*entry, "deleted");
            m_removed.push_back({entry->record, Removal::deleted});
        } else if (same_file) {
            m_ledger.append("delete_blocked", blocked_payload(*entry, SAME_FILE_REASON));
            finish(*entry, "delete_blocked", std::string(SAME_FILE_REASON));
        } else {
            m_ledger.append("delete_failed", failed_payload(*entry, error));
            finish(*entry, "delete_failed", error);
        }
        ++m_completed;
        report(std::string(entry->record->name()));
    }
    if (!pairs.empty() && m_asides_settled) {
        m_set_aside.clear();
    }
}

void PlanRun::remove_emptied_folders() {
    std::vector<std::filesystem::path> removed_files;
    removed_files.reserve(m_removed.size());
    for (const RemovedFile& removed : m_removed) {
        removed_files.push_back(removed.record->file_path());
    }
    const std::vector<std::filesystem::path> folders =
        emptied_folders(removed_files, m_settings.source_root, m_settings.protected_folders);
    if (folders.empty()) {
        return;
    }
    const auto count_text = static_cast<std::int64_t>(folders.size());
    report("Sending " + format_count(count_text) + (count_text == 1 ? " folder" : " folders") +
           " to Recycle Bin");
    for (FolderRemoval& folder : recycle_emptied_folders(folders, m_ledger)) {
        if (folder.removed) {
            count("folder_removed");
            m_removed_folders.push_back(std::move(folder.path));
        }
    }
}

} // namespace

RestoreOutcome restore_set_aside_files(ActionLedger& ledger) {
    RestoreOutcome restored = restore_set_aside(ledger.session_dir().parent_path());
    for (const std::string& path : restored.restored) {
        ledger.append("set_aside_restored", Json{{"path", path}});
    }
    for (const std::string& problem : restored.problems) {
        ledger.append("set_aside_kept", Json{{"error", problem}});
    }
    return restored;
}

std::string_view removal_label(Removal removal) {
    switch (removal) {
    case Removal::recycled:
        return "RECYCLED";
    case Removal::archived:
        return "ARCHIVED";
    case Removal::deleted:
        return "DELETED";
    }
    return {};
}

PlanSnapshot snapshot_plan(const RecordList& records) {
    PlanSnapshot plan;
    plan.reserve(records.size());
    for (const RecordPtr& record : records) {
        const bool grouped = !record->duplicate_group().empty();
        std::string digest = grouped ? record->sha256() : std::string();
        plan.push_back({record, record->action(), std::move(digest), grouped});
    }
    return plan;
}

PlanCounts count_plan(const PlanSnapshot& plan) {
    PlanCounts counts;
    for (const StagedEntry& entry : plan) {
        if (entry.action == Action::collect) {
            ++counts.collect_count;
        } else if (entry.action == Action::archive) {
            ++counts.archive_count;
        } else if (entry.action == Action::recycle) {
            ++counts.recycle_count;
        } else if (entry.action == Action::delete_) {
            ++counts.delete_count;
        }
    }
    return counts;
}

std::int64_t outcome_count(const OutcomeCounts& counts, std::string_view key) {
    for (const auto& [name, value] : counts) {
        if (name == key) {
            return value;
        }
    }
    return 0;
}

Json result_to_json(const OperationResult& result) {
    return Json{{"source", result.source},
                {"destination", result.destination},
                {"size", result.size},
                {"sha256", result.sha256},
                {"status", result.status},
                {"action", action_id(result.action)},
                {"duplicate_group", result.duplicate_group},
                {"error", result.error}};
}

PlanOutcome run_plan(const PlanSnapshot& plan, const PlanSettings& settings, ActionLedger& ledger,
                     const CancelPredicate& cancelled, const PlanProgress& progress) {
    PlanRun run(plan, settings, ledger, cancelled, progress);
    PlanOutcome outcome = run.run();
    outcome.corrected_digests = run.take_corrected_digests();
    return outcome;
}

} // namespace file_organizer_engine
