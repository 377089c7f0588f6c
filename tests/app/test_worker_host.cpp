#include "announcements/whatsnew.h"
#include "app_test_support.h"
#include "organizer_window.h"
#include "views/footer.h"
#include "views/setup_panel.h"
#include "workers/worker.h"
#include "workers/worker_host.h"

#include <QLabel>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// A step that one thread waits for and another one takes. Not a Qt primitive, whose
// synchronization ThreadSanitizer cannot see.
class Step {
public:
    void take() {
        {
            std::lock_guard guard(m_lock);
            m_taken = true;
        }
        m_changed.notify_all();
    }
    bool wait() {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(app_test::RUN_TIMEOUT),
                                  [this] { return m_taken; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_taken = false;
};

// Sends `count` results at once, says so through `sent`, and finishes once `go` is taken.
class Flood : public Worker {
    Q_OBJECT

public:
    Flood(int count, Step& sent, Step& go)
        : m_count(count)
        , m_sent(sent)
        , m_go(go) {}

public Q_SLOTS:
    void run() {
        for (int i = 0; i < m_count; ++i) {
            Q_EMIT result(i);
        }
        m_sent.take();
        m_go.wait();
        Q_EMIT finished();
    }

Q_SIGNALS:
    void result(int value);
    void finished();

private:
    const int m_count;
    Step& m_sent;
    Step& m_go;
};

// Sends one value that only the signal holds, says so through `sent` once that value is
// gone from the sending side, and finishes.
class Handover : public Worker {
    Q_OBJECT

public:
    explicit Handover(Step& sent)
        : m_sent(sent) {}

public Q_SLOTS:
    void run() {
        Q_EMIT result(std::make_shared<int>(7));
        m_sent.take();
        Q_EMIT finished();
    }

Q_SIGNALS:
    void result(const std::shared_ptr<int>& value);
    void finished();

private:
    Step& m_sent;
};

// Makes the system refuse `thread` when it is started: a stack below the least one a thread
// may have. QThread::start then reports it, as for any refused thread, and the test expects it.
void refuse_start_of(QThread* thread) {
    thread->setStackSize(1);
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"^QThread::start: "_s));
}

} // namespace

class TestWorkerHost : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_scratch;

