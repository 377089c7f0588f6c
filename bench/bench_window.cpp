// Drives the real main window offscreen over a generated tree, as a user would, and prints
// what the user feels, each figure with its target: how soon the first rows appear after
// Scan, how the whole scan compares with the engine's own walk and duplicate pass over the
// same tree, the longest time the window does not answer during each part of the scan and
// during each thing a user does afterwards (typing a filter, clearing it, select all,
// toggling one row, staging, switching tabs, a second Scan), how soon a large staging takes
// effect (its journal lines on the device first), and what a row costs in memory.
//
//   bench_window TREE SCRATCH [--protected N]
//
// --protected N protects the first N folders directly under TREE (in name order) before the
// scan, so that the stagings' figures include leaving their files out.
//
// TREE is scanned for bench::WANTED_EXTENSIONS. The per-user folders (LOCALAPPDATA, HOME and
// the XDG folders) point into SCRATCH, so the session journal, the digest cache and
// everything else the window writes stay there. Run it with QT_QPA_PLATFORM=offscreen
// (bench/run-window-bench.sh does).
//
// The trees are reached only through their views' QAbstractItemView, QAbstractItemModel and
// QItemSelectionModel (and QTreeView::isRowHidden), never through the widgets behind them.

#include "action_ledger.h"
#include "bench_support.h"
#include "hashing.h"
#include "models/item_roles.h"
#include "organizer_window.h"
#include "platform/qt_text.h"
#include "scan.h"
#include "session/session.h"
#include "session/stager.h"
#include "style/app_style.h"
#include "views/browse_view.h"
#include "views/duplicate_tree.h"
#include "views/duplicates_view.h"
#include "views/footer.h"
#include "views/record_tree.h"
#include "views/setup_panel.h"
#include "workers/scan_worker.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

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
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

namespace fs = std::filesystem;
namespace engine = file_organizer_engine;
using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Ticks every 5 ms on the GUI thread and keeps every gap between two ticks: a long gap is a
// time the window did not answer. The longest gap within any span is asked for afterwards,
// so that spans whose ends are only known later (the worker's walk) can be told apart.
// Time the benchmark itself spends on the GUI thread is left out.
class GapMeter : public QObject {
public:
    GapMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }

    void start() {
        m_gaps.clear();
        m_excluded.clear();
        m_last = Clock::now();
        m_timer.start();
    }
    void stop() {
        tick();
        m_timer.stop();
    }
    void exclude(Clock::time_point from, Clock::time_point to) { m_excluded.push_back({from, to}); }

    // The longest gap within [from, to], in seconds.
    double longest(Clock::time_point from, Clock::time_point to) const {
        double longest = 0;
        for (const Span& gap : m_gaps) {
            longest = std::max(longest, within(gap, from, to));
        }
        return longest;
    }
    // The gaps over `seconds` within [from, to]: when each ended and how long it was.
    std::vector<std::pair<Clock::time_point, double>>
    stalls(Clock::time_point from, Clock::time_point to, double seconds) const {
        std::vector<std::pair<Clock::time_point, double>> found;
        for (const Span& gap : m_gaps) {
            if (const double length = within(gap, from, to); length > seconds) {
                found.emplace_back(gap.to, length);
            }
        }
        return found;
    }

private:
    struct Span {
        Clock::time_point from;
        Clock::time_point to;
    };

    static double overlap(const Span& span, Clock::time_point from, Clock::time_point to) {
        const Clock::time_point start = std::max(span.from, from);
        const Clock::time_point end = std::min(span.to, to);
        return end > start ? seconds_between(start, end) : 0;
    }
    double within(const Span& gap, Clock::time_point from, Clock::time_point to) const {
        const Clock::time_point start = std::max(gap.from, from);
        const Clock::time_point end = std::min(gap.to, to);
        if (end <= start) {
            return 0;
        }
        double length = seconds_between(start, end);
        for (const Span& excluded : m_excluded) {
            length -= overlap(excluded, start, end);
        }
        return std::max(length, 0.0);
    }
    void tick() {
        const Clock::time_point now = Clock::now();
        m_gaps.push_back({m_last, now});
        m_last = now;
    }

    QTimer m_timer;
    std::vector<Span> m_gaps;
    std::vector<Span> m_excluded;
    Clock::time_point m_last;
};

// Calls `on_event` for each event of one type that reaches an object.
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

// --- The trees, through their models ---

engine::RecordPtr record_at(const QModelIndex& index) {
    return index.data(ROLE_RECORD).value<engine::RecordPtr>();
}

// Calls `visit` on every row under `parent`, depth first; a row's children are visited when
// `visit` returns true. Works for folder rows with file children and for one flat list.
void for_each_row(const QAbstractItemModel& model, const QModelIndex& parent,
                  const std::function<bool(const QModelIndex&)>& visit) {
    const int rows = model.rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (visit(index) && model.rowCount(index) > 0) {
            for_each_row(model, index, visit);
        }
    }
}

