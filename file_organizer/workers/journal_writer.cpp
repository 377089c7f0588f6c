/*
 * Passes blocks of records from the caller to one writer thread through a queue guarded by m_lock.
 * put_hashed adds a block and wakes run(), which writes one block at a time; finish waits on
 * m_done for the queue to drain or a write to fail. The destructor closes the queue and joins the
 * thread.
 */
#include "workers/journal_writer.h"

#include "action_ledger.h"
#include "json_writer.h"

#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace engine = file_organizer_engine;

namespace {

// As to_compact_json would write {"path": ..., "sha256": ...}, without the braces.
void write_hashed(engine::ActionLedger& ledger, const engine::RecordList& block) {
    std::vector<std::string> lines;
    lines.reserve(block.size());
    for (const engine::RecordPtr& record : block) {
        std::string text = "\"path\": ";
        engine::append_json_string(text, record->path());
        text += ", \"sha256\": ";
        engine::append_json_string(text, record->sha256());
        lines.push_back(std::move(text));
    }
    ledger.append_texts("hashed", lines, engine::Durability::buffered);
}

} // namespace

JournalWriter::JournalWriter(std::shared_ptr<engine::ActionLedger> ledger)
    : m_ledger(std::move(ledger)) {
    try {
        // m_thread is the last member, so the lock, queue and flags exist before run() uses them.
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // Out of threads: put_hashed writes on the caller's thread.
    }
}

JournalWriter::~JournalWriter() {
    if (!m_thread.joinable()) {
        return;
    }
    {
        std::lock_guard guard(m_lock);
        // Set under the lock, or the writer could test its condition, miss the change and sleep
        // through the notification.
        m_closing = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void JournalWriter::put_hashed(engine::RecordList block) {
    if (block.empty()) {
        return;
    }
    if (!m_thread.joinable()) {
        write_hashed(*m_ledger, block);
        return;
    }
    {
        std::lock_guard guard(m_lock);
        raise_failure();
        m_queue.push_back(std::move(block));
    }
    m_wake.notify_one();
}

void JournalWriter::finish() {
    std::unique_lock guard(m_lock);
    // An empty queue is not enough: run() takes a block out before writing it, and m_writing
    // covers that gap.
    m_done.wait(guard, [this] { return (m_queue.empty() && !m_writing) || m_failure; });
    raise_failure();
}

// Reads m_failure, so callers hold m_lock. The failure is never cleared, and each later call
// raises it again.
void JournalWriter::raise_failure() {
    if (m_failure) {
        std::rethrow_exception(m_failure);
    }
}

void JournalWriter::run() {
    std::unique_lock guard(m_lock);
    for (;;) {
        m_wake.wait(guard, [this] { return !m_queue.empty() || m_closing; });
        // Closing ends the loop only once the queue is empty; blocks still waiting are written
        // first.
        if (m_queue.empty()) {
            return;
        }
        engine::RecordList block = std::move(m_queue.front());
        m_queue.pop_front();
        m_writing = true;
        // Released during the write so that put_hashed can queue more without waiting for the
        // disk.
        guard.unlock();
        std::exception_ptr failure;
        try {
            write_hashed(*m_ledger, block);
        } catch (...) {
            failure = std::current_exception();
        }
        guard.lock();
        m_writing = false;
        if (failure) {
            m_failure = failure;
            m_queue.clear();
        }
        m_done.notify_all();
    }
}
