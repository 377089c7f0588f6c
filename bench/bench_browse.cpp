// The browse tab's folder tree at scale, on the real window offscreen, fed with records made
// in memory (no files: what is timed is the GUI thread's work on the rows alone). Prints the
// longest stall of each step: rows arriving in batches, the finished scan's layout, typing a
// filter key by key and clearing it, select all, toggling one row of a full selection, the
// preview's look-up, staging, sorting by each column header with every row selected,
// switching tabs, discarding the rows, a second feed into the sorted tree and a third under a
// filter.
//   bench_browse [--files N] [--folders N] [--stage N] [--duplicates N]
// (--duplicates: how many of the files are copies in pairs, listed in the duplicates tab)
#include "bench_support.h"
#include "file_record.h"
#include "hashing.h"
#include "models/record_model.h"
#include "organizer_window.h"
#include "style/app_style.h"
#include "views/browse_view.h"
#include "views/duplicates_view.h"
#include "views/footer.h"
#include "views/record_tree.h"
#include "workers/sliced_disposal.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

using Clock = std::chrono::steady_clock;

// Converting to a duration of double keeps the fractions of a millisecond that a whole-number cast
// would cut off.
double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The longest time the event loop went without running a 1 ms timer while `seconds` pass.
double longest_gap_while_running(double seconds, const std::function<bool()>& done = {}) {
    QTimer tick;
    // A precise timer aims at millisecond accuracy. A coarse one may be shifted by the event loop,
    // and that shift would read as a stall.
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    Clock::time_point last = Clock::now();
    double longest = 0;
    // The lambda holds references to locals. The connection ends with `tick`, and no events run
    // between the loop's end and the return, so it is not called after they are gone.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        longest = std::max(longest, ms_between(last, now));
        last = now;
    });
    tick.start();
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
    // An empty `done` must be tested before it is called, since calling an empty std::function
    // throws. The deadline is looked at only between rounds of events, so one long event can
    // overrun it. With 0 seconds the loop is not entered and no events run.
    while (Clock::now() < end && !(done && done())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Counts the stretch since the last tick. If a 50 ms event makes `done` true before the timer
    // fires again, the loop ends without a tick for it, and only this line sees the 50 ms.
    longest = std::max(longest, ms_between(last, Clock::now()));
    return longest;
}

// A synchronous step and what it leaves to the event loop: the longer of the two.
double stall_of(const std::function<void()>& step, double settle_seconds = 0.3) {
    const Clock::time_point start = Clock::now();
    step();
    const double call = ms_between(start, Clock::now());
    // With a settle time of 0 this runs no events, so the result is the call alone and what the
    // step queued is left for the caller's next wait.
    const double after = longest_gap_while_running(settle_seconds);
    if (std::getenv("BENCH_BROWSE_SPLIT") != nullptr) {
        std::printf("    (the call %.1f ms, the longest event-loop gap after it %.1f ms)\n", call,
                    after);
    }
    // The two are compared, not added: a call of 40 ms with a later gap of 60 ms gives 60.
    return std::max(call, after);
}

// Only prints: a goal not met leaves the exit status as it is. The goal itself counts as not met,
// so 100.0 against 100 is marked.
void figure(const char* name, double ms, double goal) {
    std::printf("  %-58s %9.1f ms  (goal < %.0f ms)%s\n", name, ms, goal,
                ms < goal ? "" : "  NOT MET");
}

// The defaults give 20 files to a folder, and the 200000 rows to stage are then the files of 10000
// folders.
struct Arguments {
    int files = 1000000;
    int folders = 50000;
    int stage = 200000;
    int duplicates = 200000;
};

