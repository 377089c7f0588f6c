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

// Size changes travel up the layouts in posted events, a level per pass.
void settle_layouts() {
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
    return QColor::fromRgb(std::max_element(counts.begin(), counts.end(), [](auto a, auto b) {
                               return a.second < b.second;
                           })->first);
}

// How far the lightest pixel of `image` within `area` stands from `ground`.
int contrast_with(const QImage& image, const QRect& area, const QColor& ground) {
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

class TestWindowLooks : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_scratch;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_scratch.isValid());
        app_test::prepare_application(m_scratch);
        // The banner as installed: the top bar at its full height.
        set_resource_folder(qEnvironmentVariable("FO_SOURCE_DIR") + u"/resources"_s);
    }

    // Each choice of the keeper rule dialog shows its indicator, chosen or not, and a chosen
    // one looks unlike the others.
    void radio_buttons_show_their_indicators() {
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
            option.initFrom(radio);
            const QRect indicator =
                radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, radio);
            QVERIFY(!indicator.isEmpty());
            const QImage image = radio->grab().toImage();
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
        tree->setFocus();
        settle_layouts();
        const QImage image = tree->viewport()->grab().toImage();
        const QRect row = tree->visualRect(selected);
        // Lines above and below the text.
        for (const int y : {row.top() + 3, row.bottom() - 3}) {
            const QColor fill = image.pixelColor(image.width() / 2, y);
            for (int x = 0; x < image.width(); ++x) {
                QVERIFY2(
                    image.pixelColor(x, y) == fill,
                    qPrintable(u"%1 at %2,%3 in a row of %4"_s.arg(image.pixelColor(x, y).name())
                                   .arg(x)
                                   .arg(y)
                                   .arg(fill.name())));
            }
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
        QVERIFY2(contrast_with(image, image.rect(), ground) > 120, qPrintable(ground.name()));
        QToolTip::hideText();
    }

    // The staging buttons act on a selection: without one, and while a scan runs, they are
    // off. "Choose keepers by rule..." needs no selection, but waits for the scan too.
    void stage_buttons_need_a_selection_and_no_scan() {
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

        QVERIFY(!duplicates.stage_group_button()->isEnabled());
        QVERIFY(duplicates.keeper_rule_button()->isEnabled());
        app_test::group_row(window, 0).child(1)->setSelected(true);
        QVERIFY(duplicates.stage_group_button()->isEnabled());
        duplicates.tree()->clearSelection();
        QVERIFY(!duplicates.stage_group_button()->isEnabled());
        duplicates.tree()->setCurrentIndex(app_test::group_row(window, 0).child(0).index());
        QVERIFY(duplicates.stage_group_button()->isEnabled());

        {
            app_test::RunHold hold(window, u"Checking"_s);
            app_test::start_scan(window, root);
            QTRY_VERIFY(app_test::file_row(window, u"b.jpg"_s) != nullptr);
            app_test::file_row(window, u"b.jpg"_s)->setSelected(true);
            QCOMPARE(browse_enabled(), std::optional(false));
            QVERIFY(!duplicates.stage_group_button()->isEnabled());
            QVERIFY(!duplicates.keeper_rule_button()->isEnabled());
            hold.release();
            QTRY_VERIFY_WITH_TIMEOUT(!window.worker_present(), app_test::RUN_TIMEOUT);
        }
        QVERIFY(app_test::file_row(window, u"b.jpg"_s).index().isValid());
        QCOMPARE(browse_enabled(), std::optional(true));
        QVERIFY(duplicates.keeper_rule_button()->isEnabled());
        app_test::group_row(window, 0).child(0)->setSelected(true);
        QVERIFY(duplicates.stage_group_button()->isEnabled());
    }
};

QTEST_MAIN(TestWindowLooks)
#include "test_window_looks.moc"
