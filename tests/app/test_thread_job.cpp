#include "workers/thread_job.h"

#include <QCoreApplication>
#include <QObject>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Holds a run until the test lets it go. Not a Qt primitive, whose synchronization
// ThreadSanitizer cannot see.
class Gate {
public:
    void open() {
        {
            const std::lock_guard guard(m_lock);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void pass() {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

// What runs are said to have done, from any thread.
class Log {
public:
    void add(std::string entry) {
        const std::lock_guard guard(m_lock);
        m_entries.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        const std::lock_guard guard(m_lock);
        return m_entries;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_entries;
};

// Delivers whatever has reached the GUI thread's queue.
void deliver_posted() {
    QCoreApplication::sendPostedEvents();
}

// An owner of a job, as the views and runs are: its callbacks reach into it.
struct Owner {
    int deliveries = 0;
    ThreadJob job;
};

} // namespace

class TestThreadJob : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void the_outcome_comes_once_on_the_gui_thread() {
        ThreadJob job;
        std::thread::id worked_on;
        std::vector<std::thread::id> delivered_on;
        int result = 0;
        bool running_in_done = true;
        job.start(
            [&](const ThreadJob::Flag&) {
                worked_on = std::this_thread::get_id();
                return 42;
            },
            [&](JobOutcome<int> outcome) {
                delivered_on.push_back(std::this_thread::get_id());
                QVERIFY(!outcome.error);
                result = outcome.result.value_or(-1);
                running_in_done = job.running();
            });
        QVERIFY(job.running());
        job.wait();
        // Over, but handed over only by the GUI thread's event loop.
        QVERIFY(delivered_on.empty());
        QVERIFY(job.running());
        QVERIFY(worked_on != std::this_thread::get_id());

        deliver_posted();
        QCOMPARE(delivered_on.size(), std::size_t{1});
        QVERIFY(delivered_on.front() == std::this_thread::get_id());
        QCOMPARE(result, 42);
        QVERIFY(!running_in_done);
        QVERIFY(!job.running());

        deliver_posted();
        QCOMPARE(delivered_on.size(), std::size_t{1});
    }

    void a_dropped_run_delivers_nothing_beside_a_new_one_data() {
        QTest::addColumn<bool>("raises");
        QTest::newRow("returning") << false;
        QTest::newRow("raising") << true;
    }
    void a_dropped_run_delivers_nothing_beside_a_new_one() {
        QFETCH(bool, raises);
        Gate gate;
        std::atomic<bool> saw_drop{false};
        std::vector<int> delivered;
        ThreadJob job;
        const auto release = qScopeGuard([&] { gate.open(); });
        const auto done = [&](JobOutcome<int> outcome) {
            delivered.push_back(outcome.result.value_or(-1));
        };
        job.start(
            [&](const ThreadJob::Flag& dropped) {
                gate.pass();
                saw_drop = dropped.load();
                if (raises) {
                    throw std::runtime_error("the old run failed");
                }
                return 1;
            },
            done);
        job.drop();
        QVERIFY(!job.running());

        // As a new sort does: the next run starts at once, while the old one still goes.
        job.start([](const ThreadJob::Flag&) { return 2; }, done);
        QVERIFY(job.running());
        QTRY_COMPARE(delivered.size(), std::size_t{1});
        QCOMPARE(delivered.front(), 2);

        gate.open();
        job.wait();
        deliver_posted();
        QCOMPARE(delivered, std::vector<int>{2});
        QVERIFY(saw_drop);
        QVERIFY(!job.running());
    }

    void an_exception_of_the_work_is_the_outcome_data() {
        QTest::addColumn<bool>("standard");
        QTest::newRow("std::exception") << true;
        QTest::newRow("anything else") << false;
    }
    void an_exception_of_the_work_is_the_outcome() {
        QFETCH(bool, standard);
        ThreadJob job;
        std::vector<JobOutcome<int>> outcomes;
        job.start(
            [standard](const ThreadJob::Flag&) -> int {
                if (standard) {
                    throw std::runtime_error("the disk went away");
                }
                throw 7;
            },
            [&](JobOutcome<int> outcome) { outcomes.push_back(std::move(outcome)); });
        QTRY_COMPARE(outcomes.size(), std::size_t{1});
        QVERIFY(!outcomes.front().result);
        QVERIFY(outcomes.front().error);
        try {
            std::rethrow_exception(outcomes.front().error);
        } catch (const std::runtime_error& error) {
            QVERIFY(standard);
            QCOMPARE(std::string(error.what()), std::string("the disk went away"));
        } catch (int value) {
            QVERIFY(!standard);
            QCOMPARE(value, 7);
        }
        QVERIFY(!job.running());
        job.wait();
        deliver_posted();
        QCOMPARE(outcomes.size(), std::size_t{1});
    }

    void the_owner_going_waits_for_its_run_and_hears_nothing_data() {
        QTest::addColumn<bool>("queued");
        QTest::addColumn<bool>("over");
        QTest::newRow("started, still working") << false << false;
        QTest::newRow("started, outcome on its way") << false << true;
        QTest::newRow("queued, still working") << true << false;
    }
    void the_owner_going_waits_for_its_run_and_hears_nothing() {
        QFETCH(bool, queued);
        QFETCH(bool, over);
        Gate began;
        std::atomic<bool> finished{false};
        int deliveries = 0;
        auto held = std::make_shared<int>(0);
        const std::weak_ptr<int> held_by_callback = held;
        auto owner = std::make_unique<Owner>();
        // Works until it is dropped, as a sort or a rule's choosing does.
        const auto work = [&](const ThreadJob::Flag& dropped) {
            began.open();
            while (!over && !dropped.load()) {
                std::this_thread::yield();
            }
            finished = true;
            return 0;
        };
        if (queued) {
            owner->job.queue(work);
        } else {
            owner->job.start(
                work, [&deliveries, owned = owner.get(), held = std::move(held)](JobOutcome<int>) {
                    ++deliveries;
                    ++owned->deliveries; // a use after free, were it ever called
                });
        }
        held.reset();
        began.pass();
        if (over) {
            owner->job.wait();
        }
        owner.reset();
        QVERIFY(finished);
        // What the callback held went with the job, not with the wake-up still queued.
        QVERIFY(held_by_callback.expired());
        deliver_posted();
        QCOMPARE(deliveries, 0);
    }

    void a_callback_may_delete_its_job() {
        auto owner = std::make_unique<Owner>();
        int deliveries = 0;
        const auto done = [&](JobOutcome<int>) {
            ++deliveries;
            owner.reset(); // as a window closing on a failure's message would
        };
        owner->job.start([](const ThreadJob::Flag&) { return 1; }, done);
        owner->job.start([](const ThreadJob::Flag&) { return 2; }, done);
        owner->job.wait();
        deliver_posted();
        // The first outcome's callback took the job, and the second outcome with it.
        QCOMPARE(deliveries, 1);
        QVERIFY(!owner);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void queued_runs_go_one_after_another_in_the_order_queued() {
        Gate gate;
        Gate began;
        Log log;
        ThreadJob job;
        const auto release = qScopeGuard([&] { gate.open(); });
        job.queue([&](const ThreadJob::Flag&) {
            log.add("first begins");
            began.open();
            gate.pass();
            log.add("first ends");
        });
        job.queue([&](const ThreadJob::Flag&) { log.add("second"); });
        // As a plan run's worker puts its corrections behind the scan's save.
        std::thread other([&] { job.queue([&](const ThreadJob::Flag&) { log.add("third"); }); });
        other.join();
        began.pass();
        gate.open();
        // Waited for on another thread, as the next scan's worker waits for the saves.
        std::vector<std::string> after_wait;
        std::thread waiter([&] {
            job.wait();
            after_wait = log.entries();
        });
        waiter.join();
        const std::vector<std::string> expected{"first begins", "first ends", "second", "third"};
        QCOMPARE(after_wait, expected);
    }
};

QTEST_GUILESS_MAIN(TestThreadJob)
#include "test_thread_job.moc"
