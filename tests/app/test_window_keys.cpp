/*
 * Drives a real OrganizerWindow with keys, clicks and context menus, then compares what the trees,
 * the status line, the journal, the desktop hooks and the accessibility interface report. A
 * typical test builds a small folder in the shared scratch directory, scans it, shows the window
 * active and looks rows up by file name. Keys go to a focused widget, so the focus has to be set
 * before a key is sent. Dialogs are answered by a script of steps that must be in place before the
 * action that opens them. Desktop calls are replaced by functions that record or refuse the
 * request, so no outside program takes part in those tests.
 */
#include "app_test_support.h"
#include "organizer_window.h"
#include "pin_store.h"
#include "platform/desktop_calls.h"
#include "platform/qt_text.h"
#include "session/session.h"
#include "views/browse_view.h"
#include "views/duplicate_tree.h"
#include "views/duplicates_view.h"
#include "views/folder_list.h"
#include "views/footer.h"
#include "views/preview_pane.h"
#include "views/record_tree.h"
#include "views/review_deck.h"
#include "views/setup_panel.h"
#include "views/top_bar.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFile>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
using app_test::file_row;
using app_test::journal_of;
using app_test::ModalScript;
namespace engine = file_organizer_engine;
namespace fs = std::filesystem;

namespace {

// Lets one test body run against both trees: tree_of and row_of turn the value into a view and an
// index, and it travels through the test data columns like the other parameters.
enum class Tree { browse, duplicates };

// a.jpg and sub/b.jpg hold the same bytes; c.jpg is alone.
fs::path make_tree(const QTemporaryDir& scratch) {
    const fs::path root = app_test::fresh_folder(scratch);
    // The equal bytes make a.jpg and b.jpg two copies of one group, so a test can stage one and
    // check that the other is left alone. Their names differ because rows are looked up by name
    // only.
    app_test::write_file(root / "a.jpg", "same bytes");
    app_test::write_file(root / "sub" / "b.jpg", "same bytes");
    app_test::write_file(root / "c.jpg", "other bytes");
    return root;
}

// The index of the first row of `view` (top-level or one level down) showing `name` in
// column 0.
QModelIndex index_named(const QAbstractItemView& view, const QString& name) {
    // A top-level row is compared before its children, and the first match wins. Rows two or more
    // levels down are not searched, so a tree that nests copies deeper would need a deeper walk
    // here.
    const QAbstractItemModel& model = *view.model();
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex top = model.index(row, 0);
        if (top.data().toString() == name) {
            return top;
        }
        // Children hang under the column 0 index of their parent, which is why the row count is
        // asked of `top` and not of an index in another column.
        for (int child = 0; child < model.rowCount(top); ++child) {
            const QModelIndex inner = model.index(child, 0, top);
            if (inner.data().toString() == name) {
                return inner;
            }
        }
    }
    // A name that is not found gives an invalid index, whose text reads as empty in text_of. A
    // missing row therefore shows up as a failed comparison in the test.
    return {};
}

// The duplicates tree's copy row showing `name`.
QModelIndex duplicate_row(const OrganizerWindow& window, const QString& name) {
    return index_named(*window.duplicates_view().tree(), name);
}

// Goes by the row of the given index, whichever column that index is in. The tests read column 1,
// which holds the action label.
QString text_of(const QModelIndex& row, int column) {
    return row.siblingAtColumn(column).data().toString();
}

// Pair this with row_of for the same Tree value: an index belongs to the model it came from and
// means nothing to the other view.
QAbstractItemView* tree_of(const OrganizerWindow& window, Tree tree) {
    if (tree == Tree::browse) {
        return window.browse_view().tree();
    }
    return window.duplicates_view().tree();
}

// The folder tree is searched through file_row, which gives an item, and the duplicates tree
// through its model, which gives an index. Both end as an index, so callers need not know the
// difference.
QModelIndex row_of(const OrganizerWindow& window, Tree tree, const QString& name) {
    return tree == Tree::browse ? file_row(window, name).index() : duplicate_row(window, name);
}

// The last journal line: its event and the name of the file it names.
std::pair<std::string, std::string> last_line(const OrganizerWindow& window) {
    // An empty journal gives two empty strings, which equal no expected event, so the caller's
    // comparison fails instead of reading past the end. Only the file name is returned, as the
    // scratch path changes from run to run.
    const auto lines = journal_of(window);
    if (lines.empty()) {
        return {};
    }
    return {lines.back()["event"].get<std::string>(),
            fs::path(lines.back()["path"].get<std::string>()).filename().string()};
}

// What Open and Show in folder asked of the desktop.
struct DesktopLog {
    // One entry for each request, in the order they came, so a comparison with the whole vector
    // also catches a request made twice.
    std::vector<QUrl> opened;
    std::vector<QStringList> shown;
    // The program and its arguments, the latter as one string. Only the Windows branch of the
    // tests reads this.
    std::vector<std::pair<QString, QString>> started;
};

// The hooks keep `log` by reference, so it has to live for as long as the window may call them.
// Install them before the first action that could reach the desktop.
void record_desktop(OrganizerWindow& window, DesktopLog& log) {
    window.desktop.start_detached = [&log](const QString& program, const QString& arguments) {
        log.started.emplace_back(program, arguments);
        return true;
    };
    // The function passed along is for a file manager that does not answer. It is dropped here,
    // which plays a file manager that has taken the request.
    window.desktop.show_items = [&log](const QStringList& uris, const std::function<void()>&) {
        log.shown.push_back(uris);
    };
    window.desktop.open_url = [&log](const QUrl& url) {
        log.opened.push_back(url);
        return true;
    };
}

using app_test::focus;
using app_test::show_active;

// A right click at `pos` of the widget, as the platform delivers it.
void right_click(QWidget* widget, const QPoint& pos) {
    // The event carries the position both in the widget's own coordinates and in global ones. For
    // a tree the widget must be the viewport, because visualRect gives viewport coordinates.
    // sendEvent returns once the event is handled, so a test can look for the menu on its next
    // line; that needs a menu shown without blocking, as a menu run with exec would hold the call
    // until it closed.
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, widget->mapToGlobal(pos));
    QApplication::sendEvent(widget, &event);
}

// A popup menu is a top-level widget, so it is found without knowing who opened it. The visibility
// check matters because a closed menu can still exist as an object. Null means that no menu is
// open, which some tests expect.
QMenu* open_menu() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(widget); menu != nullptr && menu->isVisible()) {
            return menu;
        }
    }
    return nullptr;
}

// The texts keep their "&" marks, so they can be compared with MENU as it stands. Separators have
// no text of interest and are left out.
QStringList menu_texts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions()) {
        if (!action->isSeparator()) {
            texts.append(action->text());
        }
    }
    return texts;
}

