/*
 * Drives the main window through a scan, a staging and a run, answering its dialogs from a script,
 * to check the review box's option to remove folders the run emptied. Each test builds folders on
 * disk, selects rows and clicks an action button, then hands the dialogs' answers to a helper that
 * starts the run and waits for it to end. The outcome is read in four places: the dialog texts,
 * the footer, the journal and the disk. Both tests share a PIN and a trash folder, which are set
 * up anew before each.
 */
#include "app_test_support.h"
#include "dialogs/pin_dialog.h"
#include "organizer_window.h"
#include "paths.h"
#include "pin_store.h"
#include "platform/qt_text.h"
#include "session/session.h"
#include "views/browse_view.h"
#include "views/footer.h"
#include "views/record_tree.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
using app_test::click_button;
using app_test::file_row;
using app_test::journal_of;
using app_test::ModalScript;
using app_test::RUN_TIMEOUT;
using app_test::scan;
using app_test::write_file;
namespace engine = file_organizer_engine;
namespace fs = std::filesystem;

namespace {

// Stored before each test and typed into the PIN dialog, so both sides have to use this one value.
const QString PIN = u"2468"_s;
const QString OPTION = u"Remove folders this run left empty"_s;

using app_test::trash_files;

// Keeps the order in which the journal lists its lines, so front() is the first event of that name
// and back() the latest.
std::vector<nlohmann::ordered_json> events_named(const OrganizerWindow& window,
                                                 const std::string& event) {
    std::vector<nlohmann::ordered_json> found;
    for (auto& line : journal_of(window)) {
        if (line["event"] == event) {
            found.push_back(std::move(line));
        }
    }
    return found;
}

// What the review box offered, as the user found it.
struct Offer {
    // Stays false too when the review step never ran, so the tests also check how many dialogs
    // were seen.
    bool shown = false;
    QString text;
    bool checked = false;
};

// Notes the review box's check box, clicks it when `tick` (and once more after "Show files"
// brought the box back, when `via_files`), then answers Yes.
ModalScript::Step review(Offer& offer, bool tick) {
    // The step holds a reference to the offer and runs later, so the caller's Offer must outlive
    // the run.
    return [&offer, tick](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QCheckBox* check = box != nullptr ? box->checkBox() : nullptr;
        offer.shown = check != nullptr && check->isVisible();
        if (check != nullptr) {
            offer.text = check->text();
            // Read before the click below, so it tells how the box was offered and not what the
            // tick made of it.
            offer.checked = check->isChecked();
            if (tick) {
                QTest::mouseClick(check, Qt::LeftButton);
            }
        }
        click_button(u"Yes"_s)(modal);
    };
}

// Ticks the check box and opens "Show files": the box that comes back must hold the tick.
ModalScript::Step tick_then_show_files() {
    // Notes nothing itself: the review step that follows must pass tick as false, since a second
    // click would clear the tick it is there to find.
    return [](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box != nullptr && box->checkBox() != nullptr) {
            QTest::mouseClick(box->checkBox(), Qt::LeftButton);
        }
        click_button(u"Show files"_s)(modal);
    };
}

ModalScript::Step authorize() {
    return [](QWidget* modal) {
        auto* dialog = qobject_cast<PinDialog*>(modal);
        if (dialog == nullptr) {
            // Another dialog in this place is closed rather than left open waiting for an answer.
            modal->close();
            return;
        }
        QTest::keyClicks(dialog->pin, PIN);
        click_button(u"Authorize"_s)(modal);
    };
}

} // namespace

class TestEmptiedFolders : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_scratch;

    static void stage(OrganizerWindow& window, const QStringList& names, QPushButton* button) {
        // Rows left selected by an earlier staging would otherwise get this button's action as
        // well.
        window.browse_view().tree()->clearSelection();
        for (const QString& name : names) {
            const app_test::TreeRow row = file_row(window, name);
            // A failure returns from this helper only: the button is not clicked, but the calling
            // test runs on.
            QVERIFY2(row != nullptr, qPrintable(name));
            row->setSelected(true);
        }
        QTest::mouseClick(button, Qt::LeftButton);
    }

    static QStringList execute(OrganizerWindow& window, std::vector<ModalScript::Step> steps) {
        // Made before the click, so that the steps are ready when the first dialog opens.
        ModalScript script(std::move(steps));
        QTest::mouseClick(window.footer().execute_button(), Qt::LeftButton);
        // On a timeout the macro does a bare return, which a function returning a QStringList
        // cannot hold; the lambda takes it. The texts seen so far are still returned, and the
        // callers' size checks then show which dialogs came.
        [&] {
            QTRY_VERIFY2_WITH_TIMEOUT(script.done() && !window.worker_present(),
                                      qPrintable(script.titles().join(u" / "_s)), RUN_TIMEOUT);
        }();
        QStringList texts;
        for (const app_test::SeenModal& modal : script.seen()) {
            // One entry for each dialog in the order seen, so the indexes match the steps: with
            // five steps, seen[4] is the result box.
            texts.append(modal.title + u": "_s + modal.text);
        }
        return texts;
    }

