/*
 * Drives a real OrganizerWindow over small file trees in a temporary directory to check what a
 * protected folder prevents, how it is shown, and what a scan leaves out or refuses. The tests act
 * through the widgets, or through the panel's own lists, and then read the result back from the
 * session's records, the journal and the status line. The usual order is to build a tree, protect
 * a folder, scan, act and compare; the lock test scans first, because the marks must follow later
 * changes. Modal dialogs are answered by a script or handler set up before the click that opens
 * them.
 */
#include "app_test_support.h"
#include "dialogs/keeper_rule_dialog.h"
#include "dialogs/pin_dialog.h"
#include "errors.h"
#include "name_patterns.h"
#include "organizer_window.h"
#include "paths.h"
#include "platform/qt_text.h"
#include "platform/resource_path.h"
#include "session/session.h"
#include "views/browse_view.h"
#include "views/duplicate_tree.h"
#include "views/duplicates_view.h"
#include "views/folder_list.h"
#include "views/footer.h"
#include "views/record_tree.h"
#include "views/review_deck.h"
#include "views/setup_panel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using app_test::ModalScript;
namespace engine = file_organizer_engine;
namespace fs = std::filesystem;

namespace {

// Typed into every PIN dialog of a run, so the PIN that is set and the one that authorizes agree.
const QString PIN = u"2468"_s;

// The caller passes the count together with its noun, as in "1 file" or "4 files", so the plural
// is settled in the test row and not here.
QString skipped_note(const QString& files) {
    return u"Skipped %1 in protected folders: they can only be kept or collected."_s.arg(files);
}

// safe/ is protected: safe/a.jpg has its copy open/b.jpg outside; safe/e.jpg and
// safe/deep/f.jpg are copies of each other, both protected; safe/deep/d.jpg and c.jpg are
// alone. All are old enough for the review deck, safe/a.jpg the oldest, open/b.jpg newer
// than its copy.
fs::path make_tree(const QTemporaryDir& scratch) {
    const fs::path root = app_test::fresh_folder(scratch);
    // The time is set after the content, since writing the file would make it new again. The ages
    // all differ, which leaves no ties when files are ordered by modification time.
    const auto aged = [](const fs::path& path, const std::string& content, int days) {
        app_test::write_file(path, content);
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::days(days));
    };
    aged(root / "safe" / "a.jpg", "pair one", 400);
    aged(root / "safe" / "e.jpg", "pair two", 390);
    aged(root / "safe" / "deep" / "f.jpg", "pair two", 380);
    aged(root / "safe" / "deep" / "d.jpg", "alone in safe", 370);
    // Being 300 days old against 400 for its copy, this file wins a rule that keeps the newest,
    // while safe/a.jpg wins only when protected copies come first. The two keeper rule rows depend
    // on that difference.
    aged(root / "open" / "b.jpg", "pair one", 300);
    aged(root / "c.jpg", "alone", 200);
    return root;
}

// Goes through the setup panel's list, as a user's choice would, so the session and the views hear
// of it from the window. It works before a scan and after one.
void protect(OrganizerWindow& window, const fs::path& folder) {
    window.setup_panel().protected_list()->add_folder(from_fs_path(folder));
}

QModelIndex duplicate_index(const OrganizerWindow& window, const QString& name) {
    return app_test::duplicate_row(window, name).index();
}

// The position is in the widget's own coordinates; the global one is derived from it. The event is
// delivered before this returns, so a menu that is popped up without blocking is already visible
// to open_menu() on the next line of the caller.
void right_click(QWidget* widget, const QPoint& pos) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, widget->mapToGlobal(pos));
    QApplication::sendEvent(widget, &event);
}

// An open context menu is a top-level widget, so it can be found without a pointer from the view
// that made it. Menus that exist but are hidden are passed over; null means none is showing.
QMenu* open_menu() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(widget); menu != nullptr && menu->isVisible()) {
            return menu;
        }
    }
    return nullptr;
}

using app_test::focus;
using app_test::show_active;

