/*
 * Drives the staged-plan review through real mouse clicks and key presses and checks what the list
 * of staged files shows. Two tests scan small folders in an organizer window, stage files with the
 * browse buttons and answer the chain of modal dialogs from a script prepared before the execute
 * button is clicked. The third builds a large snapshot in memory and opens the list dialog on it
 * directly, without a scan or files on disk. Expected rows are read through the table's model, so
 * they reflect the current sort and filter. The tests share one scratch directory.
 */
#include "action_ledger.h"
#include "app_test_support.h"
#include "dialogs/plan_files_dialog.h"
#include "models/plan_files_model.h"
#include "organizer_window.h"
#include "platform/qt_text.h"
#include "session/session.h"
#include "views/browse_view.h"
#include "views/footer.h"
#include "views/record_tree.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using app_test::click_button;
using app_test::file_row;
using app_test::ModalScript;
namespace engine = file_organizer_engine;
namespace fs = std::filesystem;

namespace {

// The texts of `column` in the rows of `model`, top to bottom.
QStringList column_texts(const QAbstractItemModel& model, int column) {
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row) {
        texts.append(model.index(row, column).data().toString());
    }
    return texts;
}

// The rows of `model` as "path | action | group", top to bottom.
QStringList rows_of(const QAbstractItemModel& model) {
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList cells;
        // An empty cell is still joined, so a file without a group gives "path | COLLECT | " with
        // nothing after the last bar.
        for (int column = 0; column < model.columnCount(); ++column) {
            cells.append(model.index(row, column).data().toString());
        }
        rows.append(cells.join(u" | "_s));
    }
    return rows;
}

// Clicks the header of `column`, as a user sorts.
void click_header(QTableView* table, int column) {
    QHeaderView* header = table->horizontalHeader();
    // The middle of the section is clicked because a press near its edge would start a column
    // resize instead of a sort. A section at 200 that is 100 wide is clicked at 250.
    const QPoint centre(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
}

// A record made in memory at `path`, in a duplicate group of `digest` when one is given.
engine::RecordPtr record_at(const std::string& path, const std::string& digest = {}) {
    // Expects a path with a slash: "/library/album 0/IMG_100001.jpg" splits into "/library/album
    // 0" and "IMG_100001.jpg". Without one, npos + 1 wraps to 0 and both parts would be the whole
    // path.
    const std::size_t slash = path.rfind('/');
    auto record = std::make_shared<engine::FileRecord>(path, path.substr(0, slash),
                                                       path.substr(slash + 1), ".jpg", 10, 1.6e9);
    if (!digest.empty()) {
        record->set_sha256(digest);
        record->set_duplicate(digest, 2);
    }
    return record;
}

} // namespace

// Qt Test runs each private slot as a test, with initTestCase once before the others. The stage
// helper is therefore kept out of the slots section.
class TestPlanFiles : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_scratch;

    // Stages one file by making its row current and pressing the action's button. The window must
    // have been scanned first so the row exists; clearing the selection keeps rows from an earlier
    // call out of the action.
    static void stage(OrganizerWindow& window, const QString& name, QPushButton* button) {
        window.browse_view().tree()->clearSelection();
        window.browse_view().tree()->setCurrentIndex(file_row(window, name).index());
        QTest::mouseClick(button, Qt::LeftButton);
    }