private Q_SLOTS:
    void initTestCase() { app_test::prepare_application(m_scratch); }

    void init() {
        fs::remove(engine::pin_config_path());
        // Clears the whole trash, so an "album" or "a.jpg" found there later can only come from
        // the current test.
        fs::remove_all(trash_files().parent_path());
#ifdef _WIN32
        // Wine's Recycle Bin takes nothing while its Linux trash folders are missing.
        fs::create_directories(trash_files());
        fs::create_directories(trash_files().parent_path() / "info");
#endif
        engine::set_delete_pin(to_utf8(PIN));
    }

    // Ticked in the review box, the folder whose files the run recycled follows them into
    // the Trash; the journal and the result box say so. The tick outlives "Show files".
    void ticked_option_sends_the_emptied_folder_to_the_trash() {
        OrganizerWindow window;
        const fs::path root = app_test::fresh_folder(m_scratch, "emptied");
        write_file(root / "album" / "a.jpg", "a");
        write_file(root / "album" / "b.jpg", "b");
        write_file(root / "k.jpg", "keep");
        scan(window, root);
        // Both files of album are staged, which leaves it empty after the run; k.jpg is not and
        // must stay.
        stage(window, {u"a.jpg"_s, u"b.jpg"_s}, window.browse_view().recycle_button());

        Offer offer;
        const QStringList seen =
            execute(window, {tick_then_show_files(), click_button(u"Close"_s), review(offer, false),
                             authorize(), click_button(u"OK"_s)});

        QCOMPARE(seen.size(), 5);
        QVERIFY(offer.shown);
        QCOMPARE(offer.text, OPTION);
        QVERIFY(offer.checked);
        QVERIFY2(seen[4].contains(u"\nFailed: 0\nFolders removed: 1\n\nSession record:"_s),
                 qPrintable(seen[4]));
        QVERIFY2(window.footer().status_label()->text().endsWith(u", 1 folder removed."_s),
                 qPrintable(window.footer().status_label()->text()));
        QVERIFY(!fs::exists(root / "album"));
        QVERIFY(fs::exists(root / "k.jpg"));
        // The folder arrives empty with its files beside it, so they were moved one by one and not
        // inside it.
        QVERIFY(fs::is_directory(trash_files() / "album"));
        QVERIFY(fs::is_empty(trash_files() / "album"));
        QVERIFY(fs::exists(trash_files() / "a.jpg"));
        QVERIFY(fs::exists(trash_files() / "b.jpg"));

        QCOMPARE(
            events_named(window, "plan_authorized").front()["remove_emptied_folders"].get<bool>(),
            true);
        const auto removed = events_named(window, "folder_removed");
        QCOMPARE(removed.size(), std::size_t{1});
        // Joining with "/" can leave mixed separators on Windows, while the journal is expected to
        // hold the platform's own.
        QCOMPARE(removed.front()["path"].get<std::string>(),
                 engine::path_to_utf8(fs::path(root / "album").make_preferred()));
    }

    // Left as offered, nothing but the files goes; a plan that removes nothing is not
    // asked.
    void option_is_off_unless_ticked_and_offered_only_for_removals() {
        OrganizerWindow window;
        const fs::path root = app_test::fresh_folder(m_scratch, "left");
        const fs::path destination = app_test::fresh_folder(m_scratch, "left-destination");
        write_file(root / "album" / "a.jpg", "a");
        write_file(root / "c.jpg", "collected");
        scan(window, root, {.destination = destination});
        stage(window, {u"a.jpg"_s}, window.browse_view().recycle_button());

        Offer offer;
        QStringList seen =
            execute(window, {review(offer, false), authorize(), click_button(u"OK"_s)});
        QCOMPARE(seen.size(), 3);
        QVERIFY(offer.shown);
        QVERIFY(!offer.checked);
        QVERIFY2(!seen[2].contains(u"Folders removed"_s), qPrintable(seen[2]));
        QVERIFY(fs::is_directory(root / "album"));
        QVERIFY(!fs::exists(trash_files() / "album"));
        QCOMPARE(
            events_named(window, "plan_authorized").front()["remove_emptied_folders"].get<bool>(),
            false);
        QVERIFY(events_named(window, "folder_removed").empty());

        // Second run in the same window, now only collecting: two dialogs, with no PIN asked. Here
        // tick is true, so a check box, if there were one, would be clicked.
        stage(window, {u"c.jpg"_s}, window.browse_view().collect_button());
        Offer collect_offer;
        seen = execute(window, {review(collect_offer, true), click_button(u"OK"_s)});
        QCOMPARE(seen.size(), 2);
        QVERIFY(!collect_offer.shown);
        QCOMPARE(
            events_named(window, "plan_authorized").back()["remove_emptied_folders"].get<bool>(),
            false);
    }
};

QTEST_MAIN(TestEmptiedFolders)
#include "test_emptied_folders.moc"
