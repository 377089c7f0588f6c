/*
 * Drives the deck that shows old images one card at a time, by clicking its buttons and reading
 * back labels, records, journal lines and tree rows. Tests of the age rule, counters and
 * online-only files hand made-up records to scan_finished under a fixed clock; the others write
 * real pictures into a scratch folder and scan them under the system clock. In both, records must
 * arrive before the load button is clicked, because loading picks and sorts the cards. Each
 * staging click then acts on the shown card and moves to the next. The time zone is set once for
 * the whole run, so the local dates come out the same on every machine that honours it.
 */
#include "action_ledger.h"
#include "app_test_support.h"
#include "formatting.h"
#include "organizer_window.h"
#include "paths.h"
#include "platform/qt_text.h"
#include "views/browse_view.h"
#include "views/footer.h"
#include "views/record_tree.h"
#include "views/review_deck.h"
#include "views/setup_panel.h"

#include <QColor>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using app_test::events_of;
using app_test::file_row;
using app_test::journal_of;
namespace engine = file_organizer_engine;
namespace fs = std::filesystem;

namespace {

// 2024-07-01 12:00 in Central European summer time; 183 calendar days earlier it is
// 2023-12-31 12:00 in winter time, which is 183 days less one hour in seconds.
constexpr const char* ZONE = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr double NOW = 1719828000.0;    // 2024-07-01 10:00 UTC
// One hour more than NOW less 183 * 86400 (1704016800), because the calendar days cross from
// summer to winter time. A deck that counted in seconds would miss files modified within that
// hour.
constexpr double CUTOFF = 1704020400.0; // 2023-12-31 11:00 UTC

// The file behind the record does not exist, so these cards have no preview. The fixed folder and
// the size of 1234 bytes are what a card's details show as "/photos" and "1.2 KB".
engine::RecordPtr make_record(const std::string& name, double modified,
                              const std::string& extension = ".jpg") {
    return std::make_shared<engine::FileRecord>("/photos/" + name, "/photos", name, extension, 1234,
                                                modified);
}

// The time is set last, because saving the picture would stamp it with the present. A failed
// QVERIFY leaves just this helper: the test is marked as failed, but its caller runs on.
void write_image(const fs::path& path, QSize size, const QDateTime& modified) {
    fs::create_directories(path.parent_path());
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    // Qt picks the image format from the extension of the name, so .png and .jpg files really hold
    // those formats.
    QVERIFY(image.save(from_fs_path(path)));
    QFile file(from_fs_path(path));
    // ReadWrite keeps the saved picture, where WriteOnly alone would truncate it. The file has to
    // be open for setFileTime to work.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// Gives the names in deck order, so one comparison checks both which images were chosen and how
// they were sorted.
QStringList deck_names(const OrganizerWindow& window) {
    QStringList names;
    for (const engine::RecordPtr& record : window.review_deck().cards()) {
        names << to_qstring(record->name());
    }
    return names;
}

} // namespace

// Qt Test runs each private slot as a test of its own, with a new window in each; a slot ending in
// _data supplies the rows for its namesake. Only the scratch folder and the process environment
// are shared between them.
class TestReviewDeck : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_scratch;