std::size_t file_rows(const QAbstractItemModel& model) {
    std::size_t count = 0;
    for_each_row(model, {}, [&](const QModelIndex& index) {
        count += record_at(index) ? 1u : 0u;
        return true;
    });
    return count;
}

std::size_t folder_rows(const QAbstractItemModel& model) {
    std::size_t count = 0;
    for_each_row(model, {}, [&](const QModelIndex& index) {
        count += index.data(ROLE_FOLDER).isValid() ? 1u : 0u;
        return true;
    });
    return count;
}

// The file rows the view shows: not hidden, nor under a hidden row.
std::size_t visible_file_rows(const QAbstractItemView& view) {
    const auto* tree = qobject_cast<const QTreeView*>(&view);
    std::size_t count = 0;
    for_each_row(*view.model(), {}, [&](const QModelIndex& index) {
        if (tree != nullptr && tree->isRowHidden(index.row(), index.parent())) {
            return false;
        }
        count += record_at(index) ? 1u : 0u;
        return true;
    });
    return count;
}

// Whether rows just inserted show scanned files: file rows, or folder rows (a folder row is
// made for the files found in it, which it may show collapsed).
bool inserted_scanned_rows(const QAbstractItemModel& model, const QModelIndex& parent, int first,
                           int last) {
    for (int row = first; row <= std::min(last, first + 100); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (record_at(index) || index.data(ROLE_FOLDER).isValid()) {
            return true;
        }
    }
    return false;
}

// The first file row from the top: one a click can reach without scrolling far.
QModelIndex first_file_row(const QAbstractItemModel& model) {
    for (int row = 0; row < std::min(model.rowCount(), 100); ++row) {
        const QModelIndex index = model.index(row, 0);
        if (record_at(index)) {
            return index;
        }
        if (model.rowCount(index) > 0 && record_at(model.index(0, 0, index))) {
            return model.index(0, 0, index);
        }
    }
    return {};
}

int column_titled(const QAbstractItemModel& model, const QString& title) {
    for (int column = 0; column < model.columnCount(); ++column) {
        if (model.headerData(column, Qt::Horizontal).toString() == title) {
            return column;
        }
    }
    throw std::runtime_error("no column " + title.toStdString());
}

// How many file rows show `text` in the Action column, of how many.
std::pair<std::size_t, std::size_t> rows_showing_action(const QAbstractItemModel& model,
                                                        const QString& text) {
    const int column = column_titled(model, u"Action"_s);
    std::size_t showing = 0;
    std::size_t rows = 0;
    for_each_row(model, {}, [&](const QModelIndex& index) {
        if (record_at(index)) {
            ++rows;
            showing += index.siblingAtColumn(column).data().toString() == text ? 1u : 0u;
        }
        return true;
    });
    return {showing, rows};
}

// --- The journal and the machine ---

// The journal's lines of one event within its first `bytes` bytes.
std::size_t journal_lines_of(const fs::path& journal, const std::string& event,
                             std::uintmax_t bytes) {
    std::ifstream in(journal);
    std::size_t count = 0;
    std::uintmax_t read = 0;
    for (std::string line; read < bytes && std::getline(in, line);) {
        read += line.size() + 1;
        if (read <= bytes && line.find(event) != std::string::npos) {
            count += nlohmann::json::parse(line).at("event") == event ? 1u : 0u;
        }
    }
    return count;
}

std::uintmax_t size_of(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    return error ? 0 : size;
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
    return line;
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
    int protected_folders = 0;
};

Arguments parse(int argc, char** argv) {
    const bench::Arguments given(argc, argv,
                                 bench::Syntax("usage: bench_window TREE SCRATCH [--protected N]")
                                     .positionals(2)
                                     .options({"--protected"}));
    return {fs::canonical(given.positional(0)), given.positional(1),
            given.integer("--protected", 0, 0)};
}

// The first `count` folders directly under `tree`, in name order.
std::vector<fs::path> first_folders(const fs::path& tree, int count) {
    std::vector<fs::path> folders;
    for (const fs::directory_entry& entry : fs::directory_iterator(tree)) {
        if (entry.is_directory()) {
            folders.push_back(entry.path());
        }
    }
    std::sort(folders.begin(), folders.end());
    folders.resize(std::min(folders.size(), static_cast<std::size_t>(count)));
    return folders;
}

// --- Figures ---

class Report {
public:
    void figure(const std::string& name, double value, double target, const char* unit) {
        const bool met = value < target;
        char line[512];
        std::snprintf(line, sizeof line, "%-66s %9.3f %-2s (target < %g %s: %s)", name.c_str(),
                      value, unit, target, unit, met ? "met" : "MISSED");
        std::printf("%s\n", line);
        m_lines.emplace_back(line);
        m_all_met = m_all_met && met;
    }
    void check(const std::string& name, bool met) {
        const std::string line = name + ": " + (met ? "met" : "MISSED");
        std::printf("%s\n", line.c_str());
        m_lines.push_back(line);
        m_all_met = m_all_met && met;
    }
    void summary() const {
        std::printf("== Summary\n");
        for (const std::string& line : m_lines) {
            std::printf("%s\n", line.c_str());
        }
        std::printf("%s\n", m_all_met ? "every target met" : "some targets MISSED");
    }
    bool all_met() const { return m_all_met; }

private:
    bool m_all_met = true;
    std::vector<std::string> m_lines;
};