// The text has to match with its "&" mark: "Stage &recycle" finds the action and "Stage recycle"
// does not. The result is null then, and the tests use it without a check, so a changed label must
// be changed there too.
QAction* menu_action(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// Closing a menu hides it, so the next search no longer finds it and the loop ends when none is
// visible.
void close_menus() {
    while (QMenu* menu = open_menu()) {
        menu->close();
    }
}

// The order counts as well as the texts: whole lists are compared with it, and the check of the
// keys takes the first six entries by position.
const QStringList MENU = {
    u"&Keep"_s, u"&Collect"_s,       u"&Archive"_s, u"Stage &recycle"_s, u"&Delete permanently"_s,
    u"&Open"_s, u"Show in &folder"_s};

// An old file with an image's extension. Not a picture: the card shows its placeholder, and
// no image is scaled (Qt scales large images on pool threads that ThreadSanitizer cannot
// follow).
void write_old_file(const fs::path& path, const QDateTime& modified) {
    // The content is written before the time is set, since a later write would move the
    // modification time to now.
    app_test::write_file(path, "not a picture");
    QFile file(from_fs_path(path));
    // setFileTime needs an open file, and ReadWrite keeps the content already there. A failed
    // QVERIFY leaves only this helper: the test is marked as failed but goes on in its caller.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// The texts of the accessible cells of `view`'s row whose first cell reads `name`.
QStringList accessible_row(QAbstractItemView* view, const QString& name) {
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(view);
    // A view without an accessible table and a name that is not found both give an empty list,
    // which the callers' comparisons of the leading cells then reject.
    if (tree == nullptr || tree->tableInterface() == nullptr) {
        return {};
    }
    QAccessibleTableInterface* table = tree->tableInterface();
    for (int row = 0; row < table->rowCount(); ++row) {
        QAccessibleInterface* first = table->cellAt(row, 0);
        if (first == nullptr || first->text(QAccessible::Name) != name) {
            continue;
        }
        QStringList texts;
        for (int column = 0; column < table->columnCount(); ++column) {
            QAccessibleInterface* cell = table->cellAt(row, column);
            // A cell without an interface still adds an empty text, so that a position in the list
            // stays equal to the column number.
            texts.append(cell != nullptr ? cell->text(QAccessible::Name) : QString());
        }
        return texts;
    }
    return {};
}

// The roles a user moves to and acts on: each needs a name a screen reader can speak. Cells
// are named by their text, and an empty cell is no fault.
bool is_interactive(QAccessible::Role role) {
    // Decides only what is reported. collect_unnamed goes on into the children of the other roles
    // too, so a button inside a plain pane or group is still reached.
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::ScrollBar:
    case QAccessible::ProgressBar:
    case QAccessible::List:
    case QAccessible::ListItem:
    case QAccessible::Table:
    case QAccessible::Tree:
    case QAccessible::PopupMenu:
    case QAccessible::MenuItem:
    case QAccessible::PageTab:
    case QAccessible::PageTabList:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
        return true;
    default:
        return false;
    }
}

// Walks the accessibility tree below `root`, itself included, as an assistive technology
// does, and adds each interactive element without a name to `unnamed`. Qt names an element
// that has none by the box around it: that names the box, not the element.
void collect_unnamed(QAccessibleInterface* root, QStringList& unnamed, const QString& box = {},
                     int depth = 0) {
    // The depth limit ends the walk should the interfaces ever lead back to themselves. The null
    // check also covers the children, as the recursion passes them on untested.
    if (root == nullptr || depth > 40) {
        return;
    }
    const QString name = root->text(QAccessible::Name).trimmed();
    // An example: a line edit without a label inside a group box titled "Options" reads as
    // "Options", the same as `box`, and is reported. An element whose own name equals the title of
    // its group is reported as well, so the two must differ.
    if (is_interactive(root->role()) && (name.isEmpty() || name == box)) {
        const QObject* object = root->object();
        const QObject* parent = root->parent() != nullptr ? root->parent()->object() : nullptr;
        const auto class_of = [](const QObject* of) {
            return of != nullptr ? QString::fromLatin1(of->metaObject()->className()) : u"-"_s;
        };
        // The role is printed in hexadecimal. All the parts are passed to one arg call, which
        // fills the places in a single pass, so a "%1" inside an element's name is not replaced in
        // turn.
        unnamed.append(u"role %1 %2 \"%3\" named \"%4\" in %5"_s.arg(
            QString::number(root->role(), 16), class_of(object),
            object != nullptr ? object->objectName() : QString(), name, class_of(parent)));
    }
    // The nearest group counts: a nested group replaces the outer name, and elements of other
    // roles hand on the one they were given. Grouping is not among the interactive roles, so a
    // group without a title is not reported itself.
    const QString inner_box = root->role() == QAccessible::Grouping ? name : box;
    for (int i = 0; i < root->childCount(); ++i) {
        collect_unnamed(root->child(i), unnamed, inner_box, depth + 1);
    }
}

// The walk starts outside a group, with an empty box name, so at first only empty names are
// reported.
QStringList unnamed_in(QWidget* widget) {
    QStringList unnamed;
    collect_unnamed(QAccessible::queryAccessibleInterface(widget), unnamed);
    return unnamed;
}

using Walk = std::function<void(QWidget*)>;

// A step that walks the modal it is handed, then clicks its button `button`.
ModalScript::Step walk_then(const Walk& walk, const QString& button) {
    // Both values are captured by copy because the step runs after this function has returned. The
    // walk has to come before the click, which closes the dialog it looks at.
    return [walk, button](QWidget* modal) {
        walk(modal);
        app_test::click_button(button)(modal);
    };
}

// Does `action` while `steps` answer the modals it opens, and waits for the last step and
// for the run, if one started, to be over.
void answering(OrganizerWindow& window, std::vector<ModalScript::Step> steps,
               const std::function<void()>& action) {
    // The script has to exist before the action: a dialog run with exec blocks inside the action
    // until somebody answers it, and only the script can do that.
    ModalScript script(std::move(steps));
    action();
    // Both conditions are needed, because the last answer can come while the worker is still
    // there, and a test that ended then would destroy the window during the run. On a timeout the
    // message lists the titles the script has seen, which tells how far it came.
    QTRY_VERIFY2_WITH_TIMEOUT(script.done() && !window.worker_present(),
                              qPrintable(script.titles().join(u" / "_s)), app_test::RUN_TIMEOUT);
}

// Makes the folder tree's row of `name` the selection and clicks `button`.
void stage(OrganizerWindow& window, const QString& name, QPushButton* button) {
    // The buttons act on the selection, so a row left selected by an earlier step would be staged
    // together with this one.
    window.browse_view().tree()->clearSelection();
    window.browse_view().tree()->setCurrentIndex(file_row(window, name).index());
    QTest::mouseClick(button, Qt::LeftButton);
}

void click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

// Opens one dialog or menu of the window, hands it to `walk` while it is open, and closes it.
using Opening = std::function<void(OrganizerWindow&, const Walk&)>;

// Every dialog and menu the window opens, from a scan of make_tree with an old picture and a
// destination.
const std::vector<std::pair<QString, Opening>>& openings() {
    // The table is built on the first call and serves twice: its names become the test's data
    // rows, and the test then runs the entry whose name it was given. Names must therefore be
    // unique. The functions capture nothing and get their window on every call, so no state passes
    // between them through the table.
    static const std::vector<std::pair<QString, Opening>> table = {
        {u"window"_s, [](OrganizerWindow& window, const Walk& walk) { walk(&window); }},
        // Its tabs scroll then, and their scroll bars are shown.
        {u"window at its smallest"_s,
         [](OrganizerWindow& window, const Walk& walk) {
             window.resize(window.minimumSize());
             // A window system may apply a new size only after a while, so the walk waits for it.
             // On a timeout the macro leaves this function before the first walk, and the test
             // fails because nothing was walked.
             QTRY_COMPARE(window.size(), window.minimumSize());
             walk(&window);
             window.tabs()->setCurrentWidget(&window.review_deck());
             click(window.review_deck().load_button());
             // The second walk sees the review deck with a card loaded, at the same small size.
             walk(&window);
         }},
        {u"folder tree menu"_s,
         [](OrganizerWindow& window, const Walk& walk) {
             QAbstractItemView* view = window.browse_view().tree();
             right_click(view->viewport(),
                         view->visualRect(file_row(window, u"a.jpg"_s).index()).center());
             walk(open_menu());
         }},
        // The menu key: Qt sends the focused view a keyboard context menu at its current row.
        {u"folder tree menu by the menu key"_s,
         [](OrganizerWindow& window, const Walk& walk) {
             QAbstractItemView* view = window.browse_view().tree();
             view->setCurrentIndex(file_row(window, u"a.jpg"_s).index());
             focus(view);
             const QPoint pos = view->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
             // This one goes to the view itself, unlike the right clicks, which go to its
             // viewport. The position is therefore mapped to global coordinates by the view too.
             QContextMenuEvent event(QContextMenuEvent::Keyboard, pos, view->mapToGlobal(pos));
             QApplication::sendEvent(view, &event);
             walk(open_menu());
         }},
        {u"duplicates menu"_s,
         [](OrganizerWindow& window, const Walk& walk) {
             // The tab is brought to the front first, so that the view is laid out and the row has
             // a place to click at.
             window.tabs()->setCurrentWidget(&window.duplicates_view());
             QAbstractItemView* view = window.duplicates_view().tree();
             right_click(view->viewport(),
                         view->visualRect(duplicate_row(window, u"a.jpg"_s)).center());
             walk(open_menu());
         }},
        {u"review card menu"_s,
         [](OrganizerWindow& window, const Walk& walk) {
             window.tabs()->setCurrentWidget(&window.review_deck());
             // The name label has a menu only while a card is shown, so the deck is loaded before
             // the click.
             click(window.review_deck().load_button());
             right_click(window.review_deck().name_label(), QPoint(2, 2));
             walk(open_menu());
         }},
        {u"help"_s,
         [](OrganizerWindow& window, const Walk& walk) {
             answering(window, {walk_then(walk, u"Close"_s)},
                       [&] { click(window.top_bar().help_button()); });
         }},
        {u"what's new"_s,
         [](OrganizerWindow& window, const Walk& walk) {
             // Counts over the whole process, so that a repeated call never uses the id of an
             // earlier message: the first is accessible-1, the next accessible-2.
             static int shown = 0;
             const QJsonObject message{
                 {u"messageId"_s, u"accessible-%1"_s.arg(++shown)},
                 {u"title"_s, u"News"_s},
                 {u"sections"_s,
                  QJsonArray{QJsonObject{{u"subtitle"_s, u"New"_s},
                                         {u"items"_s, QJsonArray{u"One thing"_s}}}}}};
             answering(window, {walk_then(walk, u"OK"_s)},
                       [&] { window.show_whatsnew_if_unseen(message); });
         }},
        {u"keeper rule"_s,
         [](OrganizerWindow& window, const Walk& walk) {
             window.tabs()->setCurrentWidget(&window.duplicates_view());
             answering(window, {walk_then(walk, u"Cancel"_s)},
                       [&] { click(window.duplicates_view().keeper_rule_button()); });
         }},
        {u"plan review"_s,
         [](OrganizerWindow& window, const Walk& walk) {
             stage(window, u"a.jpg"_s, window.browse_view().collect_button());
             // The answer No declines the plan, so the walk sees the question without a file being
             // moved.
             answering(window, {walk_then(walk, u"No"_s)},
                       [&] { click(window.footer().execute_button()); });
         }},
        {u"staged files"_s,
         [](OrganizerWindow& window, const Walk& walk) {
             stage(window, u"a.jpg"_s, window.browse_view().collect_button());
             // Three steps for two dialogs: the first leads from the plan to its list of files,
             // the second walks and closes that list, and the third answers the plan, which still
             // waits for its answer.
             answering(window,
                       {app_test::click_button(u"Show files"_s), walk_then(walk, u"Close"_s),
                        app_test::click_button(u"No"_s)},
                       [&] { click(window.footer().execute_button()); });
         }},
        {u"PIN set"_s,
         [](OrganizerWindow& window, const Walk& walk) {
             // Without a stored PIN the window asks for a new one after the plan is confirmed. The
             // file may already be absent, which remove reports by its result and not by an
             // exception.
             fs::remove(engine::pin_config_path());
             stage(window, u"c.jpg"_s, window.browse_view().recycle_button());
             answering(window, {app_test::click_button(u"Yes"_s), walk_then(walk, u"Cancel"_s)},
                       [&] { click(window.footer().execute_button()); });
         }},
        {u"PIN authorize"_s,
         [](OrganizerWindow& window, const Walk& walk) {
             // A PIN is stored first, so that the window asks for it instead of asking to set one.
             // The opening before this removes the stored PIN itself, so the two can run in either
             // order.
             engine::set_delete_pin("2468");
             stage(window, u"c.jpg"_s, window.browse_view().recycle_button());
             answering(window, {app_test::click_button(u"Yes"_s), walk_then(walk, u"Cancel"_s)},
                       [&] { click(window.footer().execute_button()); });
         }},
        {u"plan result"_s,
         [](OrganizerWindow& window, const Walk& walk) {
             stage(window, u"a.jpg"_s, window.browse_view().collect_button());
             // Here the plan is carried out, and the walked dialog is the one that reports the
             // result. A collect meets no PIN dialog, so the script has no step for one, unlike
             // the recycle plans above.
             answering(window, {app_test::click_button(u"Yes"_s), walk_then(walk, u"OK"_s)},
                       [&] { click(window.footer().execute_button()); });
         }},
    };
    return table;
}

} // namespace