// Returns 2 if the window does not appear, otherwise 0. The steps build on each other: the filter
// needs the fed rows, sorting keeps the selection made before it, and the second feed needs the
// sort by name that the sorting step ends with. Moving one changes what the later ones measure.
int run(const Arguments& arguments) {
    ::malloc_trim(0);
    // The heap is trimmed before each of the three memory readings, so that freed blocks glibc
    // still holds weigh less in the differences.
    const std::size_t resident_start = bench::resident_bytes();
    engine::RecordList records;
    records.reserve(static_cast<std::size_t>(arguments.files));
    // At least 1, because with more folders than files the quotient is 0 and the loop divides by
    // it. 10 files for 50 folders fill 10 folders with one file each.
    const int per_folder = std::max(1, arguments.files / arguments.folders);
    for (int i = 0; i < arguments.files; ++i) {
        // The cap puts the remainder in the last folder. 10 files in 3 folders make 3 per folder;
        // file 9 would land in folder 3 and goes to folder 2, which ends up with 4.
        const int folder_number = std::min(i / per_folder, arguments.folders - 1);
        // Folders 0, 7, 14 and so on carry the word that is later typed into the filter. With the
        // defaults that is 7143 folders, or 142860 files.
        const std::string folder = "/bench/library/" +
                                   std::string(folder_number % 7 == 0 ? "holiday " : "album ") +
                                   std::to_string(folder_number);
        const std::string name = "IMG_" + std::to_string(100000 + i) + ".jpg";
        // 1000 + i % 5000 repeats after 5000 files, so a million files share each value among 200
        // of them, while 1.6e9 + i differs for every file.
        records.push_back(std::make_shared<engine::FileRecord>(
            folder + "/" + name, folder, name, ".jpg", static_cast<std::uintmax_t>(1000 + i % 5000),
            1.6e9 + i));
    }
    ::malloc_trim(0);
    const std::size_t resident_records = bench::resident_bytes();

    OrganizerWindow window;
    window.resize(1280, 800);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::cerr << "bench_browse: the window was not shown\n";
        return 2;
    }
    BrowseView& browse = window.browse_view();
    RecordTree& tree = *browse.tree();
    RecordModel& model = *browse.tree()->record_model();
    // Lets the work left over from showing the window run now, or it would be charged to the first
    // batch.
    longest_gap_while_running(0.3);
    std::printf("== %d file rows in %d folders\n", arguments.files, arguments.folders);

    // Batches of 250 as a scan sends them, each followed by the event loop (layout, paint).
    // Hands the records over in batches of 250, each followed by the event loop; gives the
    // longest batch in ms.
    const auto feed = [&] {
        double longest = 0;
        for (std::size_t at = 0; at < records.size(); at += 250) {
            // The batch is built before the clock starts, so copying its pointers is not timed.
            // The end is clipped for a last short batch: 1100 records end with 1000 to 1099.
            const engine::RecordList batch(
                records.begin() + static_cast<std::ptrdiff_t>(at),
                records.begin() + static_cast<std::ptrdiff_t>(std::min(records.size(), at + 250)));
            const Clock::time_point start = Clock::now();
            browse.add_records(batch);
            QCoreApplication::processEvents();
            longest = std::max(longest, ms_between(start, Clock::now()));
        }
        return longest;
    };
    const Clock::time_point feed_start = Clock::now();
    const double longest_batch = feed();
    std::printf("  fed in %.2f s\n", ms_between(feed_start, Clock::now()) / 1000);
    figure("a batch of 250 rows arriving, layout and paint included", longest_batch, 100);

    // What the scan hands over at its end: every record again and the groups of copies.
    engine::RecordList final_records = records;
    engine::DuplicateGroups groups;
    // A negative count becomes 0 and one above the number of files is cut to it, so the pairs
    // below stay inside `records`.
    const std::size_t copies =
        std::min(records.size(), static_cast<std::size_t>(std::max(0, arguments.duplicates)));
    // Takes neighbours as pairs and leaves out an odd last one: 5 copies give the pairs (0, 1) and
    // (2, 3).
    for (std::size_t at = 0; at + 1 < copies; at += 2) {
        const std::string digest = "d" + std::to_string(at) + std::string(63, '0');
        engine::RecordList members{records[at], records[at + 1]};
        // The lists share their records, so the digest and the group size of 2 also show in
        // `records` and `final_records`.
        for (const engine::RecordPtr& member : members) {
            member->set_sha256(digest);
            member->set_duplicate(digest.substr(0, 12), 2);
        }
        groups.emplace_back(digest, std::move(members));
    }
    // Printed before the next step, which moves the groups away.
    std::printf("  %zu duplicate groups\n", groups.size());
    figure("scan finished: every folder expanded, columns sized, painted", stall_of([&] {
               window.scan_finished(std::move(final_records), std::move(groups), false);
           }),
           100);
    // The 30 seconds are an upper limit; the wait ends as soon as the tab has stopped filling.
    figure("  the duplicates tab filled in slices, longest stall",
           longest_gap_while_running(30, [&] { return !window.duplicates_view().filling(); }), 100);
    ::malloc_trim(0);
    // The reading before it was taken ahead of the window's creation, so the figure per row also
    // holds the window itself, the duplicates tab and the groups.
    const std::size_t resident_rows = bench::resident_bytes();
    std::printf("  memory per file row: record %.3f KB, rows and model %.3f KB\n",
                static_cast<double>(resident_records - resident_start) / arguments.files / 1024,
                static_cast<double>(resident_rows - resident_records) / arguments.files / 1024);

    // Typing key by key, 80 ms apart, then waiting until the rows show the result.
    const auto type = [&](const QString& text, const char* name, const char* result_name) {
        double longest = 0;
        const Clock::time_point start = Clock::now();
        Clock::time_point last_key = start;
        if (text.isEmpty()) {
            longest = stall_of([&] { browse.filter_edit()->clear(); }, 0);
            last_key = Clock::now();
        }
        for (const QChar key : text) {
            // The 80 ms wait is both the pause between keys and the time in which filter work may
            // run. `last_key` is set before it, so the result time for typed text is not below
            // about 80 ms, even if the filter is done sooner.
            longest =
                std::max(longest, stall_of(
                                      [&] {
                                          QTest::keyClick(browse.filter_edit(), key.toLatin1());
                                          last_key = Clock::now();
                                      },
                                      0.08));
        }
        longest = std::max(longest,
                           longest_gap_while_running(5, [&] { return !model.filter_pending(); }));
        const Clock::time_point shown = Clock::now();
        // Layout and paint after the result still count as a stall, but not in the result time,
        // which was taken just before.
        longest = std::max(longest, longest_gap_while_running(0.3));
        figure(name, longest, 100);
        figure(result_name, ms_between(last_key, shown), 1000);
        std::printf("  %d rows shown\n", model.rowCount());
    };
    std::printf("== Filter\n");
    type(u"holiday"_s, "typing \"holiday\", longest stall", "  result shown after the last key");
    // Folder rows stand for the files the filter keeps: each file's flag is looked at.
    tree.selectAll();
    longest_gap_while_running(0.3);
    const Clock::time_point filtered_start = Clock::now();
    const std::size_t filtered = browse.selected_records().size();
    std::printf("  the records of every row shown (%zu) read in %.1f ms\n", filtered,
                ms_between(filtered_start, Clock::now()));
    tree.clearSelection();
    type(QString(), "clearing it, longest stall", "  result shown after clearing");
    type(u"zqxj"_s, "typing \"zqxj\" (nothing), longest stall",
         "  result shown after the last key");
    type(QString(), "clearing it, longest stall", "  result shown after clearing");

    std::printf("== Selection\n");
    figure("select all", stall_of([&] { tree.selectAll(); }), 100);
    // Looked up after the filter is cleared, since row numbers follow the rows shown.
    const QModelIndex middle = model.index(model.rowCount() / 2 + 1, 0);
    figure("toggling one row of the full selection", stall_of([&] {
               tree.selectionModel()->select(middle, QItemSelectionModel::Toggle |
                                                         QItemSelectionModel::Rows);
           }),
           100);
    figure("the preview's look-up of the current record",
           stall_of([&] { static_cast<void>(browse.current_record()); }, 0), 100);
    // The row toggled above is no longer selected, so this reads a selection with a gap in it.
    const Clock::time_point read_start = Clock::now();
    const std::size_t all = browse.selected_records().size();
    std::printf("  the records of the full selection (%zu) read in %.1f ms\n", all,
                ms_between(read_start, Clock::now()));

    std::printf("== Staging\n");
    tree.clearSelection();
    // Gathers one range per folder and hands them to the selection model in a single call, instead
    // of one call per row.
    QItemSelection first_rows;
    int taken = 0;
    for (int row = 0; row < model.rowCount() && taken < arguments.stage;) {
        const int end = model.end_of(row);
        // The folder's own row is left out and the last folder may be taken in part. A folder at
        // row 0 that ends at 21 has files in rows 1 to 20; with 5 still to take, rows 1 to 5 are
        // selected.
        const int take = std::min(end - row - 1, arguments.stage - taken);
        if (take > 0) {
            first_rows.select(model.index(row + 1, 0), model.index(row + take, 0));
            taken += take;
        }
        row = end;
    }
    tree.selectionModel()->select(first_rows,
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    longest_gap_while_running(0.3);
    figure("Collect on the selected rows (no journal here)",
           stall_of([&] { QTest::mouseClick(browse.collect_button(), Qt::LeftButton); }), 100);
    std::printf("  %s\n", qPrintable(window.footer().status_label()->text()));

    std::printf("== Sorting, every row selected\n");
    tree.selectAll();
    longest_gap_while_running(0.3);
    const auto sort_by = [&](int column, const char* name) {
        QHeaderView& header = *tree.header();
        // Worked out anew for each click, as sections can move or change width. The middle of the
        // section keeps the click off the edges, where a header starts a resize.
        const QPoint at(header.sectionViewportPosition(column) + header.sectionSize(column) / 2,
                        header.height() / 2);
        const Clock::time_point start = Clock::now();
        // No settling here, so that the wait for the sort to end follows the click directly and
        // `shown` holds no fixed pause.
        double longest =
            stall_of([&] { QTest::mouseClick(header.viewport(), Qt::LeftButton, {}, at); }, 0);
        longest =
            std::max(longest, longest_gap_while_running(30, [&] { return !browse.sorting(); }));
        const double shown = ms_between(start, Clock::now());
        longest = std::max(longest, longest_gap_while_running(0.3));
        const std::string label = std::string("sorting by ") + name + ", longest stall";
        figure(label.c_str(), longest, 100);
        figure("  shown after the click", shown, 1000);
    };
    sort_by(0, "name");
    sort_by(0, "name again (reversed)");
    sort_by(3, "size");
    sort_by(4, "modified");
    sort_by(1, "action");
    sort_by(5, "duplicate count");
    sort_by(2, "type");
    // Shows whether the selection came through the seven sorts.
    std::printf("  %zu records still selected\n", browse.selected_records().size());
    // Leaves the tree sorted by name, which the second feed relies on.
    sort_by(0, "name");

    std::printf("== Tabs and a new scan\n");
    figure("to the duplicates tab", stall_of([&] { window.tabs()->setCurrentIndex(1); }), 100);
    figure("back to the browse tab", stall_of([&] { window.tabs()->setCurrentIndex(0); }), 100);
    // Used for both discards, so it has to live until the end of the function.
    SlicedDisposal disposal;
    // Two seconds of event loop follow the call, so that the slices that free the rows are
    // measured too.
    figure("discarding every row (freed in slices after)",
           stall_of([&] { browse.discard_rows(disposal); }, 2), 100);

    // The same records again, sorted by name: each batch's files go in sorted, a folder
    // that a batch split is sorted again after it.
    std::printf("== A second feed into the tree sorted by name\n");
    const Clock::time_point sorted_start = Clock::now();
    const double longest_sorted_batch = feed();
    const double sorted_gap = longest_gap_while_running(30, [&] { return !browse.sorting(); });
    std::printf("  fed and sorted in %.2f s\n", ms_between(sorted_start, Clock::now()) / 1000);
    figure("a batch of 250 rows arriving, sorted in", std::max(longest_sorted_batch, sorted_gap),
           100);

    // A new scan that begins with a filter text: each batch is matched as it comes.
    std::printf("== A third feed under the filter \"holiday\"\n");
    // The filter is set and finished on the old rows, which are then discarded, so the third feed
    // starts with the text in place.
    browse.filter_edit()->setText(u"holiday"_s);
    browse.finish_filter();
    browse.discard_rows(disposal);
    // Time for the discarded rows to be freed, which would otherwise slow the first batches.
    longest_gap_while_running(2);
    const Clock::time_point filtered_feed_start = Clock::now();
    const double longest_filtered_batch = feed();
    const double filtered_gap = longest_gap_while_running(30, [&] { return !browse.sorting(); });
    std::printf("  fed in %.2f s, %d rows shown\n",
                ms_between(filtered_feed_start, Clock::now()) / 1000, model.rowCount());
    figure("a batch of 250 rows arriving, matched against the filter",
           std::max(longest_filtered_batch, filtered_gap), 100);
    return 0;
}

} // namespace

