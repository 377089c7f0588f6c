/*
 * Drives a real OrganizerWindow over files made for each test and checks what the preview pane
 * shows for the selected one. A typical test writes files under a new root, scans them, selects a
 * row and reads the pane's picture, text, alignment and details at once, since the preview is
 * filled within the selection. Other tests follow Open and Show in folder through the window's
 * desktop hooks, which are replaced by recorders, or over a private D-Bus bus. The tests share the
 * scratch folder and the environment set in initTestCase(). Files must be written before the scan,
 * and cached thumbnails before the selection.
 */
#include "app_test_support.h"
#include "file_record.h"
#include "organizer_window.h"
#include "platform/qt_text.h"
#include "session/session.h"
#include "views/browse_view.h"
#include "views/preview_pane.h"
#include "views/preview_viewport.h"
#include "views/record_tree.h"
#include "views/review_deck.h"
#include "views/setup_panel.h"

#ifdef _WIN32
#include "platform/system.h"
#endif

#include <QBuffer>
#include <QColor>
#include <QComboBox>
#include <QCryptographicHash>
#ifndef _WIN32
#include <QDBusConnection>
#endif
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
using app_test::file_row;
namespace engine = file_organizer_engine;
namespace fs = std::filesystem;

namespace {

// 2021-03-04 05:06:59.9 UTC: the minute is shown, the seconds are dropped, not rounded.
const QDateTime FILE_TIME = QDateTime(QDate(2021, 3, 4), QTime(5, 6, 59, 900), Qt::UTC);

// Gives the file exact bytes and the fixed time FILE_TIME, on which the metadata and thumbnail
// tests rely. A failed QVERIFY marks the test as failed but returns from this helper only, so the
// caller goes on.
void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    // Binary mode keeps line ends as given, which the excerpt rows with \\r\\n need. The temporary
    // stream is closed at the end of this statement, so no later write can replace the time set
    // below.
    std::ofstream(path, std::ios::binary) << content;
    QFile file(from_fs_path(path));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(FILE_TIME, QFileDevice::FileModificationTime));
}

// The path a test hands the system: on Windows the long form, in which a name keeps a
// trailing dot.
fs::path stored_path(const fs::path& path) {
#ifdef _WIN32
    return engine::platform::win32_path(path);
#else
    return path;
#endif
}

// Writes a plain red picture of the given size. The file keeps the current time as its
// modification time, unlike one made by write_file().
void write_image(const fs::path& path, QSize size) {
    fs::create_directories(stored_path(path.parent_path()));
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    // The format comes from the file name's suffix, so \"p.jpg\" is encoded as a JPEG and
    // \"picture.png\" as a PNG.
    QVERIFY(image.save(&buffer, QFileInfo(from_fs_path(path)).suffix().toLatin1().constData()));
    // The picture is encoded in memory first so that the file itself is opened through
    // stored_path(). Saving straight to the plain path would lose the dot of a folder such as
    // \"Holiday.\" on Windows.
    std::ofstream(stored_path(path), std::ios::binary).write(bytes.constData(), bytes.size());
}

// Selects one file row, as a click on it does.
void select(OrganizerWindow& window, const QString& name) {
    // The row is looked up by name alone, so the name should occur once in the tree; for two files
    // of one name see file_the_shell_would_mistake(). The pane can be read as soon as this
    // returns.
    const app_test::TreeRow row = file_row(window, name);
    QVERIFY2(row != nullptr, qPrintable(name));
    window.browse_view().tree()->setCurrentIndex(row.index());
}

QString shown_text(const OrganizerWindow& window) {
    return window.preview_pane().image()->text();
}

// The size of the picture as fitted into the box. The source pixmap is the picture before that
// fitting, and the two differ for a cached thumbnail: 256 x 128 is shown at 318 x 159.
QSize shown_size(const OrganizerWindow& window) {
    return window.preview_pane().image()->pixmap().size();
}

// Size changes travel up the layouts in posted events, a level per pass.
void settle_layouts() {
    // Handling a request at one level posts the next for the level above, so one pass is not
    // enough. Ten passes cover ten nested levels; a deeper layout would need more.
    for (int pass = 0; pass < 10; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// What Open and Show in folder asked of the desktop.
struct DesktopLog {
    // Programs started, each with its arguments as a single string; Show in folder uses this on
    // Windows.
    std::vector<std::pair<QString, QString>> started;
    std::vector<QStringList> shown;
    // The callbacks that came with the entries of shown, in the same order. Running one plays the
    // part of a file manager that did not answer.
    std::vector<std::function<void()>> unanswered;
    std::vector<QUrl> opened;
};

// Replaces the window's three ways to reach the desktop, so that no program starts during a test.
// The hooks hold a reference to the log, which must therefore exist whenever the window uses them.
void record_desktop(OrganizerWindow& window, DesktopLog& log) {
    window.desktop.start_detached = [&log](const QString& program, const QString& arguments) {
        log.started.emplace_back(program, arguments);
        return true;
    };
    window.desktop.show_items = [&log](const QStringList& uris, std::function<void()> unanswered) {
        log.shown.push_back(uris);
        // The callback is kept and not run, which lets the test check the request first and choose
        // when it counts as unanswered.
        log.unanswered.push_back(std::move(unanswered));
    };
    window.desktop.open_url = [&log](const QUrl& url) {
        log.opened.push_back(url);
        return true;
    };
}

// A thumbnail in a cache folder ("normal", "large"...), with its MTime text as seconds
// after the file's modification time (none: no MTime text at all).
struct CachedThumbnail {
    QString folder;
    QSize size;
    // 0 makes the thumbnail current, 1 or -1 makes it differ from the file by a second.
    std::optional<int> mtime = std::nullopt;
};

struct ThumbnailCase {
    QString name;
    // The thumbnails put into the cache before the file is selected; they may lie in several size
    // folders at once.
    std::vector<CachedThumbnail> cached;
    QSize picked; // invalid: none fits, the placeholder shows
};

// A stand-in file manager on a private session bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    std::vector<std::pair<QStringList, QString>> calls;

public Q_SLOTS:
    // The slot's name and its two parameters make up the D-Bus method that callers address, under
    // the interface named in the class info. Renaming it or changing a parameter would keep the
    // calls from arriving.
    void ShowItems(const QStringList& uris, const QString& startup_id) {
        calls.emplace_back(uris, startup_id);
    }
};

} // namespace