// Lets a Tree be held in a QVariant, which is how the data columns store it. The macro specializes
// a Qt template and so has to stand outside the namespace of the type, before the first use in a
// column.
Q_DECLARE_METATYPE(Tree)

class TestWindowKeys : public QObject {
    Q_OBJECT

private:
    // Shared by all the tests of the class and removed with it. Tests ask for a fresh folder
    // inside it instead of writing to its top level.
    QTemporaryDir m_scratch;

private Q_SLOTS:
    void initTestCase() {
        app_test::prepare_application(m_scratch);
        // A window closed by a test must not end the test's event loop.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // Qt Test runs this after each data row, also after one that failed. A failed check leaves the
    // test function at once, before its own close call, and the open menu would otherwise be found
    // by the next test.
    void cleanup() { close_menus(); }

    // Each key stages the selected copy as its button would, in the focused tree only.
    void keys_stage_in_the_focused_tree_data() {
        // QFETCH reads the columns by name and type, so a change here has to be made in the test
        // function too.
        QTest::addColumn<Tree>("tree");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("label");
        // Held as an int because the column is one: a value streamed into a row must have exactly
        // the column's type.
        const int none = Qt::NoModifier;
        // An untouched file already shows KEEP, so for this row the label alone proves nothing.
        // The new journal line is what shows that the key was taken.
        QTest::newRow("browse K") << Tree::browse << int(Qt::Key_K) << none << u"KEEP"_s;
        QTest::newRow("browse C") << Tree::browse << int(Qt::Key_C) << none << u"COLLECT"_s;
        QTest::newRow("browse A") << Tree::browse << int(Qt::Key_A) << none << u"ARCHIVE"_s;
        QTest::newRow("browse R") << Tree::browse << int(Qt::Key_R) << none << u"RECYCLE"_s;
        QTest::newRow("browse Del") << Tree::browse << int(Qt::Key_Delete) << none << u"RECYCLE"_s;
        QTest::newRow("browse Shift+Del")
            << Tree::browse << int(Qt::Key_Delete) << int(Qt::ShiftModifier) << u"DELETE"_s;
        QTest::newRow("duplicates C") << Tree::duplicates << int(Qt::Key_C) << none << u"COLLECT"_s;
        QTest::newRow("duplicates Del")
            << Tree::duplicates << int(Qt::Key_Delete) << none << u"RECYCLE"_s;
        QTest::newRow("duplicates Shift+Del")
            << Tree::duplicates << int(Qt::Key_Delete) << int(Qt::ShiftModifier) << u"DELETE"_s;
    }

    void keys_stage_in_the_focused_tree() {
        QFETCH(Tree, tree);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, label);
        OrganizerWindow window;
        app_test::scan(window, make_tree(m_scratch));
        show_active(window);
        if (tree == Tree::duplicates) {
            window.tabs()->setCurrentWidget(&window.duplicates_view());
        }
        QAbstractItemView* view = tree_of(window, tree);
        view->setCurrentIndex(row_of(window, tree, u"a.jpg"_s));
        // Typed into the filter, a letter is text and stages nothing.
        focus(window.browse_view().filter_edit());
        // The count serves both halves of the test: it must be unchanged after the letter typed
        // into the filter and one higher after the key sent to the tree.
        const std::size_t lines = journal_of(window).size();
        QTest::keyClick(window.browse_view().filter_edit(), Qt::Key_R);
        QCOMPARE(window.browse_view().filter_edit()->text(), u"r"_s);
        QCOMPARE(journal_of(window).size(), lines);
        window.browse_view().filter_edit()->clear();
        // The index is looked up again and not kept, because a change of the filter can change the
        // tree's rows and leave an older index pointing nowhere.
        view->setCurrentIndex(row_of(window, tree, u"a.jpg"_s));

        focus(view);
        QTest::keyClick(view, static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(journal_of(window).size(), lines + 1);
        // The journal names an event after the action in lower case: DELETE becomes "delete", and
        // the expected event is "delete_staged".
        const std::string action = to_utf8(label.toLower());
        QCOMPARE(last_line(window), std::make_pair(action + "_staged", std::string("a.jpg")));
        QCOMPARE(file_row(window, u"a.jpg"_s)->text(1), label);
        // Both trees are checked whichever one took the key, as they show the same plan.
        QCOMPARE(text_of(duplicate_row(window, u"a.jpg"_s), 1), label);
        // The other copy of the same bytes must stay at KEEP: staging goes by the selected row and
        // not by the duplicate group.
        QCOMPARE(file_row(window, u"b.jpg"_s)->text(1), u"KEEP"_s);
        QCOMPARE(window.footer().status_label()->text(), u"Staged 1 file as %1."_s.arg(label));
    }

    // Enter opens the current row's file; the buttons' tooltips tell the keys.
    void enter_opens_and_tooltips_tell_the_keys() {
        OrganizerWindow window;
        DesktopLog log;
        record_desktop(window, log);
        // Whole paths are compared below, and a temporary directory may be reached through a
        // symbolic link. With the canonical form both sides start from the same path.
        const fs::path root = fs::canonical(make_tree(m_scratch));
        app_test::scan(window, root);
        show_active(window);
        for (Tree tree : {Tree::browse, Tree::duplicates}) {
            // The folder tree is on tab 0 and the duplicates tree on tab 1. The tab has to be
            // current before its view can take the focus.
            window.tabs()->setCurrentIndex(tree == Tree::browse ? 0 : 1);
            QAbstractItemView* view = tree_of(window, tree);
            view->setCurrentIndex(row_of(window, tree, u"b.jpg"_s));
            focus(view);
            QTest::keyClick(view, Qt::Key_Return);
        }
        // Two equal entries, one from each tree. A key that opened the file twice would make the
        // vector longer and fail.
        QCOMPARE(log.opened, (std::vector<QUrl>(2, local_file_url(root / "sub" / "b.jpg"))));

        const std::vector<std::pair<QPushButton*, QString>> tips = {
            {window.browse_view().keep_button(), u"Keep (K)"_s},
            {window.browse_view().collect_button(), u"Collect (C)"_s},
            {window.browse_view().archive_button(), u"Archive (A)"_s},
            {window.browse_view().recycle_button(), u"Stage recycle (R, Del)"_s},
            {window.browse_view().delete_button(), u"Delete permanently (Shift+Del)"_s},
            {window.review_deck().keep_button(), u"Keep (K)"_s},
            {window.review_deck().recycle_button(), u"Stage recycle (R, Del)"_s},
            {window.review_deck().delete_button(), u"Delete permanently (Shift+Del)"_s},
        };
        for (const auto& [button, tip] : tips) {
            QCOMPARE(button->toolTip(), tip);
        }
    }

    // The menu of a file row: the five actions with their keys, Open and Show in folder,
    // acting on that row; folder and group rows have none.
    void context_menus_of_file_rows_data() {
        QTest::addColumn<Tree>("tree");
        QTest::newRow("browse") << Tree::browse;
        QTest::newRow("duplicates") << Tree::duplicates;
    }

    void context_menus_of_file_rows() {
        QFETCH(Tree, tree);
        OrganizerWindow window;
        DesktopLog log;
        record_desktop(window, log);
        const fs::path root = fs::canonical(make_tree(m_scratch));
        app_test::scan(window, root);
        show_active(window);
        window.tabs()->setCurrentIndex(tree == Tree::browse ? 0 : 1);
        QAbstractItemView* view = tree_of(window, tree);
        const auto centre = [view](const QModelIndex& row) {
            return view->visualRect(row).center();
        };

        // The first top-level row is a folder in one tree and a duplicate group in the other,
        // neither of which is a file.
        right_click(view->viewport(), centre(view->model()->index(0, 0)));
        QVERIFY(open_menu() == nullptr);

        // A row outside the selection becomes the selection.
        view->setCurrentIndex(row_of(window, tree, u"b.jpg"_s));
        // b.jpg is current at this point, so the click falls outside the selection. The check of
        // selectedRows further down expects a.jpg alone.
        const QModelIndex row = row_of(window, tree, u"a.jpg"_s);
        right_click(view->viewport(), centre(row));
        QMenu* menu = open_menu();
        QVERIFY(menu != nullptr);
        QCOMPARE(menu_texts(*menu), MENU);
        // Assistive technology reads it as it shows: a named menu, each item with its keys
        // (Qt gives the one without keys its mnemonic as "Alt+" and the letter).
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(menu);
        QCOMPARE(access->role(), QAccessible::PopupMenu);
        QCOMPARE(access->text(QAccessible::Name), u"File actions"_s);
        QStringList names;
        QStringList keys;
        for (int i = 0; i < access->childCount(); ++i) {
            // The children of the menu include its separators, which have a role of their own and
            // are passed over here, as menu_texts does.
            if (QAccessibleInterface* item = access->child(i);
                item->role() == QAccessible::MenuItem) {
                names.append(item->text(QAccessible::Name));
                keys.append(item->text(QAccessible::Accelerator));
            }
        }
        // Assistive technology gets the text without the mark, so "Stage &recycle" is expected as
        // "Stage recycle". The list is copied first because replaceInStrings changes the list it
        // is called on.
        QCOMPARE(names, QStringList(MENU).replaceInStrings(u"&"_s, QString()));
        // The seventh item, Show in folder, has no key of its own and is left out of the
        // comparison. Recycle shows R, the first of its two keys, although Del works in the tree
        // too.
        QCOMPARE(keys.mid(0, 6),
                 (QStringList{u"K"_s, u"C"_s, u"A"_s, u"R"_s, u"Shift+Del"_s, u"Return"_s}));
        QCOMPARE(menu_action(*menu, u"Stage &recycle"_s)->shortcut(), QKeySequence(Qt::Key_R));
        QCOMPARE(menu_action(*menu, u"&Delete permanently"_s)->shortcut(),
                 QKeySequence(Qt::SHIFT | Qt::Key_Delete));
        QCOMPARE(view->selectionModel()->selectedRows(), QModelIndexList{row});

        // trigger runs the action but does not close the menu, so the same menu serves the next
        // two actions and is closed by hand after them.
        menu_action(*menu, u"Stage &recycle"_s)->trigger();
        QCOMPARE(last_line(window),
                 std::make_pair(std::string("recycle_staged"), std::string("a.jpg")));
        QCOMPARE(file_row(window, u"a.jpg"_s)->text(1), u"RECYCLE"_s);
        QCOMPARE(file_row(window, u"b.jpg"_s)->text(1), u"KEEP"_s);
        menu_action(*menu, u"&Open"_s)->trigger();
        QCOMPARE(log.opened, std::vector<QUrl>{local_file_url(root / "a.jpg")});
        menu_action(*menu, u"Show in &folder"_s)->trigger();
#ifdef _WIN32
        // Explorer selects it there.
        QCOMPARE(log.started, (std::vector<std::pair<QString, QString>>{
                                  { u"explorer.exe"_s,
                                    explorer_select_arguments(from_fs_path(root / "a.jpg")) }}));
#else
        // The file is passed as a fully encoded URI, and one request holds a list, hence the
        // nested braces: one request with one file in it.
        QCOMPARE(log.shown, std::vector<QStringList>{
                                {local_file_url(root / "a.jpg").toString(QUrl::FullyEncoded)}});
#endif
        menu->close();

        // Within a selection of two, the menu acts on both.
        view->selectionModel()->select(row_of(window, tree, u"b.jpg"_s),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // The click lands on a.jpg again, which is now one of two selected rows. The selection
        // must survive it, or only a.jpg would be archived.
        right_click(view->viewport(), centre(row));
        menu = open_menu();
        QVERIFY(menu != nullptr);
        menu_action(*menu, u"&Archive"_s)->trigger();
        QCOMPARE(file_row(window, u"a.jpg"_s)->text(1), u"ARCHIVE"_s);
        QCOMPARE(file_row(window, u"b.jpg"_s)->text(1), u"ARCHIVE"_s);
    }

    // One key per image from Load to the end of the deck; the card's menu and Enter act on
    // the card shown.
    void review_deck_by_keyboard_alone() {
        OrganizerWindow window;
        DesktopLog log;
        record_desktop(window, log);
        const fs::path root = app_test::fresh_folder(m_scratch);
        const QDateTime old(QDate(2020, 5, 17), QTime(9, 30));
        // The deck shows the oldest file first, and the three different times fix that order: 15,
        // 16 and 17 May 2020. The checks on cards 0, 1 and 2 rest on it.
        write_old_file(root / "first.png", old.addDays(-2));
        write_old_file(root / "second.png", old.addDays(-1));
        write_old_file(root / "third.png", old);
        app_test::scan(window, root, {.extensions = u"png"_s});
        show_active(window);
        ReviewDeck& deck = window.review_deck();
        window.tabs()->setCurrentWidget(&deck);
        focus(deck.load_button());
        // Space presses the focused button, so the deck is started without the mouse.
        QTest::keyClick(deck.load_button(), Qt::Key_Space);
        QCOMPARE(deck.count_label()->text(), u"1 of 3"_s);

        const std::size_t lines = journal_of(window).size();
        // The keys go to whatever widget has the focus and not to a named one. The test therefore
        // fails if loading the deck or moving to the next card leaves the focus somewhere that
        // does not take them.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_R);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_K);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete, Qt::ShiftModifier);
        QCOMPARE(deck.count_label()->text(), u"Review deck complete"_s);
        // One key per card, in deck order: R fell on first.png, K on second.png and Shift+Del on
        // third.png, after which no card is left.
        QCOMPARE(deck.cards()[0]->action(), engine::Action::recycle);
        QCOMPARE(deck.cards()[1]->action(), engine::Action::keep);
        QCOMPARE(deck.cards()[2]->action(), engine::Action::delete_);
        // The kept card is journaled too, so three keys make three lines.
        QCOMPARE(journal_of(window).size(), lines + 3);
        QCOMPARE(file_row(window, u"third.png"_s)->text(1), u"DELETE"_s);

        // No card shown: no menu.
        right_click(deck.name_label(), QPoint(2, 2));
        QVERIFY(open_menu() == nullptr);

        // Loading again starts over at first.png, although all three cards already have an action.
        QTest::keyClick(deck.load_button(), Qt::Key_Space);
        right_click(deck.name_label(), QPoint(2, 2));
        QMenu* menu = open_menu();
        QVERIFY(menu != nullptr);
        QCOMPARE(menu_texts(*menu), MENU);
        menu_action(*menu, u"&Open"_s)->trigger();
        QCOMPARE(log.opened, std::vector<QUrl>{local_file_url(root / "first.png")});
        menu_action(*menu, u"&Archive"_s)->trigger();
        menu->close();
        QCOMPARE(deck.cards()[0]->action(), engine::Action::archive);
        // Open left the deck on its first card, while Archive staged that card and moved on, so
        // the count goes from 1 to 2. Enter then has to open second.png.
        QCOMPARE(deck.count_label()->text(), u"2 of 3"_s);
        QCOMPARE(last_line(window),
                 std::make_pair(std::string("archive_staged"), std::string("first.png")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(log.opened.back(), local_file_url(root / "second.png"));
    }

    // Alt and a label's letter reach its field; Ctrl+F reaches the filter from any tab.
    void keys_reach_the_fields_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("field");
        QTest::newRow("Alt+S") << int(Qt::Key_S) << int(Qt::AltModifier) << u"source"_s;
        QTest::newRow("Alt+O") << int(Qt::Key_O) << int(Qt::AltModifier) << u"destination"_s;
        QTest::newRow("Alt+F") << int(Qt::Key_F) << int(Qt::AltModifier) << u"file set"_s;
        QTest::newRow("Alt+E") << int(Qt::Key_E) << int(Qt::AltModifier) << u"extensions"_s;
        QTest::newRow("Alt+P") << int(Qt::Key_P) << int(Qt::AltModifier) << u"protected"_s;
        QTest::newRow("Alt+U") << int(Qt::Key_U) << int(Qt::AltModifier) << u"left out"_s;
        QTest::newRow("Alt+N") << int(Qt::Key_N) << int(Qt::AltModifier) << u"names"_s;
        // The same letter as for the file set: only the modifier tells the two apart.
        QTest::newRow("Ctrl+F") << int(Qt::Key_F) << int(Qt::ControlModifier) << u"filter"_s;
    }

    void keys_reach_the_fields() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, field);
        OrganizerWindow window;
        show_active(window);
        const std::map<QString, QWidget*> fields = {
            {u"source"_s, window.setup_panel().source_edit()},
            {u"destination"_s, window.setup_panel().destination_edit()},
            {u"file set"_s, window.setup_panel().category_combo()},
            {u"extensions"_s, window.setup_panel().extensions_edit()},
            {u"protected"_s, window.setup_panel().protected_list()->add_button()},
            {u"left out"_s, window.setup_panel().excluded_list()->add_button()},
            {u"names"_s, window.setup_panel().pattern_edit()},
            {u"filter"_s, window.browse_view().filter_edit()},
        };
        // The review deck is in front at the start, so the filter is on a tab that is not shown.
        // Ctrl+F has to bring up tab 0 before the filter can take the focus, and the last check
        // looks at that.
        window.tabs()->setCurrentWidget(&window.review_deck());
        focus(window.review_deck().load_button());
        QTest::keyClick(window.review_deck().load_button(), static_cast<Qt::Key>(key),
                        Qt::KeyboardModifiers(modifiers));
        // The check is repeated for a while because a change of focus need not be complete when
        // keyClick returns.
        QTRY_COMPARE(QApplication::focusWidget(), fields.at(field));
        if (field == u"filter"_s) {
            QCOMPARE(window.tabs()->currentIndex(), 0);
        }
    }

    // A new scan or closing the window asks before a plan that no run executed is lost;
    // No leaves everything as it was.
    void staged_plan_is_not_discarded_silently_data() {
        QTest::addColumn<QString>("staged");   // the action a.jpg is staged with; empty: none
        QTest::addColumn<bool>("run");         // a run executes the plan
        QTest::addColumn<QString>("restaged"); // a.jpg's action after the run; empty: none
        QTest::addColumn<bool>("closing");     // the window is closed, else a new scan starts
        QTest::addColumn<QString>("answer");   // to "Discard the staged plan?"; empty: not asked
        QTest::newRow("nothing staged, scan")
            << QString() << false << QString() << false << QString();
        // A file staged as Keep does not make a plan that could be lost, so closing asks nothing.
        QTest::newRow("kept only, close") << u"Keep"_s << false << QString() << true << QString();
        QTest::newRow("recycle, scan, No")
            << u"Stage recycle"_s << false << QString() << false << u"No"_s;
        QTest::newRow("recycle, scan, Yes")
            << u"Stage recycle"_s << false << QString() << false << u"Yes"_s;
        QTest::newRow("delete, close, No")
            << u"Delete permanently"_s << false << QString() << true << u"No"_s;
        QTest::newRow("delete, close, Yes")
            << u"Delete permanently"_s << false << QString() << true << u"Yes"_s;
        // The run has carried out the plan, so neither a scan nor closing has something left to
        // ask about.
        QTest::newRow("collected by a run, scan")
            << u"Collect"_s << true << QString() << false << QString();
        QTest::newRow("collected by a run, close")
            << u"Collect"_s << true << QString() << true << QString();
        // Staging again after the run makes a new plan, and the question comes back.
        QTest::newRow("restaged after the run, close")
            << u"Collect"_s << true << u"Archive"_s << true << u"No"_s;
    }

    void staged_plan_is_not_discarded_silently() {
        QFETCH(QString, staged);
        QFETCH(bool, run);
        QFETCH(QString, restaged);
        QFETCH(bool, closing);
        QFETCH(QString, answer);
        OrganizerWindow window;
        const fs::path root = make_tree(m_scratch);
        const fs::path destination = app_test::fresh_folder(m_scratch, "collected");
        app_test::scan(window, root, {.destination = destination});
        show_active(window);
        // The data rows name a button by its text, so the button is found that way here; a text
        // that fits no button stages nothing. This local function hides the free one of the same
        // name, which takes the button itself.
        const auto stage = [&window](const QString& button_text) {
            window.browse_view().tree()->clearSelection();
            window.browse_view().tree()->setCurrentIndex(file_row(window, u"a.jpg"_s).index());
            for (QPushButton* button : window.browse_view().findChildren<QPushButton*>()) {
                if (button->text() == button_text) {
                    QTest::mouseClick(button, Qt::LeftButton);
                }
            }
        };
        if (!staged.isEmpty()) {
            stage(staged);
        }
        if (run) {
            ModalScript script({app_test::click_button(u"Yes"_s), app_test::click_button(u"OK"_s)});
            QTest::mouseClick(window.footer().execute_button(), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!window.worker_present(), app_test::RUN_TIMEOUT);
            QTRY_VERIFY(script.done());
            // Proves that the file was really collected, so the following checks rest on an
            // executed plan and not on one that stopped at a dialog.
            QVERIFY(fs::exists(destination / "a.jpg"));
        }
        if (!restaged.isEmpty()) {
            stage(restaged);
        }
        // The state is taken after the staging and the run but before the question. The records
        // and the ledger are held by value, so they still show the old state when the window's own
        // have changed.
        const QString action_before = file_row(window, u"a.jpg"_s)->text(1);
        const engine::RecordList records_before = window.session().records();
        const auto ledger_before = window.session().ledger();
        const QString status_before = window.footer().status_label()->text();
        const std::size_t lines_before = journal_of(window).size();

        bool default_no = false;
        std::vector<ModalScript::Step> steps;
        // With no answer expected the script has no steps and is done at once. A question that
        // came all the same would appear in seen(), which has to be empty then.
        if (!answer.isEmpty()) {
            steps.push_back([&default_no, answer](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                // Read before the click, which closes the box. No as the default means that
                // pressing Enter on the question keeps the plan.
                default_no = box != nullptr && box->defaultButton() == box->button(QMessageBox::No);
                app_test::click_button(answer)(modal);
            });
        }
        bool closed = false;
        {
            ModalScript script(std::move(steps));
            if (closing) {
                // close() returns false when the window refuses to close, which is how a No shows
                // up here.
                closed = window.close();
            } else {
                // The second scan gets a tree of its own, so its records differ from the earlier
                // ones. The check after a scan that went ahead depends on that.
                app_test::start_scan(window, make_tree(m_scratch), {.destination = destination});
            }
            QTRY_VERIFY(script.done());
            if (answer.isEmpty()) {
                QCOMPARE(script.seen().size(), 0);
            } else {
                QCOMPARE(script.seen().size(), 1);
                QCOMPARE(script.seen()[0].title, u"Staged plan"_s);
                QCOMPARE(script.seen()[0].text, u"Discard the staged plan of 1 file?"_s);
                QVERIFY(default_no);
            }
        }
        // True only for an answered No. Rows without a question and rows answered Yes both go
        // ahead: "delete, close, No" expects closed to be false and the window visible, "kept
        // only, close" expects the opposite.
        const bool kept = answer == u"No"_s;
        if (closing) {
            QCOMPARE(closed, !kept);
            QCOMPARE(window.isVisible(), kept);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!window.worker_present(), app_test::RUN_TIMEOUT);
            // The ledger must be equal after a No and different after a new scan, even in the row
            // where nothing was staged.
            QCOMPARE(window.session().ledger() == ledger_before, kept);
            if (!kept) {
                QVERIFY(window.footer().status_label()->text().startsWith(u"Scan complete"_s));
                QVERIFY(window.session().records() != records_before);
            }
        }
        // After a No nothing may have moved, the status text and the length of the journal
        // included, so a refused question leaves no trace in either.
        if (kept) {
            QCOMPARE(window.session().records(), records_before);
            QCOMPARE(window.session().ledger(), ledger_before);
            QCOMPARE(window.footer().status_label()->text(), status_before);
            QCOMPARE(journal_of(window).size(), lines_before);
            QCOMPARE(file_row(window, u"a.jpg"_s)->text(1), action_before);
        }
    }

