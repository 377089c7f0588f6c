/*
 * Checks that what a user sets in an organizer window or a plan files dialog comes back when the
 * next one opens, and that a damaged or outdated store does no harm. Windows reach their settings
 * through the function held in settings_opener(), which init() points at a new INI file before
 * each test or data row. A window's state is flattened into labelled text lines, so a test can
 * compare two windows, or a window with an untouched one in which chosen lines were replaced. The
 * first window or dialog is mostly confined to a block, so that it is closed and destroyed before
 * the next one reads the store.
 */
#include "app_test_support.h"
#include "dialogs/plan_files_dialog.h"
#include "models/plan_files_model.h"
#include "models/record_model.h"
#include "organizer_window.h"
#include "platform/qt_text.h"
#include "session/session.h"
#include "settings/remembered_values.h"
#include "settings/settings_store.h"
#include "views/browse_view.h"
#include "views/duplicate_tree.h"
#include "views/duplicates_view.h"
#include "views/folder_list.h"
#include "views/footer.h"
#include "views/record_tree.h"
#include "views/setup_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>

using namespace Qt::StringLiterals;
using app_test::click_button;
using app_test::ModalScript;
namespace engine = file_organizer_engine;
namespace fs = std::filesystem;

namespace {

// Adding a widget to a QSplitter makes the splitter its parent, which is how it is found here. The
// browse view must stay a direct child of the splitter: with a wrapper in between, the cast would
// give null.
QSplitter& browse_splitter(const OrganizerWindow& window) {
    return *qobject_cast<QSplitter*>(window.browse_view().parentWidget());
}

// Gives the section and the direction of the sort arrow, such as "3 descending". It tells what the
// header shows, not how the rows are ordered.
QString sort_of(const QHeaderView* header) {
    return u"%1 %2"_s.arg(header->sortIndicatorSection())
        .arg(header->sortIndicatorOrder() == Qt::DescendingOrder ? u"descending"_s
                                                                 : u"ascending"_s);
}

QString yes_no(bool value) {
    return value ? u"yes"_s : u"no"_s;
}

// What a window shows of what it remembers, a line each, in a fixed order.
QStringList remembered_of(const OrganizerWindow& window) {
    const SetupPanel& setup = window.setup_panel();
    QStringList splitter;
    // The sizes are the pixels laid out, so callers wait until the window is exposed before they
    // compare this line.
    for (const int size : browse_splitter(window).sizes()) {
        splitter.append(QString::number(size));
    }
    // The model's sort is read as well as the header's arrow, so an arrow that came back without
    // the rows being sorted would show up as a difference.
    const RowSort& folder_sort = app_test::record_model(window).row_sort();
    // The order matters to callers: the splitter line is read as at(7). Each label must stay
    // unique, because with_lines finds a line by it.
    return {
        u"scan root: "_s + setup.source_edit()->text(),
        u"destination: "_s + setup.destination_edit()->text(),
        u"file set: "_s + setup.category_combo()->currentText(),
        u"extensions: "_s + setup.extensions_edit()->text(),
        u"subfolders: "_s + yes_no(setup.recursive_check()->isChecked()),
        u"structure: "_s + yes_no(setup.structure_check()->isChecked()),
        u"size: %1x%2"_s.arg(window.width()).arg(window.height()),
        u"splitter: "_s + splitter.join(u","_s),
        u"folder sort: "_s + sort_of(window.browse_view().tree()->header()),
        u"folder rows sorted: %1"_s.arg(folder_sort.column),
        u"duplicates sort: "_s + sort_of(window.duplicates_view().tree()->header()),
        u"protected: "_s + setup.protected_folder_texts().join(u" | "_s),
        u"left out: "_s + setup.excluded_folder_texts().join(u" | "_s),
        u"names: "_s + setup.exclusion_pattern_text(),
        u"hide protected groups: "_s +
            yes_no(window.duplicates_view().hide_protected_check()->isChecked()),
    };
}

// `lines` with each line of `changed` in place of the one with its label.
QStringList with_lines(QStringList lines, const QStringList& changed) {
    // A changed line whose label is not in `lines` is dropped and nothing is added, so the result
    // has as many lines as the input, and an empty list stays empty.
    for (const QString& line : changed) {
        // Takes the text before the first ": " and puts the separator back: "scan root: /intact"
        // gives "scan root: ". A later ": " inside the value does not matter.
        const QString label = line.section(u": "_s, 0, 0) + u": "_s;
        for (QString& kept : lines) {
            if (kept.startsWith(label)) {
                kept = line;
            }
        }
    }
    return lines;
}

// A failed check in here marks the test as failed but returns from this function alone; the
// calling test goes on.
void write_bytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Catches a short write. The bytes are flushed when `file` is destroyed at the end of the
    // function.
    QCOMPARE(file.write(bytes), bytes.size());
}

