/*
 * Runs whole staged plans through the real main window: a test writes files to a scratch folder,
 * scans it, stages rows with the action buttons, clicks execute and answers the modals in order
 * from a script. The outcome is then read back from the disk and the trash, the journal and
 * summary, the boxes, and the rows and status line. stage, use_as_keeper and execute carry the
 * common sequence; a test that must act in mid-run builds its own ModalScript and RunHold instead.
 * init() clears the PIN and the trash, since both outlive a window.
 */
#include "action_ledger.h"
#include "announcements/whatsnew.h"
#include "app_test_support.h"
#include "dialogs/pin_dialog.h"
#include "organizer_window.h"
#include "paths.h"
#include "pin_store.h"
#include "platform/desktop_calls.h"
#include "platform/platform_words.h"
#include "platform/qt_text.h"
#include "session/session.h"
#include "views/browse_view.h"
#include "views/duplicate_tree.h"
#include "views/duplicates_view.h"
#include "views/footer.h"
#include "views/preview_pane.h"
#include "views/preview_viewport.h"
#include "views/record_tree.h"
#include "views/review_deck.h"
#include "views/setup_panel.h"
#include "workers/execute_worker.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
using app_test::click_button;
using app_test::events_of;
using app_test::file_row;
using app_test::journal_of;
using app_test::ModalScript;
using app_test::RUN_TIMEOUT;
using app_test::RunHold;
using app_test::scan;
using app_test::write_file;
namespace engine = file_organizer_engine;
namespace fs = std::filesystem;

namespace {

const QString PIN = u"2468"_s;

// Opened as binary so that bytes compare without newline translation. A file that cannot be opened
// reads as an empty string, so a comparison with real content also proves that the file exists,
// while absence has to be checked with fs::exists.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keeps the journal's order, so front() is the earliest match, and gives an empty vector when the
// event never happened. Matching lines are moved out of the list read for this call; the journal
// file itself is not touched.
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

// Parsing an empty text throws, so this may be called only after a run that got as far as writing
// its summary. A cancelled run does write one; a run that failed while collecting does not.
nlohmann::ordered_json summary_of(const OrganizerWindow& window) {
    return nlohmann::ordered_json::parse(read_file(window.session().ledger()->summary_path()));
}

using app_test::trash_files;

// The names in the trash, sorted.
QStringList trashed() {
    // With an error_code, a trash folder that does not exist yields no entries instead of
    // throwing, so "nothing trashed" and "no trash yet" both read as an empty list. Directory
    // order is unspecified, hence the sort; expected lists have to be written in sorted order.
    QStringList names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(trash_files(), error)) {
        names.append(from_fs_path(entry.path().filename()));
    }
    names.sort();
    return names;
}

// The regular files below `folder`, relative to it, sorted.
QStringList files_below(const fs::path& folder) {
    // Only regular files are listed, so an empty folder does not show up here. Separators are
    // turned into forward slashes, which lets one expected value such as "sub/deeper/e.jpg" hold
    // on every platform. A folder that does not exist gives an empty list.
    QStringList names;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file()) {
            names.append(
                QDir::fromNativeSeparators(from_fs_path(entry.path().lexically_relative(folder))));
        }
    }
    names.sort();
    return names;
}

QStringList titles_of(const QList<app_test::SeenModal>& seen) {
    QStringList titles;
    for (const auto& modal : seen) {
        titles.append(modal.title);
    }
    return titles;
}

// The journal stores paths as UTF-8 text, so expected paths are converted the same way before they
// are compared with its fields.
std::string text_of(const fs::path& path) {
    return engine::path_to_utf8(path);
}

// Compares the full path in column 0. The default row returned when nothing matches compares equal
// to nullptr, so a caller can test for it.
app_test::TreeRow folder_row(const OrganizerWindow& window, const fs::path& folder) {
    for (int i = 0; i < app_test::folder_count(window); ++i) {
        if (app_test::folder_row(window, i)->text(0) == from_fs_path(folder)) {
            return app_test::folder_row(window, i);
        }
    }
    return app_test::TreeRow();
}

// Column 4 holds a copy's path and is compared as text, so the path must be spelled as the scan
// lists it. Callers therefore pass a canonical root or preferred separators; an equivalent path in
// another spelling finds nothing.
app_test::DuplicateItem duplicate_row(const OrganizerWindow& window, const fs::path& path) {
    const QString wanted = from_fs_path(path);
    for (const app_test::DuplicateItem& copy : app_test::copy_rows(window)) {
        if (copy.text(4) == wanted) {
            return copy;
        }
    }
    return app_test::DuplicateItem();
}

// The counts of the result box, one per line.
struct Result {
    // Each count starts at zero, so a test names only those it expects to differ. An empty
    // initializer stands for a run in which nothing at all was carried out.
    int copied = 0;
    int already = 0;
    int recycled = 0;
    int deleted = 0;
    int recycle_blocked = 0;
    int delete_blocked = 0;
    int failed = 0;
};

// The result box's text for these counts.
QString result_text(const Result& lines, const OrganizerWindow& window) {
    // Each arg() call fills the lowest marker left, so the calls must follow the order of the
    // lines. The path goes last because text inserted by one call is searched for markers by the
    // next, and a path may contain a percent sign.
    return u"Copied and verified: %1\nAlready verified: %2\nRecycled: %3\nDeleted permanently: "
           u"%4\nBlocked recycles: %5\nBlocked deletions: %6\nFailed: %7\n\nSession record:\n%8"_s
               .arg(lines.copied)
               .arg(lines.already)
               .arg(lines.recycled)
               .arg(lines.deleted)
               .arg(lines.recycle_blocked)
               .arg(lines.delete_blocked)
               .arg(lines.failed)
               .arg(from_fs_path(window.session().ledger()->summary_path()));
}

// Takes strings and not numbers because the box groups thousands, as in "1,001". An archived file
// counts only under Archive here, although its source is recycled later; the result box does add
// that recycling to its own count.
QString review_text(const QString& collect, const QString& archive, const QString& recycle,
                    const QString& remove) {
    return platform_words(
        u"Collect and hash-verify: %1\nArchive, verify, then recycle source: %2\nSend directly "
        u"to Windows Recycle Bin: %3\nPermanently delete: %4\n\nCollection runs first. "
        u"Duplicate deletions are blocked unless a keeper remains or its collected copy "
        u"verifies."_s.arg(collect, archive, recycle, remove));
}

// Types into the PIN dialog's fields as a user would (the confirmation too when setting),
// then clicks `button`.
ModalScript::Step enter_pin(const QString& pin, const QString& button) {
    // Both texts are captured by value, since the step runs later, when the modal opens and the
    // caller's arguments are gone.
    return [pin, button](QWidget* modal) {
        auto* dialog = qobject_cast<PinDialog*>(modal);
        if (dialog == nullptr) {
            modal->close(); // the recorded kind shows what came instead
            return;
        }
        // The field is cleared first because a dialog that refused a PIN stays open with the old
        // entry in it. The test with a wrong and then a right PIN runs this step twice on one
        // dialog.
        dialog->pin->clear();
        QTest::keyClicks(dialog->pin, pin);
        if (dialog->confirm != nullptr) {
            dialog->confirm->clear();
            QTest::keyClicks(dialog->confirm, pin);
        }
        // click_button only builds a step, so the second pair of parentheses is what carries out
        // the click. A click that is refused opens a message box inside this call, and the
        // script's next step has to answer it there.
        click_button(button)(modal);
    };
}

ModalScript::Step authorize() {
    return enter_pin(PIN, u"Authorize"_s);
}

// A plan that stops_before_the_run stages before it executes.
enum class StopPlan { nothing, large, recycle, archive, collect, remove };

// The answer that presses Enter instead of a button.
const QString ENTER = u"<Enter>"_s;

struct StopCase {
    // The answers and titles are matched to the modals by position, one of each per modal that is
    // expected. Rows use designated initializers, which C++ requires in the order of declaration,
    // so moving a field here means reordering the rows.
    StopPlan plan;
    bool with_destination = true;
    bool clear_source = false;
    // Put in the fields after the scan when not empty; "<root>" stands for the scan root.
    QString source = {};
    QString destination = {};
    bool pin_before = false;
    QStringList answers;
    QStringList titles;
    QString text = {}; // of the first box; empty: not compared
};

struct KeeperCase {
    bool occupied = false; // a folder stands at the keeper's planned path
    QString status;
    QStringList in_trash;
    QStringList remaining;
    Result result;
};

struct RewrittenCase {
    // The file written over after the scan, one of the three equal copies. The number of files
    // recycled is not stored, because the test takes it from the length of in_trash.
    QString rewritten;
    QString status;
    QStringList in_trash;
    int recycle_blocked = 0;
    int delete_blocked = 0;
};

} // namespace

// Each struct travels as a single column named "c", so a data row can leave out whatever keeps its
// default.
Q_DECLARE_METATYPE(StopCase)
Q_DECLARE_METATYPE(KeeperCase)
Q_DECLARE_METATYPE(RewrittenCase)