    // Has to run before the load click, as the deck takes its cutoff from this clock. The time is
    // given as local time, so that going back 183 days keeps the hour at 12:00 across the clock
    // change.
    static void fix_clock(OrganizerWindow& window) {
        window.review_deck().set_clock(
            [] { return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(NOW), Qt::LocalTime); });
    }

    // The state after the last card, and also that of a deck loaded with nothing to show. Picture,
    // name and details must be cleared, or the last image would still look open to staging.
    static void expect_complete(const OrganizerWindow& window) {
        QCOMPARE(window.review_deck().count_label()->text(), u"Review deck complete"_s);
        QCOMPARE(window.review_deck().image_label()->text(), u"No more eligible images"_s);
        QVERIFY(window.review_deck().image_label()->pixmap().isNull());
        QCOMPARE(window.review_deck().name_label()->text(), QString());
        QCOMPARE(window.review_deck().meta_label()->text(), QString());
    }

    // The state before the first load and again after a new scan. Its texts differ from those of a
    // finished deck, so a user can tell "not loaded yet" from "nothing left".
    static void expect_not_loaded(const OrganizerWindow& window) {
        QCOMPARE(window.review_deck().count_label()->text(), u"No eligible images loaded"_s);
        QCOMPARE(window.review_deck().image_label()->text(), u"Load the review deck"_s);
        QVERIFY(window.review_deck().image_label()->pixmap().isNull());
        QCOMPARE(window.review_deck().name_label()->text(), QString());
        QCOMPARE(window.review_deck().meta_label()->text(), QString());
    }

    // A scanned tree of three images older than six months (two with the same time) and
    // one recent image, shown on the review tab.
    void scan_old_images(OrganizerWindow& window, fs::path& root) {
        // root is an output: the caller gets the folder back for its own comparisons.
        root = app_test::fresh_folder(m_scratch);
        const QDateTime old(QDate(2020, 5, 17), QTime(9, 30));
        // The oldest file sorts after a_same_time.png by name, so a deck in name order would fail
        // the comparisons.
        write_image(root / "b_oldest.png", QSize(800, 400), old.addDays(-30));
        write_image(root / "a_same_time.png", QSize(400, 800), old);
        write_image(root / "sub" / "c_same_time.jpg", QSize(64, 64), old);
        write_image(root / "recent.png", QSize(10, 10), QDateTime::currentDateTime());
        app_test::scan(window, root, {.extensions = u"jpg, png"_s});
        window.tabs()->setCurrentWidget(&window.review_deck());
        // A card shows the folder as the scan recorded it. The canonical form matches that even
        // where the temporary folder is reached through a symbolic link.
        root = fs::canonical(root);
    }