// Every record's action label by its path below the root.
std::map<std::string, QString> actions_of(const OrganizerWindow& window, const fs::path& root) {
    // Keys use forward slashes on every platform, for example "safe/deep/d.jpg", so they match the
    // paths written in the test rows.
    std::map<std::string, QString> actions;
    for (const engine::RecordPtr& record : window.session().records()) {
        actions[record->file_path().lexically_relative(root).generic_string()] =
            to_qstring(engine::action_label(record->action()));
    }
    return actions;
}

// Makes a script step that fills in the keeper rule dialog. A modal of another type is closed
// instead, so that it does not stay open and block the test.
ModalScript::Step answer_rule(bool protected_first) {
    return [protected_first](QWidget* modal) {
        auto* dialog = qobject_cast<KeeperRuleDialog*>(modal);
        if (dialog == nullptr) {
            modal->close();
            return;
        }
        // Checked unless the user says otherwise.
        QVERIFY(dialog->protected_check()->isChecked());
        dialog->order_combo()->setCurrentIndex(0); // the newest modification
        dialog->protected_check()->setChecked(protected_first);
        // The click is queued so that it runs from the event loop after this step has returned;
        // clicked directly, it could close the dialog while the step is still using it.
        QMetaObject::invokeMethod(dialog->apply_button(), &QAbstractButton::click,
                                  Qt::QueuedConnection);
    };
}

// Makes one step that serves both forms of the PIN dialog, the one that sets a PIN and the one
// that asks for it; the button's text tells them apart.
ModalScript::Step enter_pin(const QString& button) {
    return [button](QWidget* modal) {
        auto* dialog = qobject_cast<PinDialog*>(modal);
        if (dialog == nullptr) {
            modal->close();
            return;
        }
        QTest::keyClicks(dialog->pin, PIN);
        // The second field is null when the dialog does not ask for the PIN to be repeated. When
        // it is there, it gets the same digits.
        if (dialog->confirm != nullptr) {
            QTest::keyClicks(dialog->confirm, PIN);
        }
        app_test::click_button(button)(modal);
    };
}

} // namespace

// Holds one test per rule about protection or exclusion. Each test makes its own window and files,
// so the scratch directory is the only member they share and no test relies on the result of
// another.
class TestProtection : public QObject {
    Q_OBJECT

private:
    // Holds the trees the tests scan. The directory and its content are removed when the test
    // object is destroyed.
    QTemporaryDir m_scratch;

private Q_SLOTS:
    // Qt Test runs this once, before the first test. FO_SOURCE_DIR has to name the source folder:
    // if it is unset the path becomes just "/resources", and the lock icon is looked for there.
    void initTestCase() {
        QVERIFY(m_scratch.isValid());
        app_test::prepare_application(m_scratch);
        // The lock is read from the resources once, before any window asks for it.
        set_resource_folder(qEnvironmentVariable("FO_SOURCE_DIR") + u"/resources"_s);
    }

    // Runs after every test and every data row, also when a check has failed and returned early. A
    // menu left open would otherwise be the one open_menu() finds in the next row. Closing a menu
    // hides it, so the loop moves on to the next and ends.
    void cleanup() {
        while (QMenu* menu = open_menu()) {
            menu->close();
        }
    }