void print_stalls(const GapMeter& meter, Clock::time_point from, Clock::time_point to) {
    std::printf("  stalls over 50 ms (s from the start: length):");
    for (const auto& [at, gap] : meter.stalls(from, to, 0.05)) {
        std::printf(" %.2f: %.0f ms,", seconds_between(from, at), gap * 1000);
    }
    std::printf("\n");
}

// --- The engine alone ---

struct EngineRun {
    double walk = 0;
    double pass = 0;
    std::size_t records = 0;
    std::size_t groups = 0;

    double total() const { return walk + pass; }
};

void print_engine_run(const EngineRun& run, const char* when) {
    std::printf("  %s: %zu records, %zu duplicate groups: walk %.2f s, duplicate pass %.2f s, "
                "together %.2f s; machine load %s\n",
                when, run.records, run.groups, run.walk, run.pass, run.total(),
                load_average().c_str());
}

// The walk and the duplicate pass as the scan worker asks for them, without a window, a
// journal or a digest cache (the window's first scan starts without one too).
EngineRun engine_scan(const fs::path& tree) {
    EngineRun run;
    engine::RecordList records;
    run.walk = bench::time_once([&] {
        engine::scan_files(tree, bench::wanted_extension_set(),
                           [&](engine::RecordPtr record) { records.push_back(std::move(record)); });
    });
    engine::DuplicateGroups groups;
    run.pass = bench::time_once([&] { groups = engine::identify_duplicates(records); });
    run.records = records.size();
    run.groups = groups.size();
    return run;
}

// --- A press of Scan ---

// What one press of Scan gave; times in seconds since the press.
struct ScanRun {
    double press = 0; // the click itself: the last scan's rows cleared, the run started
    double first_rows = 0;
    std::optional<double> first_rows_painted;
    double walk_ended = 0;          // the worker handed over its last batch
    double finish_started = 0;      // the window began scan_finished
    bool finish_seen = false;       // ... seen on the GUI thread, not only from the worker
    bool answered_question = false; // Scan asked first whether to discard the staged plan
    std::optional<double> busy_ended;
    double cleaned_up = 0; // the worker is gone
    double stall_click = 0;
    double stall_walk = 0;
    double stall_pass = 0;
    double stall_finish = 0; // from scan_finished on, its paint included
    double cpu = 0;
    double cpu_wait = 0;
};