private Q_SLOTS:
    // Runs once before all tests. The zone must be set before a test converts a local time, since
    // the file times and the cutoff depend on it.
    void initTestCase() {
        app_test::prepare_application(m_scratch);
        qputenv("TZ", ZONE);
    }

    // The cutoff is 183 calendar days back in local time (here across a change of
    // daylight saving time); older images only, oldest first, equal times in scan order.
    void deck_is_older_images_oldest_first() {
        OrganizerWindow window;
        fix_clock(window);
        window.scan_finished(
            {
                make_record("at_cutoff.jpg", CUTOFF),
                make_record("just_before.jpg", CUTOFF - 0.001),
                // After "now less 183 * 24 hours" but before the local cutoff.
                make_record("within_the_hour.jpg", NOW - 183 * 86400.0 + 1800),
                make_record("recent.jpg", NOW - 86400),
                make_record("old_video.mp4", 1000.0, ".mp4"),
                make_record("tie_first.png", 5000.0, ".png"),
                make_record("oldest.jpeg", 10.0, ".jpeg"),
                make_record("tie_second.heic", 5000.0, ".heic"),
            },
            {}, false);
        QTest::mouseClick(window.review_deck().load_button(), Qt::LeftButton);
        // Sorted by time: 10, 5000 twice, 1704018600 (1800 seconds before the cutoff), then a
        // millisecond before it. at_cutoff.jpg is missing because an image must be strictly older,
        // and old_video.mp4 because it is no image, however old.
        QCOMPARE(deck_names(window),
                 (QStringList{u"oldest.jpeg"_s, u"tie_first.png"_s, u"tie_second.heic"_s,
                              u"within_the_hour.jpg"_s, u"just_before.jpg"_s}));
        QCOMPARE(window.review_deck().index(), 0);
        QCOMPARE(window.review_deck().count_label()->text(), u"1 of 5"_s);
        QCOMPARE(window.review_deck().name_label()->text(), u"oldest.jpeg"_s);
        // Ten seconds after the epoch is 01:00:10 local time, still the first of January 1970.
        QCOMPARE(window.review_deck().meta_label()->text(),
                 u"/photos  /  1.2 KB  /  Modified 1970-01-01  /  KEEP"_s);
        // The file does not exist: the card says so and can still be staged.
        QCOMPARE(window.review_deck().image_label()->text(), u"Image preview unavailable"_s);
        QTest::mouseClick(window.review_deck().archive_button(), Qt::LeftButton);
        // Staging leaves the record in the deck and only moves the position, so the staged card is
        // still found at 0.
        QCOMPARE(window.review_deck().cards()[0]->action(), engine::Action::archive);
        QCOMPARE(window.review_deck().count_label()->text(), u"2 of 5"_s);
    }

    // Covers both ways to an empty deck: no scan at all, and a scan whose only image is a minute
    // old. Loading must end in the finished state, not stay in the unloaded one.
    void empty_decks_are_complete() {
        OrganizerWindow window;
        fix_clock(window);
        QTest::mouseClick(window.review_deck().load_button(), Qt::LeftButton);
        expect_complete(window);
        window.scan_finished({make_record("recent.jpg", NOW - 60)}, {}, false);
        QTest::mouseClick(window.review_deck().load_button(), Qt::LeftButton);
        expect_complete(window);
    }

    // Each button stages the shown image through the one staging entry point (tree row
    // and journal follow) and moves on; after the last card the buttons do nothing.
    void cards_stage_and_journal() {
        OrganizerWindow window;
        window.show();
        // The label gets its real size from the layout of a shown window, and the expected picture
        // size below is worked out from it.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        fs::path root;
        scan_old_images(window, root);
        expect_not_loaded(window);
        QTest::mouseClick(window.review_deck().load_button(), Qt::LeftButton);
        QCOMPARE(deck_names(window),
                 (QStringList{u"b_oldest.png"_s, u"a_same_time.png"_s, u"c_same_time.jpg"_s}));

        QCOMPARE(window.review_deck().count_label()->text(), u"1 of 3"_s);
        QCOMPARE(window.review_deck().name_label()->text(), u"b_oldest.png"_s);
        const engine::RecordPtr first = window.review_deck().cards()[0];
        QCOMPARE(window.review_deck().meta_label()->text(),
                 u"%1  /  %2  /  Modified 2020-04-17  /  KEEP"_s.arg(
                     from_fs_path(root), to_qstring(engine::format_bytes(first->size()))));
        // The label's size rule: fitted into its size less 12 pixels, once.
        const QSize label = window.review_deck().image_label()->size();
        const QSize box(std::max(100, label.width() - 12), std::max(100, label.height() - 12));
        // With a box of 500 x 300, for example, the width limits an 800 x 400 picture, which
        // becomes 500 x 250.
        QCOMPARE(window.review_deck().image_label()->pixmap().size(),
                 QSize(800, 400).scaled(box, Qt::KeepAspectRatio));
        QCOMPARE(window.review_deck().image_label()->text(), QString());
        window.resize(window.width() + 200, window.height() + 100);
        // The new layout may arrive only with later events, so the test waits for it. The picture
        // must then still have the size worked out from the old label.
        QTRY_VERIFY(window.review_deck().image_label()->size() != label);
        QCOMPARE(window.review_deck().image_label()->pixmap().size(),
                 QSize(800, 400).scaled(box, Qt::KeepAspectRatio));

        // Counted first, so the checks below look only at lines the card clicks added, whatever
        // the journal held before.
        const std::size_t lines_before = journal_of(window).size();
        QTest::mouseClick(window.review_deck().recycle_button(), Qt::LeftButton);
        // The card is already KEEP, yet the click must write its own journal line and move on like
        // any other staging.
        QTest::mouseClick(window.review_deck().keep_button(), Qt::LeftButton);
        QCOMPARE(window.review_deck().name_label()->text(), u"c_same_time.jpg"_s);
        QTest::mouseClick(window.review_deck().delete_button(), Qt::LeftButton);
        expect_complete(window);
        const auto lines = journal_of(window);
        QCOMPARE(lines.size(), lines_before + 3);
        const std::vector<std::pair<std::string, std::string>> staged = {
            {"recycle_staged", "b_oldest.png"},
            {"keep_staged", "a_same_time.png"},
            {"delete_staged", "c_same_time.jpg"}};
        for (std::size_t i = 0; i < staged.size(); ++i) {
            QCOMPARE(lines[lines_before + i]["event"].get<std::string>(), staged[i].first);
            // The leading separator makes the match cover the whole file name, not just the end of
            // a longer one.
            QVERIFY(lines[lines_before + i]["path"].get<std::string>().ends_with(
                app_test::SEPARATOR + staged[i].second));
        }
        QCOMPARE(file_row(window, u"b_oldest.png"_s)->text(1), u"RECYCLE"_s);
        QCOMPARE(file_row(window, u"c_same_time.jpg"_s)->text(1), u"DELETE"_s);

        for (QPushButton* button :
             {window.review_deck().delete_button(), window.review_deck().recycle_button(),
              window.review_deck().collect_button(), window.review_deck().archive_button(),
              window.review_deck().keep_button()}) {
            QTest::mouseClick(button, Qt::LeftButton);
        }
        expect_complete(window);
        // Five clicks past the end added no line: the count is still the three real stagings.
        QCOMPARE(journal_of(window).size(), lines_before + 3);

        // Loading again starts over and shows the staged labels.
        QTest::mouseClick(window.review_deck().load_button(), Qt::LeftButton);
        QCOMPARE(window.review_deck().count_label()->text(), u"1 of 3"_s);
        // The order depends on age alone, so the first card is again b_oldest.png, now with the
        // action staged in the first round.
        QVERIFY(window.review_deck().meta_label()->text().endsWith(u"  /  RECYCLE"_s));
    }

    // A small picture is shown at most twice its size, not blown up to a blur filling the
    // card; a larger one is fitted into the card.
    void small_pictures_are_enlarged_at_most_twice_data() {
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<QSize>("shown"); // empty: fitted into the card
        QTest::newRow("16 x 16") << QSize(16, 16) << QSize(32, 32);
        QTest::newRow("40 x 30") << QSize(40, 30) << QSize(80, 60);
        QTest::newRow("120 x 60") << QSize(120, 60) << QSize(240, 120);
        // A default QSize counts as empty, which marks the row whose expected size depends on the
        // card.
        QTest::newRow("3000 x 2000") << QSize(3000, 2000) << QSize();
    }

    void small_pictures_are_enlarged_at_most_twice() {
        QFETCH(QSize, stored);
        QFETCH(QSize, shown);
        OrganizerWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const fs::path root = app_test::fresh_folder(m_scratch);
        write_image(root / "small.png", stored, QDateTime(QDate(2020, 5, 17), QTime(9, 30)));
        app_test::scan(window, root, {.extensions = u"png"_s});
        window.tabs()->setCurrentWidget(&window.review_deck());
        QTest::mouseClick(window.review_deck().load_button(), Qt::LeftButton);
        QCOMPARE(window.review_deck().name_label()->text(), u"small.png"_s);
        const QSize label = window.review_deck().image_label()->size();
        const QSize box(std::max(100, label.width() - 12), std::max(100, label.height() - 12));
        // The card is larger than twice each small picture.
        QVERIFY(box.height() > 2 * 60);
        // For 3000 x 2000 in a box of 500 x 300 the height limits, giving 450 x 300. The smaller
        // pictures are compared with exactly twice their stored size.
        QCOMPARE(window.review_deck().image_label()->pixmap().size(),
                 shown.isEmpty() ? stored.scaled(box, Qt::KeepAspectRatio) : shown);
    }

    // A card's staging says so in the status line as the trees' stagings do, each counted in
    // words that fit the count, and the question before the plan is dropped counts them all.
    void card_stagings_are_told_and_counted() {
        OrganizerWindow window;
        fs::path root;
        scan_old_images(window, root);
        QTest::mouseClick(window.review_deck().load_button(), Qt::LeftButton);
        QTest::mouseClick(window.review_deck().recycle_button(), Qt::LeftButton);
        QCOMPARE(window.footer().status_label()->text(), u"Staged 1 file as RECYCLE."_s);
        QTest::mouseClick(window.review_deck().collect_button(), Qt::LeftButton);
        QCOMPARE(window.footer().status_label()->text(), u"Staged 1 file as COLLECT."_s);
        window.browse_view().tree()->clearSelection();
        file_row(window, u"c_same_time.jpg"_s)->setSelected(true);
        file_row(window, u"recent.png"_s)->setSelected(true);
        // One of these two files is also the card now shown; staging it from the tree counts it
        // once, which gives four files with the two staged from cards.
        QTest::mouseClick(window.browse_view().delete_button(), Qt::LeftButton);
        QCOMPARE(window.footer().status_label()->text(), u"Staged 2 files as DELETE."_s);

        // Must exist before the window is closed, because the question blocks inside close() until
        // something answers it. "No" makes close() return false.
        app_test::ModalScript asked({app_test::click_button(u"No"_s)});
        QVERIFY(!window.close());
        QCOMPARE(asked.titles(), QStringList{u"Staged plan"_s});
        QCOMPARE(asked.seen()[0].text, u"Discard the staged plan of 4 files?"_s);
    }

    // A new scan empties the deck: no card of the old scan stages anything.
    void rescan_empties_the_deck() {
        OrganizerWindow window;
        fs::path root;
        scan_old_images(window, root);
        QTest::mouseClick(window.review_deck().load_button(), Qt::LeftButton);
        QCOMPARE(window.review_deck().count_label()->text(), u"1 of 3"_s);
        QTest::mouseClick(window.review_deck().collect_button(), Qt::LeftButton);
        // Holds a shared pointer to the card now on show, so its action can still be checked once
        // the deck has let go of it.
        const engine::RecordPtr old_second = window.review_deck().cards()[1];
        QCOMPARE(window.review_deck().index(), 1);

        {
            // The collected card is a staged plan: the new scan asks before it drops it.
            app_test::ModalScript discard({app_test::click_button(u"Yes"_s)});
            QTest::mouseClick(window.setup_panel().scan_button(), Qt::LeftButton);
            QCOMPARE(discard.titles(), QStringList{u"Staged plan"_s});
        }
        QTRY_VERIFY_WITH_TIMEOUT(!window.worker_present(), app_test::RUN_TIMEOUT);
        expect_not_loaded(window);
        QVERIFY(window.review_deck().cards().empty());
        QCOMPARE(window.review_deck().index(), 0);
        const std::size_t lines = journal_of(window).size();
        QTest::mouseClick(window.review_deck().recycle_button(), Qt::LeftButton);
        // This was the shown card when the new scan began. A deck that kept its old cards or
        // position would stage it here as recycle.
        QCOMPARE(old_second->action(), engine::Action::keep);
        QCOMPARE(journal_of(window).size(), lines);
        expect_not_loaded(window);
    }

    // Positions and totals with a comma as thousands separator.
    // A placeholder of a cloud drive is not read for its card: reading would download it.
    void online_only_images_are_not_read() {
        OrganizerWindow window;
        fix_clock(window);
        const fs::path root = app_test::fresh_folder(m_scratch);
        const fs::path local = root / "local.jpg";
        const fs::path online = root / "online.jpg";
        const QDateTime old = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(CUTOFF) - 86400);
        // Both pictures are real and readable, so a missing preview can only come from the
        // record's presence, not from a broken file.
        write_image(local, QSize(40, 30), old);
        write_image(online, QSize(40, 30), old);
        const auto record_of = [](const fs::path& path, engine::Presence presence) {
            const std::string name = engine::path_to_utf8(path.filename());
            return std::make_shared<engine::FileRecord>(
                engine::path_to_utf8(path), engine::path_to_utf8(path.parent_path()), name, ".jpg",
                static_cast<std::uint64_t>(fs::file_size(path)), CUTOFF - 86400 + 1,
                CUTOFF - 86400 + 1, engine::FileIdentity{}, presence);
        };
        // Both records carry the same time, so scan order decides and the online-only one is the
        // first card.
        window.scan_finished({record_of(online, engine::Presence::online_only),
                              record_of(local, engine::Presence::local)},
                             {}, false);
        QTest::mouseClick(window.review_deck().load_button(), Qt::LeftButton);
        QCOMPARE(window.review_deck().name_label()->text(), u"online.jpg"_s);
        QVERIFY(window.review_deck().image_label()->pixmap().isNull());
        QCOMPARE(window.review_deck().image_label()->text(),
                 u"Online only: not downloaded for a preview."_s);
        QTest::mouseClick(window.review_deck().keep_button(), Qt::LeftButton);
        QCOMPARE(window.review_deck().name_label()->text(), u"local.jpg"_s);
        // The counterpart: an equal picture marked as local does get its preview.
        QVERIFY(!window.review_deck().image_label()->pixmap().isNull());
    }

    void thousands_separators() {
        OrganizerWindow window;
        fix_clock(window);
        engine::RecordList records;
        for (int i = 0; i < 1234; ++i) {
            // Times rise with the number, so img0.jpg is the first card and a card's index equals
            // the number in its name.
            records.push_back(make_record("img" + std::to_string(i) + ".jpg", 100.0 + i));
        }
        window.scan_finished(records, {}, false);
        QTest::mouseClick(window.review_deck().load_button(), Qt::LeftButton);
        QCOMPARE(window.review_deck().count_label()->text(), u"1 of 1,234"_s);
        // Card indexes start at 0 and the shown positions at 1: index 998 reads "999". One more
        // step reaches index 999, img999.jpg, where the position itself first needs a comma.
        window.review_deck().show_card(998);
        QCOMPARE(window.review_deck().count_label()->text(), u"999 of 1,234"_s);
        QTest::mouseClick(window.review_deck().keep_button(), Qt::LeftButton);
        QCOMPARE(window.review_deck().count_label()->text(), u"1,000 of 1,234"_s);
        QCOMPARE(window.review_deck().name_label()->text(), u"img999.jpg"_s);
    }
};

// Supplies main() with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestReviewDeck)
#include "test_review_deck.moc"