    // However a staging is asked for, a protected file is never staged archive, recycle or
    // delete: those pairs are left out and the status line says how many. Keep and collect
    // stay open to it.
    void no_road_stages_a_protected_file_for_removal_data() {
        // The road is matched by its text in the test's chain of branches, and whatever is not
        // matched there falls through to the keeper rule dialog. A new road therefore needs a
        // branch of its own.
        QTest::addColumn<QString>("road");
        QTest::addColumn<QStringList>("expected"); // path=ACTION, of what changed
        QTest::addColumn<QString>("status");       // the status line's end; empty: unchecked
        const QStringList unstaged;
        // With everything selected there are six files: a, e, f and d lie under safe/ and are
        // skipped, which leaves b and c to stage. That gives "2 files" and "4 files" in the
        // status.
        QTest::newRow("Stage recycle button")
            << u"recycle button"_s << QStringList{u"open/b.jpg=RECYCLE"_s, u"c.jpg=RECYCLE"_s}
            << u"Staged 2 files as RECYCLE. "_s + skipped_note(u"4 files"_s);
        QTest::newRow("Shift+Del in the folder tree")
            << u"Shift+Del"_s << QStringList{u"open/b.jpg=DELETE"_s, u"c.jpg=DELETE"_s}
            << u"Staged 2 files as DELETE. "_s + skipped_note(u"4 files"_s);
        // Only safe/a.jpg is selected here, so nothing is staged and the note about the skipped
        // file stands without a "Staged" sentence to check.
        QTest::newRow("menu Archive") << u"menu Archive"_s << unstaged << skipped_note(u"1 file"_s);
        QTest::newRow("R in the duplicates tab")
            << u"R duplicates"_s << unstaged << skipped_note(u"1 file"_s);
        QTest::newRow("review card recycle")
            << u"card recycle"_s << unstaged << skipped_note(u"1 file"_s);
        QTest::newRow("Collect button")
            << u"collect button"_s << QStringList{u"safe/a.jpg=COLLECT"_s}
            << u"Staged 1 file as COLLECT."_s;
        QTest::newRow("K in the duplicates tab")
            << u"K duplicates"_s << QStringList{u"safe/a.jpg=KEEP"_s}
            << u"Staged 1 file as KEEP."_s;
        // With open/b.jpg as the keeper, it is itself staged ARCHIVE, while safe/a.jpg, the copy
        // that would be recycled, is skipped and counted in the note.
        QTest::newRow("keeper outside, its copy protected")
            << u"keeper b"_s << QStringList{u"open/b.jpg=ARCHIVE"_s}
            << u"hash-verified before every original copy is recycled. "_s +
                   skipped_note(u"1 file"_s);
        // With safe/a.jpg as the keeper, it keeps the action it had, since archiving would take it
        // out of its folder. Only open/b.jpg changes, and no file has to be skipped.
        QTest::newRow("protected keeper") << u"keeper a"_s << QStringList{u"open/b.jpg=RECYCLE"_s}
                                          << u"the keeper stays in its protected folder and "
                                             u"every other copy is recycled."_s;
        // Waits on the engine's rule: a protected copy comes first, so it is the keeper.
        QTest::newRow("rule, protected copies first")
            << u"rule protected first"_s << QStringList{u"open/b.jpg=RECYCLE"_s} << QString();
        // By age alone the newer open/b.jpg is the keeper, so the one copy left to remove is the
        // protected safe/a.jpg. The other group is protected throughout, and nothing changes.
        QTest::newRow("rule by order alone") << u"rule by order"_s << unstaged << QString();
    }