// Presses Scan, runs the event loop until the run is cleaned up and then for half a second
// more (the deferred layout and the first paint of the finished tree), and times it all.
ScanRun press_scan(OrganizerWindow& window, GapMeter& meter) {
    const QObject hooks; // ends the connections below when the press is measured
    QAbstractItemView* browse = window.browse_view().tree();
    QAbstractItemView* duplicates = window.duplicates_view().tree();
    const Clock::time_point none{};
    bool click_returned = false; // the click itself clears the duplicates tree too
    Clock::time_point first_rows = none;
    Clock::time_point first_rows_painted = none;
    Clock::time_point finish_started = none;
    Clock::time_point busy_ended = none;

    const EventWatch paint_watch(browse->viewport(), QEvent::Paint, [&] {
        if (first_rows != none && first_rows_painted == none) {
            first_rows_painted = Clock::now();
        }
    });
    QObject::connect(browse->model(), &QAbstractItemModel::rowsInserted, &hooks,
                     [&](const QModelIndex& parent, int first, int last) {
                         if (first_rows == none &&
                             inserted_scanned_rows(*browse->model(), parent, first, last)) {
                             first_rows = Clock::now();
                         }
                     });
    // scan_finished starts by clearing the duplicates tree, and ends its busy mode (hiding
    // the progress bar) between filling that tree and expanding the folder rows.
    QObject::connect(duplicates->model(), &QAbstractItemModel::modelAboutToBeReset, &hooks, [&] {
        if (click_returned && finish_started == none) {
            finish_started = Clock::now();
        }
    });
    const EventWatch busy_watch(window.footer().progress(), QEvent::Hide, [&] {
        if (finish_started != none && busy_ended == none) {
            busy_ended = Clock::now();
        }
    });
    // The worker's own moments, on its thread: its last batch (the walk is over) and its
    // end.
    std::atomic<Clock::rep> last_batch{0};
    std::atomic<Clock::rep> worker_finished{0};
    QObject::connect(&window, &OrganizerWindow::worker_created, &hooks, [&](Worker* created) {
        auto* scan = static_cast<ScanWorker*>(created);
        QObject::connect(
            scan, &ScanWorker::batch, scan,
            [&] { last_batch = Clock::now().time_since_epoch().count(); }, Qt::DirectConnection);
        QObject::connect(
            scan, &ScanWorker::finished, scan,
            [&] { worker_finished = Clock::now().time_since_epoch().count(); },
            Qt::DirectConnection);
    });

    // With a plan staged, Scan first asks whether to discard it: the user says Yes, and the
    // press is timed from that answer.
    Clock::time_point answered = none;
    QTimer answer;
    answer.setInterval(1);
    QObject::connect(&answer, &QTimer::timeout, &hooks, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (QAbstractButton* yes = box != nullptr ? box->button(QMessageBox::Yes) : nullptr) {
            answer.stop();
            answered = Clock::now();
            yes->click();
        }
    });

    const auto [cpu_before, wait_before] = thread_cpu_and_wait();
    meter.start();
    answer.start();
    const Clock::time_point click_started = Clock::now();
    QTest::mouseClick(window.setup_panel().scan_button(), Qt::LeftButton);
    click_returned = true;
    answer.stop();
    const Clock::time_point pressed = Clock::now();
    const Clock::time_point clicked = answered != none ? answered : click_started;
    if (!window.worker_present()) {
        throw std::runtime_error("the scan did not start");
    }
    if (!run_until([&] { return !window.worker_present(); }, 1800)) {
        throw std::runtime_error("the scan did not finish within 30 minutes");
    }
    const Clock::time_point cleaned_up = Clock::now();
    settle(0.5);
    meter.stop();
    const Clock::time_point end = Clock::now();
    const auto [cpu_after, wait_after] = thread_cpu_and_wait();
    if (first_rows == none) {
        throw std::runtime_error("the scan showed no rows");
    }
    if (last_batch == 0 || worker_finished == 0) {
        throw std::runtime_error("the worker's last batch or its end was not seen");
    }
    const Clock::time_point walk_ended{Clock::duration(last_batch.load())};
    ScanRun run;
    run.answered_question = answered != none;
    run.finish_seen = finish_started != none;
    if (!run.finish_seen) {
        finish_started = Clock::time_point(Clock::duration(worker_finished.load()));
    }

    const auto since_click = [&](Clock::time_point at) { return seconds_between(clicked, at); };
    run.press = since_click(pressed);
    run.first_rows = since_click(first_rows);
    if (first_rows_painted != none) {
        run.first_rows_painted = since_click(first_rows_painted);
    }
    run.walk_ended = since_click(walk_ended);
    run.finish_started = since_click(finish_started);
    if (busy_ended != none) {
        run.busy_ended = since_click(busy_ended);
    }
    run.cleaned_up = since_click(cleaned_up);
    run.stall_click = meter.longest(clicked, pressed);
    run.stall_walk = meter.longest(pressed, walk_ended);
    run.stall_pass = meter.longest(walk_ended, finish_started);
    run.stall_finish = meter.longest(finish_started, end);
    run.cpu = cpu_after - cpu_before;
    run.cpu_wait = wait_after - wait_before;
    print_stalls(meter, clicked, end);
    return run;
}

void report_scan(Report& report, const ScanRun& run, const std::string& which) {
    report.figure(which + ": Scan pressed to the first rows in the tree", run.first_rows, 0.5, "s");
    if (run.first_rows_painted) {
        std::printf("  ... and painted: %.3f s\n", *run.first_rows_painted);
    }
    report.figure(which + ": GUI stall, the click of Scan (last rows cleared)",
                  run.stall_click * 1000, 100, "ms");
    report.figure(which + ": longest GUI stall during the walk", run.stall_walk * 1000, 100, "ms");
    report.figure(which + ": longest GUI stall during the duplicate pass", run.stall_pass * 1000,
                  100, "ms");
    report.figure(which + ": longest GUI stall from scan_finished on (paint included)",
                  run.stall_finish * 1000, 100, "ms");
    if (run.answered_question) {
        std::printf("  (Scan asked whether to discard the staged plan: timed from the Yes)\n");
    }
    if (!run.finish_seen) {
        std::printf("  (the start of scan_finished was not seen on the GUI thread: the "
                    "worker's end is taken instead)\n");
    }
    std::printf("  walk (with its rows) over %.2f s after Scan, duplicate pass over %.2f s, "
                "cleaned up %.2f s",
                run.walk_ended, run.finish_started, run.cleaned_up);
    if (run.busy_ended) {
        std::printf(", busy mode ended %.2f s", *run.busy_ended);
    }
    std::printf("\n  GUI thread meanwhile: %.2f s on a CPU, %.2f s runnable but waiting for "
                "one; machine load %s\n",
                run.cpu, run.cpu_wait, load_average().c_str());
}

// --- What a user does afterwards ---

// One thing done with real input events: `act` is timed, then the event loop runs for
// `after` seconds (repaints and any deferred work); the stall is the longest the GUI thread
// did not answer from the act on, the act included.
struct Operation {
    double act = 0;
    double stall = 0;
};

Operation measure(GapMeter& meter, const std::function<void()>& act, double after = 0.5) {
    meter.start();
    const Clock::time_point start = Clock::now();
    act();
    const Clock::time_point acted = Clock::now();
    settle(after);
    meter.stop();
    return {seconds_between(start, acted), meter.longest(start, Clock::now())};
}

