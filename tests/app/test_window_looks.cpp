/*
 * Drives the real organizer window through Qt Test and judges what a user would see, by widget
 * geometry and by the pixels of grabbed images. The helpers build picture files with chosen dates,
 * work out which part of a widget is visible, let pending layout work finish, and measure colours.
 * Each test builds its own window, and those that need files first write a small tree into the
 * shared scratch folder and scan it. Geometry and pixels are read only after the window is exposed
 * and, where content has changed, after the layouts have settled; read earlier, they would
 * describe a half-arranged window.
 */
#include "app_test_support.h"
#include "dialogs/keeper_rule_dialog.h"
#include "organizer_window.h"
#include "platform/qt_text.h"
#include "platform/resource_path.h"
#include "views/browse_view.h"
#include "views/duplicate_tree.h"
#include "views/duplicates_view.h"
#include "views/preview_pane.h"
#include "views/preview_viewport.h"
#include "views/record_tree.h"
#include "views/review_deck.h"

#include <QApplication>
#include <QColor>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

using namespace Qt::StringLiterals;
namespace fs = std::filesystem;

namespace {

// Writes a plain one-colour PNG, so two calls with the same size give files with equal content
// whatever their names. A failing QVERIFY in here records the failure but returns only from this
// helper, not from the test that called it.
void write_image(const fs::path& path, QSize size, const QDateTime& modified) {
    fs::create_directories(path.parent_path());
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QVERIFY(image.save(from_fs_path(path), "PNG"));
    // The date is set last, because saving the image stamps the file with the current time.
    // setFileTime needs an open file, and ReadWrite opens it without truncating what was just
    // saved.
    QFile file(from_fs_path(path));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// Where a widget is drawn, in its window's coordinates.
QRect placed(const QWidget* widget) {
    return {widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()};
}

// The part of `widget` that shows: within its window and the scroll areas around it.
QRect shown_part(const QWidget* widget) {
    // Starts from the part inside the window and cuts it down by the viewport of each enclosing
    // scroll area, which leaves out the scroll bars. A widget 40 high placed at y 680 in a window
    // 700 high keeps 20 of its pixels. The result is empty when nothing shows.
    QRect shown = placed(widget) & widget->window()->rect();
    for (const QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (const auto* scroll = qobject_cast<const QScrollArea*>(up)) {
            shown &= placed(scroll->viewport());
        }
    }
    return shown;
}

// Gives both the full and the visible rectangle, so a failure message tells whether a widget was
// squeezed, pushed out of the window or cut off by a scroll area.
QString describe(const QWidget* widget) {
    const QRect at = placed(widget);
    const QRect shown = shown_part(widget);
    return u"%1 '%2' at %3,%4 %5x%6, shown %7,%8 %9x%10"_s
        .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName())
        .arg(at.x())
        .arg(at.y())
        .arg(at.width())
        .arg(at.height())
        .arg(shown.x())
        .arg(shown.y())
        .arg(shown.width())
        .arg(shown.height());
}

// The first of `widgets` that is hidden or shows only in part, described; empty when none.
QString first_unshown(const QList<QWidget*>& widgets) {
    for (const QWidget* widget : widgets) {
        // isVisible() stays true for a widget scrolled out of sight, so the rectangles are
        // compared as well. The size is tested on its own because a widget collapsed to nothing
        // can have equal, empty rectangles and would otherwise pass.
        if (!widget->isVisible() || widget->size().isEmpty() ||
            shown_part(widget) != placed(widget)) {
            return describe(widget);
        }
    }
    return QString();
}

// How far `area` scrolls, when it does; empty when it shows its whole page.
QString scrolling(const QScrollArea* area) {
    // A bar's maximum is the distance its page can travel, so the message says by how many pixels
    // the content is too large.
    if (area->verticalScrollBar()->isVisible() || area->horizontalScrollBar()->isVisible()) {
        return u"%1 scrolls %2 down and %3 across"_s.arg(area->accessibleName())
            .arg(area->verticalScrollBar()->maximum())
            .arg(area->horizontalScrollBar()->maximum());
    }
    return QString();
}

// Size changes travel up the layouts in posted events, a level per pass.
void settle_layouts() {
    // A child's new size can make its parent post a further request, so one pass may reach only
    // the next level up. Ten passes bound the loop while leaving room for nested layouts;
    // measuring without this could catch sizes from before the last change.
    for (int pass = 0; pass < 10; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// The most frequent colour of `image` (its background, where widgets are mostly empty).
QColor most_frequent(const QImage& image) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    // Counts are compared, not colours; on a tie the lowest colour value wins, as the map is
    // ordered by it. The image must have at least one pixel, since the result of the search is
    // dereferenced.
    return QColor::fromRgb(std::max_element(counts.begin(), counts.end(), [](auto a, auto b) {
                               return a.second < b.second;
                           })->first);
}

// How far the lightest pixel of `image` within `area` stands from `ground`.
int contrast_with(const QImage& image, const QRect& area, const QColor& ground) {
    // Takes the largest difference in lightness, on a scale of 0 to 255, in either direction: on a
    // ground of 40, a pixel of 200 gives 160, and on a ground of 200 a pixel of 40 gives the same.
    // The loops include bottom() and right(), which in a QRect are the last row and column inside
    // it. The area must lie within the image.
    int most = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            most =
                std::max(most, std::abs(image.pixelColor(x, y).lightness() - ground.lightness()));
        }
    }
    return most;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase first and each
// "_data" slot just before the test it feeds.
class TestWindowLooks : public QObject {
    Q_OBJECT

private:
    // Shared by the tests as the parent of their folders; the directory is removed when the test
    // object is destroyed.
    QTemporaryDir m_scratch;

