/*
 * Checks that in_parts splits a count of items into ranges that leave no gap and no overlap, and
 * that it passes on the right exception. Each test hands it a callback that logs the range and its
 * thread in a Parts object. That object is locked because the callbacks may run at the same time.
 * Once in_parts has returned or thrown, the test reads the log back on its own thread.
 */
#include "workers/in_parts.h"

#include <QObject>
#include <QTest>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The parts in_parts hands out, from whichever threads.
class Parts {
public:
    void add(std::size_t from, std::size_t to) {
        const std::lock_guard guard(m_lock);
        m_ranges.emplace_back(from, to);
        m_threads.push_back(std::this_thread::get_id());
    }
    // Whether the parts, in order, lie end to end over exactly [0, count).
    bool cover_exactly(std::size_t count) {
        // An empty log fails even for a count of 0, so in_parts(0) has to call back once with the
        // empty range [0, 0).
        const std::lock_guard guard(m_lock);
        std::vector<std::pair<std::size_t, std::size_t>> ranges = m_ranges;
        // Parts arrive in whatever order the threads reach the lock, so a copy is sorted by start
        // before the ends are chained. [0, 5) and [5, 9) cover 9; [0, 5) and [6, 9) stop at 6,
        // since next is still 5.
        std::sort(ranges.begin(), ranges.end());
        std::size_t next = 0;
        for (const auto& [from, to] : ranges) {
            if (from != next || to < from) {
                return false;
            }
            next = to;
        }
        return !ranges.empty() && next == count;
    }
    std::size_t thread_count() {
        const std::lock_guard guard(m_lock);
        std::vector<std::thread::id> threads = m_threads;
        // unique drops neighbouring duplicates alone, so equal ids must first be brought together.
        std::sort(threads.begin(), threads.end());
        return static_cast<std::size_t>(std::unique(threads.begin(), threads.end()) -
                                        threads.begin());
    }
    bool all_on(std::thread::id thread) {
        const std::lock_guard guard(m_lock);
        return std::all_of(m_threads.begin(), m_threads.end(),
                           [&](std::thread::id each) { return each == thread; });
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<std::size_t, std::size_t>> m_ranges;
    std::vector<std::thread::id> m_threads;
};

// Enough items for every thread in_parts may use.
constexpr std::size_t MANY = 8 * 20000 + 7;

} // namespace

class TestInParts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void covers_every_item_once_data() {
        QTest::addColumn<std::size_t>("count");
        QTest::addColumn<bool>("here_only");
        QTest::newRow("none") << std::size_t{0} << true;
        QTest::newRow("one") << std::size_t{1} << true;
        QTest::newRow("fewer than threads") << std::size_t{3} << true;
        QTest::newRow("many") << MANY << false;
    }
    void covers_every_item_once() {
        QFETCH(std::size_t, count);
        QFETCH(bool, here_only);
        Parts parts;
        std::vector<int> seen(count, 0);
        in_parts(count, [&](std::size_t from, std::size_t to) {
            parts.add(from, to);
            for (std::size_t i = from; i < to; ++i) {
                // Parts that do not overlap touch different elements, so this needs no lock.
                ++seen[i];
            }
        });
        QVERIFY(parts.cover_exactly(count));
        QVERIFY(std::all_of(seen.begin(), seen.end(), [](int times) { return times == 1; }));
        // A few items are not worth a thread: they are done on the caller's.
        if (here_only) {
            QVERIFY(parts.all_on(std::this_thread::get_id()));
        } else {
            // Many are shared out among the cores, up to 8 threads.
            const std::size_t cores = std::clamp(std::thread::hardware_concurrency(), 1U, 8U);
            QCOMPARE(parts.thread_count(), cores);
        }
    }

    void raises_the_first_failure_once_every_part_is_done_data() {
        QTest::addColumn<bool>("every_part_fails");
        QTest::newRow("the last part fails") << false;
        QTest::newRow("every part fails") << true;
    }
    void raises_the_first_failure_once_every_part_is_done() {
        QFETCH(bool, every_part_fails);
        Parts parts;
        std::string raised;
        std::size_t last_from = 0; // written by the last part alone
        try {
            in_parts(MANY, [&](std::size_t from, std::size_t to) {
                parts.add(from, to);
                // The part that ends at MANY is the last by place, however early it runs.
                if (to == MANY) {
                    last_from = from;
                }
                if (every_part_fails || to == MANY) {
                    // The message carries the start of the part, which tells the test whose
                    // exception came through. On a single core the sole part starts at 0, and both
                    // rows then expect "0".
                    throw std::runtime_error(std::to_string(from));
                }
            });
        } catch (const std::runtime_error& error) {
            raised = error.what();
        }
        QVERIFY(parts.cover_exactly(MANY));
        // The first by place, whichever thread failed first.
        QCOMPARE(raised, std::to_string(every_part_fails ? 0 : last_from));
    }
};

QTEST_APPLESS_MAIN(TestInParts)
#include "test_in_parts.moc"