    void no_road_stages_a_protected_file_for_removal() {
        QFETCH(QString, road);
        QFETCH(QStringList, expected);
        QFETCH(QString, status);
        OrganizerWindow window;
        const fs::path root = make_tree(m_scratch);
        protect(window, root / "safe");
        app_test::scan(window, root, {.destination = app_test::fresh_folder(m_scratch, "to")});
        show_active(window);
        // The comparison starts from the actions the scan gave, so the test does not depend on
        // what those are.
        const std::map<std::string, QString> before = actions_of(window, root);
        // Lines written up to here belong to the setup; only those after this count are searched
        // for stagings.
        const std::size_t lines_before = app_test::journal_of(window).size();
        RecordTree* tree = window.browse_view().tree();
        DuplicateTree* duplicates = window.duplicates_view().tree();

        if (road == u"recycle button"_s || road == u"Shift+Del"_s) {
            tree->selectAll();
            if (road == u"recycle button"_s) {
                QTest::mouseClick(window.browse_view().recycle_button(), Qt::LeftButton);
            } else {
                focus(tree);
                QTest::keyClick(tree, Qt::Key_Delete, Qt::ShiftModifier);
            }
        } else if (road == u"menu Archive"_s) {
            const QModelIndex row = app_test::file_row(window, u"a.jpg"_s).index();
            tree->setCurrentIndex(row);
            right_click(tree->viewport(), tree->visualRect(row).center());
            QMenu* menu = open_menu();
            QVERIFY(menu != nullptr);
            // The entry is found by its text, ampersand included. If no entry matches, nothing is
            // triggered and the check of the status line fails.
            for (QAction* action : menu->actions()) {
                if (action->text() == u"&Archive"_s) {
                    action->trigger();
                }
            }
            menu->close();
        } else if (road == u"collect button"_s) {
            tree->setCurrentIndex(app_test::file_row(window, u"a.jpg"_s).index());
            QTest::mouseClick(window.browse_view().collect_button(), Qt::LeftButton);
        } else if (road == u"R duplicates"_s || road == u"K duplicates"_s) {
            window.tabs()->setCurrentWidget(&window.duplicates_view());
            duplicates->setCurrentIndex(duplicate_index(window, u"a.jpg"_s));
            focus(duplicates);
            QTest::keyClick(duplicates, road == u"R duplicates"_s ? Qt::Key_R : Qt::Key_K);
        } else if (road == u"card recycle"_s) {
            ReviewDeck& deck = window.review_deck();
            window.tabs()->setCurrentWidget(&deck);
            QTest::mouseClick(deck.load_button(), Qt::LeftButton);
            // The deck has to start with the oldest file, at 400 days. Without this check the
            // recycle below could act on an unprotected card and prove nothing about protection.
            QCOMPARE(deck.shown_record()->name(), std::string("a.jpg"));
            QTest::mouseClick(deck.recycle_button(), Qt::LeftButton);
        } else if (road == u"keeper b"_s || road == u"keeper a"_s) {
            window.tabs()->setCurrentWidget(&window.duplicates_view());
            duplicates->setCurrentIndex(
                duplicate_index(window, road == u"keeper b"_s ? u"b.jpg"_s : u"a.jpg"_s));
            QTest::mouseClick(window.duplicates_view().stage_group_button(), Qt::LeftButton);
        } else {
            window.tabs()->setCurrentWidget(&window.duplicates_view());
            // The script must exist before the click, because the dialog opens within it; done()
            // is already expected to hold when the click returns.
            ModalScript script({answer_rule(road == u"rule protected first"_s)});
            QTest::mouseClick(window.duplicates_view().keeper_rule_button(), Qt::LeftButton);
            QVERIFY(script.done());
            // Applying the rule can go on after the dialog has closed. The button being enabled
            // again is taken as the end of that work, and the actions are read only then.
            QTRY_VERIFY_WITH_TIMEOUT(window.duplicates_view().keeper_rule_button()->isEnabled(),
                                     app_test::RUN_TIMEOUT);
        }

        // Exactly the expected changes; every other file as before.
        std::map<std::string, QString> wanted = before;
        for (const QString& change : expected) {
            // Splits at the equals sign: "open/b.jpg=RECYCLE" gives the key "open/b.jpg" and the
            // action "RECYCLE".
            wanted[to_utf8(change.section(u'=', 0, 0))] = change.section(u'=', 1);
        }
        QCOMPARE(actions_of(window, root), wanted);
        // No line stages a protected file for removal.
        const auto lines = app_test::journal_of(window);
        for (std::size_t i = lines_before; i < lines.size(); ++i) {
            const std::string event = lines[i]["event"].get<std::string>();
            const fs::path path = to_fs_path(to_qstring(lines[i]["path"].get<std::string>()));
            const bool removal =
                event == "archive_staged" || event == "recycle_staged" || event == "delete_staged";
            // The first part of the path below the root tells whether the file is protected:
            // "safe/deep/f.jpg" gives "safe". The path is taken apart only for the three removal
            // events.
            QVERIFY2(!(removal && path.lexically_relative(root).begin()->string() == "safe"),
                     event.c_str());
        }
        if (!status.isEmpty()) {
            const QString shown = window.footer().status_label()->text();
            QVERIFY2(shown.endsWith(status), qPrintable(shown));
        }
    }