    // Three folders of twenty pictures, and a large one with a copy, old enough for the
    // review deck.
    fs::path picture_tree() const {
        // Makes 62 files: 3 x 20 small recent ones and the 2 large old ones. Only the two old ones
        // are expected in the review deck, which is why the test that uses this tree looks for "1
        // of 2". Changing the dates or the number of old files changes that text.
        const fs::path root = app_test::fresh_folder(m_scratch, "pictures");
        const QDateTime recent = QDateTime::currentDateTime().addDays(-2);
        const QDateTime old(QDate(2020, 1, 2), QTime(3, 4));
        // A folder name that wraps over several lines of the preview, which leaves the
        // picture its least room.
        const fs::path holidays = "holidays at the sea in the summer of twenty twenty with all of "
                                  "the family and friends and the dog and the cat and the bird";
        // Same size and colour under two names, so the scan finds an exact duplicate pair and the
        // preview has a duplicate line to show.
        write_image(root / holidays / "beach at noon.png", QSize(1600, 1200), old);
        write_image(root / "holidays copy" / "beach at noon (copy).png", QSize(1600, 1200), old);
        for (int folder = 0; folder < 3; ++folder) {
            for (int file = 0; file < 20; ++file) {
                write_image(root / ("folder " + std::to_string(folder)) /
                                ("picture " + std::to_string(file) + ".png"),
                            QSize(64, 48), recent);
            }
        }
        return root;
    }

private Q_SLOTS:
    void initTestCase() {
        // The scratch folder is checked first because the application setup is handed it. The
        // resource folder is set here, before the first window is built, and depends on
        // FO_SOURCE_DIR being set in the environment.
        QVERIFY(m_scratch.isValid());
        app_test::prepare_application(m_scratch);
        // The banner as installed: the top bar at its full height.
        set_resource_folder(qEnvironmentVariable("FO_SOURCE_DIR") + u"/resources"_s);
    }

    // At the smallest, the default and a large size, with a picture previewed, the browse tab
    // never scrolls: the filter, the buttons, the whole tree and the whole preview show, the
    // tree taking the height left; the review card shows whole too.
    void tabs_fit_unscrolled_data() {
        // Each row runs the test once with its own window. The least tree height grows with the
        // window, so a layout that gives the extra height to something other than the tree fails
        // at the larger sizes.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("rows"); // the tree's least height, in rows
        QTest::newRow("smallest") << QSize(1080, 700) << 8;
        QTest::newRow("default") << QSize(1480, 900) << 14;
        QTest::newRow("full HD") << QSize(1920, 1080) << 20;
    }

