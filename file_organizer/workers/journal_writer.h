#pragma once

#include "file_record.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace file_organizer_engine {
class ActionLedger;
}

// Writes a scan's "hashed" lines on a thread of its own, block after block in the order
// given, so that the duplicate pass never waits for their text or the disk. Each block is
// one write of whole lines. The first failure is kept and raised on the caller's thread by
// the next put() or by finish(); the blocks after it are dropped. When no thread can be
// started, put() writes the block itself.
class JournalWriter {
public:
    explicit JournalWriter(std::shared_ptr<file_organizer_engine::ActionLedger> ledger);
    // Writes what is still queued (a cancelled pass keeps its whole blocks), then ends the
    // thread; a failure nobody asked for by then is dropped.
    ~JournalWriter();

    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // Queues one "hashed" line per record, with its path and digest. Raises IoError.
    void put_hashed(file_organizer_engine::RecordList block);
    // Returns once every queued block is written. Raises IoError.
    void finish();

private:
    void run();
    void raise_failure();

    const std::shared_ptr<file_organizer_engine::ActionLedger> m_ledger;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<file_organizer_engine::RecordList> m_queue;
    bool m_writing = false;
    bool m_closing = false;
    std::exception_ptr m_failure;
    std::thread m_thread;
};