// Gives no bytes if the file cannot be opened, so a test can poll for a file that has not been
// written yet.
QByteArray read_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Clicks the header of `column`, as a user sorts.
void click_header(QHeaderView* header, int column) {
    // The position is in viewport coordinates, which take scrolling into account; the column must
    // be in view for the click to hit it.
    const QPoint centre(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
    // The click goes to the viewport, since a header is a scroll area and takes its mouse events
    // there.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
}

// One row of the damaged store test. With `folder` set, `store` is not used; an empty `expected`
// means that the window must look exactly like a new one.
struct Damage {
    QByteArray store = {};     // the settings file as found
    QStringList expected = {}; // the lines that differ from a new window's
    bool folder = false;       // the settings file is a folder
};

} // namespace

// Lets QtTest carry a Damage in a data column and fetch it again. The macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(Damage)

class TestWindowMemory : public QObject {
    Q_OBJECT

private:
    // Deletes the folder with all stores and scanned files in it when the test object is
    // destroyed.
    QTemporaryDir m_scratch;
    // The one settings file of the current test's windows.
    QString m_store;

    fs::path fresh(const std::string& name) { return app_test::fresh_folder(m_scratch, name); }

    // What a window shows when it remembers nothing, shown as the tests show theirs.
    QStringList defaults() {
        // Numbers the stores, so that a call never reads what a window of an earlier call has
        // left.
        static int made = 0;
        const SettingsOpener kept = settings_opener();
        // The opener is swapped just for the construction of the window and put back straight
        // after it, before the early return below, so the windows a test makes later use the
        // test's own store again.
        settings_opener() = [path = m_scratch.filePath(u"defaults-%1.ini"_s.arg(++made))] {
            return std::make_unique<QSettings>(path, QSettings::IniFormat);
        };
        OrganizerWindow window;
        settings_opener() = kept;
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            // With no lines to replace, with_lines returns an empty list too, so the caller's
            // comparison fails instead of passing by chance.
            return {};
        }
        return remembered_of(window);
    }

    // The windows from now on read a copy of the current store.
    void read_from_a_copy() {
        // QSettings objects on the same path in one process share their values in memory, with the
        // types they were set with. A new path forces the file to be parsed. The store must be
        // written out before this, and QFile::copy does not overwrite, so one call per store is
        // the limit.
        const QString copy = m_store + u".copy"_s;
        QVERIFY(QFile::copy(m_store, copy));
        m_store = copy;
        // The opener holds its path by value, so changing m_store alone would not redirect the
        // windows.
        settings_opener() = [copy] {
            return std::make_unique<QSettings>(copy, QSettings::IniFormat);
        };
    }

    // The extensions the panel shows for the file set `name`.
    static QString extensions_of(const QString& name) {
        // Asks a panel of its own, so the expected text follows the program's list for that set
        // instead of repeating it here.
        SetupPanel panel;
        panel.category_combo()->setCurrentText(name);
        return panel.extensions_edit()->text();
    }