    // Scans the picture tree, previews the picture with the longest folder name, and measures the
    // browse tab; then switches the same window to the review deck and measures its card.
    void tabs_fit_unscrolled() {
        QFETCH(QSize, size);
        QFETCH(int, rows);
        if (app_test::running_under_wine()) {
            QSKIP("under wine the offscreen platform has none of the style's fonts (Inter, Segoe "
                  "UI, Arial) and lays the lines out taller in DejaVu");
        }
        const fs::path root = picture_tree();
        OrganizerWindow window;
        window.resize(size);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A window whose layouts demand more than the asked size would be enlarged, and this
        // comparison would fail. It is retried because the platform may apply the size a little
        // after showing.
        QTRY_COMPARE(window.size(), size);
        app_test::scan(window, root, {.extensions = u"png"_s});

        BrowseView& browse = window.browse_view();
        RecordTree* tree = browse.tree();
        const app_test::TreeRow previewed = app_test::file_row(window, u"beach at noon.png"_s);
        QVERIFY(previewed != nullptr);
        // Making the row current is what fills the preview; the checks below read the pane at
        // once, without waiting.
        tree->setCurrentIndex(previewed.index());
        PreviewPane& preview = window.preview_pane();
        QVERIFY(!preview.image()->source_pixmap().isNull());
        // Its copy adds a line.
        QVERIFY(preview.meta_label()->text().contains(u"Exact duplicate group"_s));
        settle_layouts();

        // No tab has been chosen yet, so this is the page the window opens with.
        auto* page = qobject_cast<QScrollArea*>(window.tabs()->currentWidget());
        QVERIFY(page != nullptr);
        QVERIFY2(scrolling(page).isEmpty(), qPrintable(scrolling(page)));
        // A click into the filter scrolls nothing away.
        QTest::mouseClick(browse.filter_edit(), Qt::LeftButton);
        settle_layouts();
        QVERIFY2(scrolling(page).isEmpty(), qPrintable(scrolling(page)));
        // The label has no accessor in use here and is looked up by its object name, so renaming
        // it breaks the test at the next line.
        auto* eyebrow = preview.findChild<QLabel*>(u"eyebrow"_s);
        QVERIFY(eyebrow != nullptr);
        const QString unshown =
            first_unshown({browse.filter_edit(), browse.keep_button(), browse.collect_button(),
                           browse.archive_button(), browse.recycle_button(), browse.delete_button(),
                           tree, eyebrow, preview.image(), preview.name_label(),
                           preview.meta_label(), preview.open_button(), preview.folder_button()});
        QVERIFY2(unshown.isEmpty(), qPrintable(unshown));
        // A row inside a closed folder has an empty rectangle. The least height of 28 rules that
        // out, as a height of 0 would let a tree of any size pass the next check. With rows of 28
        // pixels, the smallest window needs a viewport of 8 x 28 = 224.
        const int row_height = tree->visualRect(previewed.index()).height();
        QVERIFY(row_height >= 28);
        QVERIFY2(tree->viewport()->height() >= rows * row_height,
                 qPrintable(u"%1 pixels for %2 rows of %3"_s.arg(tree->viewport()->height())
                                .arg(rows)
                                .arg(row_height)));
        // The picture is fitted into the box as it is laid out.
        const QSize picture = preview.image()->pixmap().size();
        QVERIFY2(preview.image()->contentsRect().width() >= picture.width() &&
                     preview.image()->contentsRect().height() >= picture.height(),
                 qPrintable(u"%1x%2"_s.arg(picture.width()).arg(picture.height())));

        ReviewDeck& deck = window.review_deck();
        // The tab is switched before the click so that the deck is visible and gets laid out at
        // its real size; the widgets of a hidden page would count as unshown.
        window.tabs()->setCurrentWidget(&deck);
        QTest::mouseClick(deck.load_button(), Qt::LeftButton);
        QCOMPARE(deck.count_label()->text(), u"1 of 2"_s);
        settle_layouts();
        auto* card = deck.findChild<QScrollArea*>();
        QVERIFY(card != nullptr);
        QVERIFY2(scrolling(card).isEmpty(), qPrintable(scrolling(card)));
        QVERIFY(!deck.image_label()->pixmap().isNull());
        const QString card_unshown = first_unshown(
            {deck.count_label(), deck.load_button(), deck.image_label(), deck.name_label(),
             deck.meta_label(), deck.delete_button(), deck.recycle_button(), deck.collect_button(),
             deck.archive_button(), deck.keep_button()});
        QVERIFY2(card_unshown.isEmpty(), qPrintable(card_unshown));
    }

    // Each choice of the keeper rule dialog shows its indicator, chosen or not, and a chosen
    // one looks unlike the others.
    void radio_buttons_show_their_indicators() {
        // The window is declared before the dialog, its child, so that the dialog is destroyed
        // first. The other way round, the window would try to delete a child that lives on the
        // stack.
        OrganizerWindow window;
        KeeperRuleDialog dialog(true, true, &window);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QList<QRadioButton*> radios = dialog.findChildren<QRadioButton*>();
        QVERIFY(radios.size() >= 4);
        QImage checked;
        QImage unchecked;
        for (QRadioButton* radio : radios) {
            QStyleOptionButton option;
            // The option carries the radio button's own state and size, and the style is asked
            // where it draws the indicator, so the test holds no coordinates of its own.
            option.initFrom(radio);
            const QRect indicator =
                radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, radio);
            QVERIFY(!indicator.isEmpty());
            const QImage image = radio->grab().toImage();
            // The background is taken from each button's own picture, and the contrast is measured
            // only inside the indicator, so the text beside it cannot make up for a missing
            // circle.
            const int contrast = contrast_with(image, indicator, most_frequent(image));
            QVERIFY2(contrast >= 60, qPrintable(u"%1: %2"_s.arg(radio->text()).arg(contrast)));
            (radio->isChecked() ? checked : unchecked) = image.copy(indicator);
        }
        QVERIFY(!checked.isNull() && !unchecked.isNull());
        QVERIFY(checked != unchecked);
    }