class TestPlanExecution : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_scratch;

    // The path returned has nothing standing at it: one test writes a plain file there, and
    // another checks that its destination was never created. Rows of a data-driven test ask for
    // the same name again and each needs a clean start.
    fs::path fresh(const std::string& name) const {
        return app_test::fresh_folder(m_scratch, name);
    }

    // Selects the rows of these file names in the folder tree and clicks `button`.
    static void stage(OrganizerWindow& window, const QStringList& names, QPushButton* button) {
        // Selections add up, so whatever an earlier call left selected would be staged again with
        // the new action. The selection made here stays after the click, and the preview follows
        // it.
        window.browse_view().tree()->clearSelection();
        for (const QString& name : names) {
            const app_test::TreeRow row = file_row(window, name);
            // A failed check here leaves only this helper, not the test that called it. Nothing is
            // then staged, and the test goes on to fail at its own later checks.
            QVERIFY2(row != nullptr, qPrintable(name));
            row->setSelected(true);
        }
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Selects the member at `keeper` in the duplicates tab and clicks "Use selected as keeper".
    static void use_as_keeper(OrganizerWindow& window, const fs::path& keeper) {
        // As the scan names it: with the system's separators.
        const app_test::DuplicateItem row =
            duplicate_row(window, fs::path(keeper).make_preferred());
        QVERIFY(row != nullptr);
        // Making the row current also selects it, and the button needs both. The ARCHIVE text is
        // checked straight after the click because staging is done within it; the other copies of
        // the group are staged in the same step.
        window.duplicates_view().tree()->setCurrentIndex(row.index());
        QTest::mouseClick(window.duplicates_view().stage_group_button(), Qt::LeftButton);
        QCOMPARE(row->text(1), u"ARCHIVE"_s);
    }

    // Clicks "Review + execute staged plan", answers the modals with `steps` and waits until
    // the run (if any) is over and cleaned up.
    static void execute(OrganizerWindow& window, std::vector<ModalScript::Step> steps,
                        QList<app_test::SeenModal>& seen) {
        seen.clear();
        // The script has to be armed before the click, because the review and PIN dialogs open
        // inside the click and would block it for good without an answer.
        ModalScript script(std::move(steps));
        QTest::mouseClick(window.footer().execute_button(), Qt::LeftButton);
        // Both conditions are needed: the last box can be answered while the worker is still being
        // cleaned up, and a plan that is refused never has a worker at all. On a timeout the
        // titles seen so far are printed, which shows at which modal it stuck.
        QTRY_VERIFY2_WITH_TIMEOUT(script.done() && !window.worker_present(),
                                  qPrintable(script.titles().join(u" / "_s)), RUN_TIMEOUT);
        // Filled only after the wait has succeeded. After a timeout the list stays empty, so the
        // caller's check of its size or titles fails too.
        seen = script.seen();
    }

private Q_SLOTS:
    void initTestCase() {
        app_test::prepare_application(m_scratch);
        // No announcement request at all: the network thread's synchronization, invisible
        // to ThreadSanitizer, would read as races there.
        default_whatsnew_request().url = QUrl(u"http://127.0.0.1:9/"_s);
    }

    // Each test starts without a PIN and with an empty trash.
    void init() {
        fs::remove(engine::pin_config_path());
        // trash_files() is the folder with the trashed files, and its parent also holds the "info"
        // folder. Removing the parent clears both, so that a name trashed by an earlier test
        // cannot clash or be counted again.
        fs::remove_all(trash_files().parent_path());
#ifdef _WIN32
        // Wine's Recycle Bin takes nothing while its Linux trash folders are missing.
        fs::create_directories(trash_files());
        fs::create_directories(trash_files().parent_path() / "info");
#endif
    }

    // After a run the files it took away are gone from the session: their rows in both trees
    // show the outcome and cannot be selected, no later plan stages them, and they leave
    // the review deck.
    void removed_files_are_gone_from_the_session() {
        OrganizerWindow window;
        const fs::path root = fresh("gone");
        const fs::path destination = fresh("gone-destination");
        write_file(root / "collect.jpg", "collected");
        write_file(root / "archive.jpg", "archived file");
        write_file(root / "recycle.jpg", "recycled file!");
        write_file(root / "delete.jpg", "deleted file");
        write_file(root / "keep.jpg", "kept unique");
        // These two files have equal content and form the only group. Since b.jpg is staged to
        // recycle and keeper.jpg is not staged, the removal has a keeper and is allowed.
        write_file(root / "b.jpg", "same!");
        write_file(root / "keeper.jpg", "same!");
        scan(window, root, {.destination = destination});
        stage(window, {u"collect.jpg"_s}, window.browse_view().collect_button());
        stage(window, {u"archive.jpg"_s}, window.browse_view().archive_button());
        stage(window, {u"recycle.jpg"_s, u"b.jpg"_s}, window.browse_view().recycle_button());
        stage(window, {u"delete.jpg"_s}, window.browse_view().delete_button());
        // The files were written moments ago; with the clock a year ahead they are a year old to
        // the deck, and all seven are loaded as cards. The deck has to be filled before the run
        // for their removal from it to show.
        window.review_deck().set_clock([] { return QDateTime::currentDateTime().addYears(1); });
        QTest::mouseClick(window.review_deck().load_button(), Qt::LeftButton);
        QCOMPARE(window.review_deck().cards().size(), std::size_t{7});
        engine::set_delete_pin(to_utf8(PIN));

        QList<app_test::SeenModal> seen;
        execute(window, {click_button(u"Yes"_s), authorize(), click_button(u"OK"_s)}, seen);
        QCOMPARE(seen.size(), 3);
        // Two copies are the collected and the archived file. Three recyclings are recycle.jpg,
        // b.jpg and the source of the archived file, which is recycled once its copy has verified.
        QCOMPARE(
            window.footer().status_label()->text(),
            u"Plan complete: 2 copied, 0 already verified, 3 recycled, 1 deleted, 0 failed."_s);

        const std::vector<std::pair<QString, QString>> shown{
            {u"collect.jpg"_s, u"COLLECTED"_s}, {u"archive.jpg"_s, u"ARCHIVED"_s},
            {u"recycle.jpg"_s, u"RECYCLED"_s},  {u"delete.jpg"_s, u"DELETED"_s},
            {u"keep.jpg"_s, u"KEEP"_s},         {u"b.jpg"_s, u"RECYCLED"_s},
            {u"keeper.jpg"_s, u"KEEP"_s}};
        QStringList remaining;
        for (const auto& [name, action] : shown) {
            const app_test::TreeRow row = file_row(window, name);
            QCOMPARE(row->text(1), action);
            // COLLECTED is not among these, because collecting copies a file and leaves its source
            // in place. The three rows that remain selectable are collect.jpg, keep.jpg and
            // keeper.jpg.
            const bool gone =
                QStringList{u"ARCHIVED"_s, u"RECYCLED"_s, u"DELETED"_s}.contains(action);
            QCOMPARE(row->flags().testFlag(Qt::ItemIsSelectable), !gone);
            if (!gone) {
                remaining.append(name);
            }
        }
        // The tree lists paths below the root as the scan resolved it, so the root is made
        // canonical here; a scratch folder reached through a link would otherwise not match as
        // text.
        const app_test::DuplicateItem duplicate =
            duplicate_row(window, fs::canonical(root) / "b.jpg");
        QVERIFY(duplicate != nullptr);
        QCOMPARE(duplicate->text(1), u"RECYCLED"_s);
        QVERIFY(!duplicate->flags().testFlag(Qt::ItemIsSelectable));
        QCOMPARE(duplicate_row(window, fs::canonical(root) / "keeper.jpg")->text(1), u"KEEP"_s);
        // A gone copy is no keeper: it cannot be selected, so the button waits; current
        // beside a selected copy, choosing it stages nothing, not its group's last copy.
        window.duplicates_view().tree()->setCurrentIndex(duplicate.index());
        QVERIFY(!window.duplicates_view().stage_group_button()->isEnabled());
        duplicate_row(window, fs::canonical(root) / "keeper.jpg")->setSelected(true);
        // NoUpdate moves the current row without touching the selection. That gives the mixed
        // state this check needs: keeper.jpg is selected and enables the button, while the row
        // that would be taken as keeper is the recycled b.jpg.
        window.duplicates_view().tree()->selectionModel()->setCurrentIndex(
            duplicate.index(), QItemSelectionModel::NoUpdate);
        app_test::SeenBox box;
        // Parented to the window, which keeps it alive through the click below. It must be in
        // place before that click, since the message box blocks until it is answered.
        app_test::answer_message_box(box, &window);
        QTest::mouseClick(window.duplicates_view().stage_group_button(), Qt::LeftButton);
        QCOMPARE(box.title, u"Choose a copy"_s);
        QCOMPARE(file_row(window, u"keeper.jpg"_s)->text(1), u"KEEP"_s);

        QStringList records;
        for (const engine::RecordPtr& record : window.session().records()) {
            records.append(to_qstring(record->name()));
        }
        records.sort();
        remaining.sort();
        // Both lists are sorted, since the session, the deck and the table above each have their
        // own order and only the set of names matters.
        QCOMPARE(records, remaining);
        QStringList cards;
        for (const engine::RecordPtr& record : window.review_deck().cards()) {
            cards.append(to_qstring(record->name()));
        }
        cards.sort();
        QCOMPARE(cards, remaining);

        // The folder row stands for the files that are left; the next plan has nothing.
        window.browse_view().tree()->clearSelection();
        app_test::folder_row(window, 0)->setSelected(true);
        QTest::mouseClick(window.browse_view().keep_button(), Qt::LeftButton);
        // Seven files were scanned and four are gone, so the folder row stages three. Keeping a
        // file is no work for a run, which is why the next execute ends at "Nothing staged".
        QCOMPARE(window.footer().status_label()->text(), u"Staged 3 files as KEEP."_s);
        QCOMPARE(file_row(window, u"recycle.jpg"_s)->text(1), u"RECYCLED"_s);
        execute(window, {click_button(u"OK"_s)}, seen);
        QCOMPARE(titles_of(seen), QStringList{u"Nothing staged"_s});
    }

    // The preview forgets a file that a run took away, as it would a deleted file it only
    // pointed at; a file the run left goes on showing.
    void preview_forgets_a_file_the_run_took_away() {
        OrganizerWindow window;
        const fs::path root = fresh("preview-gone");
        write_file(root / "recycled.jpg", "recycled file");
        write_file(root / "deleted.jpg", "deleted file");
        write_file(root / "stays.jpg", "stays");
        scan(window, root);
        engine::set_delete_pin(to_utf8(PIN));
        const PreviewPane& pane = window.preview_pane();
        QList<app_test::SeenModal> seen;

        stage(window, {u"recycled.jpg"_s}, window.browse_view().recycle_button());
        // Staging left recycled.jpg as the selected file. The preview is moved to a file that the
        // plan does not touch, so that this run has a survivor on show.
        window.browse_view().tree()->setCurrentIndex(file_row(window, u"stays.jpg"_s).index());
        QCOMPARE(pane.name_label()->text(), u"stays.jpg"_s);
        execute(window, {click_button(u"Yes"_s), authorize(), click_button(u"OK"_s)}, seen);
        QCOMPARE(file_row(window, u"recycled.jpg"_s)->text(1), u"RECYCLED"_s);
        QCOMPARE(pane.name_label()->text(), u"stays.jpg"_s);

        stage(window, {u"deleted.jpg"_s}, window.browse_view().delete_button());
        // No extra step is needed this time: staging selected deleted.jpg and the preview
        // followed, so the run takes away the very file on show.
        QCOMPARE(pane.name_label()->text(), u"deleted.jpg"_s);
        execute(window, {click_button(u"Yes"_s), authorize(), click_button(u"OK"_s)}, seen);
        QCOMPARE(file_row(window, u"deleted.jpg"_s)->text(1), u"DELETED"_s);
        QVERIFY(!fs::exists(root / "deleted.jpg"));
        QCOMPARE(pane.name_label()->text(), QString());
        QCOMPARE(pane.meta_label()->text(), QString());
        QCOMPARE(pane.image()->text(), u"Select a file"_s);
    }

    void full_plan_sets_a_pin_then_runs_every_action() {
        OrganizerWindow window;
        const fs::path root = fresh("road");
        const fs::path destination = fresh("road-destination");
        write_file(root / "keep.jpg", "kept unique");
        write_file(root / "collect.jpg", "collected");
        write_file(root / "archive.jpg", "archived file");
        write_file(root / "recycle.jpg", "recycled file!");
        // Three equal files form one group. With b.jpg recycled and c.jpg deleted, a.jpg remains
        // as the keeper that allows both removals.
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
            write_file(root / "dup" / name, "same!");
        }
        scan(window, root, {.destination = destination});
        stage(window, {u"collect.jpg"_s}, window.browse_view().collect_button());
        stage(window, {u"archive.jpg"_s}, window.browse_view().archive_button());
        stage(window, {u"recycle.jpg"_s, u"b.jpg"_s}, window.browse_view().recycle_button());
        stage(window, {u"c.jpg"_s}, window.browse_view().delete_button());

        // What the window shows as the run starts, and every value the bar takes.
        QStringList at_start;
        // The signal comes before the worker starts, so the bar still shows the staged count: 1
        // collected, 1 archived, 2 recycled and 1 deleted make 5. isHidden() reads a widget's own
        // flag and so works whether or not the window is on screen, unlike isVisible(). A failed
        // check in here leaves only the lambda.
        connect(&window, &OrganizerWindow::worker_created, this, [&] {
            at_start << u"%1..%2 at %3"_s.arg(window.footer().progress()->minimum())
                            .arg(window.footer().progress()->maximum())
                            .arg(window.footer().progress()->value())
                     << window.footer().status_label()->text();
            QVERIFY(!window.footer().progress()->isHidden());
            QVERIFY(!window.footer().cancel_button()->isHidden());
            QVERIFY(!window.footer().execute_button()->isEnabled());
            QVERIFY(!window.setup_panel().scan_button()->isEnabled());
        });
        QList<std::pair<int, int>> bar;
        // The maximum is recorded with each value because the range grows during the run; the
        // value alone would not show how far along the bar was.
        connect(window.footer().progress(), &QProgressBar::valueChanged, this, [&](int value) {
            bar.append({value, window.footer().progress()->maximum()});
        });

        QList<app_test::SeenModal> seen;
        // No PIN is stored yet, so a dialog to set one comes first. Setting it does not authorize
        // the plan by itself: the same PIN has to be entered again in the next dialog.
        execute(window,
                {click_button(u"Yes"_s), enter_pin(PIN, u"Set PIN"_s), authorize(),
                 click_button(u"OK"_s)},
                seen);
        QStringList titles;
        for (const auto& modal : seen) {
            titles << modal.kind + u": "_s + modal.title;
        }
        QCOMPARE(titles, (QStringList{
                             u"QMessageBox: Review staged plan"_s, u"PinDialog: Set deletion PIN"_s,
                             u"PinDialog: Authorize action"_s, u"QMessageBox: Plan complete"_s}));
        QCOMPARE(seen[0].text, review_text(u"1"_s, u"1"_s, u"2"_s, u"1"_s));
        QCOMPARE(seen[0].icon, static_cast<int>(QMessageBox::Question));
        // The review announced two recyclings and the result reports three, because the archived
        // source is recycled after its copy has verified and is counted here.
        QCOMPARE(seen[3].text, result_text({.copied = 2, .recycled = 3, .deleted = 1}, window));
        QCOMPARE(seen[3].icon, static_cast<int>(QMessageBox::Information));
        QCOMPARE(
            window.footer().status_label()->text(),
            u"Plan complete: 2 copied, 0 already verified, 3 recycled, 1 deleted, 0 failed."_s);
        QCOMPARE(at_start, (QStringList{u"0..5 at 0"_s, u"Executing verified plan..."_s}));
        // Archive adds its recycle step: six steps, the last report at six of six; then the
        // bar is reset and hidden.
        QVERIFY(bar.size() >= 2);
        // The six steps are two copies, three recyclings and one deletion. It is the last entry
        // but one, as the reset after the run emits one more value.
        QCOMPARE(bar.at(bar.size() - 2), (std::pair{6, 6}));
        QCOMPARE(bar.back(), (std::pair{0, 100}));
        QVERIFY(window.footer().progress()->isHidden());
        QVERIFY(window.footer().cancel_button()->isHidden());
        QVERIFY(window.footer().execute_button()->isEnabled());
        QVERIFY(engine::verify_delete_pin(to_utf8(PIN)));

        // The files.
        QCOMPARE(read_file(destination / "collect.jpg"), std::string("collected"));
        QCOMPARE(read_file(root / "collect.jpg"), std::string("collected"));
        QCOMPARE(read_file(destination / "archive.jpg"), std::string("archived file"));
        // c.jpg is absent on purpose: a permanent deletion does not pass through the trash. The
        // contents are compared as well, so a file of the right name with other bytes would be
        // noticed.
        QCOMPARE(trashed(), (QStringList{u"archive.jpg"_s, u"b.jpg"_s, u"recycle.jpg"_s}));
        QCOMPARE(read_file(trash_files() / "archive.jpg"), std::string("archived file"));
        QCOMPARE(read_file(trash_files() / "recycle.jpg"), std::string("recycled file!"));
        QCOMPARE(read_file(trash_files() / "b.jpg"), std::string("same!"));
        for (const char* gone : {"archive.jpg", "recycle.jpg", "dup/b.jpg", "dup/c.jpg"}) {
            QVERIFY2(!fs::exists(root / gone), gone);
        }
        QCOMPARE(read_file(root / "keep.jpg"), std::string("kept unique"));
        QCOMPARE(read_file(root / "dup" / "a.jpg"), std::string("same!"));

        // The journal and the summary.
        QCOMPARE(events_of(window),
                 (std::vector<std::string>{"scan_started", "discovered_batch", "hashed",
                                           "duplicate_grouped", "scan_finished", "collect_staged",
                                           "archive_staged", "recycle_staged", "delete_staged",
                                           "plan_authorized", "collect_started", "collect_finished",
                                           "collect_started", "collect_finished", "recycle_started",
                                           "recycled", "delete_started", "deleted"}));
        const auto authorized = events_named(window, "plan_authorized");
        QCOMPARE(authorized.size(), std::size_t{1});
        nlohmann::ordered_json payload = authorized.front();
        // The time differs on each run, so it is taken out before the comparison. An ordered_json
        // keeps its keys as inserted, so comparing the dumps also fixes the order of the fields.
        payload.erase("at");
        QCOMPARE(payload.dump(),
                 nlohmann::ordered_json({{"event", "plan_authorized"},
                                         {"collect_count", 1},
                                         {"archive_count", 1},
                                         {"recycle_count", 2},
                                         {"delete_count", 1},
                                         {"destination", text_of(destination)},
                                         {"protected_folders", nlohmann::ordered_json::array()},
                                         {"remove_emptied_folders", false}})
                     .dump());
        const auto summary = summary_of(window);
        QCOMPARE(summary["cancelled"].get<bool>(), false);
        // Counts that are zero do not appear, and the archive's copy and recycling are included
        // under "verified" and "recycled".
        QCOMPARE(summary["operation_counts"].dump(),
                 std::string("{\"verified\":2,\"recycled\":3,\"deleted\":1}"));
        QCOMPARE(summary["source_files_modified"].get<bool>(), true);
        const fs::path exported = destination / ".organizer_sessions" /
                                  engine::utf8_to_path(window.session().ledger()->session_id());
        // The export must equal the session's own files byte for byte, so no journal line may be
        // added once the records have been copied to the destination.
        QCOMPARE(read_file(exported / "journal.jsonl"),
                 read_file(window.session().ledger()->journal_path()));
        QCOMPARE(read_file(exported / "session.json"),
                 read_file(window.session().ledger()->summary_path()));
    }

    // Collecting takes nothing away: no PIN is asked for or made. The same plan run again
    // finds its copy in place.
    void collect_only_plan_asks_no_pin() {
        OrganizerWindow window;
        const fs::path root = fresh("collect");
        const fs::path destination = fresh("collect-destination");
        write_file(root / "photo.jpg", "photo");
        write_file(root / "other.jpg", "other!");
        scan(window, root, {.destination = destination});
        stage(window, {u"photo.jpg"_s}, window.browse_view().collect_button());

        QList<app_test::SeenModal> seen;
        // Two steps are enough because no PIN dialog may come. An unexpected one would take the
        // place of the result box, and the titles would then not match.
        execute(window, {click_button(u"Yes"_s), click_button(u"OK"_s)}, seen);
        QCOMPARE(titles_of(seen), (QStringList{u"Review staged plan"_s, u"Plan complete"_s}));
        QCOMPARE(seen[0].text, review_text(u"1"_s, u"0"_s, u"0"_s, u"0"_s));
        QCOMPARE(seen[1].text, result_text({.copied = 1}, window));
        QCOMPARE(window.footer().status_label()->text(),
                 u"Plan complete: 1 copied, 0 already verified, 0 recycled, 0 failed."_s);
        QVERIFY(!fs::exists(engine::pin_config_path()));
        // The filter is needed because the run also exports its session records below the
        // destination, and those are not copies of scanned files.
        QCOMPARE(files_below(destination).filter(u".jpg"_s), QStringList{u"photo.jpg"_s});
        QCOMPARE(read_file(destination / "photo.jpg"), std::string("photo"));
        QCOMPARE(read_file(root / "photo.jpg"), std::string("photo"));
        QCOMPARE(summary_of(window)["source_files_modified"].get<bool>(), false);
        // Collected, it is staged keep again; staged once more, it is found in place.
        QCOMPARE(file_row(window, u"photo.jpg"_s)->text(1), u"COLLECTED"_s);
        // The row's text and the record's action are separate: the row tells what happened, while
        // the action says what the next plan would do. Without the return to keep, the finished
        // file would be collected again.
        QCOMPARE(file_row(window, u"photo.jpg"_s)->record()->action(), engine::Action::keep);
        stage(window, {u"photo.jpg"_s}, window.browse_view().collect_button());

        execute(window, {click_button(u"Yes"_s), click_button(u"OK"_s)}, seen);
        QCOMPARE(titles_of(seen), (QStringList{u"Review staged plan"_s, u"Plan complete"_s}));
        // The second run finds a verified copy at the planned path and counts it as already there.
        // It makes no second file under another name, which the listing below confirms.
        QCOMPARE(seen[1].text, result_text({.already = 1}, window));
        QCOMPARE(window.footer().status_label()->text(),
                 u"Plan complete: 0 copied, 1 already verified, 0 recycled, 0 failed."_s);
        QCOMPARE(files_below(destination).filter(u".jpg"_s), QStringList{u"photo.jpg"_s});
        // The event is written for each run that starts, also when no PIN was needed.
        QCOMPARE(events_named(window, "plan_authorized").size(), std::size_t{2});
        QVERIFY(!fs::exists(engine::pin_config_path()));
    }

    // "Open session record" in the result box opens the session's folder; where nothing
    // opens it, the status line says so.
    void result_box_opens_the_session_record_data() {
        QTest::addColumn<bool>("opens");
        QTest::newRow("opened") << true;
        QTest::newRow("nothing opens folders") << false;
    }

    void result_box_opens_the_session_record() {
        QFETCH(bool, opens);
        OrganizerWindow window;
        std::vector<QUrl> opened;
        // Replaces the call that would open a folder on the desktop. The list takes each URL, and
        // the returned bool plays the part of a system that can or cannot open it.
        window.desktop.open_url = [&opened, opens](const QUrl& url) {
            opened.push_back(url);
            return opens;
        };
        const fs::path root = fresh("record");
        const fs::path destination = fresh("record-destination");
        write_file(root / "photo.jpg", "photo");
        scan(window, root, {.destination = destination});
        stage(window, {u"photo.jpg"_s}, window.browse_view().collect_button());

        QList<app_test::SeenModal> seen;
        execute(window, {click_button(u"Yes"_s), click_button(u"Open session record"_s)}, seen);
        QCOMPARE(titles_of(seen), (QStringList{u"Review staged plan"_s, u"Plan complete"_s}));
        QCOMPARE(seen[1].text, result_text({.copied = 1}, window));
        const fs::path folder = window.session().ledger()->session_dir();
        QCOMPARE(opened, std::vector<QUrl>{local_file_url(folder)});
        // When the folder opens, the run's own summary stays in the status line. Only a refusal
        // replaces it, so the expected text depends on the row.
        QCOMPARE(window.footer().status_label()->text(),
                 opens ? u"Plan complete: 1 copied, 0 already verified, 0 recycled, 0 failed."_s
                       : u"The session record's folder could not be opened."_s);
    }

    // The bar starts at the staged count; the run counts an archive's recycle step too.
    void progress_range_widens_for_archived_sources() {
        OrganizerWindow window;
        const fs::path root = fresh("progress");
        const fs::path destination = fresh("progress-destination");
        // Two files to collect, one to archive and three to recycle make 6 staged. The archived
        // source adds one recycling, so the run has 7 steps and reports 4 recycled.
        const char* const names[] = {"c1.jpg", "c2.jpg", "ar.jpg", "r1.jpg", "r2.jpg", "r3.jpg"};
        for (const char* name : names) {
            write_file(root / name, std::string("content of ") + name);
        }
        scan(window, root, {.destination = destination});
        stage(window, {u"c1.jpg"_s, u"c2.jpg"_s}, window.browse_view().collect_button());
        stage(window, {u"ar.jpg"_s}, window.browse_view().archive_button());
        stage(window, {u"r1.jpg"_s, u"r2.jpg"_s, u"r3.jpg"_s},
              window.browse_view().recycle_button());
        engine::set_delete_pin(to_utf8(PIN));

        QString at_start;
        connect(&window, &OrganizerWindow::worker_created, this, [&] {
            at_start = u"%1..%2 at %3"_s.arg(window.footer().progress()->minimum())
                           .arg(window.footer().progress()->maximum())
                           .arg(window.footer().progress()->value());
        });
        // The script is built by hand here because execute() waits for the end of the run. The
        // hold stops the run at the first status beginning with "Collecting ", and has to be in
        // place before the click starts the worker.
        ModalScript script({click_button(u"Yes"_s), authorize(), click_button(u"OK"_s)});
        RunHold hold(window, u"Collecting "_s);
        QTest::mouseClick(window.footer().execute_button(), Qt::LeftButton);
        // Already set when the click returns, since the review, the PIN dialog and the creation of
        // the worker all happen inside it. The wider range arrives later from the worker, so that
        // one is waited for.
        QCOMPARE(at_start, u"0..6 at 0"_s);
        QTRY_COMPARE_WITH_TIMEOUT(window.footer().progress()->maximum(), 7, RUN_TIMEOUT);
        const QString held_at = u"%1..%2 at %3"_s.arg(window.footer().progress()->minimum())
                                    .arg(window.footer().progress()->maximum())
                                    .arg(window.footer().progress()->value());
        const QString held_status = window.footer().status_label()->text();
        // The values are copied before the release and compared after the run has ended, so that a
        // mismatch cannot leave the test with a worker still held.
        hold.release();
        QTRY_VERIFY_WITH_TIMEOUT(script.done() && !window.worker_present(), RUN_TIMEOUT);
        QCOMPARE(held_at, u"0..7 at 0"_s);
        // Collected in scan order, which follows the folder listing.
        QVERIFY2(
            (QStringList{u"Collecting c1.jpg"_s, u"Collecting c2.jpg"_s, u"Collecting ar.jpg"_s})
                .contains(held_status),
            qPrintable(held_status));
        QCOMPARE(window.footer().status_label()->text(),
                 u"Plan complete: 3 copied, 0 already verified, 4 recycled, 0 failed."_s);
    }

    // Every way of stopping before the run: nothing runs, nothing is journalled.
    void stops_before_the_run_data() {
        QTest::addColumn<StopCase>("c");
        QTest::newRow("nothing staged")
            << StopCase{.plan = StopPlan::nothing,
                        .answers = {u"OK"_s},
                        .titles = {u"Nothing staged"_s},
                        .text = u"Stage files for Collect, Archive, Recycle or Delete before "
                                u"executing."_s};
        // 1,001 files is the smallest round case that needs a thousands separator, and this plan
        // uses all four actions, so each line of the review has its own count.
        QTest::newRow("review declined")
            << StopCase{.plan = StopPlan::large,
                        .answers = {u"No"_s},
                        .titles = {u"Review staged plan"_s},
                        .text = review_text(u"1,001"_s, u"1"_s, u"2"_s, u"1"_s)};
        // The default answer is No.
        QTest::newRow("review answered with Enter")
            << StopCase{.plan = StopPlan::recycle,
                        .answers = {ENTER},
                        .titles = {u"Review staged plan"_s},
                        .text = review_text(u"0"_s, u"0"_s, u"1"_s, u"0"_s)};
        for (const auto& [name, plan] :
             {std::pair{"archive", StopPlan::archive}, std::pair{"collect", StopPlan::collect}}) {
            QTest::addRow("%s without destination", name)
                << StopCase{.plan = plan,
                            .with_destination = false,
                            .answers = {u"OK"_s},
                            .titles = {u"Cannot execute"_s},
                            .text = u"Choose a collection destination."_s};
        }
        // Copies and the session's records would join the scanned tree, or land wherever
        // the program was started.
        QTest::newRow("collect into the scan root")
            << StopCase{.plan = StopPlan::collect,
                        .destination = u"<root>/"_s,
                        .answers = {u"OK"_s},
                        .titles = {u"Cannot execute"_s},
                        .text = u"The collection destination must differ from the scan root."_s};
        QTest::newRow("archive into a folder inside the scan root")
            << StopCase{.plan = StopPlan::archive,
                        .destination = u"<root>/sorted/2024"_s,
                        .answers = {u"OK"_s},
                        .titles = {u"Cannot execute"_s},
                        .text = u"The collection destination must lie outside the scan root."_s};
        // Recycling copies nothing, but a destination that is filled in would still receive the
        // session's records, so it is checked here too. Only an empty one is accepted for such a
        // plan.
        QTest::newRow("recycle with a destination inside the scan root")
            << StopCase{.plan = StopPlan::recycle,
                        .destination = u"<root>/sorted"_s,
                        .answers = {u"OK"_s},
                        .titles = {u"Cannot execute"_s},
                        .text = u"The collection destination must lie outside the scan root."_s};
        QTest::newRow("relative destination")
            << StopCase{.plan = StopPlan::collect,
                        .destination = u"collected"_s,
                        .answers = {u"OK"_s},
                        .titles = {u"Cannot execute"_s},
                        .text = u"Choose a full path for the collection destination."_s};
        QTest::newRow("relative scan root")
            << StopCase{.plan = StopPlan::recycle,
                        .source = u"."_s,
                        .answers = {u"OK"_s},
                        .titles = {u"Cannot execute"_s},
                        .text = u"Choose a full path for the scan root."_s};
        QTest::newRow("no scan root")
            << StopCase{.plan = StopPlan::recycle,
                        .clear_source = true,
                        .answers = {u"OK"_s},
                        .titles = {u"Cannot execute"_s},
                        .text = u"Choose an existing drive or folder to scan."_s};
        // Cancelling the dialog that sets the PIN ends the plan at once: no authorizing dialog
        // follows, and no PIN may be stored.
        QTest::newRow("setting the PIN cancelled")
            << StopCase{.plan = StopPlan::recycle,
                        .answers = {u"Yes"_s, u"Cancel"_s},
                        .titles = {u"Review staged plan"_s, u"Set deletion PIN"_s}};
        QTest::newRow("authorizing cancelled")
            << StopCase{.plan = StopPlan::remove,
                        .pin_before = true,
                        .answers = {u"Yes"_s, u"Cancel"_s},
                        .titles = {u"Review staged plan"_s, u"Authorize action"_s}};
    }

    void stops_before_the_run() {
        QFETCH(StopCase, c);

        OrganizerWindow window;
        const fs::path root = fresh("stop");
        const fs::path destination = fresh("stop-destination");
        // One file for each role, and two to recycle, so that each action has rows of its own.
        // With the 1,001 files below "bulk" the large plan has 1,006 files in all.
        for (const char* name : {"collect.jpg", "archive.jpg", "r1.jpg", "r2.jpg", "d.jpg"}) {
            write_file(root / name, std::string("file ") + name);
        }
        if (c.plan == StopPlan::large) {
            for (int i = 0; i < 1001; ++i) {
                write_file(root / "bulk" / ("f" + std::to_string(i) + ".jpg"),
                           "bulk " + std::to_string(i));
            }
        }
        scan(window, root, {.destination = c.with_destination ? destination : fs::path()});
        const BrowseView& browse = window.browse_view();
        switch (c.plan) {
        case StopPlan::nothing:
            break;
        case StopPlan::large:
            // The folder's row stands for all files below it, so one click stages 1,001 of them.
            // Nothing was selected before, so the selection needs no clearing; the stage() calls
            // that follow do clear it.
            folder_row(window, root / "bulk")->setSelected(true);
            QTest::mouseClick(browse.collect_button(), Qt::LeftButton);
            stage(window, {u"archive.jpg"_s}, browse.archive_button());
            stage(window, {u"r1.jpg"_s, u"r2.jpg"_s}, browse.recycle_button());
            stage(window, {u"d.jpg"_s}, browse.delete_button());
            break;
        case StopPlan::recycle:
            stage(window, {u"r1.jpg"_s}, browse.recycle_button());
            break;
        case StopPlan::archive:
            stage(window, {u"archive.jpg"_s}, browse.archive_button());
            break;
        case StopPlan::collect:
            stage(window, {u"collect.jpg"_s}, browse.collect_button());
            break;
        case StopPlan::remove:
            stage(window, {u"d.jpg"_s}, browse.delete_button());
            break;
        }
        // The fields are edited only after the scan, which needs a valid root itself. What is
        // tested is the check made when the plan is executed.
        if (c.clear_source) {
            window.setup_panel().source_edit()->clear();
        }
        const auto field_text = [&root](QString text) {
            return text.replace(u"<root>"_s, from_fs_path(root));
        };
        if (!c.source.isEmpty()) {
            window.setup_panel().source_edit()->setText(field_text(c.source));
        }
        if (!c.destination.isEmpty()) {
            window.setup_panel().destination_edit()->setText(field_text(c.destination));
        }
        if (c.pin_before) {
            engine::set_delete_pin(to_utf8(PIN));
        }
        // Taken after the staging, which writes journal lines of its own, and before the click, so
        // any later difference comes from the stopped plan.
        const std::string journal = read_file(window.session().ledger()->journal_path());
        const QString status = window.footer().status_label()->text();

        std::vector<ModalScript::Step> steps;
        for (const QString& answer : c.answers) {
            if (answer == ENTER) {
                steps.push_back([](QWidget* modal) {
                    // The key is sent from the event loop's next turn, when the box has finished
                    // opening. With the modal as the timer's context, the call is dropped if the
                    // box is destroyed first.
                    QTimer::singleShot(0, modal,
                                       [modal] { QTest::keyClick(modal, Qt::Key_Return); });
                });
            } else {
                steps.push_back(click_button(answer));
            }
        }
        QList<app_test::SeenModal> seen;
        execute(window, std::move(steps), seen);
        QCOMPARE(titles_of(seen), c.titles);
        if (!c.text.isEmpty()) {
            QCOMPARE(seen[0].text, c.text);
        }
        // Compared byte for byte, so not even an authorization line may have been written. No
        // summary may exist either, as only a run writes one.
        QCOMPARE(read_file(window.session().ledger()->journal_path()), journal);
        QVERIFY(!fs::exists(window.session().ledger()->summary_path()));
        QCOMPARE(window.footer().status_label()->text(), status);
        QVERIFY(window.footer().execute_button()->isEnabled());
        QVERIFY(window.footer().progress()->isHidden());
        QCOMPARE(files_below(root).size(), c.plan == StopPlan::large ? 1006 : 5);
        // The two paths are where the "<root>/sorted" rows and the relative "collected" row would
        // have put their copies. A check that made the folder before refusing it would be caught
        // here.
        QVERIFY(!fs::exists(root / "sorted"));
        QVERIFY(!fs::exists(fs::current_path() / "collected"));
        QCOMPARE(trashed(), QStringList());
        // Even in the rows with a valid destination the folder must not exist, because it is made
        // by the run and not by scanning, staging or reviewing.
        QVERIFY(!fs::exists(destination));
        QCOMPARE(engine::has_delete_pin(), c.pin_before);
    }

    // Setting the PIN is kept even when the plan is then not authorized; the next plan asks
    // only for that PIN.
    void pin_set_then_authorizing_cancelled() {
        OrganizerWindow window;
        const fs::path root = fresh("pin-kept");
        write_file(root / "r.jpg", "recycle me");
        scan(window, root);
        stage(window, {u"r.jpg"_s}, window.browse_view().recycle_button());
        const std::string journal = read_file(window.session().ledger()->journal_path());

        QList<app_test::SeenModal> seen;
        // The third step cancels the authorization, after the second has already stored the PIN.
        execute(window,
                {click_button(u"Yes"_s), enter_pin(PIN, u"Set PIN"_s), click_button(u"Cancel"_s)},
                seen);
        QCOMPARE(titles_of(seen), (QStringList{u"Review staged plan"_s, u"Set deletion PIN"_s,
                                               u"Authorize action"_s}));
        QVERIFY(engine::verify_delete_pin(to_utf8(PIN)));
        QCOMPARE(read_file(window.session().ledger()->journal_path()), journal);
        QVERIFY(fs::exists(root / "r.jpg"));

        // The file is still staged after the refusal, so the plan is run again without staging
        // anything. Now that a PIN exists, the dialog to set one is skipped.
        execute(window, {click_button(u"Yes"_s), authorize(), click_button(u"OK"_s)}, seen);
        QCOMPARE(titles_of(seen),
                 (QStringList{u"Review staged plan"_s, u"Authorize action"_s, u"Plan complete"_s}));
        QCOMPARE(trashed(), QStringList{u"r.jpg"_s});
        // Two attempts but one line: the cancelled attempt must not have been recorded as
        // authorized.
        QCOMPARE(events_named(window, "plan_authorized").size(), std::size_t{1});
    }

    void wrong_pin_then_right_pin_in_one_dialog() {
        OrganizerWindow window;
        const fs::path root = fresh("wrong-pin");
        write_file(root / "d.jpg", "delete me");
        scan(window, root);
        stage(window, {u"d.jpg"_s}, window.browse_view().delete_button());
        engine::set_delete_pin(to_utf8(PIN));

        QList<app_test::SeenModal> seen;
        // Five steps answer five modals. The box about the wrong PIN opens while the click in the
        // second step is still in progress, and once it is closed the same PIN dialog comes up
        // again for the fourth.
        execute(window,
                {click_button(u"Yes"_s), enter_pin(u"1357"_s, u"Authorize"_s),
                 click_button(u"OK"_s), authorize(), click_button(u"OK"_s)},
                seen);
        QCOMPARE(titles_of(seen),
                 (QStringList{u"Review staged plan"_s, u"Authorize action"_s, u"Incorrect PIN"_s,
                              u"Authorize action"_s, u"Plan complete"_s}));
        QCOMPARE(seen[2].text, u"Deletion was not authorized."_s);
        QCOMPARE(
            window.footer().status_label()->text(),
            u"Plan complete: 0 copied, 0 already verified, 0 recycled, 1 deleted, 0 failed."_s);
        QVERIFY(!fs::exists(root / "d.jpg"));
        // A permanent deletion leaves nothing in the trash, unlike a recycling with the same
        // count.
        QCOMPARE(trashed(), QStringList());
        QCOMPARE(events_named(window, "plan_authorized").size(), std::size_t{1});
    }

    // Only collecting needs a destination: the run journals none and exports nowhere.
    void recycle_only_plan_runs_without_destination() {
        OrganizerWindow window;
        const fs::path root = fresh("no-destination");
        write_file(root / "r.jpg", "recycle me");
        write_file(root / "k.jpg", "keep me");
        scan(window, root);
        stage(window, {u"r.jpg"_s}, window.browse_view().recycle_button());
        engine::set_delete_pin(to_utf8(PIN));

        QList<app_test::SeenModal> seen;
        execute(window, {click_button(u"Yes"_s), authorize(), click_button(u"OK"_s)}, seen);
        QCOMPARE(titles_of(seen),
                 (QStringList{u"Review staged plan"_s, u"Authorize action"_s, u"Plan complete"_s}));
        QCOMPARE(seen[0].text, review_text(u"0"_s, u"0"_s, u"1"_s, u"0"_s));
        QCOMPARE(seen[2].text, result_text({.recycled = 1}, window));
        QCOMPARE(trashed(), QStringList{u"r.jpg"_s});
        QCOMPARE(files_below(root), QStringList{u"k.jpg"_s});
        // The empty destination is written as an empty string, so the field is present in each
        // authorization line.
        QCOMPARE(events_named(window, "plan_authorized").front()["destination"].get<std::string>(),
                 std::string());
        QCOMPARE(summary_of(window)["source_files_modified"].get<bool>(), true);
        // An empty path joined with the records' folder name would be relative and land in the
        // current folder, so this shows that the export was skipped and not misplaced.
        QVERIFY(!fs::exists(fs::current_path() / ".organizer_sessions"));
    }

    // "Use selected as keeper" archives the keeper and recycles the other copies, but only
    // once the keeper's copy verified.
    void keeper_from_duplicates_tab_data() {
        QTest::addColumn<KeeperCase>("c");
        // Three recyclings are the two other copies plus the keeper's own source, which goes once
        // its copy at the destination has verified. The source folder then holds only the
        // unrelated b.jpg.
        QTest::newRow("keeper copy verifies")
            << KeeperCase{.status = u"Plan complete: 1 copied, 0 already verified, 3 recycled, "
                                    u"0 failed."_s,
                          .in_trash = {u"a.jpg"_s, u"c.jpg"_s, u"e.jpg"_s},
                          .remaining = {u"b.jpg"_s},
                          .result = {.copied = 1, .recycled = 3}};
        // A folder at the planned path: the copy fails, so the group keeps every file.
        QTest::newRow("keeper copy fails") << KeeperCase{
            .occupied = true,
            .status = u"Plan complete: 0 copied, 0 already verified, 0 recycled, "
                      u"2 blocked, 1 failed."_s,
            .in_trash = {},
            .remaining = {u"a.jpg"_s, u"b.jpg"_s, u"sub/c.jpg"_s, u"sub/deeper/e.jpg"_s},
            .result = {.recycle_blocked = 2, .failed = 1}};
    }

    void keeper_from_duplicates_tab() {
        QFETCH(KeeperCase, c);

        OrganizerWindow window;
        const fs::path root = fresh("keeper");
        const fs::path destination = fresh("keeper-destination");
        write_file(root / "a.jpg", "same!");
        // Five bytes like "same!", so equal size alone must not draw this file into the group;
        // only its content sets it apart.
        write_file(root / "b.jpg", "other");
        write_file(root / "sub" / "c.jpg", "same!");
        write_file(root / "sub" / "deeper" / "e.jpg", "same!");
        scan(window, root, {.destination = destination});
        use_as_keeper(window, root / "sub" / "c.jpg");
        QCOMPARE(file_row(window, u"a.jpg"_s)->text(1), u"RECYCLE"_s);
        QCOMPARE(file_row(window, u"e.jpg"_s)->text(1), u"RECYCLE"_s);
        if (c.occupied) {
            // Made after the scan and the staging, so the plan already points at this path when
            // the folder appears in the way. The copy then fails, and with it the group's only
            // promised keeper.
            fs::create_directories(destination / "sub" / "c.jpg");
        }
        engine::set_delete_pin(to_utf8(PIN));

        QList<app_test::SeenModal> seen;
        execute(window, {click_button(u"Yes"_s), authorize(), click_button(u"OK"_s)}, seen);
        QCOMPARE(seen.size(), 3);
        QCOMPARE(seen[0].text, review_text(u"0"_s, u"1"_s, u"2"_s, u"0"_s));
        QCOMPARE(seen[2].text, result_text(c.result, window));
        QCOMPARE(window.footer().status_label()->text(), c.status);
        QCOMPARE(trashed(), c.in_trash);
        QCOMPARE(files_below(root).filter(u".jpg"_s), c.remaining);
        // The keeper's content has to be in one of two places: still at its source when the copy
        // failed, or at the destination when it verified and the source was recycled.
        QCOMPARE(read_file(c.occupied ? root / "sub" / "c.jpg" : destination / "sub" / "c.jpg"),
                 std::string("same!"));
        for (const QString& name : c.in_trash) {
            QCOMPARE(read_file(trash_files() / to_fs_path(name)), std::string("same!"));
        }
    }

    // A keeper that is the candidate's own file under another name keeps nothing (here a
    // relative link; the engine suite has the other ways).
    void keeper_aliasing_the_candidate() {
        OrganizerWindow window;
        if (app_test::running_under_wine()) {
            QSKIP("needs a symbolic link, which wine does not make");
        }
        const fs::path root = fresh("alias");
        write_file(root / "target.jpg", "the only content");
        // The target is relative to the link's own folder. Both names read the same bytes, so the
        // scan groups them, yet there is only one file behind them.
        fs::create_symlink("target.jpg", root / "alias.jpg");
        scan(window, root);
        QCOMPARE(window.session().duplicate_groups().size(), std::size_t{1});
        QCOMPARE(file_row(window, u"alias.jpg"_s)->text(1), u"KEEP"_s);
        // The link is what remains as keeper. Were it accepted, deleting target.jpg would leave a
        // link to nothing and the content would be lost, so the deletion has to be blocked.
        stage(window, {u"target.jpg"_s}, window.browse_view().delete_button());
        engine::set_delete_pin(to_utf8(PIN));

        QList<app_test::SeenModal> seen;
        execute(window, {click_button(u"Yes"_s), authorize(), click_button(u"OK"_s)}, seen);
        QCOMPARE(seen.size(), 3);
        QCOMPARE(seen[2].text, result_text({.delete_blocked = 1}, window));
        QCOMPARE(window.footer().status_label()->text(),
                 u"Plan complete: 0 copied, 0 already verified, 0 recycled, 1 blocked, "
                 u"0 failed."_s);
        QCOMPARE(read_file(root / "target.jpg"), std::string("the only content"));
        const auto blocked = events_named(window, "delete_blocked");
        QCOMPARE(blocked.size(), std::size_t{1});
        QCOMPARE(blocked.front()["path"].get<std::string>(), text_of(root / "target.jpg"));
        QCOMPARE(blocked.front()["reason"].get<std::string>(), std::string(engine::KEEPER_REASON));
    }

    // A file rewritten after the scan no longer holds its group's content: a rewritten
    // keeper keeps nothing, and a rewritten candidate is not removed as a duplicate.
    void rewritten_after_scan_data() {
        QTest::addColumn<RewrittenCase>("c");
        // Here a.jpg is the keeper of both others. Once its content has changed, neither c.jpg nor
        // e.jpg has a copy left to stand for it, so one recycling and one deletion are blocked.
        QTest::newRow("the keeper")
            << RewrittenCase{.rewritten = u"a.jpg"_s,
                             .status = u"Plan complete: 0 copied, 0 already verified, 0 recycled, "
                                       u"2 blocked, 0 failed."_s,
                             .in_trash = {},
                             .recycle_blocked = 1,
                             .delete_blocked = 1};
        // The keeper is intact this time, so c.jpg still goes. Only e.jpg is blocked: it now holds
        // content that no other file has.
        QTest::newRow("the candidate to delete")
            << RewrittenCase{.rewritten = u"e.jpg"_s,
                             .status = u"Plan complete: 0 copied, 0 already verified, 1 recycled, "
                                       u"1 blocked, 0 failed."_s,
                             .in_trash = {u"c.jpg"_s},
                             .recycle_blocked = 0,
                             .delete_blocked = 1};
    }

    void rewritten_after_scan() {
        QFETCH(RewrittenCase, c);

        OrganizerWindow window;
        const fs::path root = fresh("rewritten");
        for (const char* name : {"a.jpg", "c.jpg", "e.jpg"}) {
            write_file(root / name, "same!");
        }
        scan(window, root);
        stage(window, {u"c.jpg"_s}, window.browse_view().recycle_button());
        stage(window, {u"e.jpg"_s}, window.browse_view().delete_button());
        // Written after the staging and before the run, so the session still holds the values of
        // the scan. The run has to look at the files again to notice the change.
        write_file(root / to_fs_path(c.rewritten), "rewritten since the scan");
        engine::set_delete_pin(to_utf8(PIN));

        QList<app_test::SeenModal> seen;
        execute(window, {click_button(u"Yes"_s), authorize(), click_button(u"OK"_s)}, seen);
        QCOMPARE(seen.size(), 3);
        QCOMPARE(seen[2].text, result_text({.recycled = static_cast<int>(c.in_trash.size()),
                                            .recycle_blocked = c.recycle_blocked,
                                            .delete_blocked = c.delete_blocked},
                                           window));
        QCOMPARE(window.footer().status_label()->text(), c.status);
        QCOMPARE(trashed(), c.in_trash);
        for (const QString& name : {u"a.jpg"_s, u"c.jpg"_s, u"e.jpg"_s}) {
            // Each file left behind is compared with what it should hold now, so a blocked file
            // must be untouched as well as present.
            if (!c.in_trash.contains(name)) {
                QCOMPARE(read_file(root / to_fs_path(name)),
                         std::string(name == c.rewritten ? "rewritten since the scan" : "same!"));
            }
        }
        QCOMPARE(events_named(window, "recycle_blocked").size(),
                 static_cast<std::size_t>(c.recycle_blocked));
        QCOMPARE(events_named(window, "delete_blocked").size(),
                 static_cast<std::size_t>(c.delete_blocked));
    }

    // The run carries out the plan as authorized: the group's keeper restaged to delete as
    // the run starts, and a kept file restaged while it collects, both stay; the candidate
    // the keeper allowed still goes.
    void restaging_during_the_run_changes_nothing_in_it() {
        OrganizerWindow window;
        const fs::path root = fresh("restage");
        const fs::path destination = fresh("restage-destination");
        write_file(root / "a.jpg", "same!");
        write_file(root / "sub" / "c.jpg", "same!");
        write_file(root / "u.jpg", "collected");
        write_file(root / "k.jpg", "kept unique");
        scan(window, root, {.destination = destination});
        // The two equal files are a.jpg and sub/c.jpg. With only c.jpg staged, a.jpg is its keeper
        // at the moment the plan is authorized.
        stage(window, {u"c.jpg"_s}, window.browse_view().delete_button());
        stage(window, {u"u.jpg"_s}, window.browse_view().collect_button());
        engine::set_delete_pin(to_utf8(PIN));

        // Before the worker thread starts, so before the run can read anything.
        connect(&window, &OrganizerWindow::worker_created, this,
                [&] { stage(window, {u"a.jpg"_s}, window.browse_view().delete_button()); });
        ModalScript script({click_button(u"Yes"_s), authorize(), click_button(u"OK"_s)});
        RunHold hold(window, u"Collecting "_s);
        QTest::mouseClick(window.footer().execute_button(), Qt::LeftButton);
        // The row already shows DELETE while the run still counts a.jpg as keeper: the session
        // takes the new staging at once, and the plan in progress keeps what it started with.
        QCOMPARE(file_row(window, u"a.jpg"_s)->text(1), u"DELETE"_s);
        QTRY_COMPARE_WITH_TIMEOUT(window.footer().status_label()->text(), u"Collecting u.jpg"_s,
                                  RUN_TIMEOUT);
        // The status is waited for first, so this staging falls inside the collection. Clicking
        // works during a run, and the staging's own message replaces the run's in the status line.
        stage(window, {u"k.jpg"_s}, window.browse_view().delete_button());
        QCOMPARE(window.footer().status_label()->text(), u"Staged 1 file as DELETE."_s);
        hold.release();
        QTRY_VERIFY_WITH_TIMEOUT(script.done() && !window.worker_present(), RUN_TIMEOUT);

        QCOMPARE(script.titles().back(), u"Plan complete"_s);
        QCOMPARE(
            window.footer().status_label()->text(),
            u"Plan complete: 1 copied, 0 already verified, 0 recycled, 1 deleted, 0 failed."_s);
        QCOMPARE(read_file(root / "a.jpg"), std::string("same!"));
        QCOMPARE(read_file(root / "k.jpg"), std::string("kept unique"));
        QVERIFY(!fs::exists(root / "sub" / "c.jpg"));
        QCOMPARE(read_file(destination / "u.jpg"), std::string("collected"));
        const auto deleted = events_named(window, "deleted");
        // Exactly one deletion was started and one finished, both for c.jpg. Had the run read the
        // live staging, a.jpg and k.jpg would be here too, and the group would have lost its last
        // copy.
        QCOMPARE(deleted.size(), std::size_t{1});
        QCOMPARE(deleted.front()["path"].get<std::string>(), text_of(root / "sub" / "c.jpg"));
        QCOMPARE(events_named(window, "delete_started").size(), std::size_t{1});
        QCOMPARE(summary_of(window)["operation_counts"].dump(),
                 std::string("{\"verified\":1,\"deleted\":1}"));
        // The restaging stands, for a next plan.
        QCOMPARE(file_row(window, u"a.jpg"_s)->text(1), u"DELETE"_s);
        QCOMPARE(file_row(window, u"k.jpg"_s)->text(1), u"DELETE"_s);
    }

    // The plan runs over what was scanned: with the scan root edited after the scan, the
    // plan is refused before anything runs, so a destination in the scanned tree is never
    // taken for one outside the field's new root.
    void destination_checked_against_the_scanned_root_data() {
        QTest::addColumn<QString>("destination");
        QTest::newRow("the scanned root") << QString();
        QTest::newRow("a folder of the scanned tree") << u"other"_s;
    }

    void destination_checked_against_the_scanned_root() {
        QFETCH(QString, destination);
        OrganizerWindow window;
        const fs::path root = fresh("scanned-root");
        write_file(root / "sub" / "a.jpg", "same!");
        write_file(root / "other" / "b.jpg", "other");
        scan(window, root, {.destination = fresh("scanned-root-destination")});
        stage(window, {u"a.jpg"_s}, window.browse_view().collect_button());
        // Measured against the edited root "sub", both destinations lie outside it and would pass.
        // Measured against the scanned root, one is that root and the other lies within it.
        window.setup_panel().source_edit()->setText(from_fs_path(root / "sub"));
        window.setup_panel().destination_edit()->setText(
            from_fs_path(destination.isEmpty() ? root : root / to_fs_path(destination)));
        const std::size_t lines_before = journal_of(window).size();

        QList<app_test::SeenModal> seen;
        execute(window, {click_button(u"OK"_s)}, seen);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].title, u"Cannot execute"_s);
        // The message names the scanned root, so the user can restore the field without scanning
        // again. It is the only box: the plan does not get as far as the review.
        QCOMPARE(seen[0].text, u"The scan root has changed since the scan. Scan again, or set it "
                               u"back to %1."_s.arg(from_fs_path(root)));
        QCOMPARE(journal_of(window).size(), lines_before);
        QCOMPARE(files_below(root), (QStringList{u"other/b.jpg"_s, u"sub/a.jpg"_s}));
    }

    // Cancel stops the collection at the file in hand; nothing is removed after it.
    void cancel_during_collection() {
        OrganizerWindow window;
        const fs::path root = fresh("cancel");
        const fs::path destination = fresh("cancel-destination");
        write_file(root / "c1.jpg", std::string(256 * 1024, 'x'));
        write_file(root / "c2.jpg", "second");
        write_file(root / "r.jpg", "recycle me");
        scan(window, root, {.destination = destination});
        stage(window, {u"c1.jpg"_s, u"c2.jpg"_s}, window.browse_view().collect_button());
        stage(window, {u"r.jpg"_s}, window.browse_view().recycle_button());
        engine::set_delete_pin(to_utf8(PIN));

        ModalScript script({click_button(u"Yes"_s), authorize(), click_button(u"OK"_s)});
        RunHold hold(window, u"Collecting "_s);
        QTest::mouseClick(window.footer().execute_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(
            window.footer().status_label()->text().startsWith(u"Collecting "_s), RUN_TIMEOUT);
        // Cancel is clicked while the run is held and before the release, so the request is
        // already there when copying goes on. Otherwise small files could be finished before it
        // arrived.
        QTest::mouseClick(window.footer().cancel_button(), Qt::LeftButton);
        QCOMPARE(window.footer().status_label()->text(),
                 u"Cancelling after the current file chunk..."_s);
        QVERIFY(!window.footer().cancel_button()->isEnabled());
        hold.release();
        QTRY_VERIFY_WITH_TIMEOUT(script.done() && !window.worker_present(), RUN_TIMEOUT);

        QCOMPARE(script.titles(), (QStringList{u"Review staged plan"_s, u"Authorize action"_s,
                                               u"Plan cancelled"_s}));
        // All counts are zero: the file in hand when the run was cancelled is neither copied nor
        // failed.
        QCOMPARE(script.seen()[2].text, result_text({}, window));
        QCOMPARE(window.footer().status_label()->text(),
                 u"Plan cancelled: 0 copied, 0 already verified, 0 recycled, 0 failed."_s);
        // The button was disabled by the click and has to be usable again, or the next run could
        // not be cancelled.
        QVERIFY(window.footer().cancel_button()->isEnabled());
        QVERIFY(window.footer().execute_button()->isEnabled());
        QCOMPARE(summary_of(window)["cancelled"].get<bool>(), true);
        QCOMPARE(files_below(root), (QStringList{u"c1.jpg"_s, u"c2.jpg"_s, u"r.jpg"_s}));
        // No filter here: the destination must hold no file at all, neither a partial copy nor
        // exported session records.
        QCOMPARE(files_below(destination), QStringList());
        QCOMPARE(trashed(), QStringList());
        QVERIFY(events_named(window, "recycle_started").empty());
    }

    // A cancelled run carried out only the files it reached: those after them stay staged,
    // so Ctrl+Q, the close button and a new scan each ask before they drop them.
    void a_cancelled_run_leaves_what_it_did_not_reach_staged() {
        OrganizerWindow window;
        const fs::path root = fresh("cancel-rest");
        const fs::path destination = fresh("cancel-rest-destination");
        write_file(root / "c1.jpg", "first");
        write_file(root / "c2.jpg", "second");
        write_file(root / "r.jpg", "recycle me");
        scan(window, root, {.destination = destination});
        stage(window, {u"c1.jpg"_s, u"c2.jpg"_s}, window.browse_view().collect_button());
        stage(window, {u"r.jpg"_s}, window.browse_view().recycle_button());
        engine::set_delete_pin(to_utf8(PIN));
        // The run collects in the records' order: it is cancelled as it comes to the second.
        QStringList collected;
        for (const engine::RecordPtr& record : window.session().records()) {
            if (record->action() == engine::Action::collect) {
                collected.append(to_qstring(record->name()));
            }
        }
        QCOMPARE(collected.size(), 2);
        // The later part sends Ctrl+Q, and a shortcut is delivered only to an active window, so
        // the window has to be shown and activated.
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        {
            // The block ends the life of this script and this hold before the next script is
            // armed, so that the two do not compete for the same modals.
            ModalScript script({click_button(u"Yes"_s), authorize(), click_button(u"OK"_s)});
            // The hold names the second file in full, so the first is copied completely and the
            // cancelling falls exactly between the two.
            RunHold hold(window, u"Collecting "_s + collected[1]);
            QTest::mouseClick(window.footer().execute_button(), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(window.footer().status_label()->text(),
                                      u"Collecting "_s + collected[1], RUN_TIMEOUT);
            QTest::mouseClick(window.footer().cancel_button(), Qt::LeftButton);
            hold.release();
            QTRY_VERIFY_WITH_TIMEOUT(script.done() && !window.worker_present(), RUN_TIMEOUT);
            QCOMPARE(script.titles().back(), u"Plan cancelled"_s);
        }
        QCOMPARE(window.footer().status_label()->text(),
                 u"Plan cancelled: 1 copied, 0 already verified, 0 recycled, 0 failed."_s);
        QCOMPARE(files_below(destination).filter(u".jpg"_s), QStringList{collected[0]});
        // The rows still show the staged action and not an outcome, since the run never reached
        // these files.
        QCOMPARE(file_row(window, collected[1])->text(1), u"COLLECT"_s);
        QCOMPARE(file_row(window, u"r.jpg"_s)->text(1), u"RECYCLE"_s);

        const std::string journal = read_file(window.session().ledger()->journal_path());
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // One refusal for each of the three ways tried below, in that order. All must be asked the
        // same question, and each No must leave the window open and the plan as it was.
        ModalScript asked({click_button(u"No"_s), click_button(u"No"_s), click_button(u"No"_s)});
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(window.isVisible());
        QVERIFY(!window.close());
        app_test::start_scan(window, root, {.destination = destination});
        QTRY_VERIFY(asked.done());
        QVERIFY(!window.worker_present());
        QCOMPARE(asked.seen().size(), 3);
        for (const app_test::SeenModal& seen : asked.seen()) {
            QCOMPARE(seen.title, u"Staged plan"_s);
            // Three files were staged and one was collected, so the second file to collect and
            // r.jpg are left.
            QCOMPARE(seen.text, u"Discard the staged plan of 2 files?"_s);
        }
        QVERIFY(window.isVisible());
        // An unchanged journal shows that the third attempt started no scan: a scan would have
        // written its own lines, and would also have dropped the staging checked next.
        QCOMPARE(read_file(window.session().ledger()->journal_path()), journal);
        QCOMPARE(file_row(window, u"r.jpg"_s)->text(1), u"RECYCLE"_s);
    }

    // After a run each file shows what became of it: a blocked one its reason, a failed one
    // its error, in both trees. Only what the run carried out is no longer staged, so the
    // next plan holds just the blocked and the failed files.
    void a_run_shows_each_outcome_and_leaves_the_rest_staged() {
        OrganizerWindow window;
        const fs::path root = fresh("outcomes");
        const fs::path destination = fresh("outcomes-destination");
        write_file(root / "k1.jpg", "a kept pair");
        write_file(root / "sub" / "k2.jpg", "a kept pair");
        write_file(root / "x.jpg", "a blocked pair");
        write_file(root / "sub" / "y.jpg", "a blocked pair");
        write_file(root / "v.jpg", "vanishing");
        scan(window, root, {.destination = destination});
        stage(window, {u"k1.jpg"_s, u"v.jpg"_s}, window.browse_view().collect_button());
        // Both copies of a group: neither has a keeper.
        stage(window, {u"x.jpg"_s, u"y.jpg"_s}, window.browse_view().recycle_button());
        // Removed after the staging, so the plan still contains the file and its copy fails in the
        // run.
        fs::remove(root / "v.jpg");
        engine::set_delete_pin(to_utf8(PIN));

        QList<app_test::SeenModal> seen;
        execute(window, {click_button(u"Yes"_s), authorize(), click_button(u"OK"_s)}, seen);
        QCOMPARE(titles_of(seen),
                 (QStringList{u"Review staged plan"_s, u"Authorize action"_s, u"Plan complete"_s}));
        QCOMPARE(window.footer().status_label()->text(),
                 u"Plan complete: 1 copied, 0 already verified, 0 recycled, 2 blocked, "
                 u"1 failed."_s);

        const QString reason = QString::fromLatin1(engine::KEEPER_REASON);
        QString error;
        // Both collected files have such a line, k1.jpg with success and v.jpg with the failure.
        // The error text is taken from the journal because it depends on the system, and the rows
        // must show the same text.
        for (const auto& finished : events_named(window, "collect_finished")) {
            if (finished["status"] == "failed") {
                error = to_qstring(finished["error"].get<std::string>());
            }
        }
        QVERIFY(!error.isEmpty());
        struct Shown {
            QString name;
            QString action;
            QString tooltip;
        };
        for (const Shown& shown :
             {Shown{u"k1.jpg"_s, u"COLLECTED"_s, QString()},
              Shown{u"k2.jpg"_s, u"KEEP"_s, QString()}, Shown{u"x.jpg"_s, u"BLOCKED"_s, reason},
              Shown{u"y.jpg"_s, u"BLOCKED"_s, reason}, Shown{u"v.jpg"_s, u"FAILED"_s, error}}) {
            const app_test::TreeRow row = file_row(window, shown.name);
            QCOMPARE(row->text(1), shown.action);
            QCOMPARE(row->data(1, Qt::ToolTipRole).toString(), shown.tooltip);
            // Blocked and failed files still exist for the session and can be staged again, unlike
            // files that a run took away.
            QVERIFY(row->flags().testFlag(Qt::ItemIsSelectable));
            // v.jpg had no equal file and so has no row in the duplicates tab; the other four
            // belong to the two groups.
            if (shown.name != u"v.jpg"_s) {
                const app_test::DuplicateItem copy = app_test::duplicate_row(window, shown.name);
                QVERIFY2(copy != nullptr, qPrintable(shown.name));
                QCOMPARE(copy->text(1), shown.action);
                QCOMPARE(copy->data(1, Qt::ToolTipRole).toString(), shown.tooltip);
            }
        }
        QCOMPARE(file_row(window, u"k1.jpg"_s)->record()->action(), engine::Action::keep);
        QCOMPARE(file_row(window, u"x.jpg"_s)->record()->action(), engine::Action::recycle);
        QCOMPARE(file_row(window, u"v.jpg"_s)->record()->action(), engine::Action::collect);

        // The collected file is not copied again; the others are tried again.
        execute(window, {click_button(u"No"_s)}, seen);
        QCOMPARE(titles_of(seen), QStringList{u"Review staged plan"_s});
        QCOMPARE(seen[0].text, review_text(u"1"_s, u"0"_s, u"2"_s, u"0"_s));

        // Restaged, a file shows its new action.
        stage(window, {u"x.jpg"_s}, window.browse_view().keep_button());
        QCOMPARE(file_row(window, u"x.jpg"_s)->text(1), u"KEEP"_s);
        QCOMPARE(file_row(window, u"x.jpg"_s)->data(1, Qt::ToolTipRole).toString(), QString());
        QCOMPARE(app_test::duplicate_row(window, u"x.jpg"_s)->text(1), u"KEEP"_s);
    }

    // An executor failure ends the run with the error, not a result; the window is usable
    // again once the worker is cleaned up.
    void executor_error_data() {
        QTest::addColumn<bool>("collect");
        QTest::addColumn<bool>("cancel_while_recycling");

        // A file stands where the destination folder must be: collection raises.
        QTest::newRow("collection cannot make its folder") << true << false;
        // The same file stops the export after the recycling, which Cancel cannot stop.
        QTest::newRow("export fails after recycling") << false << true;
    }

    void executor_error() {
        QFETCH(bool, collect);
        QFETCH(bool, cancel_while_recycling);

        OrganizerWindow window;
        const fs::path root = fresh("error");
        // A plain file is written at this path and the path is then entered as the destination. It
        // can be neither created nor used as a folder, which makes the run itself fail.
        const fs::path blocker = fresh("blocker-file");
        write_file(blocker, "not a folder");
        write_file(root / "c.jpg", "collect me");
        write_file(root / "r.jpg", "recycle me");
        scan(window, root);
        if (collect) {
            stage(window, {u"c.jpg"_s}, window.browse_view().collect_button());
        }
        stage(window, {u"r.jpg"_s}, window.browse_view().recycle_button());
        // Entered after the scan, so the scan ran without a destination. The plan's own checks
        // accept the path, because it is absolute and outside the scan root, so the failure comes
        // from the worker.
        window.setup_panel().destination_edit()->setText(from_fs_path(blocker));
        engine::set_delete_pin(to_utf8(PIN));

        ModalScript script({click_button(u"Yes"_s), authorize(), click_button(u"OK"_s)});
        // The run is held in the phase that the row is about: at the copy that will fail, or at
        // the recycling during which Cancel is pressed.
        RunHold hold(window, cancel_while_recycling ? u"Sending "_s : u"Collecting "_s);
        QTest::mouseClick(window.footer().execute_button(), Qt::LeftButton);
        if (cancel_while_recycling) {
            QTRY_VERIFY_WITH_TIMEOUT(
                window.footer().status_label()->text().startsWith(u"Sending "_s), RUN_TIMEOUT);
            QTest::mouseClick(window.footer().cancel_button(), Qt::LeftButton);
            QVERIFY(!window.footer().cancel_button()->isEnabled());
        }
        hold.release();
        QTRY_VERIFY_WITH_TIMEOUT(script.done() && !window.worker_present(), RUN_TIMEOUT);

        QCOMPARE(script.titles(), (QStringList{u"Review staged plan"_s, u"Authorize action"_s,
                                               u"Operation failed"_s}));
        const app_test::SeenModal failure = script.seen().back();
        QCOMPARE(failure.icon, static_cast<int>(QMessageBox::Critical));
        QVERIFY2(failure.text.contains(from_fs_path(blocker.filename())), qPrintable(failure.text));
        QCOMPARE(window.footer().status_label()->text(), u"Operation failed."_s);
        QVERIFY(window.footer().execute_button()->isEnabled());
        QVERIFY(window.footer().progress()->isHidden());
        // Checked in both rows, but it matters most after a cancel, which disabled the button
        // before the run ended in an error.
        QVERIFY(window.footer().cancel_button()->isEnabled());
        QCOMPARE(read_file(blocker), std::string("not a folder"));
        QCOMPARE(read_file(root / "c.jpg"), std::string("collect me"));
        if (collect) {
            // Collection runs first: nothing was removed, and the run wrote no summary.
            QCOMPARE(read_file(root / "r.jpg"), std::string("recycle me"));
            QCOMPARE(trashed(), QStringList());
            // The last line is the start of the collection with no finish after it: the error
            // ended the run there, before any recycling.
            QCOMPARE(events_of(window).back(), std::string("collect_started"));
            QVERIFY(!fs::exists(window.session().ledger()->summary_path()));
        } else {
            QCOMPARE(trashed(), QStringList{u"r.jpg"_s});
            const auto summary = summary_of(window);
            // Cancel was pressed, but the only file was already being recycled and the work was
            // completed, so the summary does not call the run cancelled. It is written before the
            // export that fails.
            QCOMPARE(summary["cancelled"].get<bool>(), false);
            QCOMPARE(summary["source_files_modified"].get<bool>(), true);
        }
    }

    // Failures of every phase add up in the result.
    void failures_of_every_phase_add_up() {
        OrganizerWindow window;
        const fs::path root = fresh("failures");
        const fs::path destination = fresh("failures-destination");
        for (const char* name : {"x.jpg", "y.jpg", "z.jpg"}) {
            write_file(root / name, std::string("vanishing ") + name);
        }
        write_file(root / "k.jpg", "kept");
        scan(window, root, {.destination = destination});
        stage(window, {u"x.jpg"_s}, window.browse_view().collect_button());
        stage(window, {u"y.jpg"_s}, window.browse_view().recycle_button());
        stage(window, {u"z.jpg"_s}, window.browse_view().delete_button());
        // All three are removed after they were staged, so each of the three phases meets a file
        // that is no longer there.
        for (const char* name : {"x.jpg", "y.jpg", "z.jpg"}) {
            fs::remove(root / name);
        }
        engine::set_delete_pin(to_utf8(PIN));

        QList<app_test::SeenModal> seen;
        execute(window, {click_button(u"Yes"_s), authorize(), click_button(u"OK"_s)}, seen);
        QCOMPARE(seen.size(), 3);
        QCOMPARE(seen[2].text, result_text({.failed = 3}, window));
        QCOMPARE(window.footer().status_label()->text(),
                 u"Plan complete: 0 copied, 0 already verified, 0 recycled, 3 failed."_s);
        // The summary keeps the phases apart under three names, while the result box and the
        // status line show their sum, 1 + 1 + 1 = 3.
        QCOMPARE(summary_of(window)["operation_counts"].dump(),
                 std::string("{\"failed\":1,\"recycle_failed\":1,\"delete_failed\":1}"));
        QCOMPARE(files_below(root), QStringList{u"k.jpg"_s});
    }

    // Nothing runs that the journal cannot record.
    void journal_failure_starts_nothing() {
        OrganizerWindow window;
        const fs::path root = fresh("journal");
        write_file(root / "r.jpg", "recycle me");
        scan(window, root);
        stage(window, {u"r.jpg"_s}, window.browse_view().recycle_button());
        engine::set_delete_pin(to_utf8(PIN));
        // Taken after the staging, as the status has to stay as it was: a plan that cannot be
        // recorded must not look as if it had started.
        const QString status = window.footer().status_label()->text();
        // A folder where the journal is: no line can be appended.
        fs::remove(window.session().ledger()->journal_path());
        fs::create_directory(window.session().ledger()->journal_path());

        QList<app_test::SeenModal> seen;
        // The third step answers an error box in place of the result. Review and authorization
        // come first, because the first line the plan writes is the one that says it was
        // authorized.
        execute(window, {click_button(u"Yes"_s), authorize(), click_button(u"OK"_s)}, seen);
        QCOMPARE(titles_of(seen), (QStringList{u"Review staged plan"_s, u"Authorize action"_s,
                                               u"Cannot execute"_s}));
        QVERIFY2(seen[2].text.startsWith(u"The session journal could not be written:\n"_s),
                 qPrintable(seen[2].text));
        QCOMPARE(window.footer().status_label()->text(), status);
        QVERIFY(window.footer().execute_button()->isEnabled());
        QCOMPARE(read_file(root / "r.jpg"), std::string("recycle me"));
        QCOMPARE(trashed(), QStringList());
        QVERIFY(!fs::exists(window.session().ledger()->summary_path()));
    }
};

QTEST_MAIN(TestPlanExecution)
#include "test_plan_execution.moc"
