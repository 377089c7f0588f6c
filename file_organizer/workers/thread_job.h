#pragma once

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

// What a run of a ThreadJob came to: its result, or what it raised instead.
template <typename Result>
struct JobOutcome {
    std::optional<Result> result;
    std::exception_ptr error;
};

// Short work on threads of their own, each run a function of its own that is handed the
// run's drop flag, so that it may stop early once nobody wants what it finds.
//
// A started run hands its outcome to the GUI thread under the job's lock, not through Qt's
// queued signals, whose own synchronization ThreadSanitizer cannot see: a call queued by name,
// which carries nothing, only wakes the GUI thread, and the outcome is delivered there once,
// unless the run was dropped first. A queued run comes after every run started before it and
// hands nothing back.
//
// The destructor drops every run and waits for its thread: nothing the work reads may go
// before the job, so an owner declares its job after what the runs read; a job that started
// runs goes on the GUI thread. When the system refuses a thread, the run is done on the
// caller's thread before start() or queue() returns.
class ThreadJob {
public:
    using Flag = std::atomic<bool>;

    ThreadJob();
    ~ThreadJob();

    ThreadJob(const ThreadJob&) = delete;
    ThreadJob& operator=(const ThreadJob&) = delete;

    // Runs work(dropped) beside the runs still going (dropped ones finish in the background)
    // and calls done(JobOutcome) on the GUI thread once it is over. An exception that leaves
    // the work is the outcome's error, delivered as a result would be. Called on the GUI
    // thread; `done` may start, drop or delete.
    template <typename Work, typename Done>
    void start(Work work, Done done) {
        using Result = std::invoke_result_t<Work&, const Flag&>;
        // Allocated here, so that the run's thread has nothing left to allocate but the call
        // that wakes the GUI thread.
        auto outcome = std::make_shared<JobOutcome<Result>>();
        std::function<void()> deliver = [done = std::move(done), outcome]() mutable {
            done(std::move(*outcome));
        };
        launch(
            [work = std::move(work), outcome](const Flag& dropped) mutable {
                try {
                    outcome->result.emplace(work(dropped));
                } catch (...) {
                    outcome->error = std::current_exception();
                }
            },
            std::move(deliver), Order::beside);
    }

    // Runs work(dropped) once every run started or queued before it is over; nothing comes
    // back, and what it raises is dropped. May be called on any thread.
    void queue(std::function<void(const Flag&)> work);

    // The runs started so far are dropped: their flag is set and their outcomes are never
    // delivered. Called on the GUI thread.
    void drop();
    // Whether a run not dropped has yet to deliver its outcome.
    bool running() const;
    // Returns once every run started or queued so far is over; an outcome still on its way
    // to the GUI thread is delivered there as ever. May be called on any thread.
    void wait();

private:
    enum class Order { beside, after_earlier };

    struct Run {
        std::thread thread;
        Flag dropped{false};
        bool over = false; // under the state's lock, as everything below
        bool delivers = false;
        std::function<void()> deliver;
    };

    // Shared with the runs' threads and the object they wake: a wake-up that comes after
    // the job is gone finds no state and does nothing.
    struct State {
        mutable std::mutex lock;
        std::condition_variable over;
        std::list<std::shared_ptr<Run>> runs; // in the order started
        QObject* waker = nullptr;
        int delivering = 0; // callbacks in progress, on the GUI thread alone
    };
    friend class ThreadJobWaker;

    void launch(std::function<void(const Flag&)> work, std::function<void()> deliver, Order order);
    static void execute(const std::shared_ptr<State>& state, const std::shared_ptr<Run>& run,
                        const std::function<void(const Flag&)>& work, Order order);
    // On the GUI thread: the outcomes of the runs that are over, in the order started.
    static void deliver_over(const std::shared_ptr<State>& state);

    std::shared_ptr<State> m_state;
    // Made by the first start(), on the GUI thread.
    std::unique_ptr<QObject> m_waker;
};

// What a run that is over calls, by name, to have its outcome delivered on the GUI thread.
class ThreadJobWaker : public QObject {
    Q_OBJECT

public:
    explicit ThreadJobWaker(std::weak_ptr<ThreadJob::State> state);

public Q_SLOTS:
    void wake();

private:
    const std::weak_ptr<ThreadJob::State> m_state;
};
