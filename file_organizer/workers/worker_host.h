#pragma once

#include "workers/worker.h"

#include <QObject>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

class QThread;

// Runs at most one worker at a time, each on a thread of its own, and brings what a worker
// sends back to the GUI thread in the order sent. A thread and its worker are disposed of
// only by the cleanup of that very thread, and no new run begins before it has run.
class WorkerHost : public QObject {
    Q_OBJECT

public:
    // The threads are children of `owner` (the window whose runs they are).
    explicit WorkerHost(QObject* owner);
    // A run still going is cancelled and waited for: a thread never outlives its window.
    ~WorkerHost() override;

    // Puts `worker` on a new thread and makes them the current run. The caller relays the
    // worker's signals, then calls start. Returns nullptr while an earlier thread has not
    // been cleaned up.
    QThread* begin(Worker* worker);
    // Starts the current run's thread. When the system refuses a thread, none of its signals
    // ever comes: the thread and its worker are deleted at once, run_cleaned_up is sent, and
    // false returned.
    bool start();
    bool present() const { return m_thread != nullptr; }
    bool running() const;
    Worker* worker() const { return m_worker; }
    // Asks the current run to stop; false when there is none.
    bool cancel();
    // Ends the current thread's event loop (after a run's error).
    void quit();

    // Hands every `signal` of `worker` to `handler` on the GUI thread, with copies of its
    // arguments, through the mailbox.
    template <typename W, typename... Args, typename Handler>
    void relay(W* worker, void (W::*signal)(Args...), Handler handler);

Q_SIGNALS:
    // The current run's thread has been cleaned up: a new run may begin.
    void run_cleaned_up();

private Q_SLOTS:
    // Runs, on the GUI thread and in order, what the workers posted, a slice of time per
    // pass of the event loop.
    void drain();

private:
    // Worker signals reach the GUI thread through this mailbox rather than through Qt's
    // queued delivery: its lock makes the hand-over of records from the worker thread
    // explicit (and visible to ThreadSanitizer, which cannot see Qt's own
    // synchronization). Called on the worker thread.
    void post(std::function<void()> task);
    // Disposes of the thread that finished and its own worker; a newer run is left alone.
    void cleanup(QThread* finished_thread, Worker* finished_worker);

    QThread* m_thread = nullptr;
    Worker* m_worker = nullptr;
    // Set by the current thread's `started`: a thread that ran so briefly that it is no longer
    // running has sent it, a refused one has not.
    std::shared_ptr<std::atomic<bool>> m_started;
    std::mutex m_mail_lock;
    std::deque<std::function<void()>> m_mail;
    // A drain that used up its slice has posted its continuation (GUI thread only).
    bool m_resume_pending = false;
};

template <typename W, typename... Args, typename Handler>
void WorkerHost::relay(W* worker, void (W::*signal)(Args...), Handler handler) {
    connect(
        worker, signal, worker,
        [this, handler = std::move(handler)](Args... args) {
            // The copies move into the handler: a finished scan's million records are not
            // copied again on the GUI thread, nor released there with the task.
            post([handler, ... copies = std::decay_t<Args>(args)]() mutable {
                handler(std::move(copies)...);
            });
        },
        Qt::DirectConnection);
}