// Lets a whole ThumbnailCase travel through one test column; the macro must stand outside the
// anonymous namespace.
Q_DECLARE_METATYPE(ThumbnailCase)

#ifndef _WIN32
// Opens the FIFO's writing end once a while has passed, unless stopped first: a reader
// blocked in open() is freed, and stop() tells that one was.
class FifoGuard {
public:
    explicit FifoGuard(fs::path path)
        : m_path(std::move(path))
        , m_thread([this] { watch(); }) {}
    // Stops the watcher on each way out of a test, a failed check included. A std::thread
    // destroyed while still joinable would end the program.
    ~FifoGuard() { stop(); }

    // Whether a reader had to be freed.
    bool stop() {
        {
            // The flag is set under the mutex so that the watcher cannot check it, find it false
            // and then go to sleep past the notification.
            const std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_wake.notify_all();
        // stop() runs twice when a test calls it before the destructor does; the second call finds
        // nothing to join and returns the same answer.
        if (m_thread.joinable()) {
            m_thread.join();
        }
        // Read without the mutex, which is in order because the watcher has ended by now, or was
        // joined by an earlier call.
        return m_freed;
    }

private:
    void watch() {
        std::unique_lock lock(m_mutex);
        while (!m_stopped) {
            // Returns false only when five seconds have passed without stop(), so a test that
            // finishes sooner never has its FIFO opened from here. The mutex is released during
            // the wait, which lets stop() set the flag.
            if (!m_wake.wait_for(lock, std::chrono::seconds(5), [this] { return m_stopped; })) {
                // With O_NONBLOCK, opening a FIFO for writing fails at once when nobody has it
                // open for reading. The watcher itself thus never blocks, and a valid descriptor
                // proves that there was a reader. On failure the loop waits another five seconds.
                const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    m_freed = true;
                    ::close(fd);
                }
            }
        }
    }

    fs::path m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopped = false;
    bool m_freed = false;
    // Declared last because members are initialised in this order: the thread starts in the
    // constructor and uses the mutex, the condition and the flags right away.
    std::thread m_thread;
};
#endif

class TestPreview : public QObject {
    Q_OBJECT

private:
    // Holds the roots of the tests and the bus configuration, and is deleted with its contents
    // when the test object goes.
    QTemporaryDir m_scratch;

    // The folder has to be created before a file is saved in it. write_file() and write_image() do
    // so; tests that save by other means call create_directories() themselves.
    fs::path new_root() const { return app_test::fresh_folder(m_scratch); }

    // The list has \"log\" in it so that a file without a preview gets a row as well. SVG is not
    // in it, so the tests of drawings scan with their own list.
    static void scan(OrganizerWindow& window, const fs::path& root) {
        app_test::scan(window, root, {.extensions = u"jpg, png, txt, rtf, md, log, mp4, pdf"_s});
    }

    // The thumbnail cache as the base directory rules place it.
    static QString cache_folder() {
        // There is no fallback for an unset variable. It has to point to a folder that the tests
        // may empty, because cached_thumbnails() deletes the thumbnails folder with all it holds.
        return qEnvironmentVariable("XDG_CACHE_HOME") + u"/thumbnails"_s;
    }

    // The name is the MD5 of the file's encoded URI in hexadecimal, as the freedesktop rules have
    // it. It depends on the exact path, so callers pass the canonical one; a path through a
    // symbolic link would give another name.
    static QString cache_name(const fs::path& file) {
        const QByteArray uri = QUrl::fromLocalFile(from_fs_path(file)).toEncoded();
        return QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) +
               u".png"_s;
    }

