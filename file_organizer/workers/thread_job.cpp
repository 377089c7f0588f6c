#include "workers/thread_job.h"

#include <QMetaObject>
#include <QScopeGuard>
#include <QtGlobal>

#include <algorithm>
#include <system_error>
#include <vector>

ThreadJobWaker::ThreadJobWaker(std::weak_ptr<ThreadJob::State> state)
    : m_state(std::move(state)) {}

void ThreadJobWaker::wake() {
    const std::shared_ptr<ThreadJob::State> state = m_state.lock();
    if (!state) {
        return; // the job is gone, and its outcomes with it
    }
    // Counted: a callback's modal dialog may deliver more meanwhile.
    ++state->delivering;
    const auto done = qScopeGuard([&] { --state->delivering; });
    ThreadJob::deliver_over(state);
}

ThreadJob::ThreadJob()
    : m_state(std::make_shared<State>()) {}

ThreadJob::~ThreadJob() {
    std::vector<std::thread> threads;
    std::vector<std::function<void()>> unwanted;
    {
        std::unique_lock lock(m_state->lock);
        for (const std::shared_ptr<Run>& run : m_state->runs) {
            run->dropped = true;
        }
        m_state->over.wait(lock, [this] {
            return std::all_of(m_state->runs.begin(), m_state->runs.end(),
                               [](const std::shared_ptr<Run>& run) { return run->over; });
        });
        for (const std::shared_ptr<Run>& run : m_state->runs) {
            if (run->thread.joinable()) {
                threads.push_back(std::move(run->thread));
            }
            // Freed once the lock is let go: an outcome may hold a million entries.
            unwanted.push_back(std::move(run->deliver));
        }
        m_state->runs.clear();
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (m_state->delivering > 0) {
        // Gone from inside one of its callbacks: the waker is in its own call.
        m_waker.release()->deleteLater();
    }
}

void ThreadJob::queue(std::function<void(const Flag&)> work) {
    launch(std::move(work), {}, Order::after_earlier);
}

void ThreadJob::drop() {
    const std::lock_guard lock(m_state->lock);
    for (const std::shared_ptr<Run>& run : m_state->runs) {
        run->dropped = true;
    }
}

bool ThreadJob::running() const {
    const std::lock_guard lock(m_state->lock);
    return std::any_of(
        m_state->runs.begin(), m_state->runs.end(),
        [](const std::shared_ptr<Run>& run) { return run->delivers && !run->dropped; });
}

void ThreadJob::wait() {
    std::vector<std::thread> threads;
    {
        std::unique_lock lock(m_state->lock);
        const std::vector<std::shared_ptr<Run>> awaited(m_state->runs.begin(), m_state->runs.end());
        m_state->over.wait(lock, [&] {
            return std::all_of(awaited.begin(), awaited.end(),
                               [](const std::shared_ptr<Run>& run) { return run->over; });
        });
        for (const std::shared_ptr<Run>& run : awaited) {
            if (run->thread.joinable()) {
                threads.push_back(std::move(run->thread));
            }
        }
        // A run that delivers stays until its outcome reaches the GUI thread.
        m_state->runs.remove_if(
            [](const std::shared_ptr<Run>& run) { return run->over && !run->delivers; });
    }
    for (std::thread& thread : threads) {
        thread.join(); // over: only its return is left
    }
}

void ThreadJob::launch(std::function<void(const Flag&)> work, std::function<void()> deliver,
                       Order order) {
    auto run = std::make_shared<Run>();
    run->delivers = static_cast<bool>(deliver);
    run->deliver = std::move(deliver);
    // Kept apart from the thread's function, which a thread the system refuses destroys.
    auto shared_work = std::make_shared<std::function<void(const Flag&)>>(std::move(work));
    if (run->delivers && !m_waker) {
        m_waker = std::make_unique<ThreadJobWaker>(m_state);
        const std::lock_guard lock(m_state->lock);
        m_state->waker = m_waker.get();
    }
    std::vector<std::thread> finished;
    std::unique_lock lock(m_state->lock);
    // Runs that hand nothing back are forgotten once over, so that a job queued to for the
    // program's life holds no more than its last thread.
    for (auto it = m_state->runs.begin(); it != m_state->runs.end();) {
        if ((*it)->over && !(*it)->delivers) {
            if ((*it)->thread.joinable()) {
                finished.push_back(std::move((*it)->thread));
            }
            it = m_state->runs.erase(it);
        } else {
            ++it;
        }
    }
    m_state->runs.push_back(run);
    try {
        // Under the lock, so that a wait() sees the thread it has to join.
        run->thread = std::thread([state = m_state, run, shared_work, order] {
            execute(state, run, *shared_work, order);
        });
        lock.unlock();
    } catch (const std::system_error&) {
        lock.unlock();
        execute(m_state, run, *shared_work, order);
    }
    for (std::thread& thread : finished) {
        thread.join();
    }
}

void ThreadJob::execute(const std::shared_ptr<State>& state, const std::shared_ptr<Run>& run,
                        const std::function<void(const Flag&)>& work, Order order) {
    if (order == Order::after_earlier) {
        std::unique_lock lock(state->lock);
        state->over.wait(lock, [&] {
            for (const std::shared_ptr<Run>& earlier : state->runs) {
                if (earlier == run) {
                    return true;
                }
                if (!earlier->over) {
                    return false;
                }
            }
            return true;
        });
    }
    try {
        work(run->dropped);
    } catch (...) {
        // A run that hands nothing back has nobody to tell; one that does caught it itself.
    }
    {
        const std::lock_guard lock(state->lock);
        if (run->delivers) {
            // Named, the call carries nothing the GUI thread reads; sent under the lock that
            // the GUI thread takes before it reads the outcome, so that ThreadSanitizer sees
            // the hand-over. Sent before the run counts as over, so that a wait() returns
            // with the outcome on its way.
            if (!QMetaObject::invokeMethod(state->waker, "wake", Qt::QueuedConnection)) {
                // The outcome would wait unseen, and with it whoever waits for it.
                qFatal("A thread job's outcome cannot be delivered.");
            }
        }
        run->over = true;
    }
    state->over.notify_all();
}

void ThreadJob::deliver_over(const std::shared_ptr<State>& state) {
    for (;;) {
        std::thread thread;
        std::function<void()> taken;
        bool wanted = false;
        {
            const std::lock_guard lock(state->lock);
            const auto found = std::find_if(
                state->runs.begin(), state->runs.end(),
                [](const std::shared_ptr<Run>& run) { return run->delivers && run->over; });
            if (found == state->runs.end()) {
                return;
            }
            const std::shared_ptr<Run> run = *found;
            state->runs.erase(found);
            thread = std::move(run->thread);
            taken = std::move(run->deliver);
            wanted = !run->dropped;
        }
        // Joined after the outcome is shown, however the callback ends: meanwhile the thread
        // frees what its work held (a sort's million keys), which the GUI thread would
        // otherwise wait for first.
        const auto joined = qScopeGuard([&thread] {
            if (thread.joinable()) {
                thread.join();
            }
        });
        if (wanted) {
            // The callback may start runs, drop them or delete the job, which empties the
            // list; the state stays until this returns.
            taken();
        }
    }
}