// Exits with the status of `run`, or with 2 on an exception. The environment is set before
// QApplication is made, because Qt picks its platform plugin there.
int main(int argc, char** argv) {
    try {
        const bench::Arguments given(
            argc, argv,
            bench::Syntax("usage: bench_browse [--files N] [--folders N] [--stage N] "
                          "[--duplicates N]")
                .options({"--files", "--folders", "--stage", "--duplicates"}));
        Arguments arguments;
        arguments.files = given.integer("--files", arguments.files);
        arguments.folders = given.integer("--folders", arguments.folders);
        arguments.stage = given.integer("--stage", arguments.stage);
        arguments.duplicates = given.integer("--duplicates", arguments.duplicates);
        // A platform already chosen in the environment is kept, so the bench can also run on a
        // real display.
        if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        // Whatever the window keeps per user goes to a scratch folder.
        char scratch_template[] = "/tmp/bench-browse-XXXXXX";
        // mkdtemp writes the final name into the array and returns a pointer to it, so the array
        // must be writable and outlive `scratch`.
        const char* scratch = ::mkdtemp(scratch_template);
        if (scratch == nullptr) {
            throw std::runtime_error("cannot make a scratch folder");
        }
        for (const char* name :
             {"HOME", "LOCALAPPDATA", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
            ::setenv(name, scratch, 1);
        }
        QApplication app(argc, argv);
        QApplication::setStyle(u"Fusion"_s);
        app.setStyleSheet(APP_STYLE);
        const int status = run(arguments);
        // `run` has returned by now and its window is destroyed, so the window no longer uses the
        // folder.
        std::filesystem::remove_all(scratch);
        return status;
    } catch (const std::exception& error) {
        std::cerr << "bench_browse: " << error.what() << "\n";
        return 2;
    }
}
