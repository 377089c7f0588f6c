/*
 * Drives a real OrganizerWindow through Qt Test: the tests build a window, act on its widgets by
 * setter, key press or click, and compare texts, geometry, drawn pixels and the modal boxes that
 * came up. initTestCase runs first and prepares the application, a home folder and the resource
 * folder that the later windows rely on. One temporary folder is shared by the test object, so
 * tests keep apart by folder name. A slot ending in _data fills a table, and the slot of the same
 * base name runs once per row. Background runs end through queued events, so the tests wait with
 * the event loop running until no worker is present.
 */
#include "app_test_support.h"
#include "errors.h"
#include "organizer_window.h"
#include "platform/qt_text.h"
#include "platform/resource_path.h"
#include "session/session.h"
#include "style/app_style.h"
#include "views/browse_view.h"
#include "views/duplicate_tree.h"
#include "views/duplicates_view.h"
#include "views/footer.h"
#include "views/preview_pane.h"
#include "views/preview_viewport.h"
#include "views/record_tree.h"
#include "views/review_deck.h"
#include "views/setup_panel.h"
#include "views/top_bar.h"
#include "workers/worker_host.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

// A file in the resource folder: a picture of `size`, or junk when it has none.
struct BannerFile {
    QString name;
    // A default QSize is -1 by -1, which isEmpty() counts as empty, so a row asks for a junk file
    // simply by leaving the size out.
    QSize size = {};
};

// One row of the banner test: the files put into an otherwise empty resource folder, and the
// pixmap size the banner should then have.
struct BannerCase {
    std::vector<BannerFile> files;
    QSize shown; // empty: the text banner
};

} // namespace

// Lets addColumn() and QFETCH carry the struct inside a QVariant. The macro has to stand at global
// scope, so it comes after the unnamed namespace is closed.
Q_DECLARE_METATYPE(BannerCase)

