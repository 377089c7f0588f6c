#pragma once

#include "file_record.h"
#include "hashing.h"
#include "models/run_outcome.h"
#include "plan_execution.h"
#include "protection.h"
#include "record_meta_types.h"
#include "workers/staging_journal.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class SlicedDisposal;

namespace file_organizer_engine {
class ActionLedger;
} // namespace file_organizer_engine

// Records whose files a plan run took away, with the outcome their rows show ("RECYCLED").
struct GoneRecords {
    std::unordered_map<const file_organizer_engine::FileRecord*, QString> rows;

    bool holds(const file_organizer_engine::FileRecord& record) const {
        return rows.count(&record) > 0;
    }
};

// The records of the last scan, their duplicate groups and the ledger, on the GUI thread.
// The views listen to what changes here, the way a model's views listen to their data.
class Session : public QObject {
    Q_OBJECT

public:
    explicit Session(QObject* parent = nullptr);

    const file_organizer_engine::RecordList& records() const { return m_records; }
    // Digest to members, in the order the duplicate pass found them.
    const file_organizer_engine::DuplicateGroups& duplicate_groups() const {
        return m_duplicate_groups;
    }
    const std::shared_ptr<file_organizer_engine::ActionLedger>& ledger() const { return m_ledger; }
    // A plan run without a scan journals into a ledger of its own.
    void set_ledger(std::shared_ptr<file_organizer_engine::ActionLedger> ledger);
    // Files and bytes the current scan's batches brought.
    std::int64_t found_count() const { return m_found_count; }
    std::uintmax_t found_bytes() const { return m_found_bytes; }
    // Frees what a scan leaves behind a slice per event-loop pass; the views hand it their
    // rows on reset.
    SlicedDisposal& disposal() const { return *m_disposal; }

    // A new scan journals into `ledger`: the views drop their rows (reset), then the
    // previous records and groups are freed in slices, so that the scan starts without
    // the stall of freeing hundreds of thousands at once.
    void begin_scan(std::shared_ptr<file_organizer_engine::ActionLedger> ledger);
    void add_scan_batch(const file_organizer_engine::RecordList& batch);
    // The scan's own lists replace those the batches built (the same records), and the
    // groups come; taken by value, so the scan hands them over without a copy.
    void finish_scan(file_organizer_engine::RecordList final_records,
                     file_organizer_engine::DuplicateGroups groups);
    // The scan's "scan_finished" line, written through to the device; a failed write is
    // reported through journal_failed.
    void journal_scan_finished(bool cancelled);

    // Tells the views that these records' actions changed (the stager set them).
    void announce_actions(const Staging& staging);

    // A plan run begins with what it runs, and ends with the files it took away and every
    // record it is done with (see PlanOutcome). The files taken away leave the records (no
    // later plan stages them again); their rows stay, marked gone. The rows of the others
    // show their outcome (run_outcomes), and what was carried out is staged keep again: a
    // collected file is not copied again by the next plan. A record the run did not reach
    // stays staged, not executed.
    void begin_run(const file_organizer_engine::PlanSnapshot& plan);
    void end_run(const std::vector<file_organizer_engine::RemovedFile>& removed,
                 const std::vector<file_organizer_engine::FileOutcome>& done);
    // The folders whose files no staging may take away (see ProtectedFolders); the plan run
    // refuses to remove them too. Set from the setup; the views show the change.
    const file_organizer_engine::ProtectedFolders& protection() const { return m_protection; }
    void set_protection(file_organizer_engine::ProtectedFolders protection);

    // The files staged other than keep that no run executed as staged.
    std::int64_t unexecuted_count() const;
    // What the runs did with the files they left in place, for the trees to show; the same
    // table for the whole session, emptied by a new scan.
    std::shared_ptr<const RunOutcomes> run_outcomes() const { return m_outcomes; }
    // The key the last run that finished the record counted it under ("verified",
    // "recycled", "recycle_blocked", ...); empty when no run of this scan finished it.
    std::string_view outcome_key(const file_organizer_engine::FileRecord& record) const;
    // Every record of the scan in scan order, those the runs took away among them.
    void for_each_scanned(
        const std::function<void(const file_organizer_engine::RecordPtr&)>& visit) const;

Q_SIGNALS:
    // A new scan: what the views show of the previous one goes.
    void reset();
    void records_added(const file_organizer_engine::RecordList& batch);
    // The scan's records and groups are in place.
    void scan_completed();
    void actions_changed(const Staging& staging);
    void records_removed(const GoneRecords& gone);
    void journal_failed(const QString& message);
    // The protected folders changed: the lock marks, and what a view hides for them.
    void protection_changed();

private:
    void mark_removed(const std::vector<file_organizer_engine::RemovedFile>& removed);
    // Notes what became of the records the run is done with, and which the next plan still
    // holds; the records whose rows show something new are added to `changed`.
    void note_outcomes(const std::vector<file_organizer_engine::FileOutcome>& done,
                       Staging& changed);
    void note_outcome_key(const file_organizer_engine::FileRecord& record, const std::string& key);

    file_organizer_engine::RecordList m_records;
    file_organizer_engine::DuplicateGroups m_duplicate_groups;
    std::shared_ptr<file_organizer_engine::ActionLedger> m_ledger;
    std::int64_t m_found_count = 0;
    std::uintmax_t m_found_bytes = 0;
    // The actions that the finished runs executed, and those of the run under way.
    std::unordered_map<const file_organizer_engine::FileRecord*, file_organizer_engine::Action>
        m_executed;
    std::unordered_map<const file_organizer_engine::FileRecord*, file_organizer_engine::Action>
        m_running;
    const std::shared_ptr<RunOutcomes> m_outcomes = std::make_shared<RunOutcomes>();
    // By record, the place in m_outcome_keys of the key it was last finished with: the keys
    // are few, the records many.
    std::unordered_map<const file_organizer_engine::FileRecord*, std::uint32_t> m_outcome_of;
    std::vector<std::string> m_outcome_keys;
    // The records the runs took away, and their places in the scan's list, in that order:
    // m_records interleaved with them at those places is the scan's list.
    file_organizer_engine::RecordList m_taken;
    std::vector<std::size_t> m_taken_places;
    SlicedDisposal* m_disposal = nullptr;
    file_organizer_engine::ProtectedFolders m_protection;
};
