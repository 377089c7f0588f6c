#include "plan_execution.h"

#include "action_ledger.h"
#include "errors.h"
#include "formatting.h"
#include "paths.h"
#include "platform/file_system.h"
#include "removal.h"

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
// deletion cannot: the candidate and the file that stands for it are read again.
enum class Check { metadata, content };

class PlanRun {
public:
    PlanRun(const PlanSnapshot& plan, const PlanSettings& settings, ActionLedger& ledger,
            const CancelPredicate& cancelled, const PlanProgress& progress)
        : m_plan(plan)
        , m_settings(settings)
        , m_ledger(ledger)
        , m_cancelled(cancelled)
        , m_progress(progress) {}

    PlanOutcome run();
    // What collect_phase found stale, however the run ended.
    std::vector<DigestCorrection> take_corrected_digests() {
        return std::exchange(m_corrected_digests, {});
    }

private:
    void count(std::string_view key);
    void report(const std::string& message) const;
    bool cancel_requested() const { return m_cancelled && m_cancelled(); }

    void collect_phase();
    // Counts a collection and notes what its copy now stands for.
    void note_collected(const StagedEntry& entry, const OperationResult& result);
    void recycle_phase();
    void delete_phase();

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
    bool holds_digest(const std::filesystem::path& path, const std::string& digest);

    Json blocked_payload(const StagedEntry& entry) const;
    Json removal_payload(const StagedEntry& entry) const;
    Json failed_payload(const StagedEntry& entry) const;

    const PlanSnapshot& m_plan;
    const PlanSettings& m_settings;
    ActionLedger& m_ledger;
    const CancelPredicate& m_cancelled;
    const PlanProgress& m_progress;

    OutcomeCounts m_counts;
    std::vector<RemovedFile> m_removed;
    std::vector<DigestCorrection> m_corrected_digests;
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
    // Every file this run copied to, or found verified at a planned path: never removed.
    std::set<Identity> m_destination_files;
    std::unordered_set<std::string> m_destination_texts;
    // Path text to whether it held the digest asked for, while the delete phase decides.
    std::unordered_map<std::string, bool> m_content_checked;
};

PlanOutcome PlanRun::run() {
    for (const StagedEntry& entry : m_plan) {
        if (entry.action == ACTION_COLLECT || entry.action == ACTION_ARCHIVE) {
            m_collect.push_back(&entry);
        }
        if (entry.action == ACTION_RECYCLE) {
            m_recycle.push_back(&entry);
        } else if (entry.action == ACTION_ARCHIVE) {
            m_archive.push_back(&entry);
        } else if (entry.action == ACTION_DELETE) {
            m_delete.push_back(&entry);
        } else if (entry.action == ACTION_KEEP && !entry.group_digest.empty()) {
            m_keepers[entry.group_digest].push_back(&entry);
        }
    }
    m_total = static_cast<std::int64_t>(m_collect.size() + m_recycle.size() + m_archive.size() +
                                        m_delete.size());
    // Without a destination a planned path would be relative to wherever the program runs.
    if (!m_collect.empty() && m_settings.destination_root.empty()) {
        throw InvalidInputError("Choose a collection destination.");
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
        return {m_ledger.finalize(true, extras), m_counts, true, stale_removed, {}, {}};
    }
    if (!m_was_cancelled) {
        recycle_phase();
        delete_phase();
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
    return {summary, m_counts, m_was_cancelled, stale_removed, std::move(m_removed), {}};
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
    count(result.status);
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
        if (entry.action == ACTION_ARCHIVE) {
            // What was copied: a source that differs from it later is not recycled.
            std::optional<platform::FileStat> source = stat_now(entry.record->file_path());
            if (source && source->size != result.size) {
                source.reset();
            }
            m_archived.emplace(&entry, source);
        }
    }
    ++m_completed;
}