// Typing into the filter field, or clearing it.
struct FilterRun {
    double longest_key = 0;  // one key event and the event-loop pass after it
    double complete = 0;     // from the last key until the view shows the expected rows
    double stall = 0;        // from the first key until complete, and a little after
    bool settled = false;    // the view did show the expected rows
    std::size_t visible = 0; // what it showed last
};

// Sends `keys` one after another (each followed by one pass of the event loop, without
// waiting for anything), then waits until the view shows `expected` file rows. The view is
// counted only when its model changed or it repainted (at most every 250 ms then), and the
// counting is taken out of the figures.
FilterRun type_into_filter(OrganizerWindow& window, GapMeter& meter,
                           const std::vector<std::function<void()>>& keys, std::size_t expected) {
    QAbstractItemView* view = window.browse_view().tree();
    const QObject hooks;
    bool changed = true;
    bool painted = false;
    const auto mark_changed = [&] { changed = true; };
    QObject::connect(view->model(), &QAbstractItemModel::modelReset, &hooks, mark_changed);
    QObject::connect(view->model(), &QAbstractItemModel::layoutChanged, &hooks, mark_changed);
    QObject::connect(view->model(), &QAbstractItemModel::rowsInserted, &hooks, mark_changed);
    QObject::connect(view->model(), &QAbstractItemModel::rowsRemoved, &hooks, mark_changed);
    const EventWatch paint_watch(view->viewport(), QEvent::Paint, [&] { painted = true; });

    FilterRun run;
    meter.start();
    const Clock::time_point start = Clock::now();
    for (const auto& key : keys) {
        const Clock::time_point before = Clock::now();
        key();
        QCoreApplication::processEvents();
        run.longest_key = std::max(run.longest_key, seconds_between(before, Clock::now()));
    }
    const Clock::time_point typed = Clock::now();
    double counting = 0; // spent counting before the count that matched
    Clock::time_point last_count = typed;
    Clock::time_point complete = typed;
    run_until(
        [&] {
            const Clock::time_point now = Clock::now();
            if (run.settled) {
                return true;
            }
            if (!changed && !(painted && seconds_between(last_count, now) > 0.25)) {
                return false;
            }
            changed = false;
            painted = false;
            run.visible = visible_file_rows(*view);
            last_count = Clock::now();
            meter.exclude(now, last_count);
            if (run.visible == expected) {
                complete = now;
                run.settled = true;
                return true;
            }
            counting += seconds_between(now, last_count);
            return false;
        },
        30);
    settle(0.3);
    meter.stop();
    run.complete = std::max(0.0, seconds_between(typed, complete) - counting);
    run.stall = meter.longest(start, Clock::now());
    return run;
}

std::vector<std::function<void()>> typing(QLineEdit* edit, const std::string& word) {
    std::vector<std::function<void()>> keys;
    for (const char c : word) {
        keys.emplace_back([edit, c] { QTest::keyClick(edit, c); });
    }
    return keys;
}

std::vector<std::function<void()>> clearing(QLineEdit* edit) {
    return {[edit] { QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier); },
            [edit] { QTest::keyClick(edit, Qt::Key_Backspace); }};
}

// The records whose paths hold `text`, letter case aside (the texts here are ASCII).
std::size_t records_matching(const engine::RecordList& records, const QString& text) {
    const QString query = text.trimmed();
    if (query.isEmpty()) {
        return records.size();
    }
    return static_cast<std::size_t>(
        std::count_if(records.begin(), records.end(), [&](const engine::RecordPtr& record) {
            return to_qstring(record->path()).contains(query, Qt::CaseInsensitive);
        }));
}

int tab_holding(const QTabWidget& tabs, const QWidget& widget) {
    for (int i = 0; i < tabs.count(); ++i) {
        if (tabs.widget(i) == &widget || tabs.widget(i)->isAncestorOf(&widget)) {
            return i;
        }
    }
    throw std::runtime_error("no tab holds the view");
}

void click_tab(QTabWidget& tabs, int index) {
    QTest::mouseClick(tabs.tabBar(), Qt::LeftButton, {}, tabs.tabBar()->tabRect(index).center());
}