private Q_SLOTS:
    // Qt Test runs this once, before the first test.
    void initTestCase() {
        app_test::prepare_application(m_scratch);
        // The pane shows local times while FILE_TIME is in UTC. With the zone fixed, the expected
        // \"2021-03-04 05:06\" holds on any machine.
        qputenv("TZ", "UTC0");
    }

    // The box fits every picture into 318 x 288, and the picture is decoded at that size
    // (small ones enlarged) rather than decoded whole and shrunk.
    void image_fitting_data() {
        // The smaller of the two ratios decides. For 3000 x 1500 the width does: 318 / 3000 x 1500
        // = 159. For 100 x 400 the height does: 288 / 400 x 100 = 72. A square of 16 grows by 18
        // to 288.
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<QSize>("shown");
        QTest::newRow("16 x 16 enlarged") << QSize(16, 16) << QSize(288, 288);
        QTest::newRow("wide") << QSize(3000, 1500) << QSize(318, 159);
        QTest::newRow("tall") << QSize(100, 400) << QSize(72, 288);
    }

    void image_fitting() {
        QFETCH(QSize, stored);
        QFETCH(QSize, shown);
        OrganizerWindow window;
        const fs::path root = new_root();
        write_image(root / "picture.png", stored);
        scan(window, root);
        select(window, u"picture.png"_s);
        QCOMPARE(shown_size(window), shown);
        // The source has the fitted size already, which shows that the 3000 x 1500 picture was not
        // kept whole and shrunk for display.
        QCOMPARE(window.preview_pane().image()->source_pixmap().size(), shown);
        QCOMPARE(shown_text(window), QString());
        QCOMPARE(window.preview_pane().image()->alignment(), Qt::AlignCenter);
    }

    // An SVG picture is drawn at the box's size, like any other picture.
    void svg_image_is_shown() {
        // SVG support is a plug-in of its own, and a Qt without it cannot draw the file, so the
        // test is skipped there instead of failing.
        if (!QImageReader::supportedImageFormats().contains("svg")) {
            QSKIP("this Qt has no SVG image plug-in");
        }
        OrganizerWindow window;
        const fs::path root = new_root();
        write_file(root / "drawing.svg",
                   "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"100\">"
                   "<rect width=\"200\" height=\"100\" fill=\"#c82828\"/></svg>");
        // This test works the setup panel as a user does, with the folder, the category, the
        // extension and the button, where the others use the scan helper.
        window.setup_panel().source_edit()->setText(from_fs_path(root));
        window.setup_panel().category_combo()->setCurrentText(u"Custom"_s);
        window.setup_panel().extensions_edit()->setText(u"svg"_s);
        QTest::mouseClick(window.setup_panel().scan_button(), Qt::LeftButton);
        // The scan runs in the background and the rows come from it, so the selection has to wait
        // until the worker is gone.
        QTRY_VERIFY_WITH_TIMEOUT(!window.worker_present(), 20000);
        select(window, u"drawing.svg"_s);
        QCOMPARE(shown_text(window), QString());
        QCOMPARE(shown_size(window), QSize(318, 159));
        const QImage shown = window.preview_pane().image()->source_pixmap().toImage();
        // (159, 80) is the middle of the 318 x 159 picture. The rectangle fills the drawing, so
        // its exact colour must be there.
        QCOMPARE(shown.pixelColor(159, 80), QColor(0xc8, 0x28, 0x28));
    }

    // A drawing is scaled whole into the box as the tab lays it out, at the window's
    // smallest size too: its bottom band shows in the window, inside the box.
    void svg_is_fitted_whole_data() {
        // The box's place depends on the window's size, so the same drawing is checked in both.
        QTest::addColumn<QSize>("size");
        QTest::newRow("smallest") << QSize(1080, 700);
        QTest::newRow("default") << QSize(1480, 900);
    }

    void svg_is_fitted_whole() {
        QFETCH(QSize, size);
        if (!QImageReader::supportedImageFormats().contains("svg")) {
            QSKIP("this Qt has no SVG image plug-in (Qt for MinGW is built without qt6-svg)");
        }
        const fs::path root = new_root();
        // Nine tenths of the height are red and the lowest tenth is blue. Fitted into the box, 100
        // x 300 becomes 96 x 288, with a blue band of about 29 rows that would be the first to go
        // if the bottom were cut off.
        write_file(root / "tall.svg",
                   "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"300\">"
                   "<rect width=\"100\" height=\"270\" fill=\"#c82828\"/>"
                   "<rect y=\"270\" width=\"100\" height=\"30\" fill=\"#2850c8\"/></svg>");
        OrganizerWindow window;
        window.resize(size);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The size may arrive only after the window is shown, and measuring before that would test
        // another layout.
        QTRY_COMPARE(window.size(), size);
        app_test::scan(window, root, {.extensions = u"svg"_s});
        select(window, u"tall.svg"_s);
        // The selection changes the pane's contents and with them the heights in the layout, so
        // the box is measured only after the layouts have settled.
        settle_layouts();
        PreviewViewport* box = window.preview_pane().image();
        QVERIFY(box->contentsRect().height() >= shown_size(window).height());
        QVERIFY(box->contentsRect().width() >= shown_size(window).width());
        // As the window draws it: what a scrolled tab cuts off does not count.
        const QImage drawn = window.grab().toImage();
        // The box's area in the window's coordinates, the same as those of the grabbed image at a
        // scale of 1.
        const QRect area(box->mapTo(&window, QPoint(0, 0)), box->size());
        // Uncut, the blue pixels number a ninth of the red, so blue x 12 is about 1.33 times red.
        // The check below therefore allows for blurred edges and fails once more than about a
        // quarter of the band is missing while the red part is whole.
        int red = 0;
        int blue = 0;
        // The box can reach below the window's lower edge, where the image has no pixels, so the
        // rows end with the image.
        for (int y = area.top(); y <= area.bottom() && y < drawn.height(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor colour = drawn.pixelColor(x, y);
                // The drawing's red is (200, 40, 40) and its blue (40, 80, 200). Pixels mixed
                // where the two meet, such as (120, 60, 120), count as neither.
                red += colour.red() > 150 && colour.blue() < 90 ? 1 : 0;
                blue += colour.blue() > 150 && colour.red() < 90 ? 1 : 0;
            }
        }
        // The band is a ninth of the drawing.
        QVERIFY2(red > 0 && blue * 12 >= red,
                 qPrintable(u"%1 red and %2 blue pixels"_s.arg(red).arg(blue)));
    }

    // A dark drawing on a see-through ground (a symbolic icon) would vanish in the dark box:
    // it comes on a light card. A light drawing, or a dark one that fills its picture, is
    // shown as it is.
    void dark_drawings_come_on_a_light_card_data() {
        // The rows pair dark and light fills on a transparent ground, as SVG and as PNG. The fill
        // is used only when the content is empty, so the SVG rows leave it invalid.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // empty: a PNG of `fill` drawn in its middle
        QTest::addColumn<QColor>("fill");
        QTest::addColumn<bool>("carded");
        const QByteArray symbolic =
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16px\" height=\"16px\" "
            "viewBox=\"0 0 16 16\"><path d=\"M3 3h10v10H3z\" fill=\"#2e3436\"/></svg>";
        QTest::newRow("symbolic SVG") << u"symbolic.svg"_s << symbolic << QColor() << true;
        // The same drawing with only its fill replaced, so the colour alone accounts for the
        // different result.
        QTest::newRow("light SVG")
            << u"light.svg"_s << QByteArray(symbolic).replace("#2e3436", "#e6e9ee") << QColor()
            << false;
        QTest::newRow("dark PNG on nothing")
            << u"dark.png"_s << QByteArray() << QColor(0x22, 0x22, 0x22) << true;
        // A strong red is neither black nor pale; this row keeps the card from being given to
        // coloured drawings on a transparent ground.
        QTest::newRow("red PNG on nothing")
            << u"red.png"_s << QByteArray() << QColor(0xe0, 0x47, 0x3c) << false;
    }

    void dark_drawings_come_on_a_light_card() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QColor, fill);
        QFETCH(bool, carded);
        if (name.endsWith(u".svg"_s) && !QImageReader::supportedImageFormats().contains("svg")) {
            QSKIP("this Qt has no SVG image plug-in (Qt for MinGW is built without qt6-svg)");
        }
        const fs::path root = new_root();
        // The PNG is a 40 x 40 square from 12 to 51 in a transparent 64 x 64 picture, which leaves
        // the same share of margin as the SVG: 12 / 64 = 3 / 16.
        if (content.isEmpty()) {
            QImage drawing(64, 64, QImage::Format_ARGB32);
            drawing.fill(Qt::transparent);
            for (int y = 12; y < 52; ++y) {
                for (int x = 12; x < 52; ++x) {
                    drawing.setPixelColor(x, y, fill);
                }
            }
            // QImage::save() does not create folders, and the root may not exist yet.
            fs::create_directories(root);
            QVERIFY(drawing.save(from_fs_path(root / to_fs_path(name)), "PNG"));
        } else {
            write_file(root / to_fs_path(name), content.toStdString());
        }
        OrganizerWindow window;
        app_test::scan(window, root, {.extensions = u"svg, png"_s});
        select(window, name);
        const QImage shown = window.preview_pane().image()->source_pixmap().toImage();
        QVERIFY(!shown.isNull());
        // Beside the drawing, at the picture's left edge, and amid it.
        const QColor edge = shown.pixelColor(3, shown.height() / 2);
        // Enlarged to 288 x 288, both drawings begin at column 54, so column 3 lies well in the
        // margin and the centre well inside the square.
        const QColor middle = shown.pixelColor(shown.width() / 2, shown.height() / 2);
        if (carded) {
            QVERIFY2(edge.alpha() == 255 && edge.lightness() > 180, qPrintable(edge.name()));
            // The fills have a lightness of 34 and about 50, so on a card above 180 this holds as
            // long as the drawing keeps its colour. It fails if the drawing were made lighter
            // together with its ground.
            QVERIFY2(edge.lightness() - middle.lightness() > 120, qPrintable(middle.name()));
        } else {
            // Without a card the ground stays fully transparent, and the box's own colour is seen
            // through it.
            QCOMPARE(edge.alpha(), 0);
        }
    }

    void exif_rotated_jpeg_is_upright() {
        const QString exiftool = QStandardPaths::findExecutable(u"exiftool"_s);
        if (exiftool.isEmpty()) {
            QSKIP("exiftool is not installed");
        }
        // Stored 40 x 20, red left half and blue right half; orientation 6 turns it a
        // quarter clockwise, so upright it is 20 x 40 with red on top.
        const fs::path root = new_root();
        fs::create_directories(root);
        const QString path = from_fs_path(root / "turned.jpg");
        QImage image(40, 20, QImage::Format_RGB32);
        image.fill(Qt::blue);
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 20; ++x) {
                image.setPixelColor(x, y, Qt::red);
            }
        }
        QVERIFY(image.save(path, "JPEG", 95));
        QProcess tool;
        // The option -n has the orientation taken as the number 6 instead of a description, and
        // -overwrite_original keeps exiftool from leaving a copy beside the picture.
        tool.start(exiftool,
                   {u"-q"_s, u"-n"_s, u"-overwrite_original"_s, u"-Orientation=6"_s, path});
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode(), 0);

        OrganizerWindow window;
        scan(window, root);
        select(window, u"turned.jpg"_s);
        // Upright, 20 x 40 grows to 144 x 288. Had the orientation been ignored, 40 x 20 would be
        // 318 x 159.
        QCOMPARE(shown_size(window), QSize(144, 288));
        const QImage shown = window.preview_pane().image()->pixmap().toImage();
        // The colours meet at row 144, and both samples lie 20 rows from an end. JPEG does not
        // keep colours exactly, so the checks use limits instead of equal values.
        const QColor top = shown.pixelColor(72, 20);
        const QColor bottom = shown.pixelColor(72, 268);
        QVERIFY2(top.red() > 200 && top.blue() < 60, qPrintable(top.name()));
        QVERIFY2(bottom.blue() > 200 && bottom.red() < 60, qPrintable(bottom.name()));
    }

    // The text excerpt as the window shows it: top-left, plain text.
    void document_excerpt_data() {
        // The excerpt holds at most 2600 characters, counted after the white space around the text
        // is gone. A longer text ends with an empty line and three dots.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("shown");
        const QByteArray full(2600, 'x');
        // The white space at both ends takes the file well above 2600 bytes, yet nothing is cut
        // and no dots appear.
        QTest::newRow("2600 after trimming, trailing white space")
            << QByteArray("\n\n  " + full + " \t\n  \n") << QString::fromLatin1(full);
        QTest::newRow("2601") << QByteArray(full + "y") << QString::fromLatin1(full) + u"\n\n..."_s;
        // The cut falls within the white space before the z. What is left of it is dropped, so the
        // dots follow the last x directly.
        QTest::newRow("cut inside white space")
            << QByteArray(QByteArray(2598, 'x') + "\t\tz") << QString(2598, u'x') + u"\n\n..."_s;
        QTest::newRow("only white space") << QByteArray(" \r\n\t \n") << u"Document is empty"_s;
        // The lone byte e9 and the unfinished pair e2 82 each become one replacement character,
        // and the text after them is kept.
        QTest::newRow("invalid UTF-8")
            << QByteArray("caf\xe9 \xe2\x82 ok") << u"caf\uFFFD \uFFFD ok"_s;
        // The empty lines at the start go, a tab becomes four spaces, and both \\r\\n and a single
        // \\r count as one line end.
        QTest::newRow("tabs and line ends")
            << QByteArray("\r\n\r\na\tb\r\nc\rd") << u"a    b\nc\nd"_s;
        QTest::newRow("markup is text")
            << QByteArray("{\\rtf1 <b>bold</b>}") << u"{\\rtf1 <b>bold</b>}"_s;
    }

    void document_excerpt() {
        QFETCH(QByteArray, content);
        QFETCH(QString, shown);
        OrganizerWindow window;
        const fs::path root = new_root();
        // The extension is .rtf for every row, so the last row also shows that RTF codes appear as
        // they are written in the file.
        write_file(root / "notes.rtf", content.toStdString());
        scan(window, root);
        select(window, u"notes.rtf"_s);
        QCOMPARE(shown_text(window), shown);
        // A preceding picture would be centred; text has to start at the top left.
        QCOMPARE(window.preview_pane().image()->alignment(), Qt::AlignLeft | Qt::AlignTop);
        QVERIFY(window.preview_pane().image()->pixmap().isNull());
        QCOMPARE(window.preview_pane().image()->textFormat(), Qt::PlainText);
    }

    // The kind goes by the extension alone; without a thumbnail, videos and documents
    // that are not text show their six-line placeholders.
    void choice_by_extension_data() {
        // Each file holds the same five bytes, hence \"5 B\" in the placeholders. As the contents
        // are equal, the different previews can come only from the names.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("video") << u"clip.mp4"_s
                               << u"VIDEO\n\nMP4 file\n5 B\n\nThumbnail unavailable."_s;
        QTest::newRow("document")
            << u"report.pdf"_s << u"DOCUMENT\n\nPDF file\n5 B\n\nUse Open to view this document."_s;
        QTest::newRow(".log is not a document")
            << u"server.log"_s << u"Preview unavailable for this file type"_s;
    }

    void choice_by_extension() {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        OrganizerWindow window;
        const fs::path root = new_root();
        if (app_test::running_under_wine() && !name.endsWith(u".log"_s)) {
            QSKIP("wine's shell hands a picture of 1 x 1 pixels as any file's thumbnail");
        }
        write_file(root / to_fs_path(name), "12345");
        scan(window, root);
        select(window, name);
        QCOMPARE(shown_text(window), shown);
        // The count includes the two empty lines of a placeholder; an unsupported type gets a
        // single line.
        QCOMPARE(shown_text(window).split(u'\n').size(), name.endsWith(u".log"_s) ? 1 : 6);
        QCOMPARE(window.preview_pane().image()->alignment(), Qt::AlignCenter);
        QVERIFY(window.preview_pane().image()->pixmap().isNull());
    }

    void deleted_files_show_unavailable() {
        OrganizerWindow window;
        const fs::path root = new_root();
        write_image(root / "gone.png", QSize(8, 8));
        write_file(root / "gone.txt", "text");
        scan(window, root);
        // The files go after the scan, so their rows are still there and the selection meets a
        // path that no longer exists.
        fs::remove(root / "gone.png");
        fs::remove(root / "gone.txt");
        select(window, u"gone.png"_s);
        QCOMPARE(shown_text(window), u"Image preview unavailable"_s);
        QCOMPARE(window.preview_pane().image()->alignment(), Qt::AlignCenter);
        select(window, u"gone.txt"_s);
        QCOMPARE(shown_text(window), u"Document preview unavailable"_s);
    }

    // An image replaced by a FIFO after the scan shows the placeholder, in the preview and
    // on the review card, and nothing waits for a writer. Should anything open the FIFO
    // and block, the guard's late writer frees it, and the test fails instead of hanging.
    void fifo_in_place_of_an_image_shows_the_placeholder() {
#ifdef _WIN32
        QSKIP("needs a FIFO, which Windows file systems do not have");
#else
        // The entry has to be a real picture during the scan to get its row; only then does the
        // FIFO take its path.
        OrganizerWindow window;
        const fs::path root = new_root();
        write_image(root / "pipe.png", QSize(8, 8));
        scan(window, root);
        fs::remove(root / "pipe.png");
        QCOMPARE(::mkfifo((root / "pipe.png").c_str(), 0600), 0);
        // The guard starts before the first selection, since a blocking open there would keep this
        // thread from ever reaching a later line.
        FifoGuard guard(root / "pipe.png");

        select(window, u"pipe.png"_s);
        QCOMPARE(shown_text(window), u"Image preview unavailable"_s);
        // The picture was written a moment ago, so the deck is given a clock a year ahead before
        // its cards are loaded.
        window.review_deck().set_clock([] { return QDateTime::currentDateTime().addYears(1); });
        QTest::mouseClick(window.review_deck().load_button(), Qt::LeftButton);
        QCOMPARE(window.review_deck().cards().size(), std::size_t{1});
        QCOMPARE(window.review_deck().image_label()->text(), u"Image preview unavailable"_s);
        // False means that no reader had to be freed, so neither the preview nor the card was
        // waiting on the FIFO.
        QVERIFY(!guard.stop());
#endif
    }

    // Name and metadata of the selected file; the duplicate line only for a member of a
    // group. Restaging the shown file refreshes its lines but not its preview; selections of
    // folder rows leave the pane as it was.
    void metadata_lines() {
        // a.txt and sub/b.txt have the same five bytes and form the only group; unique.txt belongs
        // to none. front() below relies on that group being there.
        OrganizerWindow window;
        const fs::path root = new_root();
        write_file(root / "a.txt", "same!");
        write_file(root / "sub" / "b.txt", "same!");
        write_file(root / "unique.txt", "unique");
        scan(window, root);
        // The details show the canonical folder, which can differ from the scratch path when that
        // leads through a symbolic link.
        const QString folder = from_fs_path(fs::canonical(root));
        // The details name a group by the first 12 characters of its key.
        const std::string group = window.session().duplicate_groups().front().first.substr(0, 12);

        select(window, u"a.txt"_s);
        QCOMPARE(window.preview_pane().name_label()->text(), u"a.txt"_s);
        QCOMPARE(window.preview_pane().meta_label()->text(),
                 folder + u"\n5 B / Modified 2021-03-04 05:06\nAction: KEEP\n"_s +
                     u"Exact duplicate group: %1 (2 copies)"_s.arg(to_qstring(group)));
        select(window, u"unique.txt"_s);
        const QString unique_meta = folder + u"\n6 B / Modified 2021-03-04 05:06\nAction: KEEP"_s;
        QCOMPARE(window.preview_pane().meta_label()->text(), unique_meta);

        // The file changes on disk: the preview is not read again for a restaging.
        write_file(root / "unique.txt", "rewritten");
        const QString recycle_meta =
            folder + u"\n6 B / Modified 2021-03-04 05:06\n"_s + u"Action: RECYCLE"_s;
        // The button stages the selected file, and the pane's action line must follow without a
        // new selection.
        QTest::mouseClick(window.browse_view().recycle_button(), Qt::LeftButton);
        QCOMPARE(window.preview_pane().meta_label()->text(), recycle_meta);
        QCOMPARE(shown_text(window), u"unique"_s);
        // A folder row becomes current and then the selection is emptied; neither may replace or
        // clear the file shown.
        window.browse_view().tree()->setCurrentIndex(app_test::folder_row(window, 0).index());
        window.browse_view().tree()->clearSelection();
        QCOMPARE(window.preview_pane().name_label()->text(), u"unique.txt"_s);
        QCOMPARE(window.preview_pane().meta_label()->text(), recycle_meta);
        QCOMPARE(shown_text(window), u"unique"_s);
        // Selecting the file again does read it again, hence the new text. The details still say 6
        // B although \"rewritten\" has 9, because they come from the record made by the scan.
        select(window, u"unique.txt"_s);
        QCOMPARE(window.preview_pane().meta_label()->text(), recycle_meta);
        QCOMPARE(shown_text(window), u"rewritten"_s);
    }

    // Open and Show in folder name the selected file, a path with spaces as one argument;
    // without a file manager the folder opens instead. A folder row opens nothing.
    void open_and_show_in_folder() {
        OrganizerWindow window;
        DesktopLog log;
        record_desktop(window, log);
        const fs::path root = new_root();
        write_file(root / "with space" / "my notes.txt", "text");
        scan(window, root);
        const fs::path file = fs::canonical(root / "with space" / "my notes.txt");
        // The expected URI is fully encoded, with %20 for a space, which is the form handed to the
        // file manager.
        const QString file_uri =
            QUrl::fromLocalFile(from_fs_path(file)).toString(QUrl::FullyEncoded);
        QVERIFY(file_uri.endsWith(u"/with%20space/my%20notes.txt"_s));

        // Double-clicks are sent to a position in the tree, so the window has to be on screen for
        // the row to have a rectangle.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto double_click = [&](const app_test::TreeRow& row) {
            const QRect rect = window.browse_view().tree()->visualRect(row.index());
            QVERIFY(rect.isValid());
            // A user's double-click: a click, then the second press that makes it double.
            QTest::mouseClick(window.browse_view().tree()->viewport(), Qt::LeftButton, {},
                              rect.center());
            QTest::mouseDClick(window.browse_view().tree()->viewport(), Qt::LeftButton, {},
                               rect.center());
        };
        const app_test::TreeRow folder_row = app_test::folder_row(window, 0);
        double_click(folder_row);
        folder_row->setExpanded(true); // a double-click folds the folder too
        // With the folder row current, the two buttons must do nothing either, just like the
        // double-click before.
        window.browse_view().tree()->setCurrentIndex(folder_row.index());
        QTest::mouseClick(window.preview_pane().open_button(), Qt::LeftButton);
        QTest::mouseClick(window.preview_pane().folder_button(), Qt::LeftButton);
        QVERIFY(log.opened.empty());
        QVERIFY(log.shown.empty());

        const QUrl file_url = QUrl::fromLocalFile(from_fs_path(file));
        double_click(file_row(window, u"my notes.txt"_s));
        // One entry for the click and the double-click together: the first click selects and must
        // not open the file.
        QCOMPARE(log.opened, std::vector<QUrl>{file_url});
        select(window, u"my notes.txt"_s);
        QTest::mouseClick(window.preview_pane().open_button(), Qt::LeftButton);
        QCOMPARE(log.opened, (std::vector<QUrl>{file_url, file_url}));
        QTest::mouseClick(window.preview_pane().folder_button(), Qt::LeftButton);