class TestWindowFrame : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object. What one test or data row leaves here is still there for
    // the next, so a test that needs an empty place has to make one.
    QTemporaryDir m_scratch;

    // Runs check and turns the InvalidInputError it throws into its text; a normal return gives a
    // null string. Other exception types pass through and fail the test. A null and an empty
    // QString compare equal, so callers can compare the result with QString() or with an empty
    // table column.
    static QString message_of(const std::function<void()>& check) {
        try {
            check();
        } catch (const engine::InvalidInputError& error) {
            return QString::fromUtf8(error.what());
        }
        return QString();
    }

    static void write_image(const QString& path, int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        // A QImage made from a size holds uninitialised pixels, so it is filled before it is
        // saved.
        image.fill(Qt::red);
        // In a helper QVERIFY leaves just the helper: a failed save is recorded as a failure, but
        // the calling test goes on.
        QVERIFY(image.save(path, "PNG"));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_scratch.isValid());
        app_test::prepare_application(m_scratch);
        // canonicalPath() is empty for a folder that does not exist, so home is made here, before
        // the rows with a tilde work out their expected path from it.
        QDir().mkpath(m_scratch.filePath(u"home"_s));
        // FO_SOURCE_DIR has to be set in the environment of the test run; when it is unset this
        // becomes plain /resources.
        set_resource_folder(qEnvironmentVariable("FO_SOURCE_DIR") + u"/resources"_s);
    }

    // Pins the state of a window that nobody has touched. The Images set is the one chosen at the
    // start, so its extensions are already filled in and locked.
    void starts_with_its_title_size_and_images_file_set() {
        OrganizerWindow window;
        QCOMPARE(window.windowTitle(), u"Corvantis: Tellwyn"_s);
        QCOMPARE(window.size(), QSize(1480, 900));
        QCOMPARE(window.minimumSize(), QSize(1080, 700));
        QVERIFY(!window.windowIcon().isNull());
        QCOMPARE(window.setup_panel().category_combo()->currentText(), u"Images"_s);
        QStringList entries;
        for (int i = 0; i < window.setup_panel().category_combo()->count(); ++i) {
            entries << window.setup_panel().category_combo()->itemText(i);
        }
        QCOMPARE(entries, (QStringList{u"Images"_s, u"Videos"_s, u"Documents"_s, u"Custom"_s}));
        const QString extensions = window.setup_panel().extensions_edit()->text();
        QVERIFY(extensions.startsWith(u".avif, .bmp, .gif, "_s));
        // Counting by split also pins the separator: with anything other than a comma and one
        // space between the entries the count would not be 16.
        QCOMPARE(extensions.split(u", "_s).size(), 16);
        QVERIFY(window.setup_panel().extensions_edit()->isReadOnly());
        QCOMPARE(window.footer().status_label()->text(), u"Ready"_s);
        QCOMPARE(window.footer().status_label()->objectName(), u"status"_s);
        QVERIFY(window.setup_panel().recursive_check()->isChecked());
        QVERIFY(window.setup_panel().structure_check()->isChecked());
        QCOMPARE(window.tabs()->count(), 3);
        QCOMPARE(window.tabs()->tabText(0), u"Browse by folder"_s);
        QCOMPARE(window.tabs()->tabText(1), u"Exact duplicates"_s);
        QCOMPARE(window.tabs()->tabText(2), u"Six-month review"_s);
        QCOMPARE(window.browse_view().tree()->model()->columnCount(), 6);
        QCOMPARE(window.duplicates_view().tree()->model()->columnCount(), 5);
        QCOMPARE(window.preview_pane().image()->size(), PREVIEW_VIEWPORT_SIZE);
        QCOMPARE(window.preview_pane().image()->text(), u"Select a file"_s);
        QCOMPARE(window.review_deck().image_label()->text(), u"Load the review deck"_s);
        QCOMPARE(window.review_deck().recycle_button()->text(), u"X  Stage recycle"_s);
        QCOMPARE(window.review_deck().keep_button()->text(), u"Keep  >"_s);
        QCOMPARE(window.top_bar().help_button()->width(), 260);
        QVERIFY(window.top_bar().help_button()->isFlat());
    }

    // Custom empties the field and opens it for typing, a named set fills it and locks it. The
    // test goes back and forth between them to show that nothing carries over from one choice to
    // the next.
    void file_set_box_fills_and_locks_the_extensions_field() {
        OrganizerWindow window;
        window.setup_panel().category_combo()->setCurrentText(u"Custom"_s);
        QCOMPARE(window.setup_panel().extensions_edit()->text(), QString());
        QVERIFY(!window.setup_panel().extensions_edit()->isReadOnly());
        // Key clicks go through the widget's own input handling, which a read-only field ignores;
        // setText() would succeed even on a locked field and prove less.
        QTest::keyClicks(window.setup_panel().extensions_edit(), u"jpg, raw"_s);
        QCOMPARE(window.setup_panel().extensions_edit()->text(), u"jpg, raw"_s);

        window.setup_panel().category_combo()->setCurrentText(u"Videos"_s);
        QVERIFY(window.setup_panel().extensions_edit()->isReadOnly());
        QCOMPARE(window.setup_panel().extensions_edit()->text(),
                 u".3gp, .avi, .flv, .m2ts, .m4v, .mkv, .mov, .mp4, .mpeg, .mpg, .mts, .ogv, "
                 ".webm, .wmv"_s);

        // Text typed under Custom is not remembered: "jpg, raw" was replaced by the Videos list,
        // and coming back to Custom gives an empty field, neither the old text nor the videos.
        window.setup_panel().category_combo()->setCurrentText(u"Custom"_s);
        QCOMPARE(window.setup_panel().extensions_edit()->text(), QString());
        window.setup_panel().category_combo()->setCurrentText(u"Documents"_s);
        QCOMPARE(window.setup_panel().extensions_edit()->text().split(u", "_s).size(), 24);
    }

    // Commas, semicolons and blanks all separate. For "jpg; PNG ,.gif" the parts are jpg, PNG and
    // .gif; they are lower-cased, get a leading dot where they lack one, and come back sorted as
    // .gif, .jpg, .png.
    void current_extensions_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("message");
        QTest::newRow("mixed separators")
            << u"jpg; PNG ,.gif"_s << QStringList{u".gif"_s, u".jpg"_s, u".png"_s} << QString();
        QTest::newRow("only separators")
            << u" ,; ,;  "_s << QStringList() << u"Enter at least one extension."_s;
        QTest::newRow("empty") << QString() << QStringList() << u"Enter at least one extension."_s;
        // This field does have parts, but they consist of dots and wildcards alone, so it gets a
        // message of its own instead of the one for a field with nothing between its separators.
        QTest::newRow("dots and wildcards alone")
            << u" ,,;; .. ; *"_s << QStringList() << u"The extension list names no extension."_s;
        // One extension is enough; the list keeps every part as it did.
        QTest::newRow("a wildcard beside an extension")
            << u"*, JPG"_s << QStringList{u".*"_s, u".jpg"_s} << QString();
    }

    void current_extensions() {
        QFETCH(QString, field);
        QFETCH(QStringList, expected);
        QFETCH(QString, message);
        OrganizerWindow window;
        // The choice has to come before the text, because switching to Custom empties the field.
        window.setup_panel().category_combo()->setCurrentText(u"Custom"_s);
        window.setup_panel().extensions_edit()->setText(field);
        QStringList got;
        // The list is filled inside the lambda, so when current_extensions() throws it stays
        // empty, which is what the error rows expect.
        const QString error = message_of([&] {
            for (const std::string& extension : window.setup_panel().current_extensions()) {
                got << to_qstring(extension);
            }
        });
        // The error is compared first, so that an unexpected throw shows its message rather than a
        // list that is merely empty.
        QCOMPARE(error, message);
        QCOMPARE(got, expected);
    }

    // Builds one small tree, a folder, an empty file beside it and a link to the folder, and
    // describes ways of writing a path to them. The expected paths are canonical ones, since the
    // temporary folder may itself be reached through a link.
    void validated_source_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected"); // empty: an error is expected
        QTest::addColumn<QString>("message");  // that error; empty: the missing folder's
        const QString root = m_scratch.filePath(u"source"_s);
        QDir().mkpath(root + u"/photos"_s);
        QFile file(root + u"/a.jpg"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QFile::link(root + u"/photos"_s, root + u"/link"_s);
        const QString home = QDir(m_scratch.filePath(u"home"_s)).canonicalPath();

        QTest::newRow("empty") << QString() << QString() << QString();
        QTest::newRow("blank") << u"   "_s << QString() << QString();
        // Exists, but is a file: existence alone is not enough for a scan root, and the message is
        // the same as for a missing folder.
        QTest::newRow("a file") << root + u"/a.jpg"_s << QString() << QString();
        QTest::newRow("missing") << root + u"/missing"_s << QString() << QString();
        QTest::newRow("folder, trimmed") << u"  "_s + root + u"/photos "_s
                                         << QDir(root + u"/photos"_s).canonicalPath() << QString();
#ifndef _WIN32
        // QFile::link makes a shortcut file on Windows, not a link.
        QTest::newRow("link resolved")
            << root + u"/link"_s << QDir(root + u"/photos"_s).canonicalPath() << QString();
#endif
        // The path goes into photos, up again, back into photos and ends in a dot; folded, all
        // that remains is the photos folder itself.
        QTest::newRow("dot parts folded") << root + u"/photos/../photos/."_s
                                          << QDir(root + u"/photos"_s).canonicalPath() << QString();
#ifdef _WIN32
        // The profile folder comes from the system there, not from HOME.
        Q_UNUSED(home);
#else
        QTest::newRow("home alone") << u"~"_s << home << QString();
#endif
        // Folders that exist below the current folder, which is no place the user chose.
        const QString relative = u"Choose a full path for the scan root."_s;
        // The dot names a folder that exists, so the missing folder's message would be misleading;
        // relative paths are refused with their own.
        QTest::newRow("the current folder") << u"."_s << QString() << relative;
        // On another drive than the current folder there is no relative path to it.
        if (const QString path = QDir::current().relativeFilePath(root + u"/photos"_s);
            QDir::isRelativePath(path)) {
            // relativeFilePath() hands back an absolute path when no relative one exists, so the
            // row is added just when the result really is relative.
            QTest::newRow("relative to the current folder") << path << QString() << relative;
        }
    }

    // An empty expected column means that a throw is expected, and an empty message column then
    // stands for the common "existing drive or folder" text. The window is new for each row, so no
    // field text carries over.
    void validated_source() {
        QFETCH(QString, field);
        QFETCH(QString, expected);
        QFETCH(QString, message);
        OrganizerWindow window;
        window.setup_panel().source_edit()->setText(field);
        QString got;
        const QString error =
            message_of([&] { got = from_fs_path(window.setup_panel().validated_source()); });
        if (expected.isEmpty()) {
            QCOMPARE(error, message.isEmpty() ? u"Choose an existing drive or folder to scan."_s
                                              : message);
        } else {
            // Checked before the path, so that an unexpected refusal is reported with its text
            // instead of as an empty path.
            QCOMPARE(error, QString());
            QCOMPARE(got, app_test::native(expected));
        }
    }

    // Covers the two modes and the resolving of a destination. With a blank field the optional
    // mode returns no value and the required mode throws; with text in the field both return a
    // path.
    void validated_destination() {
        OrganizerWindow window;
        // The scan root the destination is checked against: none of those below are in it.
        QVERIFY(QDir().mkpath(m_scratch.filePath(u"scanned"_s)));
        const std::filesystem::path source =
            to_fs_path(QDir(m_scratch.filePath(u"scanned"_s)).canonicalPath());
        // Blanks alone count as no destination, the same as an empty field.
        window.setup_panel().destination_edit()->setText(u"   "_s);
        QVERIFY(!window.setup_panel()
                     .validated_destination(SetupPanel::Destination::optional, source)
                     .has_value());
        QCOMPARE(message_of([&] {
                     window.setup_panel().validated_destination(SetupPanel::Destination::required,
                                                                source);
                 }),
                 u"Choose a collection destination."_s);

        // A destination that does not exist yet is accepted, and nothing is created.
        const QString missing = m_scratch.filePath(u"not/yet/there"_s);
        // The trailing blank must be trimmed before the path is resolved; kept, it would be part
        // of the last folder's name.
        window.setup_panel().destination_edit()->setText(missing + u" "_s);
        const auto resolved =
            window.setup_panel().validated_destination(SetupPanel::Destination::required, source);
        QVERIFY(resolved.has_value());
        QCOMPARE(from_fs_path(*resolved), app_test::native(QDir::cleanPath(missing)));
        // Validation just computes a path. Creating the folder here would leave an empty one
        // behind for a user who then changes the field or never runs the plan.
        QVERIFY(!QFileInfo::exists(missing));
#ifdef _WIN32
        // QSKIP returns from the function, so on Windows the checks above still run and those
        // below do not.
        QSKIP("the rest needs links (QFile::link makes a shortcut file on Windows) and HOME");
#endif

        // Links in the existing part are resolved.
        const QString real = m_scratch.filePath(u"real_destination"_s);
        QDir().mkpath(real);
        QFile::link(real, m_scratch.filePath(u"destination_link"_s));
        // The folder sub does not exist, so the path cannot be resolved as a whole:
        // destination_link is followed to real_destination, and sub is then put back at the end
        // unchanged.
        window.setup_panel().destination_edit()->setText(
            m_scratch.filePath(u"destination_link/sub"_s));
        QCOMPARE(from_fs_path(*window.setup_panel().validated_destination(
                     SetupPanel::Destination::optional, source)),
                 QDir(real).canonicalPath() + u"/sub"_s);

        // The tilde stands for the home folder made in initTestCase. The folder collected is not
        // there, so this also mixes an existing part with a missing one.
        window.setup_panel().destination_edit()->setText(u"~/collected"_s);
        QCOMPARE(from_fs_path(*window.setup_panel().validated_destination(
                     SetupPanel::Destination::optional, source)),
                 QDir(m_scratch.filePath(u"home"_s)).canonicalPath() + u"/collected"_s);
    }

    // A destination is a full path outside the scan root, however it is written: compared
    // resolved (dot parts, links, and letter case where it does not count).
    void destination_outside_the_scan_root_data() {
        QTest::addColumn<QString>("field");   // "<root>" stands for the scan root
        QTest::addColumn<QString>("message"); // empty: accepted
        const QString differ = u"The collection destination must differ from the scan root."_s;
        const QString outside = u"The collection destination must lie outside the scan root."_s;
        const QString full = u"Choose a full path for the collection destination."_s;
        QTest::newRow("the root") << u"<root>"_s << differ;
        // Goes into sub and straight out again, so it folds to the root itself and gets the
        // "differ" message, not the "outside" one.
        QTest::newRow("the root, dot parts") << u"<root>/sub/../."_s << differ;
        QTest::newRow("a folder in it") << u"<root>/sub"_s << outside;
        QTest::newRow("not made yet") << u" <root>/sub/new/deeper "_s << outside;
        // With a root of /x/root this reads /x/root-copies/../root/x and folds to /x/root/x,
        // inside the root, although the text as written begins with another folder's name.
        QTest::newRow("in it by dot parts") << u"<root>-copies/../root/x"_s << outside;
        QTest::newRow("relative") << u"collected"_s << full;
        QTest::newRow("relative, dot first") << u"./collected"_s << full;
        QTest::newRow("relative, up") << u"../collected"_s << full;
        // Beside it, and above it, are outside.
        QTest::newRow("a name the root's begins") << u"<root>-copies"_s << QString();
        // Being above the root is allowed: the rule is that the destination must not lie in the
        // root, not the other way round. The row before it begins with the root's characters but
        // names a sibling, so a plain text prefix test would refuse it wrongly.
        QTest::newRow("the root's parent") << u"<root>/.."_s << QString();
#ifdef _WIN32
        QTest::newRow("the root in capitals") << u"<ROOT>/SUB"_s << outside;
#else
        QTest::newRow("through a link to the root") << u"<root>-link/sub"_s << outside;
        // Nothing follows the link here, so it resolves to the root itself and is told to differ,
        // while a folder below the link is told to lie outside.
        QTest::newRow("the link itself") << u"<root>-link"_s << differ;
#endif
    }

    // Each row writes its field with a placeholder for the root, because the temporary folder's
    // path is known only at run time. The root goes through validated_source() too, so both sides
    // of the comparison come from the panel.
    void destination_outside_the_scan_root() {
        QFETCH(QString, field);
        QFETCH(QString, message);
        // Canonical from the start, so that links above the temporary folder play no part in what
        // the rows compare.
        const QString base = QDir(m_scratch.path()).canonicalPath() + u"/outside"_s;
        const QString root = base + u"/root"_s;
        QVERIFY(QDir().mkpath(root + u"/sub"_s));
        QVERIFY(QDir().mkpath(root + u"-copies"_s));
#ifndef _WIN32
        // From the second row on the link already exists and this call fails; that does no harm,
        // as the link of the first row points to the same root. mkpath() above likewise succeeds
        // on folders that are there.
        QFile::link(root, root + u"-link"_s);
#endif
        OrganizerWindow window;
        window.setup_panel().source_edit()->setText(root);
        // replace() is case-sensitive by default, so the two placeholders do not touch each other
        // and the capital one gets the root in capitals.
        window.setup_panel().destination_edit()->setText(
            QString(field).replace(u"<root>"_s, root).replace(u"<ROOT>"_s, root.toUpper()));
        const QString error = message_of([&] {
            window.setup_panel().validated_destination(SetupPanel::Destination::required,
                                                       window.setup_panel().validated_source());
        });
        QCOMPARE(error, message);
        // This is the folder that the "not made yet" row names; a refused destination must leave
        // nothing behind either.
        QVERIFY(!QFileInfo::exists(root + u"/sub/new"_s));
    }

    // Records the enabled and read-only state of the widgets before busy mode, compares them all
    // during it, and checks the way back. A control newly added to the window fails here if busy
    // mode disables it without its being in the set.
    void busy_mode_disables_exactly_the_eight_setup_widgets() {
        OrganizerWindow window;
        // isVisible() is false for children of a window that is not shown, so without this the
        // progress bar and Cancel checks below could not hold.
        window.show();
        // The two path fields are left out on purpose: they stay enabled and go read-only instead,
        // which is checked separately below.
        const std::set<QWidget*> eight{
            window.setup_panel().source_button(),   window.setup_panel().destination_button(),
            window.setup_panel().category_combo(),  window.setup_panel().extensions_edit(),
            window.setup_panel().recursive_check(), window.setup_panel().structure_check(),
            window.setup_panel().scan_button(),     window.footer().execute_button()};
        // Every other widget keeps its state.
        const auto widgets = window.findChildren<QWidget*>();
        std::map<QWidget*, bool> before;
        for (QWidget* widget : widgets) {
            before[widget] = widget->isEnabled();
        }
        // The fields need some text now, or selectAll() would have nothing to select later. The
        // paths need not exist, as nothing validates them here.
        window.setup_panel().source_edit()->setText(u"/photos"_s);
        window.setup_panel().destination_edit()->setText(u"/collected"_s);
        std::map<QLineEdit*, bool> read_only_before;
        // The search finds line edits at any depth, including ones built into other widgets, so
        // their state is recorded before busy mode as well.
        for (QLineEdit* edit : window.findChildren<QLineEdit*>()) {
            read_only_before[edit] = edit->isReadOnly();
        }
        window.set_busy(true);
        for (QWidget* widget : widgets) {
            bool inside_eight = false;
            // Disabling a widget also disables the child widgets inside it, so a widget counts as
            // one of the eight when it or one of its parents is in the set.
            for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
                inside_eight = inside_eight || eight.count(w) > 0;
            }
            const bool expected = inside_eight ? false : before[widget];
            QVERIFY2(widget->isEnabled() == expected,
                     qPrintable(QString::fromLatin1(widget->metaObject()->className()) + u" "_s +
                                widget->objectName()));
        }
        QVERIFY(window.footer().progress()->isVisible());
        QVERIFY(window.footer().cancel_button()->isVisible());
        // The path fields stay on, read-only, so that their text can be selected and read
        // out; every other field keeps whether it can be written.
        QLineEdit* const paths[] = {window.setup_panel().source_edit(),
                                    window.setup_panel().destination_edit()};
        for (QLineEdit* edit : window.findChildren<QLineEdit*>()) {
            const bool path =
                std::find(std::begin(paths), std::end(paths), edit) != std::end(paths);
            QVERIFY2(edit->isReadOnly() == (path || read_only_before[edit]),
                     qPrintable(edit->objectName() + u" "_s + edit->placeholderText()));
        }
        for (QLineEdit* edit : paths) {
            QVERIFY(edit->isEnabled());
            edit->selectAll();
            QVERIFY(edit->hasSelectedText());
        }

        // A range of 0 to 0 turns the bar into Qt's moving busy indicator. It is set so that
        // leaving busy mode has something to undo: afterwards the bar must be back at 0 to 100
        // with the value 0.
        window.footer().progress()->setRange(0, 0);
        window.set_busy(false);
        // The execute button comes back on as well, although this window has no plan staged: busy
        // mode does not look at what there is to run.
        for (QWidget* widget : eight) {
            QVERIFY(widget->isEnabled());
        }
        for (QLineEdit* edit : paths) {
            QVERIFY(!edit->isReadOnly());
        }
        QVERIFY(!window.footer().progress()->isVisible());
        QVERIFY(!window.footer().cancel_button()->isVisible());
        QCOMPARE(window.footer().progress()->minimum(), 0);
        QCOMPARE(window.footer().progress()->maximum(), 100);
        QCOMPARE(window.footer().progress()->value(), 0);
    }

    // Names are tried in order and the first file that exists decides. The pictures are scaled,
    // with their shape kept, to the largest size that fits into 520 by 72; an unreadable or absent
    // picture leaves the text banner.
    void banner_data() {
        QTest::addColumn<BannerCase>("c");
        QTest::newRow("no banner file") << BannerCase{.files = {}, .shown = {}};
        // The first name exists but does not decode. The sound picture under the last name must
        // not be used, so the text banner is expected.
        QTest::newRow("first file broken, no fallback to later files")
            << BannerCase{.files = {{.name = u"cv_tellwynlogo.png"_s},
                                    {.name = u"logo_organizer.png"_s, .size = {100, 20}}},
                          .shown = {}};
        // The width is the limit: 520 / 780 is two thirds, which takes the height from 75 to 50.
        // Fitting the height first would leave the picture too wide.
        QTest::newRow("wide image scaled down") << BannerCase{
            .files = {{.name = u"cv_tellwynlogo.png"_s, .size = {780, 75}}}, .shown = {520, 50}};
        // The height is the limit: 72 / 36 is 2, so 200 by 36 becomes 400 by 72, short of the 520
        // allowed.
        QTest::newRow("small image scaled up") << BannerCase{
            .files = {{.name = u"cv_tellwynlogo.png"_s, .size = {200, 36}}}, .shown = {400, 72}};
        // Already 72 high, so it keeps its size. The junk file under the later name shows that the
        // search stops at the first file found.
        QTest::newRow("second name used when the first is missing")
            << BannerCase{.files = {{.name = u"cv_tellwynlogo(1).png"_s, .size = {72, 72}},
                                    {.name = u"logo_organizer.png"_s}},
                          .shown = {72, 72}};
        // Both limits are met at once: half of 1040 by 144 is exactly 520 by 72.
        QTest::newRow("last name") << BannerCase{
            .files = {{.name = u"logo_organizer.png"_s, .size = {1040, 144}}}, .shown = {520, 72}};
    }

    void banner() {
        QFETCH(BannerCase, c);
        const QSize shown = c.shown;
        // A new folder for each row, so that a file of an earlier row cannot be found in a later
        // one.
        QTemporaryDir resources;
        for (const BannerFile& file : c.files) {
            if (file.size.isEmpty()) {
                QFile junk(resources.filePath(file.name));
                QVERIFY(junk.open(QIODevice::WriteOnly));
                // Written data is flushed when junk is destroyed at the end of this block, which
                // is before the window looks for the file.
                junk.write("not an image");
            } else {
                write_image(resources.filePath(file.name), file.size.width(), file.size.height());
            }
        }
        // Redirected just while the window is built, and put back straight after, before any check
        // can leave the function early; otherwise one failing row would leave the following tests
        // without the real resources.
        set_resource_folder(resources.path());
        OrganizerWindow window;
        set_resource_folder(qEnvironmentVariable("FO_SOURCE_DIR") + u"/resources"_s);
        // The layout gives the banner its final place and width on showing, and the geometry
        // checks below need them.
        window.show();
        QLabel* banner = window.top_bar().banner_label();
        QCOMPARE(banner->objectName(), u"brandBanner"_s);
        if (shown.isEmpty()) {
            QCOMPARE(banner->text(), u"CORVANTIS: TELLWYN"_s);
            QVERIFY(banner->pixmap().isNull());
            QVERIFY(banner->styleSheet().contains(u"font-weight: 800;"_s));
            // Centred: the left spacing balances the Help button.
            const int centre = banner->geometry().center().x();
            QVERIFY2(std::abs(centre - window.top_bar().width() / 2) <= 8,
                     qPrintable(u"%1 of %2"_s.arg(centre).arg(window.top_bar().width())));
        } else {
            QCOMPARE(banner->pixmap().size(), shown);
            // The height does not follow the picture: one of 520 by 50 gets the same 76 pixels as
            // one that is 72 high, so the top bar keeps its height.
            QCOMPARE(banner->height(), 76);
            QVERIFY(banner->width() >= shown.width());
            QCOMPARE(banner->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        }
    }

    // Checks the order of the search by adding files step by step: a name found nowhere, then one
    // in the installed share folder, then one in both places.
    void resource_path_finds_resources_beside_the_program_or_installed() {
        QTemporaryDir prefix;
        const QString bin = prefix.filePath(u"bin"_s);
        const QString data = prefix.filePath(u"share/file-organizer"_s);
        QVERIFY(QDir().mkpath(bin) && QDir().mkpath(data));
        // The share folder is a sibling of bin under one prefix. It gets the logo alone, so the
        // icon asked for next is in neither place.
        write_image(data + u"/logo_organizer.png"_s, 4, 4);
        // Nowhere: the folder beside the program, for the caller to find missing.
        QCOMPARE(resource_path_for(bin, u"tellwyn_icon_pure.ico"_s),
                 bin + u"/tellwyn_icon_pure.ico"_s);
#ifndef _WIN32
        QCOMPARE(resource_path_for(bin, u"logo_organizer.png"_s), data + u"/logo_organizer.png"_s);
#endif
        // Beside the program wins.
        write_image(bin + u"/logo_organizer.png"_s, 4, 4);
        // Both copies exist by now. The one in bin had to wait until after the check above, which
        // it would otherwise have answered.
        QCOMPARE(resource_path_for(bin, u"logo_organizer.png"_s), bin + u"/logo_organizer.png"_s);
    }

    void worker_error_reports_and_leaves_busy_mode() {
        OrganizerWindow window;
        window.set_busy(true);
        app_test::SeenBox seen;
        // The box is modal and blocks inside worker_error(), so the answer has to be arranged
        // before that call. What the box showed is left in seen for the checks afterwards.
        app_test::answer_message_box(seen, &window);
        window.worker_error(u"Disk on fire."_s);
        QCOMPARE(seen.title, u"Operation failed"_s);
        QCOMPARE(seen.text, u"Disk on fire."_s);
        QCOMPARE(seen.icon, static_cast<int>(QMessageBox::Critical));
        QCOMPARE(window.footer().status_label()->text(), u"Operation failed."_s);
        // Stands for the whole of busy mode: set_busy(true) had disabled this button, so finding
        // it enabled shows that the error path switched the mode off.
        QVERIFY(window.setup_panel().scan_button()->isEnabled());
    }

    // Follows one run through the window: refusing a second worker, refusing to close, cancelling,
    // and the release of thread and worker, after which the same shortcut closes the window
    // without a question.
    void close_guard_cancel_and_cleanup() {
        OrganizerWindow window;
        window.show();
        // A shortcut is matched against the active window, so Ctrl+Q would do nothing before this
        // one is active.
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // Once begin() has accepted the worker the test no longer deletes it; the guard below
        // shows that it is disposed of after the run.
        auto* worker = new app_test::BlockingWorker();
        QThread* thread = window.worker_host().begin(worker);
        QVERIFY(thread != nullptr);
        QCOMPARE(thread->parent(), &window);
        // Connected before start(), or the started signal could be missed and the worker would
        // never run.
        connect(thread, &QThread::started, worker, &app_test::BlockingWorker::run);
        // Without this the thread's event loop would go on after the work is done, the thread
        // would not finish, and the worker would stay present for good.
        connect(worker, &app_test::BlockingWorker::finished, thread, &QThread::quit);
        // A QPointer turns null when its object is deleted, so the two guards can be tested after
        // the run without touching freed memory.
        QPointer<QThread> thread_guard(thread);
        QPointer<Worker> worker_guard(worker);
        window.set_busy(true);
        thread->start();

        // No second run while one is present.
        auto* refused = new app_test::BlockingWorker();
        QVERIFY(window.worker_host().begin(refused) == nullptr);
        // A refused worker remains the caller's, so it is deleted here.
        delete refused;

        // Ctrl+Q while the worker runs: the warning, and "Keep running" keeps the window open.
        {
            // The box opens inside the key click and runs an event loop of its own, so the script
            // that answers it must be in place first.
            app_test::ModalScript kept({app_test::click_button(u"Keep running"_s)});
            QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
            QTRY_VERIFY(kept.done());
            QCOMPARE(kept.titles(), QStringList{u"Operation running"_s});
            QCOMPARE(kept.seen()[0].text,
                     u"An operation is running. Stop it and close the window?"_s);
        }
        QVERIFY(window.isVisible());

        // Cancel: disabled until the thread has finished and been cleaned up.
        QTest::mouseClick(window.footer().cancel_button(), Qt::LeftButton);
        QVERIFY(!window.footer().cancel_button()->isEnabled());
        QCOMPARE(window.footer().status_label()->text(),
                 u"Cancelling after the current file chunk..."_s);
        QTRY_VERIFY(!window.worker_present());
        QVERIFY(window.footer().cancel_button()->isEnabled());
        // Deletion may come in a later pass of the event loop than the moment worker_present()
        // turns false, so the guards are waited for rather than looked at once.
        QTRY_VERIFY(thread_guard.isNull());
        QTRY_VERIFY(worker_guard.isNull());

        // With no worker thread, Ctrl+Q closes the window.
        window.set_busy(false);
        // The warning box took the activation while it was open, so the window is made active
        // again for its shortcut.
        QApplication::setActiveWindow(&window);
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        QTRY_VERIFY(!window.isVisible());
    }

    // Closing while a scan or a plan runs offers to stop it: "Keep running" goes back to it,
    // "Stop and close" cancels it, waits for its end and closes, asking first about a staged
    // plan that the stopped run left.
    void closing_during_a_run_stops_it_first_data() {
        QTest::addColumn<bool>("plan");
        QTest::newRow("a scan") << false;
        QTest::newRow("a plan") << true;
    }

    // Tries to close twice during one run: by Ctrl+Q, answered with "Keep running", then by
    // close(), answered with "Stop and close". The plan row needs a finished scan and two staged
    // files first, and meets extra boxes before and after.
    void closing_during_a_run_stops_it_first() {
        QFETCH(bool, plan);
        OrganizerWindow window;
        const std::filesystem::path root = app_test::fresh_folder(m_scratch, "closing");
        const std::filesystem::path destination =
            app_test::fresh_folder(m_scratch, "closing-destination");
        app_test::write_file(root / "c1.jpg", "first");
        app_test::write_file(root / "c2.jpg", "second");
        window.show();
        if (plan) {
            app_test::scan(window, root, {.destination = destination});
            // Both files are staged for collecting; they are the 2 that the last box of the plan
            // row counts.
            window.browse_view().tree()->selectAll();
            QTest::mouseClick(window.browse_view().collect_button(), Qt::LeftButton);
        }

        // One script for every box, declared before the hold: whatever fails, the run's
        // boxes are answered and the run is let go.
        bool stop_clicked = false;
        // The boxes are answered in the order in which the steps are added, so this order is also
        // the expected order of the boxes.
        std::vector<app_test::ModalScript::Step> steps;
        if (plan) {
            steps.push_back(app_test::click_button(u"Yes"_s)); // the plan's review
        }
        steps.push_back(app_test::click_button(u"Keep running"_s));
        // The hold is made after the script whose step releases it, so the step reaches it through
        // this pointer. It is captured by reference and set before the run starts, so the step
        // sees the final value.
        app_test::RunHold* held = nullptr;
        steps.push_back([&](QWidget* modal) {
            stop_clicked = true;
            app_test::click_button(u"Stop and close"_s)(modal);
            // Let go only once the click has cancelled the run.
            QTimer::singleShot(0, modal, [&held] { held->release(); });
        });
        if (plan) {
            steps.push_back(app_test::click_button(u"OK"_s));  // "Plan cancelled"
            steps.push_back(app_test::click_button(u"Yes"_s)); // the staged plan
        }
        app_test::ModalScript script(std::move(steps));
        app_test::RunHold hold(window, plan ? u"Collecting "_s : QString());
        held = &hold;
        if (plan) {
            QTest::mouseClick(window.footer().execute_button(), Qt::LeftButton);
        } else {
            app_test::start_scan(window, root);
        }
        QTRY_VERIFY_WITH_TIMEOUT(window.worker_host().running(), app_test::RUN_TIMEOUT);
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));

        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        // Boxes answered so far: the plan's review and the warning for a plan, just the warning
        // for a scan.
        const qsizetype asked = plan ? 2 : 1;
        QCOMPARE(script.seen().size(), asked);
        QCOMPARE(script.seen().back().title, u"Operation running"_s);
        QCOMPARE(script.seen().back().icon, static_cast<int>(QMessageBox::Warning));
        QVERIFY(window.isVisible());
        QVERIFY(window.worker_host().running());

        // The second warning, the wait for the run's end and any later boxes all happen inside
        // this call. It returns true only when the window accepted the close, and the checks below
        // need no waiting.
        QVERIFY(window.close());
        QVERIFY(stop_clicked);
        QVERIFY(script.done());
        QVERIFY(!window.isVisible());
        QVERIFY(!window.worker_present());
        // Drops the titles already checked, which leaves the boxes that close() itself brought up.
        const QStringList titles = script.titles().mid(asked);
        if (plan) {
            QCOMPARE(titles,
                     (QStringList{u"Operation running"_s, u"Plan cancelled"_s, u"Staged plan"_s}));
            // The cancelled run moved neither file out of the plan, so both are still staged and
            // the question comes before the window goes away.
            QCOMPARE(script.seen().back().text, u"Discard the staged plan of 2 files?"_s);
        } else {
            QCOMPARE(titles, QStringList{u"Operation running"_s});
        }
    }

    void cleanup_of_a_finished_run_leaves_the_next_run_alone() {
        OrganizerWindow window;
        auto* first = new app_test::BlockingWorker();
        QThread* first_thread = window.worker_host().begin(first);
        connect(first_thread, &QThread::started, first, &app_test::BlockingWorker::run);
        connect(first, &app_test::BlockingWorker::finished, first_thread, &QThread::quit);
        // The window's finished handler runs before the thread's cleanup: a new run
        // started from it is refused rather than disposed of by the old cleanup.
        bool refused_in_gap = false;
        // With the window as context the lambda runs in the window's thread, in the gap after the
        // worker has finished and before its thread has been cleaned up.
        connect(first, &app_test::BlockingWorker::finished, &window, [&] {
            auto* second = new app_test::BlockingWorker();
            refused_in_gap = window.worker_host().begin(second) == nullptr;
            // The refused worker was not taken over, so it is deleted on the spot.
            delete second;
        });
        first_thread->start();
        // Called from this thread, perhaps before run() has begun in the other one.
        first->cancel();
        QTRY_VERIFY(!window.worker_present());
        QVERIFY(refused_in_gap);

        auto* next = new app_test::BlockingWorker();
        QThread* next_thread = window.worker_host().begin(next);
        QVERIFY(next_thread != nullptr);
        connect(next_thread, &QThread::started, next, &app_test::BlockingWorker::run);
        connect(next, &app_test::BlockingWorker::finished, next_thread, &QThread::quit);
        next_thread->start();
        // Fifty milliseconds of event loop give any left-over cleanup of the first run time to
        // arrive. If it disposed of whatever worker is current, the next run would be gone by the
        // checks below.
        QTest::qWait(50);
        QVERIFY(window.worker_present());
        QCOMPARE(window.worker_host().worker(), next);
        window.cancel_work();
        // Waited for, because the thread is a child of the window, and destroying a QThread that
        // is still running aborts the program.
        QTRY_VERIFY(!window.worker_present());
    }

    // Where a widget is drawn, in the window's coordinates.
    static QRect placed(const QWidget* widget, const QWidget* window) {
        // mapTo() needs window to be a parent of widget, at whatever depth.
        return {widget->mapTo(window, QPoint(0, 0)), widget->size()};
    }

    static void expect_apart(const QList<QWidget*>& widgets, const QWidget* window) {
        // Each pair is compared once. QRect edges are inclusive, so neighbours that merely touch
        // pass: with x from 0 to 9 and from 10 to 19 they share no pixel. Visibility and size are
        // checked first, since an empty rectangle intersects nothing and would pass unnoticed.
        for (qsizetype i = 0; i < widgets.size(); ++i) {
            QVERIFY2(widgets[i]->isVisible() && !widgets[i]->size().isEmpty(),
                     qPrintable(QString::number(i)));
            for (qsizetype j = i + 1; j < widgets.size(); ++j) {
                const QRect first = placed(widgets[i], window);
                const QRect second = placed(widgets[j], window);
                QVERIFY2(!first.intersects(second),
                         qPrintable(u"widgets %1 and %2 (%3,%4 %5x%6 and %7,%8 %9x%10)"_s.arg(i)
                                        .arg(j)
                                        .arg(first.x())
                                        .arg(first.y())
                                        .arg(first.width())
                                        .arg(first.height())
                                        .arg(second.x())
                                        .arg(second.y())
                                        .arg(second.width())
                                        .arg(second.height())));
            }
        }
    }

    // Inside the visible part of the scroll area that holds it.
    static bool in_view(const QWidget* widget) {
        // Looks at the nearest scroll area alone and wants the whole widget inside its viewport,
        // so one that is cut off at an edge counts as out of view.
        for (const QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
            if (const auto* scroll = qobject_cast<const QScrollArea*>(up)) {
                const QRect area(scroll->viewport()->mapTo(widget->window(), QPoint(0, 0)),
                                 scroll->viewport()->size());
                return area.contains(placed(widget, widget->window()));
            }
        }
        // Without a scroll area around it nothing can be scrolled away, so the widget counts as in
        // view.
        return true;
    }

    // At the window's default and smallest size, and a larger one, the widgets of the review
    // card and of the browse tab never overlap; at the default size the card fits unscrolled.
    void tabs_fit_without_overlap_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("default") << QSize(1480, 900);
        QTest::newRow("smallest") << QSize(1080, 700);
        QTest::newRow("larger") << QSize(1600, 1000);
    }

    void tabs_fit_without_overlap() {
        QFETCH(QSize, size);
        if (app_test::running_under_wine()) {
            QSKIP("under wine the offscreen platform has none of the style's fonts (Inter, Segoe "
                  "UI, Arial) and lays the preview's lines out taller in DejaVu");
        }
        // The widths of the rows differ, so each gets a folder of its own and its scan finds
        // exactly one picture.
        const QString root = m_scratch.filePath(u"fit-%1"_s.arg(size.width()));
        QVERIFY(QDir().mkpath(root));
        write_image(root + u"/old picture.png"_s, 1600, 1200);
        // setFileTime() needs an open file. The date is set after the picture has been saved, as
        // saving would make it new again; it has to lie far back for the six-month review to offer
        // the file.
        QFile picture(root + u"/old picture.png"_s);
        QVERIFY(picture.open(QIODevice::ReadWrite));
        QVERIFY(picture.setFileTime(QDateTime(QDate(2020, 1, 2), QTime(3, 4)),
                                    QFileDevice::FileModificationTime));
        picture.close();

        OrganizerWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.resize(size);
        window.setup_panel().source_edit()->setText(root);
        QTest::mouseClick(window.setup_panel().scan_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window.worker_present(), 20000);
        QCOMPARE(window.session().records().size(), std::size_t{1});
        // Waits for a resize that may take effect late, and also fails when the contents force the
        // window to be larger than the size asked for, which would make the row meaningless.
        QTRY_COMPARE(window.size(), size);

        BrowseView& browse = window.browse_view();
        const app_test::TreeRow row = app_test::folder_row(window, 0)->child(0);
        // Selecting the file fills the preview pane, whose labels then take their real space;
        // empty labels would make the overlap check too easy.
        browse.tree()->setCurrentIndex(row.index());
        // The new lines' sizes travel up the layouts over a few event-loop passes.
        QTest::qWait(50);
        PreviewPane& preview = window.preview_pane();
        QVERIFY(!preview.meta_label()->text().isEmpty());
        expect_apart({browse.filter_edit(), browse.keep_button(), browse.collect_button(),
                      browse.archive_button(), browse.recycle_button(), browse.delete_button(),
                      browse.tree(), preview.image(), preview.name_label(), preview.meta_label(),
                      preview.open_button(), preview.folder_button()},
                     &window);
        // The filter's hint has to be readable in full, with 20 pixels to spare for the frame and
        // margins.
        const QFontMetrics metrics(browse.filter_edit()->font());
        QVERIFY(browse.filter_edit()->width() >
                metrics.horizontalAdvance(browse.filter_edit()->placeholderText()) + 20);
        // Room for at least eight rows of 28 pixels, that is 224, even in the smallest window.
        QVERIFY(browse.tree()->viewport()->height() >= 8 * 28);

        ReviewDeck& deck = window.review_deck();
        window.tabs()->setCurrentWidget(&deck);
        QTest::mouseClick(deck.load_button(), Qt::LeftButton);
        // The one backdated picture makes up the deck. The index page must be switched to before
        // the click, so that the card is laid out and visible when it is measured.
        QCOMPARE(deck.count_label()->text(), u"1 of 1"_s);
        QTest::qWait(50);
        const QList<QWidget*> card{deck.count_label(),    deck.load_button(),
                                   deck.image_label(),    deck.name_label(),
                                   deck.meta_label(),     deck.delete_button(),
                                   deck.recycle_button(), deck.collect_button(),
                                   deck.archive_button(), deck.keep_button()};
        expect_apart(card, &window);
        QVERIFY(!deck.image_label()->pixmap().isNull());
        // Holds for the rows 900 and 1000 high. At 700 the card may need scrolling, so there just
        // the overlap is checked.
        if (size.height() >= 900) {
            for (QWidget* widget : card) {
                QVERIFY(in_view(widget));
            }
        }
    }

    // The strongest colour in a widget as drawn: how far its most saturated pixel is from grey.
    static int strongest_colour(QWidget* widget) {
        // For each pixel the distance is its largest channel less its smallest: grey at 128, 128,
        // 128 gives 0 and pure red at 255, 0, 0 gives 255. One strongly coloured pixel is enough
        // to raise the result.
        const QImage image = widget->grab().toImage();
        int strongest = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor colour = image.pixelColor(x, y);
                const int high = std::max({colour.red(), colour.green(), colour.blue()});
                const int low = std::min({colour.red(), colour.green(), colour.blue()});
                strongest = std::max(strongest, high - low);
            }
        }
        return strongest;
    }

    // The brightest pixel of `image` within `area`, as its lightness.
    static int brightest(const QImage& image, const QRect& area) {
        // QRect's bottom() and right() are the last pixels inside, hence the comparisons with <=.
        // Lightness runs from 0 to 255. An empty area gives 0, which would pass a "darker than"
        // check, so callers must pass a real one.
        int light = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                light = std::max(light, image.pixelColor(x, y).lightness());
            }
        }
        return light;
    }

    // The folder tree is drawn in the window's dark style, rows as tall as the style asks,
    // and a folder row shows an indicator that tells an open folder from a closed one.
    void folder_tree_is_styled_and_shows_folder_indicators() {
        const std::filesystem::path root = app_test::fresh_folder(m_scratch);
        for (const char* name : {"one/a.jpg", "one/b.jpg", "one/c.jpg", "two/d.jpg"}) {
            app_test::write_file(root / name, name);
        }
        OrganizerWindow window;
        window.resize(1200, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        app_test::scan(window, root);
        RecordTree* tree = window.browse_view().tree();
        const QModelIndex folder = app_test::folder_row(window, 0).index();
        const QModelIndex file = app_test::file_row(window, u"a.jpg"_s).index();
        QVERIFY(folder.isValid() && file.isValid());
        // A row hidden in a closed folder has an empty rectangle, so this also shows that the
        // folder is open after the scan.
        QVERIFY(tree->visualRect(file).height() >= 28);

        // Cuts out the left end of the folder's row, one indentation wide, where the indicator is
        // drawn. The row's rectangle is used directly as pixel positions in the grabbed picture,
        // which fits at a device pixel ratio of 1.
        const auto indicator_of = [&] {
            const QImage image = tree->viewport()->grab().toImage();
            const QRect row = tree->visualRect(folder);
            return image.copy(row.left(), row.top(), tree->indentation(), row.height());
        };
        const QImage open = indicator_of();
        // Every row, alternate ones too, is dark beside its text.
        const QImage image = tree->viewport()->grab().toImage();
        for (int row = 0; row < tree->model()->rowCount(); ++row) {
            const QRect rect = tree->visualRect(tree->model()->index(row, 0));
            // Samples a strip 8 pixels wide near the right edge, 2 pixels in from the row's top
            // and bottom so that borders do not count. There is no text there, so a light
            // alternate row colour would show up as a value of 40 or more.
            QVERIFY2(brightest(image, QRect(image.width() - 12, rect.top() + 2, 8,
                                            rect.height() - 4)) < 40,
                     qPrintable(QString::number(row)));
        }
        // An indicator that is missing, or dark on dark, would stay below this.
        QVERIFY(brightest(open, open.rect()) > 80);
        const QRect folder_cell = tree->visualRect(folder);
        // Clicks the middle of the area cut out above, which proves that the indicator is drawn
        // where it works.
        QTest::mouseClick(
            tree->viewport(), Qt::LeftButton, {},
            QPoint(folder_cell.left() + tree->indentation() / 2, folder_cell.center().y()));
        QVERIFY(!app_test::folder_row(window, 0).isExpanded());
        const QImage closed = indicator_of();
        QVERIFY(brightest(closed, closed.rect()) > 80);
        // Both pictures contain something bright, so the difference lies in how the open and the
        // closed state are drawn.
        QVERIFY(open != closed);
    }

    // A group row of the duplicates tab shows an indicator that tells an open group from a
    // closed one; its copies are indented below the group's text.
    void duplicate_groups_show_their_indicators() {
        const std::filesystem::path root = app_test::fresh_folder(m_scratch);
        for (const char* name : {"one/a.jpg", "two/a.jpg"}) {
            // Equal contents in two folders make one group with two copies.
            app_test::write_file(root / name, "same");
        }
        OrganizerWindow window;
        window.resize(1200, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The tree has to be on the current tab, or it would not be laid out and its rows would
        // have no place to measure.
        window.tabs()->setCurrentWidget(&window.duplicates_view());
        app_test::scan(window, root);
        DuplicateTree* tree = window.duplicates_view().tree();
        const QModelIndex group = app_test::group_row(window, 0).index();
        const QModelIndex copy = app_test::group_row(window, 0).child(0).index();
        QVERIFY(group.isValid() && copy.isValid());
        QVERIFY(tree->visualRect(copy).height() >= 28);

        const auto indicator_of = [&] {
            const QImage image = tree->viewport()->grab().toImage();
            const QRect row = tree->visualRect(group);
            return image.copy(row.left(), row.top(), tree->indentation(), row.height());
        };
        const QImage open = indicator_of();
        QVERIFY(brightest(open, open.rect()) > 80);
        // Nothing is drawn where a copy row's indicator would be.
        const QImage image = tree->viewport()->grab().toImage();
        const QRect copy_row = tree->visualRect(copy);
        // Two indentations wide: the copy's text must start further right than that, so bright
        // pixels here would mean a stray indicator or a copy that is not indented enough.
        QVERIFY(brightest(image, QRect(copy_row.left(), copy_row.top() + 2, 2 * tree->indentation(),
                                       copy_row.height() - 4)) < 40);
        const QRect group_cell = tree->visualRect(group);
        QTest::mouseClick(
            tree->viewport(), Qt::LeftButton, {},
            QPoint(group_cell.left() + tree->indentation() / 2, group_cell.center().y()));
        QVERIFY(!app_test::group_row(window, 0).isExpanded());
        const QImage closed = indicator_of();
        QVERIFY(brightest(closed, closed.rect()) > 80);
        QVERIFY(open != closed);
    }

    // A disabled control is drawn dimmed, whatever its coloured form.
    void disabled_controls_look_disabled() {
        for (const char* rule :
             {"QPushButton#primary:disabled", "QPushButton#danger:disabled",
              "QPushButton#keep:disabled", "QCheckBox:disabled", "QCheckBox::indicator:disabled",
              "QCheckBox::indicator:checked:disabled"}) {
            // The rule text is also the failure message, so a failing run names the missing rule.
            QVERIFY2(APP_STYLE.contains(QLatin1StringView(rule)), rule);
        }
        OrganizerWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ReviewDeck& deck = window.review_deck();
        window.tabs()->setCurrentWidget(&deck);
        const QList<QWidget*> controls{window.setup_panel().scan_button(),
                                       window.footer().execute_button(),
                                       deck.delete_button(),
                                       deck.recycle_button(),
                                       deck.keep_button(),
                                       window.setup_panel().recursive_check(),
                                       window.setup_panel().structure_check()};
        // The enabled look is measured first. Without it a control that has no colour at all would
        // pass the dimmed check below.
        for (QWidget* control : controls) {
            QVERIFY2(strongest_colour(control) > 60, qPrintable(control->objectName()));
        }
        window.set_busy(true);
        // Busy mode disables the scan and execute buttons and the two check boxes, but not the
        // deck's buttons, so these are switched off by hand.
        for (QWidget* control : {deck.delete_button(), deck.recycle_button(), deck.keep_button()}) {
            control->setEnabled(false);
        }
        for (QWidget* control : controls) {
            QVERIFY(!control->isEnabled());
            // The limit lies below the 60 demanded of the enabled state, so a control whose look
            // does not change cannot pass both checks.
            QVERIFY2(
                strongest_colour(control) < 48,
                qPrintable(u"%1 %2"_s.arg(QString::fromLatin1(control->metaObject()->className()),
                                          control->objectName())));
        }
    }

    // Without a scan these buttons have nothing to act on (the plan button's own boxes are
    // the plan tests' business).
    void style_sheet_parses_and_buttons_without_records_do_nothing() {
        // Qt reports a style sheet it cannot parse just as a warning and carries on. The pattern
        // accepts the spellings with and without a space or capitals, and it is set before the
        // window exists so that warnings during its construction count.
        QTest::failOnWarning(QRegularExpression(u"[Ss]tyle ?[Ss]heet"_s));
        OrganizerWindow window;
        window.show();
        // Grabbing makes the widgets polish and paint themselves, so the style sheet is really
        // applied before the clicks.
        QVERIFY(!window.grab().isNull());
        for (QPushButton* button :
             {window.preview_pane().open_button(), window.preview_pane().folder_button(),
              window.review_deck().load_button(), window.review_deck().delete_button(),
              window.review_deck().recycle_button(), window.review_deck().collect_button(),
              window.review_deck().archive_button(), window.review_deck().keep_button()}) {
            QTest::mouseClick(button, Qt::LeftButton);
        }
        // A button that had started something would have changed the status text. A modal box
        // would stop the test at its click, since nothing here answers one.
        QCOMPARE(window.footer().status_label()->text(), u"Ready"_s);
    }
};

// Supplies main() with the application object and runs the slots. The moc output is included below
// because the class with Q_OBJECT is defined in a source file, not in a header.
QTEST_MAIN(TestWindowFrame)
#include "test_window_frame.moc"