private Q_SLOTS:
    void initTestCase() {
        app_test::prepare_application(m_scratch);
        // No announcement request: the network thread is not what these tests are about.
        default_whatsnew_request().url = QUrl(u"http://127.0.0.1:9/"_s);
    }

    // A thread the system refuses never sends `started` nor `finished`: the run ends at the
    // start, its thread and worker deleted and the cleanup announced, and the next one runs.
    void a_refused_thread_ends_its_run_at_once() {
#ifdef _WIN32
        QSKIP("needs a thread the system refuses for its stack size; Windows rounds it up");
#endif
        QObject owner;
        WorkerHost host(&owner);
        Step sent;
        QPointer<Worker> refused = new Handover(sent);
        QPointer<QThread> refused_thread = host.begin(refused);
        QVERIFY(refused_thread != nullptr);
        bool ran = false;
        QObject::connect(
            refused_thread, &QThread::started, refused, [&ran] { ran = true; },
            Qt::DirectConnection);
        int cleanups = 0;
        QObject::connect(&host, &WorkerHost::run_cleaned_up, &owner, [&cleanups] { ++cleanups; });
        refuse_start_of(refused_thread);
        QVERIFY(!host.start());
        QCOMPARE(cleanups, 1);
        QVERIFY(!host.present());
        QVERIFY(host.worker() == nullptr);
        QVERIFY(refused.isNull());
        QVERIFY(refused_thread.isNull());
        QVERIFY(!host.cancel());

        auto* next = new Handover(sent);
        QThread* thread = host.begin(next);
        QVERIFY(thread != nullptr);
        QObject::connect(thread, &QThread::started, next, &Handover::run);
        QObject::connect(next, &Handover::finished, thread, &QThread::quit, Qt::DirectConnection);
        QVERIFY(host.start());
        QVERIFY(sent.wait());
        QTRY_COMPARE_WITH_TIMEOUT(cleanups, 2, app_test::RUN_TIMEOUT);
        QVERIFY(!ran);
        QVERIFY(!host.present());
    }

    // The window reports a scan whose thread the system refused as the scan's error, leaves
    // busy mode, and takes the next scan.
    void a_scan_without_a_thread_fails_and_the_next_one_runs() {
#ifdef _WIN32
        QSKIP("needs a thread the system refuses for its stack size; Windows rounds it up");
#endif
        OrganizerWindow window;
        const std::filesystem::path root = app_test::fresh_folder(m_scratch);
        app_test::write_file(root / "a.jpg", "a");
        bool refuse = true;
        connect(&window, &OrganizerWindow::worker_created, this, [&refuse](Worker* created) {
            if (std::exchange(refuse, false)) {
                refuse_start_of(created->thread());
            }
        });
        app_test::SeenBox seen;
        app_test::answer_message_box(seen, &window);
        app_test::start_scan(window, root);
        QCOMPARE(seen.title, u"Operation failed"_s);
        QCOMPARE(seen.text, u"The operation could not start: the system refused a new thread."_s);
        QCOMPARE(seen.icon, static_cast<int>(QMessageBox::Critical));
        QCOMPARE(window.footer().status_label()->text(), u"Operation failed."_s);
        QVERIFY(!window.worker_present());
        QVERIFY(window.setup_panel().scan_button()->isEnabled());

        app_test::scan(window, root);
        QCOMPARE(window.footer().status_label()->text(),
                 u"Scan complete: 1 file, 0 exact duplicate groups (0 files)."_s);
    }

    // Results that wait while each takes longer than the window may be busy at once: the
    // event loop gets a pass between them (a call queued after them all runs before the
    // second), and every result still arrives, in order, before the cleanup.
    void waiting_results_leave_the_event_loop_room() {
        QObject owner;
        WorkerHost host(&owner);
        Step sent;
        Step go;
        auto* flood = new Flood(4, sent, go);
        QThread* thread = host.begin(flood);
        QVERIFY(thread != nullptr);
        std::vector<std::string> seen;
        host.relay(flood, &Flood::result, [&seen](int value) {
            seen.push_back("result " + std::to_string(value));
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        });
        QObject::connect(thread, &QThread::started, flood, &Flood::run);
        QObject::connect(flood, &Flood::finished, thread, &QThread::quit, Qt::DirectConnection);
        bool cleaned_up = false;
        QObject::connect(&host, &WorkerHost::run_cleaned_up, &owner, [&] {
            seen.push_back("cleaned up");
            cleaned_up = true;
        });
        thread->start();
        // Everything is posted before the event loop runs again.
        const bool all_sent = sent.wait();
        QTimer::singleShot(0, &owner, [&seen] { seen.push_back("queued call"); });
        go.take();
        QVERIFY(all_sent);
        QTRY_VERIFY_WITH_TIMEOUT(cleaned_up, app_test::RUN_TIMEOUT);
        QCOMPARE(seen, (std::vector<std::string>{"result 0", "queued call", "result 1", "result 2",
                                                 "result 3", "cleaned up"}));
    }

    // A handler taking its argument by value is handed the relayed copy itself: a large
    // result (a scan's records) is not copied again on the GUI thread.
    void a_value_reaches_its_handler_without_another_copy() {
        QObject owner;
        WorkerHost host(&owner);
        Step sent;
        auto* handover = new Handover(sent);
        QThread* thread = host.begin(handover);
        QVERIFY(thread != nullptr);
        long owners = 0;
        host.relay(handover, &Handover::result,
                   [&owners](std::shared_ptr<int> value) { owners = value.use_count(); });
        QObject::connect(thread, &QThread::started, handover, &Handover::run);
        QObject::connect(handover, &Handover::finished, thread, &QThread::quit,
                         Qt::DirectConnection);
        bool cleaned_up = false;
        QObject::connect(&host, &WorkerHost::run_cleaned_up, &owner, [&] { cleaned_up = true; });
        thread->start();
        // The event loop runs the handler only after the sender let go of its value.
        QVERIFY(sent.wait());
        QTRY_VERIFY_WITH_TIMEOUT(cleaned_up, app_test::RUN_TIMEOUT);
        QCOMPARE(owners, 1L);
    }
};

QTEST_MAIN(TestWorkerHost)
#include "test_worker_host.moc"