#ifdef _WIN32
        // Explorer selects it there.
        QCOMPARE(log.started, (std::vector<std::pair<QString, QString>>{
                                  { u"explorer.exe"_s,
                                    explorer_select_arguments(from_fs_path(file)) }}));
        QVERIFY(log.shown.empty());
#else
        // Off Windows the request goes out as a URI and no program is started.
        QVERIFY(log.started.empty());
        QCOMPARE(log.shown, std::vector<QStringList>{QStringList{file_uri}});
        // Runs the callback as if no file manager had answered; the folder that holds the file is
        // then opened in its place.
        log.unanswered.front()();
        QCOMPARE(log.opened.back(), QUrl::fromLocalFile(from_fs_path(file.parent_path())));
#endif
    }

    // The pictures of "Holiday./p.jpg" and "Holiday/p.jpg" are each their own (on Windows the
    // plain form of the first reaches the second). A file to which the shell is given no path
    // that reaches it (Windows' answer stood in for) is handed to the desktop neither to open
    // nor to show, and the status line says so; the file beside it opens as ever.
    void file_the_shell_would_mistake() {
        // The two pictures have one name but opposite shapes, so the size shown tells which file
        // was read: 300 x 100 gives 318 x 106, and 100 x 300 gives 96 x 288.
        OrganizerWindow window;
        DesktopLog log;
        record_desktop(window, log);
        const fs::path root = new_root();
        write_image(root / "Holiday." / "p.jpg", QSize(300, 100));
        write_image(root / "Holiday" / "p.jpg", QSize(100, 300));
        scan(window, root);
        // The root is canonical already; canonical() would drop the dot on Windows.
        const fs::path dotted = root / "Holiday." / "p.jpg";
        const fs::path plain = root / "Holiday" / "p.jpg";
        // Stands in for the system's answer, so the refusal can be tested on each platform. An
        // empty result means that no path reaches the file.
        window.desktop.shell_path = [dotted](const fs::path& file) -> std::optional<fs::path> {
            if (file == dotted) {
                return std::nullopt;
            }
            return file;
        };
        // Looks for the full path, since both rows read \"p.jpg\" and select() could not tell them
        // apart.
        const auto select_file = [&window](const fs::path& file) {
            for (int folder = 0; folder < app_test::folder_count(window); ++folder) {
                const app_test::TreeRow row = app_test::folder_row(window, folder);
                for (int child = 0; child < row.childCount(); ++child) {
                    if (app_test::record_of(row.child(child))->file_path() == file) {
                        window.browse_view().tree()->setCurrentIndex(row.child(child).index());
                        // Leaves the search at the match; QFAIL below is reached only when no row
                        // has the path.
                        return;
                    }
                }
            }
            QFAIL("no row for the file");
        };

        select_file(dotted);
        QCOMPARE(shown_size(window), QSize(318, 106));
        const auto status = [&window] { return window.findChild<QLabel*>(u"status"_s)->text(); };
        QTest::mouseClick(window.preview_pane().open_button(), Qt::LeftButton);
        QCOMPARE(status(), u"\"p.jpg\" cannot be opened from here: Windows would take its path "
                           "for another file."_s);
        // The refusal covers the fallback as well: the folder is not opened in place of showing
        // the file.
        QTest::mouseClick(window.preview_pane().folder_button(), Qt::LeftButton);
        QVERIFY(log.opened.empty());
        QVERIFY(log.shown.empty());
        QVERIFY(log.started.empty());
        QCOMPARE(status(), u"\"p.jpg\" cannot be shown in its folder from here: Windows would take "
                           "its path for another file."_s);

        // The same window then opens the other picture, so the refusal applies to one file and
        // leaves no state behind.
        select_file(plain);
        QCOMPARE(shown_size(window), QSize(96, 288));
        QTest::mouseClick(window.preview_pane().open_button(), Qt::LeftButton);
        QCOMPARE(log.opened, std::vector<QUrl>{QUrl::fromLocalFile(from_fs_path(plain))});
    }

    // Explorer's "/select," takes one quoted path: a comma no longer splits it, nor a space.
    void explorer_select_arguments_hold_the_path_whole_data() {
        // The path stands in quotes directly after the comma of \"/select,\". Forward slashes, as
        // Qt writes them, become backslashes, and the two that begin a share's name are kept.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("arguments");
        QTest::newRow("plain") << u"C:\\Photos\\a.jpg"_s << u"/select,\"C:\\Photos\\a.jpg\""_s;
        QTest::newRow("comma") << u"C:\\a,b\\x.jpg"_s << u"/select,\"C:\\a,b\\x.jpg\""_s;
        QTest::newRow("space and comma")
            << u"C:\\My Photos\\one, two.jpg"_s << u"/select,\"C:\\My Photos\\one, two.jpg\""_s;
        QTest::newRow("slashes") << u"C:/Photos/a.jpg"_s << u"/select,\"C:\\Photos\\a.jpg\""_s;
        QTest::newRow("share") << u"\\\\server\\share\\a,1.jpg"_s
                               << u"/select,\"\\\\server\\share\\a,1.jpg\""_s;
    }

    void explorer_select_arguments_hold_the_path_whole() {
        QFETCH(QString, path);
        QFETCH(QString, arguments);
        QCOMPARE(explorer_select_arguments(path), arguments);
    }

    // The real D-Bus call, to a stand-in file manager on a private bus; once it is gone,
    // the folder opens instead.
    void show_in_folder_over_dbus() {
#ifdef _WIN32
        QSKIP("Show in folder asks the file manager over D-Bus on Linux only");
#else
        const QString daemon = QStandardPaths::findExecutable(u"dbus-daemon"_s);
        if (daemon.isEmpty()) {
            QSKIP("dbus-daemon is not installed");
        }
        const QString config = m_scratch.filePath(u"bus.conf"_s);
        {
            // The inner block closes the file, which writes it out in full before the daemon reads
            // it.
            QFile file(config);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                       "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                       "busconfig.dtd\">\n<busconfig><type>session</type>"
                       "<listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                       "<policy context=\"default\"><allow send_destination=\"*\"/>"
                       "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy>"
                       "</busconfig>\n");
        }
        QProcess bus;
        // The daemon prints its address as the first line of its output. --nofork keeps it as the
        // direct child, so terminate() below reaches the right process.
        bus.start(daemon, {u"--config-file="_s + config, u"--nofork"_s, u"--print-address"_s});
        QVERIFY(bus.waitForStarted());
        QVERIFY(bus.waitForReadyRead(10000));
        const QByteArray address = bus.readLine().trimmed();
        // Stops the daemon on each way out from here, skips and failed checks included. Being
        // declared before the connection, the manager and the window, it runs after they are
        // destroyed.
        const auto stop_bus = qScopeGuard([&bus] {
            bus.terminate();
            bus.waitForFinished(5000);
        });
        // Has to come before the first use of sessionBus(), which opens one connection for the
        // whole process and keeps it.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        if (QDBusConnection::sessionBus().baseService().isEmpty()) {
            QSKIP("the private session bus did not answer");
        }
        QDBusConnection side =
            QDBusConnection::connectToBus(QString::fromUtf8(address), u"fake_file_manager"_s);
        FakeFileManager manager;
        // The object is registered before the service name is taken, so a caller that finds the
        // name also finds the object.
        QVERIFY(side.registerObject(u"/org/freedesktop/FileManager1"_s, &manager,
                                    QDBusConnection::ExportAllSlots));
        QVERIFY(side.registerService(u"org.freedesktop.FileManager1"_s));

        OrganizerWindow window;
        DesktopLog log;
        // Only the opening of URLs is recorded. The hook that shows items stays as the window set
        // it, because that call is what is tested.
        window.desktop.open_url = [&log](const QUrl& url) {
            log.opened.push_back(url);
            return true;
        };
        const fs::path root = new_root();
        write_file(root / "a b" / "c d.txt", "text");
        scan(window, root);
        const fs::path file = fs::canonical(root / "a b" / "c d.txt");
        select(window, u"c d.txt"_s);
        QTest::mouseClick(window.preview_pane().folder_button(), Qt::LeftButton);
        // The request arrives through the event loop, which this waiting check keeps running; a
        // plain comparison would come too early.
        QTRY_COMPARE(manager.calls.size(), std::size_t{1});
        QCOMPARE(manager.calls.front().first,
                 QStringList{QUrl::fromLocalFile(from_fs_path(file)).toString(QUrl::FullyEncoded)});
        QCOMPARE(manager.calls.front().second, QString());

        // With the name given up, nobody answers the next request, and the window must fall back
        // to opening the folder.
        QVERIFY(side.unregisterService(u"org.freedesktop.FileManager1"_s));
        QTest::mouseClick(window.preview_pane().folder_button(), Qt::LeftButton);
        QTRY_COMPARE(log.opened.size(), std::size_t{1});
        QCOMPARE(log.opened.front(), QUrl::fromLocalFile(from_fs_path(file.parent_path())));
        QCOMPARE(manager.calls.size(), std::size_t{1});
        // Qt keeps a named connection until it is closed by that name.
        QDBusConnection::disconnectFromBus(u"fake_file_manager"_s);