    // A selected row is filled with the highlight across every cell, in both trees.
    void selected_rows_are_highlighted_across_data() {
        QTest::addColumn<bool>("duplicates");
        QTest::newRow("folder tree") << false;
        QTest::newRow("duplicate groups") << true;
    }

    void selected_rows_are_highlighted_across() {
        QFETCH(bool, duplicates);
        const fs::path root = app_test::fresh_folder(m_scratch);
        for (const char* name : {"one/a.jpg", "one/b.jpg", "two/a.jpg", "two/c.jpg"}) {
            // The two a.jpg files share their content and form one duplicate group; the others
            // hold their own path as text and stay unique.
            app_test::write_file(root / name, std::string(name).ends_with("a.jpg") ? "same" : name);
        }
        OrganizerWindow window;
        window.resize(1200, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        app_test::scan(window, root);
        QTreeView* tree = nullptr;
        QModelIndex selected;
        QModelIndex other;
        if (duplicates) {
            // The tree must be on the current tab to be laid out and drawn. Both rows come from
            // the first group, so the selected and the plain row are of the same kind.
            window.tabs()->setCurrentWidget(&window.duplicates_view());
            tree = window.duplicates_view().tree();
            selected = app_test::group_row(window, 0).child(0).index();
            other = app_test::group_row(window, 0).child(1).index();
        } else {
            tree = window.browse_view().tree();
            selected = app_test::file_row(window, u"a.jpg"_s).index();
            other = app_test::file_row(window, u"c.jpg"_s).index();
        }
        QVERIFY(selected.isValid() && other.isValid());
        tree->setCurrentIndex(selected);
        // Views may draw a selection differently without focus, so the tree is given it before the
        // picture is taken.
        tree->setFocus();
        settle_layouts();
        // The viewport is grabbed, not the whole tree, because visualRect() counts from the
        // viewport's corner; the header would shift each row.
        const QImage image = tree->viewport()->grab().toImage();
        const QRect row = tree->visualRect(selected);
        // Lines above and below the text.
        for (const int y : {row.top() + 3, row.bottom() - 3}) {
            // The pixel in the middle sets the expected colour, and the whole width must match it,
            // from the indent at the left to the space after the last column. For a row of 28
            // pixels starting at 0, the lines tested are 3 and 24.
            const QColor fill = image.pixelColor(image.width() / 2, y);
            for (int x = 0; x < image.width(); ++x) {
                QVERIFY2(
                    image.pixelColor(x, y) == fill,
                    qPrintable(u"%1 at %2,%3 in a row of %4"_s.arg(image.pixelColor(x, y).name())
                                   .arg(x)
                                   .arg(y)
                                   .arg(fill.name())));
            }
            // An even fill alone would also be found in a row with no highlight at all, so it must
            // differ clearly from the unselected row.
            const QColor unselected =
                image.pixelColor(image.width() / 2, tree->visualRect(other).top() + 3);
            QVERIFY2(std::abs(fill.lightness() - unselected.lightness()) >= 25,
                     qPrintable(fill.name() + u" beside "_s + unselected.name()));
        }
    }

    // Tooltips are drawn in the window's dark style, not the system's default colours.
    void tooltips_are_dark() {
        OrganizerWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPushButton* button = window.browse_view().keep_button();
        QVERIFY(!button->toolTip().isEmpty());
        QToolTip::showText(button->mapToGlobal(QPoint(4, 4)), button->toolTip(), button);
        QWidget* tip = nullptr;
        // The lambda is run again at each retry until the tip appears, and leaves the widget found
        // in `tip`. QTipLabel is a private class of Qt, so it can be recognised only by its class
        // name.
        QTRY_VERIFY([&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget->inherits("QTipLabel") && widget->isVisible()) {
                    tip = widget;
                }
            }
            return tip != nullptr;
        }());
        const QImage image = tip->grab().toImage();
        const QColor ground = most_frequent(image);
        QVERIFY2(ground.lightness() < 60, qPrintable(ground.name()));
        // With a ground darker than 60, a difference above 120 can come only from something
        // lighter, so this asks for light text: on a ground of 40, a pixel above 160.
        QVERIFY2(contrast_with(image, image.rect(), ground) > 120, qPrintable(ground.name()));
        // Hidden explicitly so that the tip does not linger into the next test.
        QToolTip::hideText();
    }

    // The staging buttons act on a selection: without one, and while a scan runs, they are
    // off. "Choose keepers by rule..." needs no selection, but waits for the scan too.
    void stage_buttons_need_a_selection_and_no_scan() {
        // The window is never shown here, as isEnabled() does not depend on visibility. The steps
        // follow one window through its states: empty, scanned, selected, cleared, scanning again
        // and finished.
        const fs::path root = app_test::fresh_folder(m_scratch);
        for (const char* name : {"one/a.jpg", "two/a.jpg", "two/b.jpg"}) {
            app_test::write_file(root / name, std::string(name).ends_with("a.jpg") ? "same" : name);
        }
        OrganizerWindow window;
        BrowseView& browse = window.browse_view();
        DuplicatesView& duplicates = window.duplicates_view();
        const QList<QPushButton*> staging{browse.keep_button(), browse.collect_button(),
                                          browse.archive_button(), browse.recycle_button(),
                                          browse.delete_button()};
        // The buttons' common state; none when they differ.
        const auto browse_enabled = [&]() -> std::optional<bool> {
            const bool first = staging.front()->isEnabled();
            for (QPushButton* button : staging) {
                if (button->isEnabled() != first) {
                    return std::nullopt;
                }
            }
            return first;
        };
        QCOMPARE(browse_enabled(), std::optional(false));
        QVERIFY(!duplicates.stage_group_button()->isEnabled());

        app_test::scan(window, root);
        QCOMPARE(browse_enabled(), std::optional(false));
        app_test::file_row(window, u"b.jpg"_s)->setSelected(true);
        QCOMPARE(browse_enabled(), std::optional(true));
        browse.tree()->clearSelection();
        QCOMPARE(browse_enabled(), std::optional(false));
        // A folder row stands for its files.
        app_test::folder_row(window, 0)->setSelected(true);
        QCOMPARE(browse_enabled(), std::optional(true));

        // The folder is still selected in the browse tree at this point, so this also shows that a
        // selection there does not switch on the button of the duplicates view.
        QVERIFY(!duplicates.stage_group_button()->isEnabled());
        QVERIFY(duplicates.keeper_rule_button()->isEnabled());
        app_test::group_row(window, 0).child(1)->setSelected(true);
        QVERIFY(duplicates.stage_group_button()->isEnabled());
        duplicates.tree()->clearSelection();
        QVERIFY(!duplicates.stage_group_button()->isEnabled());
        // Making a row current selects it too, as a click or the arrow keys would, so the button
        // must follow without an explicit setSelected().
        duplicates.tree()->setCurrentIndex(app_test::group_row(window, 0).child(0).index());
        QVERIFY(duplicates.stage_group_button()->isEnabled());

        {
            // The hold is set up before the scan starts and released only after the checks, so
            // that they meet a run still in progress instead of racing against its end.
            app_test::RunHold hold(window, u"Checking"_s);
            app_test::start_scan(window, root);
            // Rows arrive while the scan runs, so the file is waited for. It is then selected to
            // show that the buttons stay off because of the scan, not for want of a selection.
            QTRY_VERIFY(app_test::file_row(window, u"b.jpg"_s) != nullptr);
            app_test::file_row(window, u"b.jpg"_s)->setSelected(true);
            QCOMPARE(browse_enabled(), std::optional(false));
            QVERIFY(!duplicates.stage_group_button()->isEnabled());
            QVERIFY(!duplicates.keeper_rule_button()->isEnabled());
            hold.release();
            // The buttons may come back only when the worker is gone, so its end is awaited before
            // they are checked again.
            QTRY_VERIFY_WITH_TIMEOUT(!window.worker_present(), app_test::RUN_TIMEOUT);
        }
        QVERIFY(app_test::file_row(window, u"b.jpg"_s).index().isValid());
        // Nothing has been selected anew in the browse tree, so this also checks that the
        // selection made during the scan still counts after it.
        QCOMPARE(browse_enabled(), std::optional(true));
        QVERIFY(duplicates.keeper_rule_button()->isEnabled());
        app_test::group_row(window, 0).child(0)->setSelected(true);
        QVERIFY(duplicates.stage_group_button()->isEnabled());
    }
};

// Supplies main() with a QApplication. The moc output is included after the class because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestWindowLooks)
#include "test_window_looks.moc"