std::set<Identity> PlanRun::batch_of(const std::vector<const StagedEntry*>& candidates) const {
    std::set<Identity> batch;
    for (const StagedEntry* entry : candidates) {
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

bool PlanRun::holds_digest(const std::filesystem::path& path, const std::string& digest) {
    const std::string key = path_to_utf8(path);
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
        const auto stat = stat_now(copy.destination);
        if (stat && unchanged_since(*stat, copy.stat) && batch.count(identity_of(*stat)) == 0 &&
            (check == Check::metadata || holds_digest(copy.destination, candidate.group_digest))) {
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
        const auto stat = stat_now(record.file_path());
        // Unchanged since the scan, so still the group's content, and none of the files
        // this phase takes away under another name.
        if (stat && as_scanned(*stat, record) && batch.count(identity_of(*stat)) == 0 &&
            (check == Check::metadata ||
             holds_digest(record.file_path(), candidate.group_digest))) {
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

Json PlanRun::blocked_payload(const StagedEntry& entry) const {
    return Json{{"path", entry.record->path()},
                {"reason", KEEPER_REASON},
                {"duplicate_group", entry.record->duplicate_group()}};
}

Json PlanRun::removal_payload(const StagedEntry& entry) const {
    return Json{{"path", entry.record->path()},
                {"sha256", entry.record->sha256()},
                {"duplicate_group", entry.record->duplicate_group()}};
}

Json PlanRun::failed_payload(const StagedEntry& entry) const {
    return Json{{"path", entry.record->path()},
                {"duplicate_group", entry.record->duplicate_group()}};
}

void PlanRun::recycle_phase() {
    std::vector<const StagedEntry*> candidates = m_recycle;
    for (const StagedEntry* entry : m_archive) {
        if (m_archived.count(entry) > 0) {
            candidates.push_back(entry);
        }
    }
    const std::set<Identity> batch = batch_of(candidates);
    std::vector<const StagedEntry*> allowed;
    for (const StagedEntry* entry : candidates) {
        if (!removal_allowed(*entry, batch, Check::metadata)) {
            count("recycle_blocked");
            m_ledger.append("recycle_blocked", blocked_payload(*entry));
            ++m_completed;
            continue;
        }
        allowed.push_back(entry);
        m_ledger.append("recycle_started", removal_payload(*entry));
    }
    if (allowed.empty()) {
        return;
    }
    report("Sending " + format_count(static_cast<std::int64_t>(allowed.size())) +
           " files to Recycle Bin");
    std::vector<std::string> paths;
    paths.reserve(allowed.size());
    for (const StagedEntry* entry : allowed) {
        paths.push_back(entry->record->path());
    }
    const RecycleResult result = recycle_files(paths);
    const std::unordered_set<std::string> recycled(result.recycled.begin(), result.recycled.end());
    for (const StagedEntry* entry : allowed) {
        if (recycled.count(entry->record->path()) > 0) {
            count("recycled");
            m_ledger.append("recycled", removal_payload(*entry));
            m_removed.push_back(
                {entry->record->path(), entry->action == ACTION_ARCHIVE ? "archived" : "recycled"});
        } else {
            count("recycle_failed");
            m_ledger.append("recycle_failed", failed_payload(*entry));
        }
        ++m_completed;
        report(std::string(entry->record->name()));
    }
}

void PlanRun::delete_phase() {
    const std::set<Identity> batch = batch_of(m_delete);
    std::vector<const StagedEntry*> allowed;
    for (const StagedEntry* entry : m_delete) {
        if (!removal_allowed(*entry, batch, Check::content)) {
            count("delete_blocked");
            m_ledger.append("delete_blocked", blocked_payload(*entry));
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
    for (const StagedEntry* entry : allowed) {
        // A deletion cannot be undone: the keeper must still be there, unchanged since it
        // was read, as this file goes.
        bool deleted = false;
        if (removal_allowed(*entry, batch, Check::metadata)) {
            const DeleteResult result = delete_files({entry->record->path()});
            deleted = !result.deleted.empty() && result.deleted.front() == entry->record->path();
        }
        if (deleted) {
            count("deleted");
            m_ledger.append("deleted", removal_payload(*entry));
            m_removed.push_back({entry->record->path(), "deleted"});
        } else {
            count("delete_failed");
            m_ledger.append("delete_failed", failed_payload(*entry));
        }
        ++m_completed;
        report(std::string(entry->record->name()));
    }
}

} // namespace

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
        if (entry.action == ACTION_COLLECT) {
            ++counts.collect_count;
        } else if (entry.action == ACTION_ARCHIVE) {
            ++counts.archive_count;
        } else if (entry.action == ACTION_RECYCLE) {
            ++counts.recycle_count;
        } else if (entry.action == ACTION_DELETE) {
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
                {"action", result.action},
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