#endif
    }

    // The desktop's own thumbnail from the freedesktop cache, largest first, only while
    // its Thumb::MTime is the file's modification time in whole seconds.
    void cached_thumbnails_data() {
        // Each row lists what lies in the cache and the size of the thumbnail to be used. The
        // sizes differ from folder to folder, so the size tells which one was taken.
        QTest::addColumn<ThumbnailCase>("c");
        QTest::newRow("current, video")
            << ThumbnailCase{.name = u"clip.mp4"_s,
                             .cached = {{.folder = u"large"_s, .size = {256, 128}, .mtime = 0}},
                             .picked = {256, 128}};
        QTest::newRow("current, document")
            << ThumbnailCase{.name = u"report.pdf"_s,
                             .cached = {{.folder = u"normal"_s, .size = {128, 64}, .mtime = 0}},
                             .picked = {128, 64}};
        // One second more is also what rounding the file's 59.9 seconds up would give, so this row
        // fails if the time is rounded and not cut.
        QTest::newRow("stale") << ThumbnailCase{
            .name = u"clip.mp4"_s,
            .cached = {{.folder = u"large"_s, .size = {256, 128}, .mtime = 1}},
            .picked = {}};
        QTest::newRow("no MTime") << ThumbnailCase{
            .name = u"clip.mp4"_s,
            .cached = {{.folder = u"large"_s, .size = {256, 128}}},
            .picked = {}};
        // A larger thumbnail that is out of date must not end the search; the smaller current one
        // is still found.
        QTest::newRow("stale x-large, current normal")
            << ThumbnailCase{.name = u"clip.mp4"_s,
                             .cached = {{.folder = u"x-large"_s, .size = {512, 256}, .mtime = -1},
                                        {.folder = u"normal"_s, .size = {128, 64}, .mtime = 0}},
                             .picked = {128, 64}};
        QTest::newRow("current x-large before large")
            << ThumbnailCase{.name = u"clip.mp4"_s,
                             .cached = {{.folder = u"x-large"_s, .size = {512, 256}, .mtime = 0},
                                        {.folder = u"large"_s, .size = {256, 128}, .mtime = 0}},
                             .picked = {512, 256}};
    }

    void cached_thumbnails() {
#ifdef _WIN32
        QSKIP("the freedesktop thumbnail cache is Linux's; Windows asks the shell");
#endif
        QFETCH(ThumbnailCase, c);
        const QString& name = c.name;
        const QSize picked = c.picked;
        OrganizerWindow window;
        const fs::path root = new_root();
        write_file(root / to_fs_path(name), "12345");
        scan(window, root);
        // The cache name is made from the path, so it has to be the canonical one that the record
        // uses.
        const fs::path file = fs::canonical(root / to_fs_path(name));
        // The rows use the same cache, so what an earlier row left there is cleared first.
        QDir(cache_folder()).removeRecursively();
        const qint64 seconds = FILE_TIME.toSecsSinceEpoch();
        for (const CachedThumbnail& cached : c.cached) {
            QImage thumbnail(cached.size, QImage::Format_ARGB32);
            thumbnail.fill(Qt::green);
            // Without a value the text is left out altogether, which is not the same as an empty
            // or wrong one.
            if (cached.mtime) {
                thumbnail.setText(u"Thumb::MTime"_s, QString::number(seconds + *cached.mtime));
            }
            thumbnail.setText(
                u"Thumb::URI"_s,
                QString::fromUtf8(QUrl::fromLocalFile(from_fs_path(file)).toEncoded()));
            const QString folder = cache_folder() + u'/' + cached.folder;
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(thumbnail.save(folder + u'/' + cache_name(file), "PNG"));
        }
        select(window, name);
        if (picked.isValid()) {
            // The source size tells which thumbnail was taken. The fitted size could not, since
            // 128 x 64, 256 x 128 and 512 x 256 all become 318 x 159.
            QCOMPARE(window.preview_pane().image()->source_pixmap().size(), picked);
            QCOMPARE(shown_size(window), picked.scaled(QSize(318, 288), Qt::KeepAspectRatio));
            QCOMPARE(shown_text(window), QString());
        } else {
            QVERIFY(window.preview_pane().image()->pixmap().isNull());
            // Six lines are the placeholder for a video or a document.
            QCOMPARE(shown_text(window).split(u'\n').size(), 6);
        }
    }

    // Cleared, the pane is as it starts, whether it showed a picture or a text.
    void clear_shows_no_file() {
        OrganizerWindow window;
        const fs::path root = new_root();
        write_image(root / "picture.png", QSize(40, 20));
        write_file(root / "notes.txt", "notes");
        scan(window, root);
        PreviewPane& pane = window.preview_pane();
        // The picture leaves pixmaps behind and the text leaves its words and its top-left
        // alignment, so clearing is checked after each. The same pane must also show the second
        // file after the first clear.
        for (const QString& name : {u"picture.png"_s, u"notes.txt"_s}) {
            select(window, name);
            QCOMPARE(pane.name_label()->text(), name);
            pane.clear();
            QCOMPARE(pane.image()->text(), u"Select a file"_s);
            QCOMPARE(pane.image()->alignment(), Qt::AlignCenter);
            QVERIFY(pane.image()->pixmap().isNull());
            QVERIFY(pane.image()->source_pixmap().isNull());
            QCOMPARE(pane.name_label()->text(), QString());
            QCOMPARE(pane.meta_label()->text(), QString());
        }
    }

    // Reading a placeholder downloads it: whatever its type, an online-only file shows a
    // line of text instead of its picture, excerpt or thumbnail, and keeps its details.
    void online_only_files_are_not_read() {
        OrganizerWindow window;
        const fs::path root = new_root();
        write_image(root / "picture.png", QSize(40, 20));
        write_file(root / "notes.txt", "notes");
        write_file(root / "clip.mp4", "12345");
        write_file(root / "report.pdf", "12345");
        scan(window, root);
        PreviewPane& pane = window.preview_pane();
        for (const QString& name :
             {u"picture.png"_s, u"notes.txt"_s, u"clip.mp4"_s, u"report.pdf"_s}) {
            // The files are really on disk and readable, so a pane that read them would show their
            // contents and fail the test.
            const engine::RecordPtr local = file_row(window, name).record();
            QVERIFY2(local != nullptr, qPrintable(name));
            // Copies the scanned record and changes only its presence, so a different preview can
            // come from nothing else.
            const engine::FileRecord online(local->path(), local->folder(), local->name(),
                                            local->extension(), local->size(), local->modified(),
                                            local->changed(), local->identity(),
                                            engine::Presence::online_only);
            // The record goes straight to the pane, since the tree holds only the local ones.
            pane.show_record(online);
            QCOMPARE(pane.image()->text(), u"Online only: not downloaded for a preview."_s);
            QVERIFY(pane.image()->pixmap().isNull());
            QCOMPARE(pane.name_label()->text(), name);
        }
    }

    // With several rows selected the last selected file is shown; a new scan replaces the
    // records, and the pane shows no file until one of them is selected.
    void last_selected_file_is_shown() {
        OrganizerWindow window;
        const fs::path root = new_root();
        write_file(root / "first.txt", "first");
        write_file(root / "second.txt", "second");
        scan(window, root);
        // setSelected() adds a row to the selection, so after the next line both are selected and
        // first.txt is the later one.
        file_row(window, u"second.txt"_s)->setSelected(true);
        file_row(window, u"first.txt"_s)->setSelected(true);
        QCOMPARE(window.preview_pane().name_label()->text(), u"first.txt"_s);
        QCOMPARE(shown_text(window), u"first"_s);
        // The new contents show that the preview after the second scan is read from disk and not
        // kept from the first.
        write_file(root / "first.txt", "first again");
        scan(window, root);
        QCOMPARE(window.preview_pane().name_label()->text(), QString());
        QCOMPARE(window.preview_pane().meta_label()->text(), QString());
        QCOMPARE(shown_text(window), u"Select a file"_s);
        file_row(window, u"first.txt"_s)->setSelected(true);
        QCOMPARE(window.preview_pane().name_label()->text(), u"first.txt"_s);
        QCOMPARE(shown_text(window), u"first again"_s);
    }
};

// The windows and pixmaps need an application object, which this main creates before the first
// test runs.
QTEST_MAIN(TestPreview)
#include "test_preview.moc"