private Q_SLOTS:
    void initTestCase() { app_test::prepare_application(m_scratch); }

    // "Show files" in the review lists the staged files (kept ones not) with their action and
    // group, read-only, sorted by a header's click and filtered by path; closed, the same
    // question comes back and No still runs nothing.
    void review_shows_the_files_behind_its_counts() {
        OrganizerWindow window;
        const fs::path root = app_test::fresh_folder(m_scratch);
        // Equal bytes in a.jpg and b.jpg put them in one duplicate group, while c.jpg stays
        // ungrouped.
        app_test::write_file(root / "a.jpg", "same bytes");
        app_test::write_file(root / "sub" / "b.jpg", "same bytes");
        app_test::write_file(root / "c.jpg", "other bytes");
        app_test::write_file(root / "kept.jpg", "kept bytes");
        app_test::scan(window, root, {.destination = app_test::fresh_folder(m_scratch, "to")});
        const BrowseView& browse = window.browse_view();
        stage(window, u"a.jpg"_s, browse.recycle_button());
        stage(window, u"b.jpg"_s, browse.archive_button());
        stage(window, u"c.jpg"_s, browse.collect_button());
        const QString group =
            to_qstring(file_row(window, u"a.jpg"_s).record()->sha256().substr(0, 12));
        // The canonical form resolves symbolic links in the temporary directory, so the prefix can
        // match the listed paths as text.
        const QString top = from_fs_path(fs::canonical(root)) + QDir::separator();
        // Counted after staging, so a later difference could only come from the review itself.
        const std::size_t lines = app_test::journal_of(window).size();

        // The modal steps only record what they see. A failing QCOMPARE inside a lambda would
        // return from the lambda alone and leave the dialog open.
        QStringList sorted_by_path;
        QStringList sorted_by_action;
        QStringList sorted_by_action_down;
        QStringList filtered;
        QString count_all;
        QString count_filtered;
        bool read_only = false;
        bool named = false;
        QString review_before;
        const auto look = [&](QWidget* modal) {
            auto* dialog = qobject_cast<PlanFilesDialog*>(modal);
            // An unexpected modal is closed so the test can go on; the empty results then fail the
            // comparisons below.
            if (dialog == nullptr) {
                modal->close();
                return;
            }
            QTableView* table = dialog->table();
            QAbstractItemModel& model = *table->model();
            sorted_by_path = rows_of(model);
            count_all = dialog->count_label()->text();
            // Editing has to be refused at three levels: the view's triggers, the item's flags and
            // a direct write to the model.
            read_only = table->editTriggers() == QAbstractItemView::NoEditTriggers &&
                        !model.flags(model.index(0, 0)).testFlag(Qt::ItemIsEditable) &&
                        !model.setData(model.index(0, 0), u"x"_s);
            named = model.headerData(0, Qt::Horizontal).toString() == u"Path"_s &&
                    model.headerData(1, Qt::Horizontal).toString() == u"Action"_s &&
                    model.headerData(2, Qt::Horizontal).toString() == u"Duplicate group"_s;
            click_header(table, PlanFilesModel::ACTION_COLUMN);
            sorted_by_action = column_texts(model, PlanFilesModel::PATH_COLUMN);
            // A second click on the same header reverses the order.
            click_header(table, PlanFilesModel::ACTION_COLUMN);
            sorted_by_action_down = column_texts(model, PlanFilesModel::PATH_COLUMN);
            // Typed in capitals against the folder "sub", which shows that case is ignored and
            // that the folder part of the path counts.
            QTest::keyClicks(dialog->filter_edit(), u"SUB"_s);
            filtered = column_texts(model, PlanFilesModel::PATH_COLUMN);
            count_filtered = dialog->count_label()->text();
            click_button(u"Close"_s)(modal);
        };
        // One step per modal, in order. "Show files" ends the first question, so the review
        // appears again as a third modal and needs its own answer.
        ModalScript script({[&](QWidget* modal) {
                                if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                                    review_before = box->text();
                                }
                                click_button(u"Show files"_s)(modal);
                            },
                            look, click_button(u"No"_s)});
        QTest::mouseClick(window.footer().execute_button(), Qt::LeftButton);
        QTRY_VERIFY(script.done());

        QCOMPARE(script.titles(), (QStringList{u"Review staged plan"_s, u"Staged files"_s,
                                               u"Review staged plan"_s}));
        // Runs after the title check, which ends the test early if the third modal never appeared.
        QCOMPARE(script.seen()[2].text, review_before);
        QCOMPARE(
            sorted_by_path,
            (QStringList{top + u"a.jpg | RECYCLE | "_s + group, top + u"c.jpg | COLLECT | "_s,
                         top + u"sub"_s + QDir::separator() + u"b.jpg | ARCHIVE | "_s + group}));
        QCOMPARE(count_all, u"3 staged files"_s);
        QVERIFY(read_only);
        QVERIFY(named);
        const QString b = top + u"sub"_s + QDir::separator() + u"b.jpg"_s;
        // Actions do not sort alphabetically, or ARCHIVE would come before COLLECT. The expected
        // order is COLLECT, ARCHIVE, RECYCLE.
        QCOMPARE(sorted_by_action, (QStringList{top + u"c.jpg"_s, b, top + u"a.jpg"_s}));
        QCOMPARE(sorted_by_action_down, (QStringList{top + u"a.jpg"_s, b, top + u"c.jpg"_s}));
        QCOMPARE(filtered, QStringList{b});
        QCOMPARE(count_filtered, u"1 of 3 staged files"_s);
        // No: nothing authorized, nothing ran.
        QCOMPARE(app_test::journal_of(window).size(), lines);
        QVERIFY(fs::exists(root / "a.jpg"));
    }

    // Yes after the list runs the plan that was reviewed.
    void yes_after_the_list_runs_the_plan() {
        OrganizerWindow window;
        const fs::path root = app_test::fresh_folder(m_scratch);
        const fs::path destination = app_test::fresh_folder(m_scratch, "to");
        app_test::write_file(root / "photo.jpg", "photo");
        app_test::scan(window, root, {.destination = destination});
        stage(window, u"photo.jpg"_s, window.browse_view().collect_button());
        // The fourth step dismisses the completion message, which appears only once the plan has
        // run.
        ModalScript script({click_button(u"Show files"_s), click_button(u"Close"_s),
                            click_button(u"Yes"_s), click_button(u"OK"_s)});
        QTest::mouseClick(window.footer().execute_button(), Qt::LeftButton);
        // Waits for the worker to be gone as well as for the last modal, so the window is not
        // destroyed while it is still present.
        QTRY_VERIFY_WITH_TIMEOUT(script.done() && !window.worker_present(), app_test::RUN_TIMEOUT);
        QCOMPARE(script.titles(), (QStringList{u"Review staged plan"_s, u"Staged files"_s,
                                               u"Review staged plan"_s, u"Plan complete"_s}));
        QVERIFY(fs::exists(destination / "photo.jpg"));
    }

    // A plan of 100,000 files: one row per staged file, made from the snapshot without an item
    // per cell; sorts hold every row, ties in snapshot order; the filter matches as the
    // folder tree's does.
    void large_plan_sorts_and_filters() {
        constexpr int FILES = 100000;
        engine::PlanSnapshot plan;
        plan.reserve(FILES);
        int staged = 0;
        for (int i = 0; i < FILES; ++i) {
            // A hundred files per album: i = 9900 gives "/library/album 99/IMG_109900.jpg". Adding
            // 100000 keeps every number at six digits, so text order matches numeric order.
            const std::string path = "/library/album " + std::to_string(i / 100) + "/IMG_" +
                                     std::to_string(100000 + i) + ".jpg";
            // Cycles through five actions, one of them keep, so 80,000 of the 100,000 files are
            // staged.
            const engine::Action action = engine::ACTIONS[static_cast<std::size_t>(i % 5)];
            staged += action != engine::Action::keep ? 1 : 0;
            // One file in ten is grouped, and its digest repeats one character 64 times. For i =
            // 31, 31 % 16 is 15, which gives the "f" group expected last below.
            const std::string digest =
                i % 10 == 1 ? std::string(64, "0123456789abcdef"[i % 16]) : std::string();
            plan.push_back({record_at(path, digest), action, digest, !digest.empty()});
        }
        PlanFilesDialog dialog(plan);
        dialog.show();
        // The header clicks need a window that is shown and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const PlanFilesModel& model = *dialog.model();
        QCOMPARE(model.rowCount(), staged);
        QCOMPARE(dialog.count_label()->text(), u"80,000 staged files"_s);
        QCOMPARE(model.index(0, 0).data().toString(), u"/library/album 0/IMG_100001.jpg"_s);

        // The list opens in ascending path order, so the first click here already reverses it; a
        // first click on another column sorts ascending.
        click_header(dialog.table(), PlanFilesModel::PATH_COLUMN); // now descending
        QCOMPARE(model.rowCount(), staged);
        QCOMPARE(model.index(0, 0).data().toString(), u"/library/album 999/IMG_199999.jpg"_s);
        click_header(dialog.table(), PlanFilesModel::GROUP_COLUMN);
        // Ungrouped first, in snapshot order, then the groups by digest.
        QCOMPARE(model.index(0, 0).data().toString(), u"/library/album 0/IMG_100002.jpg"_s);
        QCOMPARE(model.index(staged - 1, 2).data().toString(), u"ffffffffffff"_s);
        click_header(dialog.table(), PlanFilesModel::ACTION_COLUMN);
        QCOMPARE(model.index(0, 1).data().toString(), u"COLLECT"_s);
        // Ties restart from the snapshot: i = 1 is the first COLLECT file, although the previous
        // sort had put the ungrouped rows ahead of it.
        QCOMPARE(model.index(0, 0).data().toString(), u"/library/album 0/IMG_100001.jpg"_s);
        QCOMPARE(model.index(staged - 1, 1).data().toString(), u"DELETE"_s);

        // The slash keeps out albums 990 to 999. Album 99 holds 100 files, of which 80 are staged.
        QTest::keyClicks(dialog.filter_edit(), u"ALBUM 99/"_s);
        QCOMPARE(model.rowCount(), 80);
        QCOMPARE(dialog.count_label()->text(), u"80 of 80,000 staged files"_s);
        dialog.filter_edit()->clear();
        QCOMPARE(model.rowCount(), staged);
    }
};

QTEST_MAIN(TestPlanFiles)
#include "test_plan_files.moc"
