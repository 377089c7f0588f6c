/*
 * Runs a plan's snapshot through the engine and turns what comes back into Qt signals. The
 * constructor fixes the snapshot, settings and ledger; run() passes them to run_plan, relays its
 * progress, has the digest cache corrected and then reports the outcome. An exception on the way
 * is reported as an error instead.
 */
#include "workers/execute_worker.h"

#include "action_ledger.h"
#include "platform/qt_text.h"
#include "workers/scan_worker.h"

#include <utility>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

ExecuteWorker::ExecuteWorker(const engine::RecordList& records, engine::PlanSettings settings,
                             std::shared_ptr<engine::ActionLedger> ledger,
                             std::optional<engine::PlanSnapshot> plan)
    : m_plan(plan ? std::move(*plan) : engine::snapshot_plan(records))
    , m_settings(std::move(settings))
    , m_ledger(std::move(ledger)) {
    // A queued signal between threads can carry only argument types the meta-object system knows.
    qRegisterMetaType<engine::OutcomeCounts>();
}

void ExecuteWorker::run() {
    try {
        const engine::PlanOutcome outcome = engine::run_plan(
            m_plan, m_settings, *m_ledger, cancel_requested(),
            [this](std::int64_t completed, std::int64_t total, const std::string& message) {
                Q_EMIT progress(static_cast<int>(completed), static_cast<int>(total),
                                to_qstring(message));
            });
        // Before `finished`: the next scan, which may follow at once, reads the cache put right.
        ScanWorker::correct_cached_digests(outcome.corrected_digests);
        Q_EMIT finished(from_fs_path(outcome.summary_path), outcome.counts, outcome.cancelled,
                        outcome.removed, outcome.finished);
    } catch (const std::exception& failure) {
        // Caught here because an exception must not escape from a slot into Qt's event loop.
        Q_EMIT error(to_qstring(failure.what()));
    } catch (...) {
        Q_EMIT error(u"The plan failed unexpectedly."_s);
    }
}
