#include "workers/worker_host.h"

#include <QThread>
#include <QtGlobal>

#include <chrono>
#include <utility>

namespace {

// One pass of the event loop handles worker results for about this long at most: a worker
// that sends faster than the window takes its results must not freeze the window.
constexpr std::chrono::milliseconds DRAIN_SLICE{20};

} // namespace

WorkerHost::WorkerHost(QObject* owner)
    : QObject(owner) {}

WorkerHost::~WorkerHost() {
    // Normally the window's close guard sees to it that no run is left.
    if (m_thread != nullptr) {
        if (m_worker != nullptr) {
            m_worker->cancel();
        }
        m_thread->quit();
        m_thread->wait();
        delete m_worker;
    }
}

QThread* WorkerHost::begin(Worker* worker) {
    if (m_thread != nullptr) {
        return nullptr;
    }
    auto* thread = new QThread(parent());
    auto started = std::make_shared<std::atomic<bool>>(false);
    // First, before the run that the caller connects to `started`.
    connect(
        thread, &QThread::started, thread, [started] { started->store(true); },
        Qt::DirectConnection);
    worker->moveToThread(thread);
    // When the run is over the worker comes back to the GUI thread (only its own thread
    // may hand it over), so that its deferred delete is delivered by the GUI event loop.
    QThread* gui_thread = this->thread();
    connect(
        thread, &QThread::finished, worker,
        [worker, gui_thread] { worker->moveToThread(gui_thread); }, Qt::DirectConnection);
    // Through the mailbox, after everything the run posted.
    connect(
        thread, &QThread::finished, thread,
        [this, thread, worker] { post([this, thread, worker] { cleanup(thread, worker); }); },
        Qt::DirectConnection);
    m_thread = thread;
    m_worker = worker;
    m_started = std::move(started);
    return thread;
}

bool WorkerHost::start() {
    QThread* thread = m_thread;
    Worker* worker = m_worker;
    if (thread == nullptr) {
        return false;
    }
    thread->start();
    // A thread that ended already has sent `started`; one the system refused has sent nothing
    // and never will, so no cleanup would ever come.
    if (thread->isRunning() || m_started->load()) {
        return true;
    }
    m_thread = nullptr;
    m_worker = nullptr;
    m_started.reset();
    // The worker's thread never ran, so no event of it is pending: it goes now, from here.
    delete worker;
    delete thread;
    Q_EMIT run_cleaned_up();
    return false;
}

bool WorkerHost::running() const {
    return m_thread != nullptr && m_thread->isRunning();
}

bool WorkerHost::cancel() {
    if (m_worker == nullptr) {
        return false;
    }
    m_worker->cancel();
    return true;
}

void WorkerHost::quit() {
    if (m_thread != nullptr) {
        m_thread->quit();
    }
}

void WorkerHost::cleanup(QThread* finished_thread, Worker* finished_worker) {
    // `finished` is sent from inside the thread just before it ends; wait for the end so
    // the thread object is never deleted while it runs.
    finished_thread->wait();
    finished_worker->deleteLater();
    finished_thread->deleteLater();
    if (m_thread == finished_thread) {
        m_thread = nullptr;
        m_worker = nullptr;
        Q_EMIT run_cleaned_up();
    }
}

void WorkerHost::post(std::function<void()> task) {
    std::lock_guard guard(m_mail_lock);
    m_mail.push_back(std::move(task));
    // Invoked by name: the queued call carries nothing that the GUI thread reads. Posted
    // under the lock, which drain takes before Qt frees the posted call, so that hand-over
    // is visible to ThreadSanitizer too.
    if (!QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection)) {
        // The task would wait unseen, and with it the run's results and its cleanup.
        qFatal("The worker mailbox cannot be drained.");
    }
}

void WorkerHost::drain() {
    if (m_resume_pending) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + DRAIN_SLICE;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard guard(m_mail_lock);
            if (m_mail.empty()) {
                return;
            }
            task = std::move(m_mail.front());
            m_mail.pop_front();
        }
        task();
        if (std::chrono::steady_clock::now() >= deadline) {
            // The rest after the event loop's next pass (input, timers, paint): what is posted
            // while posted events are handled waits for that pass.
            m_resume_pending = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_resume_pending = false;
                    drain();
                },
                Qt::QueuedConnection);
            return;
        }
    }
}