    // Through Qt's accessibility interface: every control is named (a field by its label),
    // rows expose their texts and the status line announces each new status.
    void controls_rows_and_status_are_accessible() {
        OrganizerWindow window;
        const fs::path root = make_tree(m_scratch);
        // The folder lists with a chip each: an existing folder and a missing one.
        window.setup_panel().protected_list()->add_folder(from_fs_path(root / "sub"));
        window.setup_panel().excluded_list()->add_folder(from_fs_path(root / "gone"));
        app_test::scan(window, root);
        show_active(window);

        QStringList unnamed;
        // findChildren goes through all the levels of the window and also returns widgets that are
        // hidden, such as those on tabs behind the current one.
        for (QWidget* widget : window.findChildren<QWidget*>()) {
            // Buttons and progress bars are taken in even when they cannot get the focus, because
            // a screen reader still reads them.
            const bool interactive = widget->focusPolicy() != Qt::NoFocus ||
                                     qobject_cast<QAbstractButton*>(widget) != nullptr ||
                                     qobject_cast<QProgressBar*>(widget) != nullptr;
            QAccessibleInterface* access = QAccessible::queryAccessibleInterface(widget);
            if (interactive &&
                (access == nullptr || access->text(QAccessible::Name).trimmed().isEmpty())) {
                unnamed.append(QString::fromLatin1(widget->metaObject()->className()) + u' ' +
                               widget->objectName());
            }
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u", "_s)));

        // Each field's label is its buddy and its accessible label (on Linux a combo box is
        // named by its current item and labelled through the relation).
        const std::vector<std::pair<QWidget*, QString>> labelled = {
            {window.setup_panel().source_edit(), u"SCAN ROOT"_s},
            {window.setup_panel().destination_edit(), u"COLLECT INTO"_s},
            {window.setup_panel().category_combo(), u"FILE SET"_s},
            {window.setup_panel().extensions_edit(), u"EXTENSIONS"_s},
            {window.setup_panel().protected_list(), u"PROTECTED"_s},
            {window.setup_panel().excluded_list(), u"LEAVE OUT"_s},
            {window.setup_panel().pattern_edit(), u"SKIP NAMES"_s},
        };
        for (const auto& [field, name] : labelled) {
            QAccessibleInterface* access = QAccessible::queryAccessibleInterface(field);
            QStringList labels;
            for (const auto& [other, relation] : access->relations(QAccessible::Label)) {
                if (auto* label = qobject_cast<QLabel*>(other->object())) {
                    // The label's text still has the "&" that marks its Alt letter. text() returns
                    // a copy, so removing the mark does not change the label on screen.
                    labels.append(label->text().remove(u'&'));
                }
            }
            // Exactly one label is allowed: a second one related to the same field would fail as
            // much as a missing one.
            QCOMPARE(labels, QStringList{name});
            // Only line edits are also checked by name. A combo box can be named by its current
            // item, and the folder lists are not line edits.
            if (qobject_cast<QLineEdit*>(field) != nullptr) {
                QCOMPARE(access->text(QAccessible::Name), name);
            }
        }

        // The status line is a status bar whose name follows the status (Qt announces a
        // label's change of name).
        QAccessibleInterface* status =
            QAccessible::queryAccessibleInterface(window.footer().status_label());
        QCOMPARE(status->role(), QAccessible::StatusBar);
        window.browse_view().tree()->setCurrentIndex(file_row(window, u"a.jpg"_s).index());
        focus(window.browse_view().tree());
        // The interface was fetched before this key, and its name is read after it, so the check
        // shows that the name follows the label's text and is not fixed at the start.
        QTest::keyClick(window.browse_view().tree(), Qt::Key_R);
        QCOMPARE(status->text(QAccessible::Name), u"Staged 1 file as RECYCLE."_s);

        const QStringList row = accessible_row(window.browse_view().tree(), u"a.jpg"_s);
        // The first three columns are name, action and type. Later columns are left out of the
        // comparison.
        QCOMPARE(row.mid(0, 3), (QStringList{u"a.jpg"_s, u"RECYCLE"_s, u"JPG"_s}));
        window.tabs()->setCurrentWidget(&window.duplicates_view());
        const QStringList copy = accessible_row(window.duplicates_view().tree(), u"a.jpg"_s);
        QCOMPARE(copy.mid(0, 2), (QStringList{u"a.jpg"_s, u"RECYCLE"_s}));
    }

    // Where the desktop cannot open the file or show its folder, Open, Show in folder and
    // Enter say so on the status line, also when no file manager answers only later.
    void desktop_that_cannot_open_says_so_data() {
        // For the two menu rows the value is the text of the menu action itself, "&" included. The
        // other rows use plain names that the test tells apart by comparison.
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("open");
        QTest::newRow("Open button") << u"Open button"_s << true;
        QTest::newRow("Enter") << u"Enter"_s << true;
        QTest::newRow("menu Open") << u"&Open"_s << true;
        QTest::newRow("Show in folder button") << u"Show in folder button"_s << false;
        QTest::newRow("menu Show in folder") << u"Show in &folder"_s << false;
    }

    void desktop_that_cannot_open_says_so() {
        QFETCH(QString, request);
        QFETCH(bool, open);
        OrganizerWindow window;
        // Counts the requests that open_url and start_detached refused. show_items does not count,
        // as it only stores what to do if no answer comes.
        int asked = 0;
        std::vector<std::function<void()>> unanswered;
        window.desktop.open_url = [&asked](const QUrl&) {
            ++asked;
            return false;
        };
        window.desktop.start_detached = [&asked](const QString&, const QString&) {
            ++asked;
            return false;
        };
        // Plays a file manager that has not answered yet: the function is kept, and the test calls
        // it when the answer is to fail.
        window.desktop.show_items = [&unanswered](const QStringList&, std::function<void()> later) {
            unanswered.push_back(std::move(later));
        };
        app_test::scan(window, make_tree(m_scratch));
        show_active(window);
        QAbstractItemView* view = window.browse_view().tree();
        const QModelIndex row = file_row(window, u"a.jpg"_s).index();
        view->setCurrentIndex(row);
        const QString before = window.footer().status_label()->text();

        if (request == u"Open button"_s) {
            QTest::mouseClick(window.preview_pane().open_button(), Qt::LeftButton);
        } else if (request == u"Show in folder button"_s) {
            QTest::mouseClick(window.preview_pane().folder_button(), Qt::LeftButton);
        } else if (request == u"Enter"_s) {
            focus(view);
            QTest::keyClick(view, Qt::Key_Return);
        } else {
            right_click(view->viewport(), view->visualRect(row).center());
            QMenu* menu = open_menu();
            QVERIFY(menu != nullptr);
            menu_action(*menu, request)->trigger();
            menu->close();
        }
        // Opening is refused at once, so the message is already there. The rest of the test is
        // about showing a folder and does not apply.
        if (open) {
            QCOMPARE(asked, 1);
            QCOMPARE(window.footer().status_label()->text(),
                     u"No program is set up to open \"a.jpg\"."_s);
            return;
        }
#ifdef _WIN32
        Q_UNUSED(before);
#else
        // The file manager's answer comes later; only then does the folder open, or not.
        QCOMPARE(unanswered.size(), std::size_t{1});
        QCOMPARE(window.footer().status_label()->text(), before);
        // Up to here the count is 0 and the status unchanged. The stored function then makes one
        // further request to the desktop, which is refused, so the count becomes 1 and the message
        // appears.
        unanswered.front()();
#endif
        QCOMPARE(asked, 1);
        QCOMPARE(window.footer().status_label()->text(),
                 u"The folder of \"a.jpg\" could not be shown."_s);
    }

    // Every dialog and menu the window opens, walked as an assistive technology walks it:
    // each button, field, combo box and its list, check, radio, list and menu item and scroll
    // bar has a name a screen reader can speak.
    void every_dialog_and_menu_names_its_controls_data() {
        QTest::addColumn<QString>("opening");
        // The rows come from the table, so an entry added to openings() is tested without a change
        // here.
        for (const auto& [name, opening] : openings()) {
            QTest::newRow(qPrintable(name)) << name;
        }
    }

    void every_dialog_and_menu_names_its_controls() {
        QFETCH(QString, opening);
        OrganizerWindow window;
        DesktopLog log;
        record_desktop(window, log);
        const fs::path root = make_tree(m_scratch);
        write_old_file(root / "old.jpg", QDateTime(QDate(2020, 5, 17), QTime(9, 30)));
        app_test::scan(window, root,
                       {.destination = app_test::fresh_folder(m_scratch, "collected")});
        show_active(window);

        // Records that a walk took place. Without it an opening that gave up early would leave
        // `unnamed` empty and the test would pass.
        QStringList walked;
        QStringList unnamed;
        const Walk walk = [&](QWidget* shown) {
            // An opening hands over the result of open_menu, which is null when no menu came up.
            // That is noted here and fails the test below.
            if (shown == nullptr) {
                walked.append(u"nothing open"_s);
                return;
            }
            walked.append(QString::fromLatin1(shown->metaObject()->className()));
            unnamed += unnamed_in(shown);
        };
        for (const auto& [name, open] : openings()) {
            if (name == opening) {
                open(window, walk);
            }
        }
        // The menu openings leave their menu open after the walk, so it is closed here before the
        // window goes away.
        close_menus();
        // The three checks go from cause to effect: nothing walked, then a menu that did not open,
        // then the elements without a name, listed with their role and class.
        QVERIFY(!walked.isEmpty());
        QVERIFY2(!walked.contains(u"nothing open"_s), "the menu did not open");
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u"; "_s)));
    }
};

// Supplies main with a QApplication and runs the class. The class is declared in a .cpp file, so
// its generated moc code has to be included after it.
QTEST_MAIN(TestWindowKeys)
#include "test_window_keys.moc"
