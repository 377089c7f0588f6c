/*
 * Checks that sorting reorders files within their folders while selection, current row, filter and
 * folder grouping survive. One route scans real files and clicks the tree's header; the others
 * feed made-up records to BrowseView and call sort_files. Either way the result is read back from
 * RecordModel's rows through shown_rows, which groups names by folder. A sort may still be running
 * when the call that began it returns, so the tests wait until sorting() is false before they read
 * the final order. Likewise, text typed in the filter counts only after settle_filter.
 */
#include "announcements/whatsnew.h"
#include "app_test_support.h"
#include "models/record_model.h"
#include "organizer_window.h"
#include "views/browse_view.h"
#include "views/record_tree.h"
#include "workers/sliced_disposal.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using app_test::file_row;
using app_test::write_file;
namespace engine = file_organizer_engine;
namespace fs = std::filesystem;

namespace {

// Column numbers shared by the header's sections, the row texts and sort_files. They must match
// the order of the model's columns, since a click is aimed by section number.
constexpr int NAME = 0;
constexpr int ACTION = 1;
constexpr int TYPE = 2;
constexpr int SIZE = 3;
constexpr int MODIFIED = 4;
constexpr int COUNT = 5;

// The file names the folder tree shows, folder by folder, as its rows stand.
QList<QStringList> shown_rows(const OrganizerWindow& window) {
    // Reads the model and not the painted tree, so the window need not be visible. A collapsed
    // folder has no file rows in the model and gives an empty list.
    const RecordModel& model = app_test::record_model(window);
    QList<QStringList> folders;
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.is_head_row(row)) {
            folders.append(QStringList());
        } else {
            // Relies on a head row standing before the first file row: back() on an empty list is
            // undefined.
            folders.back().append(model.index(row, 0).data().toString());
        }
    }
    return folders;
}

// Flattens the folders into one list, for checks that should not depend on which folder rows
// remain under a filter.
QStringList shown_names(const OrganizerWindow& window) {
    QStringList names;
    for (const QStringList& folder : shown_rows(window)) {
        names += folder;
    }
    return names;
}

// Names in the order wanted, where each inner list holds names equal by the column: those
// come in `scanned` order.
QStringList in_order(const QList<QStringList>& ties, const QStringList& scanned) {
    QStringList names;
    // Taken by value, so sorting the ties leaves the caller's lists as they were.
    for (QStringList equal : ties) {
        // For the tie {x.jpg, y.png}, a scan that met y.png first yields y.png, x.jpg. The
        // expectation therefore follows whatever order the file system listed. A name absent from
        // `scanned` has index -1 and moves to the front of its tie, and the later comparison with
        // the shown rows then fails.
        std::sort(equal.begin(), equal.end(), [&](const QString& a, const QString& b) {
            return scanned.indexOf(a) < scanned.indexOf(b);
        });
        names += equal;
    }
    return names;
}

// Clicks the middle of the section, away from the edges where a press would resize the column. The
// position is in viewport coordinates, so a scrolled header still works: a section that starts at
// 100 and is 80 wide is clicked at x = 140.
void click_header(const OrganizerWindow& window, int column) {
    QHeaderView* header = window.browse_view().tree()->header();
    QTest::mouseClick(
        header->viewport(), Qt::LeftButton, {},
        QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
               header->height() / 2));
}

QStringList selected_names(const OrganizerWindow& window) {
    QStringList names;
    for (const engine::RecordPtr& record : window.browse_view().selected_records()) {
        names << QString::fromStdString(std::string(record->name()));
    }
    // Sorted by name, so the comparison tells which files are selected and is blind to the order
    // in which the view returns them.
    names.sort();
    return names;
}