private Q_SLOTS:
    void initTestCase() { app_test::prepare_application(m_scratch); }

    void init() {
        // QtTest runs init() before each test function and again for each data row, so the counter
        // gives even the rows of one test separate files.
        static int test = 0;
        m_store = m_scratch.filePath(u"memory-%1.ini"_s.arg(++test));
        settings_opener() = [path = m_store] {
            return std::make_unique<QSettings>(path, QSettings::IniFormat);
        };
    }

    // What one window was set to, the next one shows and uses: its scan takes the root,
    // the file set and the subfolders option, and lists the files in the remembered sort.
    void setup_and_sorts_last_to_the_next_window() {
        // The sizes are 1 byte for small.jpg, 14 for large.raw and 6 for middle.jpg, so largest
        // first means large, middle, small. other.png is kept out by the extensions, deep.jpg by
        // the subfolders option.
        const fs::path root = fresh("root");
        const fs::path destination = fresh("destination");
        fs::create_directories(destination);
        app_test::write_file(root / "small.jpg", "s");
        app_test::write_file(root / "large.raw", "large raw file");
        app_test::write_file(root / "middle.jpg", "middle");
        app_test::write_file(root / "other.png", "not in the set");
        app_test::write_file(root / "below" / "deep.jpg", "not scanned without subfolders");
        const QStringList untouched = defaults();
        QStringList set;
        {
            OrganizerWindow window;
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            SetupPanel& setup = window.setup_panel();
            setup.source_edit()->setText(from_fs_path(root));
            setup.destination_edit()->setText(from_fs_path(destination));
            // The set is chosen before the extensions are typed, because a choice of set can
            // change what the extensions field shows.
            setup.category_combo()->setCurrentText(u"Custom"_s);
            setup.extensions_edit()->setText(u"jpg, raw"_s);
            setup.recursive_check()->setChecked(false);
            setup.structure_check()->setChecked(false);
            setup.protected_list()->add_folder(from_fs_path(root / "below"));
            setup.protected_list()->add_folder(from_fs_path(destination));
            setup.excluded_list()->add_folder(from_fs_path(root / "gone"));
            setup.pattern_edit()->setText(u"*.tmp, node_modules"_s);
            window.duplicates_view().hide_protected_check()->setChecked(false);
            window.resize(1100, 760);
            // The splitter fits these sizes to the width it really has, so the resulting numbers
            // are not known in advance.
            browse_splitter(window).setSizes({500, 500});
            // Size, largest first; the duplicates by size, then the other way round.
            click_header(window.browse_view().tree()->header(), 3);
            click_header(window.browse_view().tree()->header(), 3);
            // The duplicates tab is brought to the front first, so that its header is laid out and
            // visible when it is clicked.
            window.tabs()->setCurrentIndex(1);
            click_header(window.duplicates_view().tree()->header(), DuplicatesView::SIZE_COLUMN);
            click_header(window.duplicates_view().tree()->header(), DuplicatesView::SIZE_COLUMN);
            set = remembered_of(window);
            QVERIFY(window.close());
        }
        // All the lines get an expected value here. The splitter's comes from `set` itself, as its
        // pixels depend on the layout; the check after this one makes sure that it moved at all.
        QCOMPARE(set, with_lines(untouched, {
                                                u"scan root: "_s + from_fs_path(root),
                                                u"destination: "_s + from_fs_path(destination),
                                                u"file set: Custom"_s,
                                                u"extensions: jpg, raw"_s,
                                                u"subfolders: no"_s,
                                                u"structure: no"_s,
                                                u"size: 1100x760"_s,
                                                set.at(7),
                                                u"folder sort: 3 descending"_s,
                                                u"folder rows sorted: 3"_s,
                                                u"duplicates sort: 2 ascending"_s,
                                                u"protected: "_s + from_fs_path(root / "below") +
                                                    u" | "_s + from_fs_path(destination),
                                                u"left out: "_s + from_fs_path(root / "gone"),
                                                u"names: *.tmp, node_modules"_s,
                                                u"hide protected groups: no"_s,
                                            }));
        QVERIFY(set.at(7) != untouched.at(7));
        // Read from the disk, as the next start does: a file the process has not written
        // itself, whose values are all text.
        read_from_a_copy();
        OrganizerWindow next;
        next.show();
        // Sizes and splitter settle with the first layout, so the comparison waits for the window
        // to be exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&next));
        QCOMPARE(remembered_of(next), set);

        QTest::mouseClick(next.setup_panel().scan_button(), Qt::LeftButton);
        // The scan runs in a worker and the rows are sorted apart from it, so both have to be over
        // before the tree is read.
        QTRY_VERIFY_WITH_TIMEOUT(!next.worker_present(), app_test::RUN_TIMEOUT);
        QTRY_VERIFY(!next.browse_view().sorting());
        // One folder row, because "below" is not scanned while the subfolders option is off.
        QCOMPARE(app_test::folder_count(next), 1);
        const app_test::TreeRow folder = app_test::folder_row(next, 0);
        QStringList names;
        for (int file = 0; file < folder->childCount(); ++file) {
            names.append(folder->child(file)->text(0));
        }
        QCOMPARE(names, (QStringList{u"large.raw"_s, u"middle.jpg"_s, u"small.jpg"_s}));
    }

    // A killed program has no close: what was set is on the disk a moment after, while the
    // window is still open.
    // Lists come back with their items, also those of none or one, which an INI file keeps
    // as no value and as a string.
    void lists_keep_their_items_data() {
        QTest::addColumn<QStringList>("list");
        QTest::newRow("none") << QStringList();
        QTest::newRow("one") << QStringList{u"/only/one"_s};
        QTest::newRow("one with a comma") << QStringList{u"/a, b"_s};
        // A comma separates list items in an INI file, so "/a, b" must come back as one item and
        // not two; the empty last item must not be dropped.
        QTest::newRow("several") << QStringList{u"/a, b"_s, u"/c"_s, u""_s};
    }

    void lists_keep_their_items() {
        QFETCH(QStringList, list);
        // The temporary QSettings is destroyed at the end of this statement, which writes the file
        // before it is copied.
        QSettings(m_store, QSettings::IniFormat).setValue(u"setup/list"_s, list);
        read_from_a_copy();
        QCOMPARE(stored_as<QStringList>(*open_settings(), u"setup/list"_s), list);
    }

    void changes_reach_the_disk_while_the_window_is_open() {
        OrganizerWindow window;
        window.setup_panel().source_edit()->setText(u"/kept/while/open"_s);
        window.setup_panel().recursive_check()->setChecked(false);
        // Polls, since the write comes some time after the change.
        QTRY_VERIFY(read_bytes(m_store).contains("scan_root=/kept/while/open"));
        // Checked without waiting: both changes must be in the file by the time the first one is.
        QVERIFY(read_bytes(m_store).contains("include_subfolders=false"));
    }

    // Whatever is damaged starts as in a new window, without a word, and the rest is still
    // applied; a file that cannot be read at all gives a new window's setup.
    void damaged_store_gives_defaults_data() {
        QTest::addColumn<Damage>("d");
        // Ends inside the [setup] section, so keys appended to it belong there until the row opens
        // another section.
        const QByteArray intact = "[setup]\nscan_root=/intact\n";
        const QString kept = u"scan root: /intact"_s;
        // An array rather than a pointer, because the text contains a zero byte.
        static constexpr char garbage[] =
            "[setup]\nscan_root=/from/garbage\n\x00\xff\xfe\n[[[\n=\n";
        // The length is given, less the closing zero, as the text would otherwise end at its first
        // zero byte. Nothing is expected to differ: the scan_root line before the garbage is well
        // formed, yet must not be applied.
        QTest::newRow("garbage bytes")
            << Damage{.store = QByteArray(garbage, sizeof(garbage) - 1), .expected = {}};
        QTest::newRow("a folder in place of the file") << Damage{.folder = true};
        QTest::newRow("an empty file") << Damage{.store = "", .expected = {}};
        // Both flags are to stay as in a new window, since the scan root is the one line expected
        // to differ.
        QTest::newRow("a flag that is no flag")
            << Damage{.store = intact + "include_subfolders=maybe\npreserve_structure=0\n",
                      .expected = {kept}};
        // An unquoted comma makes QSettings read the value as a list of two strings, not as a
        // path.
        QTest::newRow("a path that is a list")
            << Damage{.store = intact + "destination=/a, /b\n", .expected = {kept}};
        // QSettings reads the @ByteArray(...) form as a QByteArray, a type that must not be taken
        // for a path.
        QTest::newRow("a path that is bytes")
            << Damage{.store = intact + "destination=@ByteArray(/a)\n", .expected = {kept}};
        // With the set refused, its custom extensions must be left aside as well.
        QTest::newRow("a file set there is not") << Damage{
            .store = intact + "file_set=Everything\ncustom_extensions=exe\n", .expected = {kept}};
        // The set is applied but "exe" is not: the extensions shown must be the ones Documents
        // brings itself.
        QTest::newRow("custom extensions for a set with its own")
            << Damage{.store = intact + "file_set=Documents\ncustom_extensions=exe\n",
                      .expected = {kept, u"file set: Documents"_s,
                                   u"extensions: "_s + extensions_of(u"Documents"_s)}};
        QTest::newRow("a geometry that is garbage") << Damage{
            .store = intact + "[window]\ngeometry=@ByteArray(garbage)\n", .expected = {kept}};
        QTest::newRow("a geometry that is text")
            << Damage{.store = intact + "[window]\ngeometry=1200x800\n", .expected = {kept}};
        // The doubled backslashes leave \xff\x1 in the file, which QSettings turns into two bytes.
        QTest::newRow("a splitter state that is garbage")
            << Damage{.store = intact + "[window]\nbrowse_splitter=@ByteArray(\\xff\\x1)\n",
                      .expected = {kept}};
        // Covers both trees in one row, each with a column number of its own.
        QTest::newRow("a sort column beyond the columns")
            << Damage{.store = intact + "[folder_tree]\nsort_column=6\nsort_order=ascending\n"
                                        "[duplicates]\nsort_column=5\nsort_order=ascending\n",
                      .expected = {kept}};
        QTest::newRow("a sort column that is no number")
            << Damage{.store = intact + "[folder_tree]\nsort_column=size\nsort_order=ascending\n",
                      .expected = {kept}};
        QTest::newRow("a sort order that is no order")
            << Damage{.store = intact + "[folder_tree]\nsort_column=3\nsort_order=sideways\n",
                      .expected = {kept}};
        QTest::newRow("folder lists and names of the wrong kinds")
            << Damage{.store = intact + "protected_folders=@ByteArray(/a)\n"
                                        "excluded_folders=@Variant(\\0\\0\\0\\x7f)\n"
                                        "excluded_names=@ByteArray(*.tmp)\n"
                                        "[duplicates]\nhide_all_protected_groups=perhaps\n",
                      .expected = {kept}};
        // The column number alone is not enough: a column that exists but does not sort the
        // duplicates must be ignored too.
        QTest::newRow("duplicates sorted by a column that does not sort them")
            << Damage{.store = intact + "[duplicates]\nsort_column=1\nsort_order=ascending\n",
                      .expected = {kept}};
    }

    void damaged_store_gives_defaults() {
        QFETCH(Damage, d);
        // Worked out before the damage is written, while the test's store is still untouched by
        // it.
        const QStringList expected = with_lines(defaults(), d.expected);
        if (d.folder) {
            // A folder at the path of the settings file means that it can be neither read nor
            // written.
            QVERIFY(QDir().mkpath(m_store));
        } else {
            write_bytes(m_store, d.store);
        }
        {
            OrganizerWindow window;
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QCOMPARE(remembered_of(window), expected);
            // No message box may be open: a damaged store is passed over silently.
            QCOMPARE(QApplication::activeModalWidget(), nullptr);
            // A change and a close go on as usual, even where nothing can be written.
            window.setup_panel().source_edit()->setText(u"/set/after"_s);
            QVERIFY(window.close());
        }
        OrganizerWindow next;
        // With a file, the new root replaces the damage and is remembered. With a folder nothing
        // could be stored, so the field is empty again.
        QCOMPARE(next.setup_panel().source_edit()->text(), d.folder ? QString() : u"/set/after"_s);
    }

    // A window placed off every screen comes back on one.
    void geometry_off_every_screen_is_not_applied() {
        QByteArray geometry;
        {
            // A plain main window makes valid geometry bytes, so it is the position that must be
            // refused and not the format.
            QMainWindow away;
            away.setGeometry(60000, -60000, 1200, 800);
            geometry = away.saveGeometry();
        }
        QSettings(m_store, QSettings::IniFormat).setValue(u"window/geometry"_s, geometry);
        OrganizerWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        bool shown = false;
        for (const QScreen* screen : QGuiApplication::screens()) {
            // An overlap with one screen is enough; the window need not lie wholly inside it.
            shown = shown || screen->availableGeometry().intersects(window.frameGeometry());
        }
        QVERIFY2(shown, qPrintable(u"%1,%2"_s.arg(window.x()).arg(window.y())));
    }

    // A remembered root or destination that is gone shows in its field, and nothing is
    // scanned: Scan refuses the root as it refuses one typed in, and a plan that collects
    // has no destination until its folder is there again or the field is edited.
    void remembered_folders_that_are_gone() {
        const fs::path root = fresh("gone-root");
        const fs::path destination = fresh("gone-destination");
        {
            // The block ends before the window is made, so that the values are written out by
            // then.
            QSettings store(m_store, QSettings::IniFormat);
            store.setValue(u"setup/scan_root"_s, from_fs_path(root));
            store.setValue(u"setup/destination"_s, from_fs_path(destination));
            store.setValue(u"setup/file_set"_s, u"Custom"_s);
            store.setValue(u"setup/custom_extensions"_s, u"jpg"_s);
        }
        OrganizerWindow window;
        QCOMPARE(window.setup_panel().source_edit()->text(), from_fs_path(root));
        QCOMPARE(window.setup_panel().destination_edit()->text(), from_fs_path(destination));
        // Opening a window with a remembered root must not start a scan, nor leave a ledger.
        QVERIFY(!window.worker_present());
        QVERIFY(!window.session().ledger());

        app_test::SeenBox seen;
        // Set up before the click, because the box is modal: the click does not return until the
        // box has been answered.
        app_test::answer_message_box(seen, this);
        QTest::mouseClick(window.setup_panel().scan_button(), Qt::LeftButton);
        QCOMPARE(seen.title, u"Cannot scan"_s);
        QCOMPARE(seen.text, u"Choose an existing drive or folder to scan."_s);

        // The root is back; the destination, still gone, does not hold the scan up.
        app_test::write_file(root / "photo.jpg", "photo");
        // The same root is accepted now without being typed again, as writing the photo has
        // created its folder.
        QTest::mouseClick(window.setup_panel().scan_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window.worker_present(), app_test::RUN_TIMEOUT);
        QVERIFY2(window.footer().status_label()->text().startsWith(u"Scan complete"_s),
                 qPrintable(window.footer().status_label()->text()));
        app_test::file_row(window, u"photo.jpg"_s)->setSelected(true);
        QTest::mouseClick(window.browse_view().collect_button(), Qt::LeftButton);

        // Clicks Execute, presses the button named `answer` in the dialog that appears, and
        // returns what that dialog showed. The script has to exist before the click, which blocks
        // while the dialog is open.
        const auto execute = [&window](const QString& answer) {
            ModalScript script({click_button(answer)});
            QTest::mouseClick(window.footer().execute_button(), Qt::LeftButton);
            if (!QTest::qWaitFor([&script] { return script.done(); }) || script.seen().isEmpty()) {
                // Stands for no dialog, or a script that did not finish: the title "none" fails
                // the caller's comparison, where first() on an empty list would not be allowed.
                return app_test::SeenModal{u"none"_s, QString(), QString(), 0};
            }
            return script.seen().first();
        };
        const app_test::SeenModal refused = execute(u"OK"_s);
        QCOMPARE(refused.title, u"Cannot execute"_s);
        QCOMPARE(refused.text, u"Choose a collection destination."_s);
        // The refusal must not have created the folder on the way.
        QVERIFY(!fs::exists(destination));

        fs::create_directories(destination);
        // Answering No leaves the plan staged, so the same plan can be tried again below.
        QCOMPARE(execute(u"No"_s).title, u"Review staged plan"_s);
        // Removes an empty folder, which it still is because nothing has been run. The next
        // attempt shows that the folder is looked for at each Execute, not just once.
        fs::remove(destination);
        QCOMPARE(execute(u"OK"_s).title, u"Cannot execute"_s);
        // Typed again, it is the user's: made by the run, as any destination typed in.
        QLineEdit* field = window.setup_panel().destination_edit();
        // Key clicks count as edits by the user, which setText does not: it sends textChanged
        // without textEdited. The text ends up the same and the folder is still gone, yet the
        // destination is now accepted.
        field->clear();
        QTest::keyClicks(field, from_fs_path(destination));
        QCOMPARE(execute(u"No"_s).title, u"Review staged plan"_s);
    }

    // The staged files list keeps the widths the user gave its columns and its sort; widths
    // that do not fit its columns leave its own.
    void plan_files_list_keeps_widths_and_sort() {
        engine::PlanSnapshot plan;
        // The names are out of order and each has a different action, so sorting by action puts
        // one definite file first.
        for (const auto& [name, action] : {std::pair{"b.jpg", engine::Action::recycle},
                                           std::pair{"a.jpg", engine::Action::collect},
                                           std::pair{"c.jpg", engine::Action::delete_}}) {
            const std::string path = std::string("/library/") + name;
            plan.push_back(
                {std::make_shared<engine::FileRecord>(path, "/library", name, ".jpg", 10, 1.6e9),
                 action, std::string(), false});
        }
        // Reads the first row from the dialog's own model, so it proves the order of the rows and
        // not just the arrow in the header.
        const auto first_path = [](const PlanFilesDialog& dialog) {
            return dialog.model()->index(0, PlanFilesModel::PATH_COLUMN).data().toString();
        };
        int default_width = 0;
        {
            PlanFilesDialog dialog(plan);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QHeaderView* header = dialog.table()->horizontalHeader();
            default_width = header->sectionSize(PlanFilesModel::ACTION_COLUMN);
            // Relative to the default, so the width that must come back cannot equal the one a new
            // dialog has.
            header->resizeSection(PlanFilesModel::ACTION_COLUMN, default_width + 93);
            click_header(header, PlanFilesModel::ACTION_COLUMN);
            // The second click on the same header turns the order round, to descending.
            click_header(header, PlanFilesModel::ACTION_COLUMN);
            QCOMPARE(first_path(dialog), u"/library/c.jpg"_s);
            dialog.accept();
        }
        {
            PlanFilesDialog dialog(plan);
            QHeaderView* header = dialog.table()->horizontalHeader();
            // Width and sort are expected right after construction; this dialog is never shown.
            QCOMPARE(header->sectionSize(PlanFilesModel::ACTION_COLUMN), default_width + 93);
            QCOMPARE(sort_of(header), u"1 descending"_s);
            QCOMPARE(first_path(dialog), u"/library/c.jpg"_s);
        }
        // Two widths do not fit the table's columns. The second stands in the place of the action
        // column, which is column 1, so a list applied in part would show here as 300.
        QSettings(m_store, QSettings::IniFormat)
            .setValue(u"plan_files/column_widths"_s, QStringList{u"300"_s, u"300"_s});
        PlanFilesDialog dialog(plan);
        QCOMPARE(dialog.table()->horizontalHeader()->sectionSize(PlanFilesModel::ACTION_COLUMN),
                 default_width);
    }

    // The program's own store is the user's native one; on Linux, an INI file under the
    // config folder.
    void the_program_remembers_in_the_native_store() {
#ifdef _WIN32
        QSKIP("The native store on Windows is the registry.");
#else
        // Puts the program's own opener in place of the test's; init() replaces it again before a
        // further test.
        settings_opener() = native_settings;
        {
            OrganizerWindow window;
            window.setup_panel().source_edit()->setText(u"/in/the/native/store"_s);
            QVERIFY(window.close());
        }
        // The native store is expected inside the scratch folder, and it is read once the window
        // has been closed and destroyed.
        QVERIFY(read_bytes(m_scratch.filePath(u"settings/Corvantis/FileOrganizer.conf"_s))
                    .contains("scan_root=/in/the/native/store"));
#endif
    }
};

// Creates the QApplication that the widgets need and runs the slots. The moc output is included
// after it because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestWindowMemory)
#include "test_window_memory.moc"
