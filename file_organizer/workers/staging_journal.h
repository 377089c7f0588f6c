#pragma once

#include "action_ledger.h"
#include "file_record.h"
#include "record_meta_types.h"

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Records and the action each is staged for, in the order staged.
using Staging =
    std::vector<std::pair<file_organizer_engine::RecordPtr, file_organizer_engine::Action>>;

// The journal lines of `staging`: "{action}_staged" with the path, the digest and the group,
// as to_compact_json would write them.
std::vector<file_organizer_engine::ActionLedger::EventText> staging_lines(const Staging& staging);

// Journals stagings on a thread of its own, one after another in the order put: each one's
// lines are built (on several threads when there are many) and written in one synced write
// under one reading of the clock. When a staging is on the device, or its write failed,
// `written` is sent on the GUI thread and take() hands over its outcome; the window applies
// a staging only then, so it never shows one that is not journalled.
class StagingJournal : public QObject {
    Q_OBJECT

public:
    // A staging written; `error` is the failure of its write, if it failed.
    struct Outcome {
        std::uint64_t id = 0;
        std::exception_ptr error;
    };

    explicit StagingJournal(QObject* parent = nullptr);
    // Writes what is still queued, then ends the thread: a staging put is never dropped.
    ~StagingJournal() override;

    StagingJournal(const StagingJournal&) = delete;
    StagingJournal& operator=(const StagingJournal&) = delete;

    // Queues a staging for `ledger` (none: nothing to write) and returns its id, one more
    // than the previous one's. The records are only read.
    std::uint64_t put(std::shared_ptr<file_organizer_engine::ActionLedger> ledger,
                      std::shared_ptr<const Staging> staging);
    // The outcomes written since the last take, in order.
    std::vector<Outcome> take();
    // Waits until every staging put is written, then takes the outcomes.
    std::vector<Outcome> wait_and_take();

Q_SIGNALS:
    // Outcomes are waiting for take(); sent on the GUI thread.
    void written();

private:
    struct Job {
        std::uint64_t id = 0;
        std::shared_ptr<file_organizer_engine::ActionLedger> ledger;
        std::shared_ptr<const Staging> staging;
    };

    void run();
    static Outcome write(const Job& job);
    void deliver();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_queue;
    std::vector<Outcome> m_outcomes;
    std::uint64_t m_last_id = 0;
    bool m_writing = false;
    bool m_closing = false;
    std::thread m_thread;
};
