#pragma once

#include "file_record.h"
#include "plan_execution.h"
#include "record_meta_types.h"
#include "workers/worker.h"

#include <QString>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace file_organizer_engine {
class ActionLedger;
}

// Carries out one authorized plan on the worker thread (see run_plan). It works on the
// plan as staged when it was authorized; restaging while it runs changes nothing in it.
// Ends with exactly one of `finished` and `error`.
class ExecuteWorker : public Worker {
    Q_OBJECT

public:
    // `plan` is the snapshot the user authorized; without one the records' actions are
    // taken now, on the constructing (GUI) thread.
    ExecuteWorker(const file_organizer_engine::RecordList& records,
                  file_organizer_engine::PlanSettings settings,
                  std::shared_ptr<file_organizer_engine::ActionLedger> ledger,
                  std::optional<file_organizer_engine::PlanSnapshot> plan = std::nullopt);

    const file_organizer_engine::PlanSnapshot& plan() const { return m_plan; }

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void progress(int completed, int total, const QString& message);
    void error(const QString& message);
    // `removed`: the records' files the run took away; `done`: every record the run is done
    // with, and how it ended.
    void finished(const QString& summary, const file_organizer_engine::OutcomeCounts& counts,
                  bool cancelled, const std::vector<file_organizer_engine::RemovedFile>& removed,
                  const std::vector<file_organizer_engine::FileOutcome>& done);

private:
    const file_organizer_engine::PlanSnapshot m_plan;
    const file_organizer_engine::PlanSettings m_settings;
    const std::shared_ptr<file_organizer_engine::ActionLedger> m_ledger;
};
