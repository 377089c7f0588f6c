// Drives the real main window offscreen over a generated tree, as a user would, and prints
// what the user feels: how soon the first rows appear after Scan, whether the window ever
// stops answering while the scan goes on, what a finished row costs in memory, and how long
// filtering and staging take. Each figure is printed with its target.
//
//   bench_window TREE SCRATCH [--select N]
//
// TREE is scanned for bench::WANTED_EXTENSIONS. The per-user folders (LOCALAPPDATA, HOME and
// the XDG folders) point into SCRATCH, so the session journal and everything else the window
// writes stay there. Run it with QT_QPA_PLATFORM=offscreen (bench/run-window-bench.sh does).

#include "action_ledger.h"
#include "app_style.h"
#include "bench_support.h"
#include "browse_view.h"
#include "duplicates_view.h"
#include "organizer_window.h"
#include "qt_text.h"
#include "record_model.h"
#include "record_rows.h"
#include "scan_worker.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Ticks every 5 ms on the GUI thread: a long gap between two ticks is a time the window did
// not answer. Gaps are split at a boundary into those before it and those after it.
class TickMeter : public QObject {
public:
    explicit TickMeter(std::function<void(Clock::time_point)> on_tick)
        : m_on_tick(std::move(on_tick)) {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }

    void start() {
        m_last = Clock::now();
        m_start = m_last;
        m_timer.start();
    }
    void stop() {
        tick();
        m_timer.stop();
    }
    void set_boundary(Clock::time_point at) { m_boundary = at; }

    double longest_before() const { return m_before; }
    double longest_after() const { return m_after; }
    // Gaps over 50 ms: when each ended (seconds after start) and how long it was.
    const std::vector<std::pair<double, double>>& stalls() const { return m_stalls; }

private:
    void tick() {
        const Clock::time_point now = Clock::now();
        if (m_boundary && *m_boundary < now) {
            const Clock::time_point split = std::max(*m_boundary, m_last);
            note_before(seconds_between(m_last, split), now);
            const double gap = seconds_between(split, now);
            m_after = std::max(m_after, gap);
            if (gap > STALL) {
                m_stalls.emplace_back(seconds_between(m_start, now), gap);
            }
        } else {
            note_before(seconds_between(m_last, now), now);
        }
        m_last = now;
        if (m_on_tick) {
            m_on_tick(now);
        }
    }
    void note_before(double gap, Clock::time_point now) {
        if (gap > STALL) {
            m_stalls.emplace_back(seconds_between(m_start, now), gap);
        }
        m_before = std::max(m_before, gap);
    }

    static constexpr double STALL = 0.05;

    QTimer m_timer;
    std::function<void(Clock::time_point)> m_on_tick;
    std::vector<std::pair<double, double>> m_stalls;
    Clock::time_point m_start;
    Clock::time_point m_last;
    std::optional<Clock::time_point> m_boundary;
    double m_before = 0;
    double m_after = 0;
};

// Calls `on_event` for each event of one type that reaches a widget.
class EventWatch : public QObject {
public:
    EventWatch(QObject* watched, QEvent::Type type, std::function<void()> on_event)
        : m_type(type)
        , m_on_event(std::move(on_event)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == m_type) {
            m_on_event();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QEvent::Type m_type;
    std::function<void()> m_on_event;
};

// Runs the event loop until `done` holds or `timeout` seconds pass; returns `done()`. The
// loop sleeps while there is nothing to do; a timer wakes it to look.
bool run_until(const std::function<bool()>& done, double timeout) {
    const Clock::time_point start = Clock::now();
    QTimer wake;
    wake.start(2);
    while (!done() && seconds_between(start, Clock::now()) < timeout) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

void settle(double seconds) {
    QTest::qWait(static_cast<int>(seconds * 1000));
}

int file_row_count(const RecordModel& model) {
    std::size_t rows = 0;
    for (std::uint32_t i = 0; i < model.folder_count(); ++i) {
        rows += model.file_count(i);
    }
    return static_cast<int>(rows);
}

int visible_file_rows(const RecordModel& model) {
    int rows = 0;
    for (std::uint32_t i = 0; i < model.folder_count(); ++i) {
        const auto count = static_cast<std::int32_t>(model.file_count(i));
        for (std::int32_t j = 0; j < count; ++j) {
            rows += model.hidden(RecordModel::Place{i, j}) ? 0 : 1;
        }
    }
    return rows;
}

// The journal's lines of one event.
std::size_t journal_lines_of(const fs::path& journal, const std::string& event) {
    std::ifstream in(journal);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) {
        count += nlohmann::json::parse(line).at("event") == event ? 1u : 0u;
    }
    return count;
}

// How long forcing a file to the device takes: next to nothing when it is there already.
double flush_seconds(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + file.string());
    }
    const Clock::time_point start = Clock::now();
    const int result = ::fsync(fd);
    const double seconds = seconds_between(start, Clock::now());
    ::close(fd);
    if (result != 0) {
        throw std::runtime_error("cannot flush " + file.string());
    }
    return seconds;
}

