/*
 * Holds the state of one scan and of the plans run on it, and announces changes by signal. A scan
 * goes through begin_scan, add_scan_batch and finish_scan; a run is framed by begin_run and
 * end_run, which sorts the files into those still here (m_records) and those taken away (m_taken).
 * Outcomes and executed actions are keyed by record address, so they mean something only while
 * these lists keep the records alive.
 */
#include "session/session.h"

#include "action_ledger.h"
#include "platform/qt_text.h"
#include "workers/sliced_disposal.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

// The label a file left in place shows for its outcome; none for a file taken away, which
// its gone row shows.
std::optional<QString> outcome_label(std::string_view outcome) {
    if (outcome == engine::STATUS_VERIFIED || outcome == engine::STATUS_ALREADY_VERIFIED) {
        return u"COLLECTED"_s;
    }
    if (outcome.ends_with("_blocked")) {
        return u"BLOCKED"_s;
    }
    // The suffix covers the recycle and delete forms, such as recycle_failed; a bare "failed" has
    // no underscore and needs a comparison of its own.
    if (outcome == engine::STATUS_FAILED || outcome.ends_with("_failed")) {
        return u"FAILED"_s;
    }
    return std::nullopt;
}

} // namespace

Session::Session(QObject* parent)
    : QObject(parent)
    , m_disposal(new SlicedDisposal(this)) {}

void Session::set_ledger(std::shared_ptr<engine::ActionLedger> ledger) {
    m_ledger = std::move(ledger);
}

void Session::set_protection(engine::ProtectedFolders protection) {
    m_protection = std::move(protection);
    Q_EMIT protection_changed();
}

void Session::begin_scan(std::shared_ptr<engine::ActionLedger> ledger) {
    m_executed.clear();
    // Emptied before the next scan's records come: a new record may take a freed one's place.
    m_disposal->erase_entries(std::exchange(*m_outcomes, {}));
    m_disposal->erase_entries(std::exchange(m_outcome_of, {}));
    m_outcome_keys.clear();
    // Sent once the outcomes are empty and before the records are given up, so listeners can drop
    // their rows while the session still holds the records.
    Q_EMIT reset();
    // The rows held the records too; what is left of them goes last, from the back.
    m_disposal->release(std::exchange(m_duplicate_groups, {}));
    m_disposal->release_records(std::exchange(m_records, {}));
    m_disposal->release_records(std::exchange(m_taken, {}));
    m_taken_places.clear();
    m_found_count = 0;
    m_found_bytes = 0;
    m_ledger = std::move(ledger);
}

void Session::add_scan_batch(const engine::RecordList& batch) {
    m_records.insert(m_records.end(), batch.begin(), batch.end());
    for (const engine::RecordPtr& record : batch) {
        // Totals of what the scan found: mark_removed leaves them alone, so they do not shrink
        // when files are taken away.
        ++m_found_count;
        m_found_bytes += record->size();
    }
    Q_EMIT records_added(batch);
}

void Session::finish_scan(engine::RecordList final_records, engine::DuplicateGroups groups) {
    // The lists the batches built hold the same records: they go in slices, after.
    m_disposal->release_records(std::exchange(m_records, std::move(final_records)));
    m_disposal->release(std::exchange(m_duplicate_groups, std::move(groups)));
    // Both lists are in place before this goes out, so a listener reads the final records and
    // groups.
    Q_EMIT scan_completed();
}

// The counts are those held at the moment of the call, so finish_scan has to come first for the
// final ones. A failed write becomes a signal and is not thrown on.
void Session::journal_scan_finished(bool cancelled) {
    if (!m_ledger) {
        return;
    }
    try {
        m_ledger->append("scan_finished",
                         engine::Json{{"cancelled", cancelled},
                                      {"files", m_records.size()},
                                      {"duplicate_groups", m_duplicate_groups.size()}},
                         engine::Durability::synced);
    } catch (const std::exception& error) {
        Q_EMIT journal_failed(to_qstring(error.what()));
    }
}

void Session::announce_actions(const Staging& staging) {
    Q_EMIT actions_changed(staging);
}

// Fixes what the run was asked to do, since a file may be restaged while it goes on; note_outcomes
// goes by this and not by the record's present action.
void Session::begin_run(const engine::PlanSnapshot& plan) {
    m_running.clear();
    for (const engine::StagedEntry& entry : plan) {
        if (entry.action != engine::Action::keep) {
            m_running.emplace(entry.record.get(), entry.action);
        }
    }
}

void Session::end_run(const std::vector<engine::RemovedFile>& removed,
                      const std::vector<engine::FileOutcome>& done) {
    // note_outcomes needs m_running, so it goes before the clear. The signals follow once the
    // outcomes are stored: records_removed for the files taken away, then actions_changed for
    // those still in place.
    Staging changed;
    note_outcomes(done, changed);
    m_running.clear();
    mark_removed(removed);
    if (!changed.empty()) {
        Q_EMIT actions_changed(changed);
    }
}

