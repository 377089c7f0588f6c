/*
 * Holds the help text against the program it describes: its paragraphs, the controls shown in a
 * real window, the bound keys and the folder of the PIN file. Most checks search HELP_TEXT or its
 * rendered plain form for wording built from the live objects, so a renamed button or a changed
 * key fails here until the text follows. The last test opens the dialog from the top bar and
 * closes it in three ways.
 */
#include "app_test_support.h"
#include "dialogs/help_dialog.h"
#include "organizer_window.h"
#include "pin_store.h"
#include "platform/qt_text.h"
#include "views/record_action_keys.h"
#include "views/top_bar.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <filesystem>

using namespace Qt::StringLiterals;

namespace {

// The help as a reader sees it: no tags, entities as their characters.
QString plain_help() {
    // Rendering turns &amp; into & and drops the tags, so a search can span text that is partly
    // bold or italic.
    QTextDocument document;
    document.setHtml(HELP_TEXT);
    return document.toPlainText();
}

} // namespace

// Uses one scratch folder for the application's setup and for the made-up data folders of the PIN
// test.
class TestHelpDialog : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_scratch;

    // Clicks Help, lets `inspect` look at the open dialog, then closes it with `close`.
    void with_open_help(OrganizerWindow& window, const std::function<void(QDialog*)>& inspect,
                        const std::function<void(QDialog*)>& close) {
        bool seen = false;
        // Must be in place before the click, because the dialog is modal and has to be answered
        // while it is open.
        app_test::ModalAnswer answer([&](QWidget* modal) {
            auto* dialog = qobject_cast<QDialog*>(modal);
            // A failed check in here leaves only this lambda. `seen` then stays false and the
            // check after the click fails the helper. In the same way, a failure inside `inspect`
            // still lets `close` run, so the dialog does not stay open.
            QVERIFY(dialog != nullptr);
            seen = true;
            inspect(dialog);
            close(dialog);
        });
        QTest::mouseClick(window.top_bar().help_button(), Qt::LeftButton);
        QVERIFY(seen);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

private Q_SLOTS:
    void initTestCase() { app_test::prepare_application(m_scratch); }

    void text_is_the_fourteen_fixed_paragraphs() {
        const QStringList paragraphs = HELP_TEXT.split(u"<br><br>"_s);
        // The heading counts as a paragraph, so fourteen parts mean thirteen separators.
        QCOMPARE(paragraphs.size(), 14);
#ifdef _WIN32
        QVERIFY(HELP_TEXT.contains(u"directly to the Windows Recycle Bin"_s));
#else
        // Here the files go to the desktop's Trash.
        QVERIFY(!HELP_TEXT.contains(u"Recycle Bin"_s));
        QVERIFY(HELP_TEXT.contains(u"directly to the Trash"_s));
#endif
        QCOMPARE(paragraphs.first(), u"<b>Corvantis File Organizer Help</b>"_s);
        QVERIFY(paragraphs.last().startsWith(u"Use the left-hand file tree"_s));
        QVERIFY(HELP_TEXT.contains(u"<b>Category &amp; Custom Extensions</b>: Select"_s));

        // Rendered, the entity is an ampersand and the tags are not shown.
        QTextDocument document;
        document.setHtml(HELP_TEXT);
        const QString plain = document.toPlainText();
        QVERIFY(plain.contains(u"Category & Custom Extensions: Select a file category"_s));
        QVERIFY(!plain.contains(u"<b>"_s));
        QVERIFY(!plain.contains(u"&amp;"_s));
        QVERIFY(plain.contains(u"If you check Preserve source folder structure, the relative"_s));
    }

    // Every control the text names in italics is one the window shows by that name, and the
    // text names no control that is not there.
    void names_only_controls_that_exist() {
        OrganizerWindow window;
        window.show();
        QStringList shown;
        for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
            // Removes the & that marks a shortcut letter in a label, since the help writes the
            // plain name.
            shown.append(button->text().remove(u'&'));
        }
        for (int i = 0; i < window.tabs()->count(); ++i) {
            shown.append(window.tabs()->tabText(i).remove(u'&'));
        }
        QTextDocument document;
        // The lazy match ends at the nearest closing tag; a greedy one would run on to the last
        // tag of the line and join several names.
        const QRegularExpression italic(u"<i>(.*?)</i>"_s);
        int named = 0;
        for (auto match = italic.globalMatch(HELP_TEXT); match.hasNext(); ++named) {
            // Names are rendered before comparing, so one written with &amp; matches a label with
            // a plain ampersand.
            document.setHtml(match.next().captured(1));
            const QString name = document.toPlainText();
            QVERIFY2(shown.contains(name), qPrintable(name));
        }
        // Without this count the loop would pass on a text with no italics at all. It changes
        // whenever the help names one control more or less.
        QCOMPARE(named, 9);
        // Phrases that must not occur anywhere in the text, in italics or not.
        for (const QString& gone : {u"Stage group"_s, u"Execute plan"_s, u"Duplicates tab"_s,
                                    u"below the file list"_s, u"confirm twice"_s}) {
            QVERIFY2(!HELP_TEXT.contains(gone), qPrintable(gone));
        }
    }

    // The help names every key of the trees and the card as RecordActionKeys binds it, next
    // to its action, and every key of the window itself.
    void names_each_key_as_bound() {
        const QString plain = plain_help();
        const QList<RecordActionKeys::Binding> bindings = RecordActionKeys::bindings();
        // Adding a binding means updating this count as well as the help.
        QCOMPARE(bindings.size(), 7);
        for (const RecordActionKeys::Binding& binding : bindings) {
            QStringList keys;
            for (const QKeySequence& key : binding.keys) {
                keys.append(key.toString(QKeySequence::NativeText));
            }
            // Two keys K and L for an action titled T must read "K or L T"; an action without keys
            // must read "T, which has no key". Native key names are used, so the wording follows
            // the platform.
            const QString named = keys.isEmpty() ? binding.title + u", which has no key"_s
                                                 : keys.join(u" or "_s) + u' ' + binding.title;
            QVERIFY2(plain.contains(named), qPrintable(named));
        }
        OrganizerWindow window;
        int window_keys = 0;
        // Counts shortcuts and not actions: one action with two keys would give 2.
        for (const QAction* action : window.actions()) {
            for (const QKeySequence& key : action->shortcuts()) {
                ++window_keys;
                const QString text = key.toString(QKeySequence::NativeText);
                QVERIFY2(plain.contains(text), qPrintable(text));
            }
        }
        QCOMPARE(window_keys, 2);
    }

    // Deleting delete_pin.json is the only reset; the help names the folder the PIN store
    // uses, in each of the forms the data folder takes.
    void tells_where_the_pin_is_reset_data() {
        QTest::addColumn<QString>("form");     // as the help writes the folder
        QTest::addColumn<QByteArray>("given"); // the variable set, the others unset
#ifdef _WIN32
        QTest::newRow("LOCALAPPDATA")
            << u"%LOCALAPPDATA%\\Corvantis\\FileOrganizer"_s << QByteArray("LOCALAPPDATA");
#else
        QTest::newRow("LOCALAPPDATA")
            << u"$LOCALAPPDATA/Corvantis/FileOrganizer"_s << QByteArray("LOCALAPPDATA");
        QTest::newRow("XDG_DATA_HOME")
            << u"$XDG_DATA_HOME/Corvantis/FileOrganizer"_s << QByteArray("XDG_DATA_HOME");
        // With neither of the other variables set, the folder lies under HOME, which the help
        // writes as ~.
        QTest::newRow("default") << u"~/.local/share/Corvantis/FileOrganizer"_s
                                 << QByteArray("HOME");
#endif
    }

    void tells_where_the_pin_is_reset() {
        QFETCH(QString, form);
        QFETCH(QByteArray, given);
        const QString plain = plain_help();
        QVERIFY(plain.contains(u"The only way to reset it is to delete the file "
                               u"delete_pin.json from the program's data folder"_s));
        QVERIFY2(plain.contains(form), qPrintable(form));

        const QByteArray saved_local = qgetenv("LOCALAPPDATA");
        const QByteArray saved_xdg = qgetenv("XDG_DATA_HOME");
        const QByteArray saved_home = qgetenv("HOME");
        // A path made from the variable's own name in lower case, so a folder taken from another
        // variable would not match.
        const QString value = m_scratch.filePath(QString::fromLatin1(given.toLower()));
        qunsetenv("LOCALAPPDATA");
        qunsetenv("XDG_DATA_HOME");
        // Comes after the two lines that unset, or it would be undone. HOME is not unset; it is
        // replaced only in the row that names it.
        qputenv(given.constData(), value.toUtf8());
        const std::filesystem::path pin = file_organizer_engine::pin_config_path();
        // The environment is put back before the first comparison, because a failing check returns
        // at once and would leave later tests with the altered values.
        qputenv("LOCALAPPDATA", saved_local);
        qputenv("XDG_DATA_HOME", saved_xdg);
        qputenv("HOME", saved_home);
        QString folder = form;
        // Turns the written form into the real folder. A form contains one of these placeholders,
        // so the other replacements find nothing.
        folder.replace(u"%LOCALAPPDATA%"_s, value)
            .replace(u"$LOCALAPPDATA"_s, value)
            .replace(u"$XDG_DATA_HOME"_s, value)
            .replace(u"~"_s, value);
        QCOMPARE(from_fs_path(pin.filename()), u"delete_pin.json"_s);
        // The variable's value keeps the separators it was given.
        QCOMPARE(QDir::toNativeSeparators(from_fs_path(pin.parent_path())),
                 QDir::toNativeSeparators(folder));
    }

    void dialog_shows_the_text_and_closes_every_way() {
        OrganizerWindow window;
        window.show();
        // Passed only to the first opening; it resizes the dialog, and the other two openings test
        // nothing but closing.
        const auto inspect = [&](QDialog* dialog) {
            QCOMPARE(dialog->windowTitle(), u"File Organizer Help"_s);
            QCOMPARE(dialog->parentWidget(), &window);
            QVERIFY(dialog->isModal());
            // The size as opened, so it must be checked before the resize below.
            QCOMPARE(dialog->size(), QSize(640, 540));
            auto* scroll = dialog->findChild<QScrollArea*>();
            QVERIFY(scroll != nullptr);
            QVERIFY(scroll->widgetResizable());
            auto* label = scroll->widget()->findChild<QLabel*>();
            QVERIFY(label != nullptr);
            QCOMPARE(label->text(), HELP_TEXT);
            QCOMPARE(label->textFormat(), Qt::RichText);
            QVERIFY(label->wordWrap());
            // Lower than the text: it scrolls vertically; narrower: it wraps, not scrolls.
            dialog->resize(320, 200);
            // Gives the event loop time to lay the text out again; the scroll ranges read next
            // depend on it.
            QTest::qWait(20);
            QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
            // A range of 0 means nothing to scroll sideways: the label has wrapped to the width of
            // the viewport.
            QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);
            QVERIFY(label->width() <= scroll->viewport()->width());
        };
        // The Close button.
        with_open_help(window, inspect, [](QDialog* dialog) {
            QPushButton* close = nullptr;
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                // Found by its visible text, the only mark this test relies on.
                if (button->text() == u"Close"_s) {
                    close = button;
                }
            }
            QVERIFY(close != nullptr);
            QVERIFY(close->objectName().isEmpty());
            QTest::mouseClick(close, Qt::LeftButton);
        });
        // Escape.
        with_open_help(
            window, [](QDialog*) {},
            [](QDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
        // The frame's close button.
        with_open_help(
            window, [](QDialog*) {}, [](QDialog* dialog) { dialog->close(); });
    }
};

// Widgets need the QApplication that this main creates.
QTEST_MAIN(TestHelpDialog)
#include "test_help_dialog.moc"
