#pragma once

#include <QObject>

#include <atomic>
#include <functional>

// Base of the objects that run a scan or a plan on the worker thread. `cancel` is called
// from the GUI thread while `run` goes on in the worker thread.
class Worker : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    void cancel() { m_cancelled.store(true, std::memory_order_relaxed); }
    bool cancelled() const { return m_cancelled.load(std::memory_order_relaxed); }

    // The cancellation predicate handed to engine operations.
    std::function<bool()> cancel_requested() const {
        return [this] { return cancelled(); };
    }

private:
    std::atomic<bool> m_cancelled{false};
};