// Builds a record from text alone; no file is written. The extension runs from the last dot, so
// "m.jpg" gives ".jpg". The name must contain a dot, or substr throws on npos.
engine::RecordPtr made(const std::string& folder, const std::string& name, std::uintmax_t size) {
    return std::make_shared<engine::FileRecord>(folder + "/" + name, folder, name,
                                                name.substr(name.rfind('.')), size, 0.0);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, after initTestCase. A slot ending
// in _data fills the table for the slot of the same name without that ending.
class TestFolderSort : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object and is deleted with it, along with the trees written
    // inside.
    QTemporaryDir m_scratch;

    // root: a.png (10 bytes, an hour old, 2 copies), B.jpg (30, 30 hours), c.gif (20, 10
    // hours), d.jpg (40, 50 hours, 3 copies); root/sub: w.gif (5, 60 hours), x.jpg (40, 5
    // hours, 3 copies), y.png (40, 40 hours, 3 copies), z.jpg (10, 20 hours, 2 copies).
    fs::path make_tree() {
        const fs::path root = app_test::fresh_folder(m_scratch);
        // Equal content is what makes copies: "pair!!!!!!" is 10 bytes and stands in a.png and
        // z.jpg, while forty 't' stand in d.jpg, x.jpg and y.png. A change to a content string
        // alters both the size and the duplicate count that the table below expects.
        const struct {
            fs::path path;
            std::string content;
            int hours;
        } files[] = {
            {"a.png", "pair!!!!!!", 1},
            {"B.jpg", std::string(30, 'b'), 30},
            {"c.gif", std::string(20, 'c'), 10},
            {"d.jpg", std::string(40, 't'), 50},
            {fs::path("sub") / "w.gif", std::string(5, 'w'), 60},
            {fs::path("sub") / "x.jpg", std::string(40, 't'), 5},
            {fs::path("sub") / "y.png", std::string(40, 't'), 40},
            {fs::path("sub") / "z.jpg", "pair!!!!!!", 20},
        };
        // Read once, so the ages differ by whole hours however long the writing takes.
        const auto now = fs::file_time_type::clock::now();
        for (const auto& file : files) {
            write_file(root / file.path, file.content);
            // Has to follow write_file, because writing sets the modification time to the present.
            fs::last_write_time(root / file.path, now - std::chrono::hours(file.hours));
        }
        return root;
    }

private Q_SLOTS:
    void initTestCase() {
        app_test::prepare_application(m_scratch);
        // Set before any window exists, and pointed at this machine so that the tests do not
        // depend on a server elsewhere.
        default_whatsnew_request().url = QUrl(u"http://127.0.0.1:9/"_s);
    }

    void header_clicks_sort_each_folder_data() {
        // The column names and types must agree with the QFETCH lines of the test. `root` and
        // `sub` hold groups of names equal by the clicked column, in the form in_order takes.
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<QList<QStringList>>("root");
        QTest::addColumn<QList<QStringList>>("sub");
        // The direction the header's arrow should show after the last click.
        QTest::addColumn<bool>("descending");
        using Ties = QList<QStringList>;
        // Puts each name in a group of its own, for rows without ties: in_order then returns the
        // names exactly as written.
        const auto each = [](const QStringList& names) {
            Ties ties;
            for (const QString& name : names) {
                ties.append(QStringList{name});
            }
            return ties;
        };
        // B.jpg is the name that matters here. Compared by character code, 'B' (66) would come
        // before 'a' (97) and B.jpg would lead the folder.
        QTest::newRow("name, letter case aside")
            << QList<int>{NAME} << each({u"a.png"_s, u"B.jpg"_s, u"c.gif"_s, u"d.jpg"_s})
            << each({u"w.gif"_s, u"x.jpg"_s, u"y.png"_s, u"z.jpg"_s}) << false;
        QTest::newRow("name, a second click reverses")
            << QList<int>{NAME, NAME} << each({u"d.jpg"_s, u"c.gif"_s, u"B.jpg"_s, u"a.png"_s})
            << each({u"z.jpg"_s, u"y.png"_s, u"x.jpg"_s, u"w.gif"_s}) << true;
        // Clicks only alternate between ascending and descending; the third does not return to
        // scan order.
        QTest::newRow("name, a third click turns it back")
            << QList<int>{NAME, NAME, NAME}
            << each({u"a.png"_s, u"B.jpg"_s, u"c.gif"_s, u"d.jpg"_s})
            << each({u"w.gif"_s, u"x.jpg"_s, u"y.png"_s, u"z.jpg"_s}) << false;
        // By bytes the root is 10, 20, 30, 40 and sub is 5, 10, 40, 40, so x.jpg and y.png tie.
        QTest::newRow("size") << QList<int>{SIZE}
                              << each({u"a.png"_s, u"c.gif"_s, u"B.jpg"_s, u"d.jpg"_s})
                              << Ties{{u"w.gif"_s}, {u"z.jpg"_s}, {u"x.jpg"_s, u"y.png"_s}}
                              << false;
        // Descending is not the ascending list read backwards. If the scan met x.jpg before y.png,
        // x.jpg still leads here, whereas a plain reversal would swap them.
        QTest::newRow("size, reversed: ties still in scan order")
            << QList<int>{SIZE, SIZE} << each({u"d.jpg"_s, u"B.jpg"_s, u"c.gif"_s, u"a.png"_s})
            << Ties{{u"x.jpg"_s, u"y.png"_s}, {u"z.jpg"_s}, {u"w.gif"_s}} << true;
        // Ascending means the earliest time first, hence the largest age: 50, 30, 10, 1 hours in
        // the root and 60, 40, 20, 5 in sub.
        QTest::newRow("modified, oldest first")
            << QList<int>{MODIFIED} << each({u"d.jpg"_s, u"B.jpg"_s, u"c.gif"_s, u"a.png"_s})
            << each({u"w.gif"_s, u"y.png"_s, u"z.jpg"_s, u"x.jpg"_s}) << false;
        QTest::newRow("modified, newest first")
            << QList<int>{MODIFIED, MODIFIED}
            << each({u"a.png"_s, u"c.gif"_s, u"B.jpg"_s, u"d.jpg"_s})
            << each({u"x.jpg"_s, u"z.jpg"_s, u"y.png"_s, u"w.gif"_s}) << true;
        // The types run gif, jpg, png. Two jpg files in each folder form the tie, and names do not
        // break it.
        QTest::newRow("type") << QList<int>{TYPE}
                              << Ties{{u"c.gif"_s}, {u"B.jpg"_s, u"d.jpg"_s}, {u"a.png"_s}}
                              << Ties{{u"w.gif"_s}, {u"x.jpg"_s, u"z.jpg"_s}, {u"y.png"_s}}
                              << false;
        QTest::newRow("type, reversed")
            << QList<int>{TYPE, TYPE} << Ties{{u"a.png"_s}, {u"B.jpg"_s, u"d.jpg"_s}, {u"c.gif"_s}}
            << Ties{{u"y.png"_s}, {u"x.jpg"_s, u"z.jpg"_s}, {u"w.gif"_s}} << true;
        // c.gif is staged recycle, B.jpg collect, the rest keep.
        QTest::newRow("action, in the order of the buttons")
            << QList<int>{ACTION} << Ties{{u"a.png"_s, u"d.jpg"_s}, {u"B.jpg"_s}, {u"c.gif"_s}}
            << Ties{{u"w.gif"_s, u"x.jpg"_s, u"y.png"_s, u"z.jpg"_s}} << false;
        // All four files of sub are still on keep, so they form one tie and stay in scan order in
        // both directions.
        QTest::newRow("action, reversed")
            << QList<int>{ACTION, ACTION}
            << Ties{{u"c.gif"_s}, {u"B.jpg"_s}, {u"a.png"_s, u"d.jpg"_s}}
            << Ties{{u"w.gif"_s, u"x.jpg"_s, u"y.png"_s, u"z.jpg"_s}} << true;
        // Copies count across folders: a.png has its only twin, z.jpg, in sub, yet both rank as 2.
        // B.jpg, c.gif and w.gif have no copy and come first.
        QTest::newRow("duplicate count")
            << QList<int>{COUNT} << Ties{{u"B.jpg"_s, u"c.gif"_s}, {u"a.png"_s}, {u"d.jpg"_s}}
            << Ties{{u"w.gif"_s}, {u"z.jpg"_s}, {u"x.jpg"_s, u"y.png"_s}} << false;
        QTest::newRow("duplicate count, most first")
            << QList<int>{COUNT, COUNT}
            << Ties{{u"d.jpg"_s}, {u"a.png"_s}, {u"B.jpg"_s, u"c.gif"_s}}
            << Ties{{u"x.jpg"_s, u"y.png"_s}, {u"z.jpg"_s}, {u"w.gif"_s}} << true;
        // Two clicks leave size descending. The click on name must start ascending and not inherit
        // that direction, or the folder would begin with d.jpg.
        QTest::newRow("size, then name: a new column starts ascending")
            << QList<int>{SIZE, SIZE, NAME}
            << each({u"a.png"_s, u"B.jpg"_s, u"c.gif"_s, u"d.jpg"_s})
            << each({u"w.gif"_s, u"x.jpg"_s, u"y.png"_s, u"z.jpg"_s}) << false;
    }

    // Runs once per table row: scan, stage two files, note the scan order, select, click, then
    // compare order, arrow, selection and current row. Staging is done in all runs, though just
    // the action rows need it.
    void header_clicks_sort_each_folder() {
        QFETCH(QList<int>, clicks);
        QFETCH(QList<QStringList>, root);
        QFETCH(QList<QStringList>, sub);
        QFETCH(bool, descending);
        OrganizerWindow window;
        window.show();
        // The later clicks are sent to real widgets at real positions, so the window must be laid
        // out and on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        app_test::scan(window, make_tree(), {.extensions = u"jpg, png, gif"_s});
        BrowseView& browse = window.browse_view();
        file_row(window, u"c.gif"_s)->setSelected(true);
        QTest::mouseClick(browse.recycle_button(), Qt::LeftButton);
        // Leaves B.jpg as the only file the collect button acts on; c.gif must keep its recycle.
        browse.tree()->clearSelection();
        file_row(window, u"B.jpg"_s)->setSelected(true);
        QTest::mouseClick(browse.collect_button(), Qt::LeftButton);
        QCOMPARE(file_row(window, u"c.gif"_s)->text(ACTION), u"RECYCLE"_s);

        // The order the scan found the files in.
        const QList<QStringList> scanned = shown_rows(window);
        // A failed QCOMPARE leaves the test, which protects the indexing of scanned[0] and
        // scanned[1] further down. The root is expected first and sub second.
        QCOMPARE(scanned.size(), 2);
        QCOMPARE(scanned[0].size(), 4);

        // A selection across both folders, the current row one of them.
        browse.tree()->clearSelection();
        file_row(window, u"y.png"_s)->setSelected(true);
        // Select with Rows adds the whole row of c.gif and makes it current without clearing
        // y.png. A flag that clears would leave one file selected, and the check across folders
        // would lose its point.
        browse.tree()->selectionModel()->setCurrentIndex(file_row(window, u"c.gif"_s)->index(),
                                                         QItemSelectionModel::Select |
                                                             QItemSelectionModel::Rows);

        // The wait belongs inside the loop: each click is then made on a finished sort, and the
        // order read below is that of the last click. QTRY_VERIFY keeps the event loop running
        // meanwhile.
        for (const int column : clicks) {
            click_header(window, column);
            QTRY_VERIFY(!browse.sorting());
        }
        // The extra parentheses keep the macro from taking the commas inside the braces as further
        // arguments.
        QCOMPARE(shown_rows(window),
                 (QList<QStringList>{in_order(root, scanned[0]), in_order(sub, scanned[1])}));
        QHeaderView* header = browse.tree()->header();
        QCOMPARE(header->sortIndicatorSection(), clicks.back());
        QCOMPARE(header->sortIndicatorOrder() == Qt::DescendingOrder, descending);
        // The rows have moved, so these checks hold only if selection and current row follow the
        // files and not the row numbers.
        QCOMPARE(selected_names(window), (QStringList{u"c.gif"_s, u"y.png"_s}));
        QCOMPARE(browse.tree()->currentIndex().data().toString(), u"c.gif"_s);
        QCOMPARE(browse.current_record()->name(), std::string_view("c.gif"));
        // The folder rows still say which folder each file is in.
        QVERIFY(file_row(window, u"y.png"_s)
                    ->record()
                    ->folder()
                    .ends_with(app_test::SEPARATOR + "sub"));
    }

    // Records fed as a scan sends them, in an order no column gives.
    void scan_order_until_sorted_and_rows_arriving_after() {
        OrganizerWindow window;
        BrowseView& browse = window.browse_view();
        // q.jpg of another folder arrives between files of /p/one. The rows are still grouped by
        // folder, folders in order of first arrival and files in arrival order.
        browse.add_records({made("/p/one", "m.jpg", 3), made("/p/one", "c.jpg", 1),
                            made("/p/two", "q.jpg", 9), made("/p/one", "t.jpg", 2)});
        // File rows appear in shown_rows only for expanded folders, so this comes before each read
        // that follows new folders.
        browse.expand_folders();
        QCOMPARE(shown_rows(window),
                 (QList<QStringList>{{u"m.jpg"_s, u"c.jpg"_s, u"t.jpg"_s}, {u"q.jpg"_s}}));
        // Section -1 is how the header says that no column is sorted yet.
        QCOMPARE(browse.tree()->header()->sortIndicatorSection(), -1);

        browse.sort_files(NAME, Qt::AscendingOrder);
        QTRY_VERIFY(!browse.sorting());
        QCOMPARE(shown_rows(window),
                 (QList<QStringList>{{u"c.jpg"_s, u"m.jpg"_s, u"t.jpg"_s}, {u"q.jpg"_s}}));

        // A new folder's files show sorted at once; those of a known folder once their
        // folder is sorted again.
        browse.add_records({made("/p/three", "z.jpg", 1), made("/p/one", "k.jpg", 5),
                            made("/p/three", "b.jpg", 1), made("/p/one", "a.jpg", 4)});
        browse.expand_folders();
        // Index 2 is /p/three, the third folder to arrive. It is read without a wait, while /p/one
        // may still show k.jpg and a.jpg out of place.
        QCOMPARE(shown_rows(window)[2], (QStringList{u"b.jpg"_s, u"z.jpg"_s}));
        // Now /p/one has been sorted again, with a.jpg and k.jpg merged among c, m and t.
        QTRY_VERIFY(!browse.sorting());
        QCOMPARE(shown_rows(window),
                 (QList<QStringList>{{u"a.jpg"_s, u"c.jpg"_s, u"k.jpg"_s, u"m.jpg"_s, u"t.jpg"_s},
                                     {u"q.jpg"_s},
                                     {u"b.jpg"_s, u"z.jpg"_s}}));

        // A file that arrives and is selected while the sort runs stays selected, after
        // the files the sort had, until its folder is sorted again.
        file_row(window, u"m.jpg"_s)->setSelected(true);
        browse.sort_files(NAME, Qt::DescendingOrder);
        // Added straight after sort_files, with no wait between, so that the file arrives while
        // the sort is under way.
        browse.add_records({made("/p/one", "b.jpg", 6)});
        file_row(window, u"b.jpg"_s)->setSelected(true);
        // Waits for the renewed sort of the folder as well: b.jpg ends between c.jpg and a.jpg,
        // its place in descending order, and not last as a late arrival.
        QTRY_VERIFY(!browse.sorting());
        QCOMPARE(shown_rows(window)[0], (QStringList{u"t.jpg"_s, u"m.jpg"_s, u"k.jpg"_s, u"c.jpg"_s,
                                                     u"b.jpg"_s, u"a.jpg"_s}));
        QCOMPARE(selected_names(window), (QStringList{u"b.jpg"_s, u"m.jpg"_s}));
        browse.tree()->clearSelection();

        // A new scan keeps the sort the user chose.
        SlicedDisposal disposal;
        browse.discard_rows(disposal);
        // The last sort chosen was name, descending, so y.jpg stands before e.jpg without another
        // call of sort_files.
        browse.add_records({made("/r", "y.jpg", 1), made("/r", "e.jpg", 1)});
        browse.expand_folders();
        QCOMPARE(shown_rows(window), (QList<QStringList>{{u"y.jpg"_s, u"e.jpg"_s}}));
    }

    void a_filter_and_a_sort_together() {
        OrganizerWindow window;
        BrowseView& browse = window.browse_view();
        // The sizes in /p/a are 10, 50, 30, 20 and in /p/b 1, 5. Neither folder arrives in size
        // order, and each holds one file that "keep" does not match.
        browse.add_records({made("/p/a", "keep-1.jpg", 10), made("/p/a", "drop.jpg", 50),
                            made("/p/a", "keep-3.jpg", 30), made("/p/b", "other.jpg", 1),
                            made("/p/a", "keep-2.jpg", 20), made("/p/b", "keep-0.jpg", 5)});
        browse.expand_folders();
        browse.filter_edit()->setText(u"keep"_s);
        app_test::settle_filter(window);
        // Sorted with the filter in force: the matching files of /p/a come as 30, 20, 10, and
        // drop.jpg stays hidden though it is the largest.
        browse.sort_files(SIZE, Qt::DescendingOrder);
        QTRY_VERIFY(!browse.sorting());
        QCOMPARE(shown_rows(window),
                 (QList<QStringList>{{u"keep-3.jpg"_s, u"keep-2.jpg"_s, u"keep-1.jpg"_s},
                                     {u"keep-0.jpg"_s}}));
        // Typed while sorted: the filter hides the files it names, wherever they now stand.
        browse.filter_edit()->setText(u"keep-2"_s);
        app_test::settle_filter(window);
        QCOMPARE(shown_names(window), QStringList{u"keep-2.jpg"_s});
        // With the filter gone, the files hidden during the sort turn up in their sorted places:
        // drop.jpg (50) first, other.jpg (1) last. Sorting therefore covers hidden files too.
        browse.filter_edit()->clear();
        app_test::settle_filter(window);
        QCOMPARE(shown_rows(window), (QList<QStringList>{{u"drop.jpg"_s, u"keep-3.jpg"_s,
                                                          u"keep-2.jpg"_s, u"keep-1.jpg"_s},
                                                         {u"keep-0.jpg"_s, u"other.jpg"_s}}));
        // A filter typed before the sort showed still hides by name, not by place.
        browse.filter_edit()->setText(u"drop"_s);
        // Started before settle_filter, so the typed text and the new order are pending together.
        // A filter that remembered positions would now show whichever file had moved into the
        // place of drop.jpg.
        browse.sort_files(SIZE, Qt::AscendingOrder);
        QTRY_VERIFY(!browse.sorting());
        app_test::settle_filter(window);
        QCOMPARE(shown_names(window), QStringList{u"drop.jpg"_s});
        browse.filter_edit()->clear();
        app_test::settle_filter(window);
        QCOMPARE(shown_rows(window), (QList<QStringList>{{u"keep-1.jpg"_s, u"keep-2.jpg"_s,
                                                          u"keep-3.jpg"_s, u"drop.jpg"_s},
                                                         {u"other.jpg"_s, u"keep-0.jpg"_s}}));
    }

    // A filter matched in slices while a sort moves the files it has matched and those it
    // has yet to match.
    void a_filter_matched_around_a_sort() {
        OrganizerWindow window;
        BrowseView& browse = window.browse_view();
        RecordModel& model = app_test::record_model(window);
        engine::RecordList records;
        // Each folder gets 600 files, 300 of them "keep-" at the even numbers. Sizes fall from
        // 1000 to 401 as the number rises, so an ascending sort by size turns the whole folder
        // round and moves nearly every file across the point where matching stopped.
        for (const char* folder : {"/p/a", "/p/b"}) {
            for (int i = 0; i < 600; ++i) {
                const std::string name =
                    (i % 2 == 0 ? "keep-" : "drop-") + std::to_string(i) + ".jpg";
                records.push_back(made(folder, name, static_cast<std::uintmax_t>(1000 - i)));
            }
        }
        browse.add_records(records);
        browse.expand_folders();
        // Driven on the model and not through the filter box, so that the test decides how far
        // matching gets before the sort begins.
        model.begin_filter(u"keep"_s);
        // The first folder matched whole, the second in part (a look at the clock every
        // 512 files).
        QVERIFY(!model.filter_step(std::chrono::milliseconds(0)));
        // A budget of zero ends a step at its first look at the clock. Two steps of 512 reach 1024
        // of the 1200 files: the 600 of /p/a and 424 of /p/b.
        QVERIFY(!model.filter_step(std::chrono::milliseconds(0)));
        browse.sort_files(SIZE, Qt::AscendingOrder);
        QTRY_VERIFY(!browse.sorting());
        // Matches whatever is left at once, so the rows below are final.
        browse.finish_filter();
        const QList<QStringList> shown = shown_rows(window);
        QCOMPARE(shown.size(), 2);
        // keep-598 has 402 bytes, the smallest match, and keep-0 has 1000, the largest. The count
        // of 300 shows that no match was lost or doubled; the last line shows that no "drop-" file
        // slipped in.
        for (const QStringList& folder : shown) {
            QCOMPARE(folder.size(), 300);
            QCOMPARE(folder.front(), u"keep-598.jpg"_s);
            QCOMPARE(folder.back(), u"keep-0.jpg"_s);
            QCOMPARE(folder.filter(u"keep-"_s).size(), 300);
        }
    }

    // Sorting moves rows: a full selection, a collapsed folder and a selected folder row
    // come through as they were.
    void selection_of_whole_folders_survives_a_sort() {
        OrganizerWindow window;
        BrowseView& browse = window.browse_view();
        browse.add_records({made("/p/a", "3.jpg", 3), made("/p/a", "1.jpg", 1),
                            made("/p/a", "2.jpg", 2), made("/p/b", "9.jpg", 9),
                            made("/p/b", "8.jpg", 8), made("/p/c", "5.jpg", 5)});
        browse.expand_folders();
        app_test::folder_row(window, 1)->setExpanded(false);
        // A selected folder row stands for its files even while collapsed: 8.jpg and 9.jpg appear
        // in selected_names below without having rows.
        app_test::folder_row(window, 1)->setSelected(true);
        file_row(window, u"2.jpg"_s)->setSelected(true);
        file_row(window, u"3.jpg"_s)->setSelected(true);
        // Created after the selections above, so that it counts only signals sent during the sort.
        const QSignalSpy selection_changes(&browse, &BrowseView::selection_changed);
        browse.sort_files(SIZE, Qt::AscendingOrder);
        QTRY_VERIFY(!browse.sorting());
        // The preview is not asked to load its file again.
        QCOMPARE(selection_changes.count(), 0);
        // 3.jpg was the last file selected, and it is still the current record although it moved
        // from first to last in its folder.
        QCOMPARE(browse.current_record()->name(), std::string_view("3.jpg"));
        QCOMPARE(shown_rows(window),
                 (QList<QStringList>{{u"1.jpg"_s, u"2.jpg"_s, u"3.jpg"_s}, {}, {u"5.jpg"_s}}));
        QCOMPARE(selected_names(window),
                 (QStringList{u"2.jpg"_s, u"3.jpg"_s, u"8.jpg"_s, u"9.jpg"_s}));
        // Opening the folder afterwards shows 8.jpg before 9.jpg: files of a collapsed folder are
        // sorted as well.
        app_test::folder_row(window, 1)->setExpanded(true);
        QCOMPARE(shown_rows(window)[1], (QStringList{u"8.jpg"_s, u"9.jpg"_s}));

        browse.tree()->selectAll();
        browse.sort_files(NAME, Qt::DescendingOrder);
        QTRY_VERIFY(!browse.sorting());
        QCOMPARE(shown_rows(window), (QList<QStringList>{{u"3.jpg"_s, u"2.jpg"_s, u"1.jpg"_s},
                                                         {u"9.jpg"_s, u"8.jpg"_s},
                                                         {u"5.jpg"_s}}));
        // All folders are open now, so both sides count three folder rows and six file rows. A row
        // dropped from the selection by the move would make them differ.
        QCOMPARE(browse.tree()->selectionModel()->selectedRows().size(),
                 app_test::record_model(window).rowCount());
    }
};

// Supplies main with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestFolderSort)
#include "test_folder_sort.moc"