void Session::note_outcomes(const std::vector<engine::FileOutcome>& done, Staging& changed) {
    for (const engine::FileOutcome& file : done) {
        const auto planned = m_running.find(file.record.get());
        if (planned == m_running.end()) {
            continue;
        }
        const engine::Action action = planned->second;
        // Noted whatever the outcome was: a file whose recycling failed counts as executed in
        // unexecuted_count until it is staged for something else.
        m_executed[file.record.get()] = action;
        note_outcome_key(*file.record, file.outcome);
        const std::optional<QString> label = outcome_label(file.outcome);
        if (!label) {
            m_outcomes->erase(file.record.get()); // gone: its row shows that
            continue;
        }
        RunOutcome shown{*label, to_qstring(file.reason), action};
        if (*label == u"COLLECTED"_s) {
            // Carried out: staged keep, so that no later plan copies it again, unless it was
            // restaged while the run went on. Its "collect_finished" line records this; no
            // staging line is written for it.
            if (file.record->action() == action) {
                file.record->set_action(engine::Action::keep);
            }
            shown.action = engine::Action::keep;
        }
        (*m_outcomes)[file.record.get()] = std::move(shown);
        changed.emplace_back(file.record, file.record->action());
    }
}

void Session::mark_removed(const std::vector<engine::RemovedFile>& removed) {
    if (removed.empty()) {
        return;
    }
    std::unordered_map<const engine::FileRecord*, engine::Removal> removal_of;
    for (const engine::RemovedFile& file : removed) {
        removal_of.emplace(file.record.get(), file.removal);
    }
    // Only the session's own records leave it and have rows to mark.
    GoneRecords gone;
    engine::RecordList kept;
    kept.reserve(m_records.size());
    engine::RecordList taken;
    std::vector<std::size_t> taken_places;
    // The scan's list walked place by place: each place holds either the next record taken
    // earlier or the next record still here.
    std::size_t earlier = 0;
    // Places are those of the original scan. With A, B, C, D and B taken earlier, m_records is A,
    // C, D and m_taken_places is 1. Removing D keeps A at 0, merges B in at 1, keeps C at 2 and
    // takes D at 3, so the new places are 1 and 3, ascending as the next walk needs them.
    std::size_t place = 0;
    const auto take_earlier_up_to_here = [&] {
        for (; earlier < m_taken.size() && m_taken_places[earlier] == place; ++earlier, ++place) {
            taken.push_back(std::move(m_taken[earlier]));
            taken_places.push_back(place);
        }
    };
    for (engine::RecordPtr& record : m_records) {
        take_earlier_up_to_here();
        if (const auto found = removal_of.find(record.get()); found != removal_of.end()) {
            // The row is entered before the move below, which leaves record null.
            gone.rows.emplace(record.get(),
                              QString::fromLatin1(engine::removal_label(found->second)));
            taken.push_back(std::move(record));
            taken_places.push_back(place);
        } else {
            kept.push_back(std::move(record));
        }
        ++place;
    }
    // Files taken earlier from the end of the scan have no remaining record after them to bring
    // them in.
    take_earlier_up_to_here();
    m_records = std::move(kept);
    m_taken = std::move(taken);
    m_taken_places = std::move(taken_places);
    Q_EMIT records_removed(gone);
}

// Distinct keys are stored once and records map to an index: with the table "verified", "failed",
// a failed file stores 1. The iterator is taken back from insert because the insertion can
// invalidate the old one.
void Session::note_outcome_key(const engine::FileRecord& record, const std::string& key) {
    auto known = std::find(m_outcome_keys.begin(), m_outcome_keys.end(), key);
    if (known == m_outcome_keys.end()) {
        known = m_outcome_keys.insert(known, key);
    }
    m_outcome_of[&record] = static_cast<std::uint32_t>(known - m_outcome_keys.begin());
}

// Empty for a file without a noted outcome. The view points into m_outcome_keys, so use it before
// another key is added or begin_scan clears the table.
std::string_view Session::outcome_key(const engine::FileRecord& record) const {
    const auto found = m_outcome_of.find(&record);
    return found == m_outcome_of.end() ? std::string_view() : m_outcome_keys[found->second];
}

void Session::for_each_scanned(const std::function<void(const engine::RecordPtr&)>& visit) const {
    std::size_t earlier = 0;
    std::size_t place = 0;
    for (const engine::RecordPtr& record : m_records) {
        for (; earlier < m_taken.size() && m_taken_places[earlier] == place; ++earlier, ++place) {
            visit(m_taken[earlier]);
        }
        visit(record);
        ++place;
    }
    // What is left lies behind the last remaining record, so the places need no check.
    for (; earlier < m_taken.size(); ++earlier) {
        visit(m_taken[earlier]);
    }
}

std::int64_t Session::unexecuted_count() const {
    std::int64_t count = 0;
    for (const engine::RecordPtr& record : m_records) {
        const engine::Action action = record->action();
        if (action == engine::Action::keep) {
            continue;
        }
        const auto executed = m_executed.find(record.get());
        // Execution counts only for the action that ran: a file run as recycle and restaged as
        // delete is counted again.
        if (executed == m_executed.end() || executed->second != action) {
            ++count;
        }
    }
    return count;
}