int run(const Arguments& arguments) {
    Report report;
    std::printf("== Machine: load %s\n", load_average().c_str());

    // The engine runs once before the window's scan and once after it; the faster run is
    // what the window is held to (the machine may be shared).
    std::printf("== The engine alone over the same tree (walk, then duplicate pass)\n");
    const EngineRun alone_before = engine_scan(arguments.tree);
    print_engine_run(alone_before, "before the window's scan");
    ::malloc_trim(0);

    OrganizerWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        throw std::runtime_error("the window was never shown");
    }
    QStringList extensions;
    for (const std::string& extension : bench::WANTED_EXTENSIONS) {
        extensions << to_qstring(extension);
    }
    window.setup_panel().source_edit()->setText(from_fs_path(arguments.tree));
    window.setup_panel().category_combo()->setCurrentText(u"Custom"_s);
    window.setup_panel().extensions_edit()->setText(extensions.join(u", "_s));
    QStringList protected_texts;
    for (const fs::path& folder : first_folders(arguments.tree, arguments.protected_folders)) {
        protected_texts << from_fs_path(folder);
    }
    window.setup_panel().set_protected_folder_texts(protected_texts);
    std::printf("== %lld protected folders\n", static_cast<long long>(protected_texts.size()));
    settle(0.6); // past the window's own start-up timers
    QAbstractItemView* browse = window.browse_view().tree();
    QAbstractItemView* duplicates = window.duplicates_view().tree();
    GapMeter meter;

    std::printf("== Scan\n");
    ::malloc_trim(0);
    const std::size_t resident_before = bench::resident_bytes();
    const std::size_t heap_before = bench::heap_in_use();
    const ScanRun first = press_scan(window, meter);
    // The digest cache is still being saved: its buffers go once it is on the device.
    const std::size_t resident_saving = bench::resident_bytes();
    ScanWorker::wait_for_cache_save();
    const std::size_t resident_untrimmed = bench::resident_bytes();
    // What the scan freed but malloc kept for reuse belongs to no row: it goes back first.
    ::malloc_trim(0);
    const std::size_t resident_after = bench::resident_bytes();
    const std::size_t heap_after = bench::heap_in_use();
    const std::size_t rows = file_rows(*browse->model());
    std::printf("tree %s\n", arguments.tree.c_str());
    std::printf("status: %s\n", qPrintable(window.footer().status_label()->text()));
    std::printf("folder rows %zu, file rows %zu, records %zu, duplicate groups %zu\n",
                folder_rows(*browse->model()), rows, window.session().records().size(),
                window.session().duplicate_groups().size());
    report_scan(report, first, "first scan");
    const auto per_row = [rows](std::size_t before, std::size_t after) {
        return static_cast<double>(after - std::min(after, before)) /
               static_cast<double>(std::max<std::size_t>(rows, 1)) / 1024;
    };
    report.figure("memory per file row, record included (resident growth)",
                  per_row(resident_before, resident_after), 1.2, "KB");
    std::printf("  resident %.1f MB before Scan, %.1f MB after (%.1f MB before malloc_trim, "
                "%.3f KB a row); heap in use grew %.3f KB a row\n",
                static_cast<double>(resident_before) / 1e6,
                static_cast<double>(resident_after) / 1e6,
                static_cast<double>(resident_untrimmed) / 1e6,
                per_row(resident_before, resident_untrimmed), per_row(heap_before, heap_after));
    std::printf("  while the digest cache was still being saved: %.1f MB (%.3f KB a row)\n",
                static_cast<double>(resident_saving) / 1e6,
                per_row(resident_before, resident_saving));

    const EngineRun alone_after = engine_scan(arguments.tree);
    print_engine_run(alone_after, "after the window's scan");
    ::malloc_trim(0);
    const EngineRun& alone =
        alone_after.total() < alone_before.total() ? alone_after : alone_before;
    std::printf("  whole scan %.2f s (walk and its rows %.2f s, duplicate pass and the rest "
                "%.2f s) against the engine alone %.2f s (walk %.2f s, pass %.2f s, the "
                "faster run)\n",
                first.cleaned_up, first.walk_ended, first.cleaned_up - first.walk_ended,
                alone.total(), alone.walk, alone.pass);
    report.figure("whole scan in the window / the engine's own walk and duplicate pass",
                  first.cleaned_up / alone.total(), 1.5, "x");
    report.check("the window's scan found what the engine found (" +
                     std::to_string(window.session().records().size()) + " records, " +
                     std::to_string(window.session().duplicate_groups().size()) + " groups)",
                 window.session().records().size() == alone.records &&
                     window.session().duplicate_groups().size() == alone.groups &&
                     rows == alone.records);

    std::printf("== Filter (each key a real key event, none waited for)\n");
    QLineEdit* filter = window.browse_view().filter_edit();
    filter->setFocus();
    struct FilterCase {
        std::string name;
        std::vector<std::function<void()>> keys;
        QString text; // what the field holds afterwards
    };
    const FilterCase cases[] = {
        {"typing \"holiday\" (a folder name fragment)", typing(filter, "holiday"), u"holiday"_s},
        {"clearing it (Ctrl+A, Backspace)", clearing(filter), QString()},
        {"typing \"zqxj nothing\" (matches nothing)", typing(filter, "zqxj nothing"),
         u"zqxj nothing"_s},
        {"clearing it (Ctrl+A, Backspace)", clearing(filter), QString()},
    };
    for (const FilterCase& filter_case : cases) {
        const std::size_t expected = records_matching(window.session().records(), filter_case.text);
        const FilterRun run = type_into_filter(window, meter, filter_case.keys, expected);
        const std::string name = "filter, " + filter_case.name;
        report.check(name + ": the field holds \"" + filter_case.text.toStdString() + "\"",
                     filter->text() == filter_case.text);
        report.figure(name + ": longest GUI stall", run.stall * 1000, 100, "ms");
        report.figure(name + ": results complete after the last key", run.complete, 1, "s");
        std::printf("  longest key event with its event-loop pass %.1f ms; %zu file rows "
                    "visible, %zu expected%s\n",
                    run.longest_key * 1000, run.visible, expected,
                    run.settled ? "" : " (NOT shown within 30 s)");
        if (!run.settled) {
            report.check(name + ": the view showed the expected rows", false);
        }
        settle(0.2);
    }

    std::printf("== Selection and staging\n");
    browse->setFocus();
    const Operation select_all =
        measure(meter, [&] { QTest::keyClick(browse, Qt::Key_A, Qt::ControlModifier); });
    std::size_t selected_rows = 0;
    for (const QItemSelectionRange& range : browse->selectionModel()->selection()) {
        selected_rows += static_cast<std::size_t>(range.height());
    }
    report.figure("select all (Ctrl+A in the tree): longest GUI stall", select_all.stall * 1000,
                  100, "ms");
    std::printf(
        "  the key event %.1f ms; %lld selection ranges, %zu rows in them\n", select_all.act * 1000,
        static_cast<long long>(browse->selectionModel()->selection().size()), selected_rows);

    const QModelIndex toggled = first_file_row(*browse->model());
    if (!toggled.isValid()) {
        throw std::runtime_error("no file row to toggle");
    }
    browse->scrollTo(toggled);
    settle(0.2);
    const QPoint at = browse->visualRect(toggled).center();
    double toggle_stall = 0;
    bool toggles_toggled = true;
    for (int i = 0; i < 2; ++i) {
        const bool was_selected = browse->selectionModel()->isSelected(toggled);
        const Operation toggle = measure(meter, [&] {
            QTest::mouseClick(browse->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
        });
        toggles_toggled =
            toggles_toggled && browse->selectionModel()->isSelected(toggled) != was_selected;
        toggle_stall = std::max(toggle_stall, toggle.stall);
        std::printf("  Ctrl+click %s one file row: the click %.1f ms, longest stall %.1f ms\n",
                    was_selected ? "deselecting" : "reselecting", toggle.act * 1000,
                    toggle.stall * 1000);
    }
    report.check("Ctrl+click toggled the row each time", toggles_toggled);
    report.figure("toggling one row in a full selection (Ctrl+click): longest GUI stall",
                  toggle_stall * 1000, 100, "ms");

    const fs::path journal = window.session().ledger()->journal_path();
    const QString collect = to_qstring(engine::action_label(engine::Action::collect));

    // Stagings made at once, whatever their size, for the size from which the window
    // journals in the background.
    const std::size_t background_from = window.stager().background_staging_from;
    window.stager().background_staging_from = std::numeric_limits<std::size_t>::max();
    std::printf("  staging at once (the journal written before the call returns):");
    for (const std::size_t size : {1000U, 2500U, 5000U, 10000U, 20000U}) {
        Staging some;
        for (std::size_t i = 0; i < std::min(size, window.session().records().size()); ++i) {
            some.emplace_back(window.session().records()[i], engine::Action::archive);
        }
        const Operation at_once = measure(
            meter, [&] { window.stager().stage(some); }, 0.2);
        std::printf(" %zu files %.1f ms (the call %.1f ms),", some.size(), at_once.stall * 1000,
                    at_once.act * 1000);
    }
    std::printf("\n");
    window.stager().background_staging_from = background_from;

    // Every file for a removal: what the click costs on the GUI thread, the protected files
    // left out included (the lines are journalled in the background).
    {
        Staging every;
        every.reserve(window.session().records().size());
        for (const engine::RecordPtr& record : window.session().records()) {
            every.emplace_back(record, engine::Action::archive);
        }
        const std::size_t asked = every.size();
        const Operation removal = measure(
            meter, [&] { window.stager().stage(std::move(every)); }, 0.2);
        run_until([&] { return !window.stager().in_flight(); }, 120);
        std::size_t archived = 0;
        for (const engine::RecordPtr& record : window.session().records()) {
            archived += record->action() == engine::Action::archive ? 1U : 0U;
        }
        report.figure("staging " + std::to_string(asked) +
                          " files as Archive (the protected left out): the call",
                      removal.act * 1000, 100, "ms");
        std::printf("  longest stall %.1f ms; %zu staged, %zu left out as protected\n",
                    removal.stall * 1000, archived, asked - archived);
    }

    // The largest staging that still takes effect before the click returns.
    const std::size_t at_once =
        std::min(window.session().records().size(), window.stager().background_staging_from - 1);
    Staging small;
    for (std::size_t i = 0; i < at_once; ++i) {
        small.emplace_back(window.session().records()[i], engine::Action::archive);
    }
    bool small_applied = false;
    const Operation small_staging = measure(meter, [&] {
        window.stager().stage(small);
        small_applied =
            !window.stager().in_flight() &&
            window.session().records()[at_once - 1]->action() == engine::Action::archive;
    });
    report.figure("staging " + std::to_string(at_once) +
                      " files at once (just below the background size): longest GUI stall",
                  small_staging.stall * 1000, 50, "ms");
    report.check("... it took effect before the call returned", small_applied);

    // Every file: journalled in the background, applied once its lines are on the device.
    const std::uintmax_t journal_before = size_of(journal);
    std::optional<std::uintmax_t> journal_when_shown;
    std::optional<Clock::time_point> shown_at;
    // The first repaint of the Action column after the click is when the staging shows.
    const QMetaObject::Connection shown_watch =
        QObject::connect(browse->model(), &QAbstractItemModel::dataChanged, browse->model(), [&] {
            if (!shown_at) {
                shown_at = Clock::now();
                journal_when_shown = size_of(journal);
            }
        });
    const std::size_t to_stage = window.session().records().size();
    meter.start();
    const Clock::time_point click = Clock::now();
    QTest::mouseClick(window.browse_view().collect_button(), Qt::LeftButton);
    const Clock::time_point returned = Clock::now();
    const bool shown_at_return = shown_at.has_value();
    const std::string in_flight_status = window.footer().status_label()->text().toStdString();
    const bool execute_held = !window.footer().execute_button()->isEnabled();
    const bool applied = run_until([&] { return !window.stager().in_flight(); }, 120);
    const Clock::time_point applied_at = Clock::now();
    settle(0.5);
    meter.stop();
    QObject::disconnect(shown_watch);
    const double stall = meter.longest(click, Clock::now());
    const std::size_t staged = journal_lines_of(journal, "collect_staged", ~std::uintmax_t{0}) -
                               journal_lines_of(journal, "collect_staged", journal_before);
    const std::size_t staged_when_shown =
        journal_when_shown ? journal_lines_of(journal, "collect_staged", *journal_when_shown) -
                                 journal_lines_of(journal, "collect_staged", journal_before)
                           : 0;
    report.figure("staging all selected: longest GUI stall (the click included)", stall * 1000, 100,
                  "ms");
    std::printf("  the click returned after %.1f ms, the staging %s then (\"%s\"; Execute %s)\n",
                seconds_between(click, returned) * 1000,
                shown_at_return ? "already showing" : "in flight", in_flight_status.c_str(),
                execute_held ? "off" : "ON");
    const double staging_target = std::max(1.0, static_cast<double>(to_stage) / 200000);
    report.figure("staging " + std::to_string(to_stage) +
                      " selected files (Collect): until both trees show it",
                  seconds_between(click, applied ? applied_at : Clock::now()), staging_target, "s");
    if (shown_at) {
        std::printf("  the Action column first repainted %.3f s after the click\n",
                    seconds_between(click, *shown_at));
    }
    std::printf("  status: %s\n", qPrintable(window.footer().status_label()->text()));
    report.check("journal: " + std::to_string(staged_when_shown) +
                     " \"collect_staged\" lines written when the Action column showed them, " +
                     std::to_string(staged) + " in all (expected " + std::to_string(to_stage) + ")",
                 applied && staged_when_shown == to_stage && staged == to_stage);
    report.check("Execute on again once the staging took effect",
                 window.footer().execute_button()->isEnabled());
    const auto [browse_showing, browse_rows] = rows_showing_action(*browse->model(), collect);
    const auto [copies_showing, copies] = rows_showing_action(*duplicates->model(), collect);
    report.check(
        "Action column: " + std::to_string(browse_showing) + " of " + std::to_string(browse_rows) +
            " file rows and " + std::to_string(copies_showing) + " of " + std::to_string(copies) +
            " duplicate copies show " + collect.toStdString(),
        browse_showing == browse_rows && browse_rows == to_stage && copies_showing == copies);

    std::printf("== Tabs\n");
    QTabWidget& tabs = *window.tabs();
    const int browse_tab = tabs.currentIndex();
    const int duplicates_tab = tab_holding(tabs, window.duplicates_view());
    const Operation to_duplicates = measure(meter, [&] { click_tab(tabs, duplicates_tab); });
    const bool reached = tabs.currentIndex() == duplicates_tab;
    const Operation back = measure(meter, [&] { click_tab(tabs, browse_tab); });
    report.check("the tab clicks switched tabs", reached && tabs.currentIndex() == browse_tab);
    report.figure("switching to the duplicates tab and back: longest GUI stall",
                  std::max(to_duplicates.stall, back.stall) * 1000, 100, "ms");
    std::printf("  to the duplicates tab %.1f ms, back %.1f ms (the clicks %.1f and %.1f ms)\n",
                to_duplicates.stall * 1000, back.stall * 1000, to_duplicates.act * 1000,
                back.act * 1000);

    std::printf("== Scan again, over the finished session (its rows are cleared first)\n");
    settle(0.3);
    const ScanRun second = press_scan(window, meter);
    report_scan(report, second, "second scan");
    std::printf("  whole second scan %.2f s (the digest cache spares reading unchanged files)\n",
                second.cleaned_up);

    report.summary();
    return report.all_met() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    try {
        // Figures show as they come: a step can take minutes on a large tree.
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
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