    // A protected file's Name cell shows the lock, with its folder in the tooltip, in both
    // trees, and the review card shows it beside the name; all follow the list as it changes.
    // A folder that does not exist is listed as missing and protects nothing.
    void protected_files_show_a_lock_in_both_trees_and_on_the_card() {
        OrganizerWindow window;
        const fs::path root = make_tree(m_scratch);
        app_test::scan(window, root);
        ReviewDeck& deck = window.review_deck();
        // The card is loaded while nothing is protected, so the checks below show that a card
        // already on screen gains and loses its lock without being loaded again.
        QTest::mouseClick(deck.load_button(), Qt::LeftButton);
        QCOMPARE(deck.shown_record()->name(), std::string("a.jpg"));

        // Reads the icon and tooltip of a file's Name cell, first in the folder tree and then in
        // the duplicates tree. The file must be listed in both, so only a.jpg and b.jpg, which are
        // copies of each other, are asked for.
        const auto marks = [&](const QString& name) {
            const QVariant browse = app_test::file_row(window, name).data(0, Qt::DecorationRole);
            const QVariant copy = app_test::duplicate_row(window, name).data(0, Qt::DecorationRole);
            QStringList seen;
            seen << (browse.value<QIcon>().isNull() ? u"-"_s : u"lock"_s)
                 << app_test::file_row(window, name).data(0, Qt::ToolTipRole).toString()
                 << (copy.value<QIcon>().isNull() ? u"-"_s : u"lock"_s)
                 << app_test::duplicate_row(window, name).data(0, Qt::ToolTipRole).toString();
            return seen;
        };
        const QStringList none{u"-"_s, QString(), u"-"_s, QString()};
        QCOMPARE(marks(u"a.jpg"_s), none);
        QVERIFY(deck.lock_label()->isHidden());

        const QString missing = from_fs_path(root / "no such folder");
        protect(window, root / "no such folder");
        // The missing folder stays in the panel's list, marked on its chip, but does not reach the
        // session's protection.
        QVERIFY(window.session().protection().empty());
        QVERIFY(window.setup_panel().protected_list()->chip_label(missing)->text().endsWith(
            u"(missing)"_s));

        protect(window, root / "safe");
        const QString tooltip = u"In the protected folder %1"_s.arg(from_fs_path(root / "safe"));
        const QStringList locked{u"lock"_s, tooltip, u"lock"_s, tooltip};
        QCOMPARE(marks(u"a.jpg"_s), locked);
        QCOMPARE(marks(u"b.jpg"_s), none);
        QVERIFY(!deck.lock_label()->isHidden());
        QCOMPARE(deck.lock_label()->toolTip(), tooltip);
        // The next oldest file, at 390 days, is protected too, so the lock has to stay when the
        // card changes.
        QTest::mouseClick(deck.keep_button(), Qt::LeftButton); // on to safe/e.jpg
        QVERIFY(!deck.lock_label()->isHidden());

        QToolButton* remove =
            window.setup_panel().protected_list()->remove_button(from_fs_path(root / "safe"));
        QVERIFY(remove != nullptr);
        QVERIFY(!remove->accessibleName().isEmpty());
        QTest::mouseClick(remove, Qt::LeftButton);
        // Removing one folder leaves the other entry listed, and as that one is missing, no file
        // is protected any more.
        QCOMPARE(window.setup_panel().protected_folder_texts(), QStringList{missing});
        QCOMPARE(marks(u"a.jpg"_s), none);
        QVERIFY(deck.lock_label()->isHidden());
    }