// The calling thread's time on a CPU and its time runnable but waiting for one, in seconds
// (from /proc/thread-self/schedstat): a stall without much CPU time is a wait.
std::pair<double, double> thread_cpu_and_wait() {
    std::ifstream in("/proc/thread-self/schedstat");
    double on_cpu = 0;
    double waiting = 0;
    in >> on_cpu >> waiting;
    return {on_cpu / 1e9, waiting / 1e9};
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    return line + "\n";
}

// The per-user folders of this run, all inside `scratch`.
void point_user_folders_into(const fs::path& scratch) {
    const std::string base = fs::absolute(scratch).string();
    const std::pair<const char*, std::string> folders[] = {
        {"LOCALAPPDATA", base + "/localappdata"},       {"HOME", base + "/home"},
        {"XDG_DATA_HOME", base + "/home/.local/share"}, {"XDG_CACHE_HOME", base + "/home/.cache"},
        {"XDG_CONFIG_HOME", base + "/home/.config"},
    };
    for (const auto& [name, folder] : folders) {
        fs::create_directories(folder);
        ::setenv(name, folder.c_str(), 1);
    }
    // Qt wants its runtime folder private.
    const std::string runtime = base + "/runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

struct Arguments {
    fs::path tree;
    fs::path scratch;
    int select = 10000;
};

Arguments parse(int argc, char** argv) {
    const bench::Arguments given(argc, argv,
                                 bench::Syntax("usage: bench_window TREE SCRATCH [--select N]")
                                     .positionals(2)
                                     .options({"--select"}));
    Arguments arguments{fs::canonical(given.positional(0)), given.positional(1)};
    arguments.select = given.integer("--select", arguments.select);
    return arguments;
}

// What one press of Scan gave; times in seconds since the press.
struct ScanRun {
    double press = 0; // the click itself: the last scan cleared, the run started
    double first_rows = 0;
    std::optional<double> first_rows_painted;
    double longest_stall = 0;           // after the click, until scan_finished starts
    double longest_finishing_stall = 0; // from scan_finished on, its paint included
    std::vector<std::pair<double, double>> stalls;
    double filling_duplicates = 0; // scan_finished, until its busy mode ends
    double finishing_rest = 0;     // the rest of scan_finished
    double walked = 0;             // the walk is over, the duplicate pass begins
    double pass_ended = 0;         // scan_finished starts
    double cleaned_up = 0;         // the worker is gone
    double cpu = 0;
    double cpu_wait = 0;
};

// Presses Scan, runs the event loop until the run is cleaned up and then for half a second
// more (the deferred layout and the first paint of the finished tree), and times it all.
ScanRun press_scan(OrganizerWindow& window) {
    const QObject hooks; // ends the connections below when the press is measured
    const Clock::time_point none{};
    Clock::time_point clicked;
    bool click_returned = false; // the click itself clears the duplicates tree too
    Clock::time_point first_rows = none;
    Clock::time_point first_rows_painted = none;
    Clock::time_point finish_started = none;
    Clock::time_point busy_ended = none;
    Clock::time_point finish_returned = none;

    TickMeter meter([&](Clock::time_point now) {
        if (busy_ended != none && finish_returned == none) {
            finish_returned = now;
        }
    });
    const EventWatch paint_watch(window.browse_view().tree()->viewport(), QEvent::Paint, [&] {
        if (first_rows != none && first_rows_painted == none) {
            first_rows_painted = Clock::now();
        }
    });
    QObject::connect(
        window.browse_view().tree()->model(), &QAbstractItemModel::rowsInserted, &hooks, [&] {
            if (first_rows == none && file_row_count(*window.browse_view().model()) > 0) {
                first_rows = Clock::now();
            }
        });
    // scan_finished starts by clearing the duplicates tree, and ends its busy mode (hiding
    // the progress bar) between filling that tree and expanding the folder rows.
    QObject::connect(window.duplicates_view().tree()->model(),
                     &QAbstractItemModel::modelAboutToBeReset, &hooks, [&] {
                         if (click_returned && finish_started == none) {
                             finish_started = Clock::now();
                             meter.set_boundary(finish_started);
                         }
                     });
    const EventWatch busy_watch(window.progress(), QEvent::Hide, [&] {
        if (finish_started != none && busy_ended == none) {
            busy_ended = Clock::now();
        }
    });
    // The worker says when its walk is over and the duplicate pass begins (on its thread).
    std::atomic<Clock::rep> pass_started{0};
    QObject::connect(&window, &OrganizerWindow::worker_created, &hooks, [&](Worker* created) {
        auto* scan = static_cast<ScanWorker*>(created);
        QObject::connect(
            scan, &ScanWorker::progress, scan,
            [&](const QString& text) {
                if (text.startsWith(u"Checking"_s)) {
                    pass_started = Clock::now().time_since_epoch().count();
                }
            },
            Qt::DirectConnection);
    });

    const auto [cpu_before, wait_before] = thread_cpu_and_wait();
    clicked = Clock::now();
    QTest::mouseClick(window.scan_button(), Qt::LeftButton);
    click_returned = true;
    const Clock::time_point pressed = Clock::now();
    meter.start();
    if (!window.worker_present()) {
        throw std::runtime_error("the scan did not start");
    }
    if (!run_until([&] { return !window.worker_present(); }, 600)) {
        throw std::runtime_error("the scan did not finish within 600 s");
    }
    const Clock::time_point cleaned_up = Clock::now();
    settle(0.5);
    meter.stop();
    const auto [cpu_after, wait_after] = thread_cpu_and_wait();
    if (first_rows == none || finish_started == none || busy_ended == none ||
        finish_returned == none || pass_started == 0) {
        throw std::runtime_error("the scan showed no rows, or its end was not seen");
    }

    const auto since_click = [&](Clock::time_point at) { return seconds_between(clicked, at); };
    ScanRun run;
    run.press = since_click(pressed);
    run.first_rows = since_click(first_rows);
    if (first_rows_painted != none) {
        run.first_rows_painted = since_click(first_rows_painted);
    }
    run.longest_stall = meter.longest_before();
    run.longest_finishing_stall = meter.longest_after();
    for (const auto& [at, gap] : meter.stalls()) {
        run.stalls.emplace_back(run.press + at, gap);
    }
    run.filling_duplicates = seconds_between(finish_started, busy_ended);
    run.finishing_rest = seconds_between(busy_ended, finish_returned);
    run.walked = since_click(Clock::time_point(Clock::duration(pass_started.load())));
    run.pass_ended = since_click(finish_started);
    run.cleaned_up = since_click(cleaned_up);
    run.cpu = cpu_after - cpu_before;
    run.cpu_wait = wait_after - wait_before;
    return run;
}

class Report {
public:
    void figure(const std::string& name, double value, double target, const char* unit) {
        const bool met = value < target;
        std::printf("%-60s %9.3f %-2s (target < %g %s: %s)\n", name.c_str(), value, unit, target,
                    unit, met ? "met" : "MISSED");
        m_all_met = m_all_met && met;
    }
    void check(const std::string& name, bool met) {
        std::printf("%s: %s\n", name.c_str(), met ? "met" : "MISSED");
        m_all_met = m_all_met && met;
    }
    bool all_met() const { return m_all_met; }

    void scan(const ScanRun& run) {
        figure("Scan pressed to first file rows in the tree", run.first_rows, 0.5, "s");
        if (run.first_rows_painted) {
            std::printf("  ... and painted: %.3f s\n", *run.first_rows_painted);
        }
        figure("GUI stall in the click itself (clears the last scan's rows)", run.press * 1000, 100,
               "ms");
        figure("longest GUI stall while batches arrive and the pass runs", run.longest_stall * 1000,
               100, "ms");
        figure("longest GUI stall from scan_finished on (its paint included)",
               run.longest_finishing_stall * 1000, 100, "ms");
        std::printf("  scan_finished: duplicates tab and busy mode %.3f s, folder rows expanded "
                    "and the rest %.3f s\n",
                    run.filling_duplicates, run.finishing_rest);
        std::printf("  stalls over 50 ms (s after Scan: length):");
        for (const auto& [at, gap] : run.stalls) {
            std::printf(" %.2f: %.0f ms,", at, gap * 1000);
        }
        std::printf("\n");
        std::printf("total scan time (Scan pressed to the run cleaned up): %.2f s (walk and its "
                    "rows %.2f s, duplicate pass %.2f s)\n",
                    run.cleaned_up, run.walked, run.pass_ended - run.walked);
        std::printf("GUI thread meanwhile: %.2f s on a CPU, %.2f s runnable but waiting for one; "
                    "machine load %s",
                    run.cpu, run.cpu_wait, load_average().c_str());
    }

private:
    bool m_all_met = true;
};

int run(const Arguments& arguments) {
    OrganizerWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        throw std::runtime_error("the window was never shown");
    }
    QStringList extensions;
    for (const std::string& extension : bench::WANTED_EXTENSIONS) {
        extensions << to_qstring(extension);
    }
    window.source_edit()->setText(from_fs_path(arguments.tree));
    window.category_combo()->setCurrentText(u"Custom"_s);
    window.extensions_edit()->setText(extensions.join(u", "_s));
    settle(0.6); // past the window's own start-up timers
    int paints = 0;
    const EventWatch paint_watch(window.browse_view().tree()->viewport(), QEvent::Paint,
                                 [&] { ++paints; });
    Report report;

    ::malloc_trim(0);
    const std::size_t resident_before = bench::resident_bytes();
    const ScanRun first = press_scan(window);
    const std::size_t resident_after = bench::resident_bytes();
    ::malloc_trim(0);
    const std::size_t resident_trimmed = bench::resident_bytes();
    const int rows = file_row_count(*window.browse_view().model());

    std::printf("tree %s\n", arguments.tree.c_str());
    std::printf("status: %s\n", qPrintable(window.status_label()->text()));
    std::printf("folder rows %d, file rows %d, duplicate groups %d\n",
                static_cast<int>(window.browse_view().model()->folder_count()), rows,
                window.duplicates_view().tree()->topLevelItemCount());
    std::printf("== Scan\n");
    report.scan(first);
    const auto per_row = [&](std::size_t after) {
        return static_cast<double>(after - std::min(after, resident_before)) / rows / 1024;
    };
    report.figure("memory per file row, record included (resident growth)", per_row(resident_after),
                  1.5, "KB");
    std::printf("  resident %.1f MB before Scan, %.1f MB after, %.1f MB after malloc_trim "
                "(%.3f KB per row)\n",
                static_cast<double>(resident_before) / 1e6,
                static_cast<double>(resident_after) / 1e6,
                static_cast<double>(resident_trimmed) / 1e6, per_row(resident_trimmed));

    std::printf("== Filter\n");
    struct FilterCase {
        const char* name;
        QString query;
    };
    const FilterCase filters[] = {
        {"filter \"holiday\" (a folder name fragment)", u"holiday"_s},
        {"filter \"zqxj nothing\" (matches nothing)", u"zqxj nothing"_s},
        {"filter cleared", QString()},
    };
    for (const FilterCase& filter : filters) {
        const int paints_before = paints;
        const Clock::time_point start = Clock::now();
        window.browse_view().filter_edit()->setText(filter.query);
        const Clock::time_point applied = Clock::now();
        const bool painted = run_until([&] { return paints > paints_before; }, 10);
        const Clock::time_point shown = Clock::now();
        report.figure(std::string(filter.name) + ", until repainted", seconds_between(start, shown),
                      1, "s");
        std::printf(
            "  filter pass %.3f s, %d file rows visible%s\n", seconds_between(start, applied),
            visible_file_rows(*window.browse_view().model()), painted ? "" : " (no repaint seen)");
        settle(0.2);
    }

    std::printf("== Staging\n");
    // The first file rows, folder by folder, selected as one range per folder (as shift-clicks
    // would): selecting them one by one costs quadratic time in the selection model.
    window.browse_view().tree()->clearSelection();
    const Clock::time_point select_start = Clock::now();
    QItemSelection selection;
    int selected = 0;
    const RecordModel& model = *window.browse_view().model();
    for (int row = 0; row < model.rowCount() && selected < arguments.select;) {
        const int end = model.end_of_folder(row);
        const int take = std::min(end - row - 1, arguments.select - selected);
        if (take > 0) {
            selection.select(model.index(row + 1, 0), model.index(row + take, 0));
            selected += take;
        }
        row = end;
    }
    window.browse_view().tree()->selectionModel()->select(selection, QItemSelectionModel::Select |
                                                                         QItemSelectionModel::Rows);
    std::printf("  %d file rows selected in %.3f s (setup, not a figure)\n", selected,
                seconds_between(select_start, Clock::now()));
    settle(0.3);
    const fs::path journal = window.ledger()->journal_path();
    const std::size_t staged_before = journal_lines_of(journal, "collect_staged");
    const int paints_before = paints;
    const Clock::time_point stage_start = Clock::now();
    QTest::mouseClick(window.browse_view().collect_button(), Qt::LeftButton);
    const Clock::time_point stage_returned = Clock::now();
    // What the click wrote is in the journal when it returns; it is read after the repaint
    // so that reading it is not timed.
    run_until([&] { return paints > paints_before; }, 10);
    const Clock::time_point stage_shown = Clock::now();
    const double left_to_flush = flush_seconds(journal);
    const std::size_t staged = journal_lines_of(journal, "collect_staged") - staged_before;
    report.figure("Collect on the selected rows (staged and journalled)",
                  seconds_between(stage_start, stage_returned), 1, "s");
    std::printf("  until repainted %.3f s; status: %s\n", seconds_between(stage_start, stage_shown),
                qPrintable(window.status_label()->text()));
    std::printf(
        "  a flush of the journal after it took %.2f ms (little or nothing left to write)\n",
        left_to_flush * 1000);
    report.check("journal " + journal.string() + ": " + std::to_string(staged) +
                     " \"collect_staged\" lines when the click returned (expected " +
                     std::to_string(selected) + ")",
                 staged == static_cast<std::size_t>(selected));

    std::printf("== Scan again, over the finished tree (its rows are cleared first)\n");
    settle(0.3);
    report.scan(press_scan(window));
    return report.all_met() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const Arguments arguments = parse(argc, argv);
        point_user_folders_into(arguments.scratch);
        if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        QApplication app(argc, argv);
        QApplication::setApplicationName(u"Corvantis File Organizer"_s);
        QApplication::setStyle(u"Fusion"_s);
        app.setStyleSheet(APP_STYLE);
        return run(arguments);
    } catch (const std::exception& error) {
        std::cerr << "bench_window: " << error.what() << "\n";
        return 2;
    }
}