    // A group whose copies are all protected offers nothing to do: hidden unless asked for,
    // and listed again as soon as one of its copies is no longer protected.
    void groups_of_protected_copies_only_are_hidden() {
        OrganizerWindow window;
        const fs::path root = make_tree(m_scratch);
        protect(window, root / "safe");
        app_test::scan(window, root);
        DuplicatesView& view = window.duplicates_view();
        QVERIFY(view.hide_all_protected_groups());
        // The duplicates tree may still be filling when the scan returns, and groups counted
        // before it is done could come out too few.
        QTRY_VERIFY(!view.filling());
        // The group left is a.jpg with b.jpg, which has a copy outside safe/. The group of e.jpg
        // and f.jpg lies wholly inside and is hidden.
        QCOMPARE(app_test::group_count(window), 1);
        QVERIFY(app_test::duplicate_row(window, u"e.jpg"_s) == nullptr);

        view.hide_protected_check()->click();
        QCOMPARE(app_test::group_count(window), 2);
        QVERIFY(app_test::duplicate_row(window, u"e.jpg"_s) != nullptr);
        view.set_hide_all_protected_groups(true);
        QCOMPARE(app_test::group_count(window), 1);

        // Now only safe/deep is protected. That covers f.jpg but not e.jpg, so their group has a
        // copy that can be acted on and is listed again, although hiding is still on.
        window.setup_panel().protected_list()->remove_folder(from_fs_path(root / "safe"));
        window.setup_panel().protected_list()->add_folder(from_fs_path(root / "safe" / "deep"));
        QCOMPARE(app_test::group_count(window), 2);
        // Adding safe/ beside its own subfolder covers e.jpg again, and the group disappears
        // without another scan.
        protect(window, root / "safe");
        QCOMPARE(app_test::group_count(window), 1);
    }

    // The folders and names given in the window are left out of the scan, and its last line
    // counts the folders. Needs the engine's pruning by name and its count.
    void exclusions_leave_out_folders_and_names() {
        OrganizerWindow window;
        const fs::path root = app_test::fresh_folder(m_scratch);
        for (const char* name :
             {"a.jpg", "keep/y.jpg", "node_modules/x.jpg", "node_modules/deeper/x2.jpg",
              "skipped/w.jpg", "draft.tmp.jpg", "keep/draft.tmp.jpg"}) {
            app_test::write_file(root / name, name);
        }
        // This folder is excluded by its path, the others by a name pattern, so both ways are
        // covered by one scan.
        window.setup_panel().excluded_list()->add_folder(from_fs_path(root / "skipped"));
        // The stray blanks and the empty entry between the semicolon and the comma are deliberate
        // input: the text must come down to two patterns, node_modules and *.tmp.jpg.
        window.setup_panel().set_exclusion_pattern_text(u" node_modules ;, *.tmp.jpg"_s);
        app_test::scan(window, root);
        std::vector<std::string> found;
        for (const engine::RecordPtr& record : window.session().records()) {
            found.push_back(record->file_path().lexically_relative(root).generic_string());
        }
        // The order of the records is not what is tested, so the paths are sorted before they are
        // compared.
        std::sort(found.begin(), found.end());
        QCOMPARE(found, (std::vector<std::string>{"a.jpg", "keep/y.jpg"}));
        const QString status = window.footer().status_label()->text();
        // The two are skipped and node_modules. The folder node_modules/deeper adds nothing, as it
        // lies inside one already left out, and files dropped by a pattern are not counted as
        // folders.
        QVERIFY2(status.endsWith(u" 2 folders left out."_s), qPrintable(status));
        // As typed, for the next start to show.
        QCOMPARE(window.setup_panel().exclusion_pattern_text(), u" node_modules ;, *.tmp.jpg"_s);
    }

    // A pattern that can match no name, or one that matches the scan root itself, is
    // refused before the scan starts, with the engine's message.
    void bad_patterns_are_refused_before_the_scan_data() {
        QTest::addColumn<QString>("patterns");
        QTest::addColumn<bool>("names_root");
        // The first pattern is acceptable and the second is not, so a single bad entry has to
        // refuse the whole list.
        QTest::newRow("a path") << u"*.tmp, cache/old"_s << false;
        QTest::newRow("an open set") << u"[abc"_s << false;
        // Relies on the folder that make_tree() scans having a name that begins with "tree".
        QTest::newRow("the root's own name") << u"*.bak, tree*"_s << true;
    }

    void bad_patterns_are_refused_before_the_scan() {
        QFETCH(QString, patterns);
        QFETCH(bool, names_root);
        OrganizerWindow window;
        const fs::path root = make_tree(m_scratch);
        app_test::scan(window, root);
        // These are copies of what a good scan left behind. A refused scan must change none of it,
        // so they are compared again at the end.
        const auto records = window.session().records();
        const auto ledger = window.session().ledger();
        const QString status = window.footer().status_label()->text();

        QString message;
        // The expected text comes from the engine's own checks, made in two steps: the patterns by
        // themselves, then against the scan root. The window must show that same message, and an
        // empty one would mean that the row's patterns are not bad at all.
        try {
            const engine::NamePatterns made(engine::split_patterns(to_utf8(patterns)));
            engine::check_patterns_spare_root(made, root);
        } catch (const engine::InvalidInputError& error) {
            message = to_qstring(error.what());
        }
        QVERIFY(!message.isEmpty());
        QCOMPARE(message.contains(u"scan root"_s), names_root);

        window.setup_panel().set_exclusion_pattern_text(patterns);
        app_test::SeenBox seen;
        // Set up before the click, since the box blocks it until answered. What the box showed can
        // be read as soon as the click returns.
        app_test::answer_message_box(seen, this);
        QTest::mouseClick(window.setup_panel().scan_button(), Qt::LeftButton);
        QCOMPARE(seen.title, u"Cannot scan"_s);
        QCOMPARE(seen.text, message);
        QVERIFY(!window.worker_present());
        QCOMPARE(window.session().records(), records);
        QCOMPARE(window.session().ledger(), ledger);
        QCOMPARE(window.footer().status_label()->text(), status);
    }

    // A plan made by hand that deletes a protected file: the review says it will be refused,
    // the authorization journals the protected folders, and the run leaves the file, which
    // shows BLOCKED. The run's refusal needs the engine's.
    void a_plan_run_refuses_a_protected_file_staged_by_hand() {
        OrganizerWindow window;
        const fs::path root = make_tree(m_scratch);
        protect(window, root / "safe");
        app_test::scan(window, root);
        engine::RecordPtr alone;
        for (const engine::RecordPtr& record : window.session().records()) {
            if (record->name() == "d.jpg") {
                alone = record;
            }
        }
        QVERIFY(alone);
        // Set on the record itself, past the window's staging, which would have skipped this file.
        // This is how a removal of a protected file gets into the plan at all.
        alone->set_action(engine::Action::delete_);

        // The steps answer the dialogs in the order they appear: the review, setting a PIN,
        // authorizing with it, and the closing message. The review's text is therefore the first
        // one seen.
        ModalScript script({app_test::click_button(u"Yes"_s), enter_pin(u"Set PIN"_s),
                            enter_pin(u"Authorize"_s), app_test::click_button(u"OK"_s)});
        QTest::mouseClick(window.footer().execute_button(), Qt::LeftButton);
        // Both conditions are needed: the last dialog must have been answered and the worker must
        // be gone before the journal and the disk are read.
        QTRY_VERIFY_WITH_TIMEOUT(script.done() && !window.worker_present(), app_test::RUN_TIMEOUT);
        QVERIFY(script.seen().front().text.endsWith(
            u"\n\n1 staged removal is in a protected folder and will be refused."_s));
        // Takes the first authorization in the journal; this test runs a single plan.
        const auto authorized = [&] {
            for (const auto& line : app_test::journal_of(window)) {
                if (line["event"] == "plan_authorized") {
                    return line;
                }
            }
            return nlohmann::ordered_json();
        }();
        // Both sides are compared as JSON text, so the journal must hold an array with exactly the
        // one protected path.
        QCOMPARE(authorized["protected_folders"].dump(),
                 nlohmann::ordered_json::array({engine::path_to_utf8(root / "safe")}).dump());

        QVERIFY(fs::exists(root / "safe" / "deep" / "d.jpg"));
        // The second column shows the outcome of the run in place of the DELETE that was staged.
        QCOMPARE(app_test::file_row(window, u"d.jpg"_s).text(1), u"BLOCKED"_s);
    }
};

// Makes a main() with a QApplication, which widgets need. The generated moc code is included after
// it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestProtection)
#include "test_protection.moc"
