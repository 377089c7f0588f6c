#include "app_test_support.h"
#include "dialogs/pin_dialog.h"
#include "pin_store.h"
#include "platform/qt_text.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace fs = std::filesystem;
namespace engine = file_organizer_engine;

namespace {

// How a test keeps the PIN file from being written.
enum class Blocker { TemporaryIsFolder, FinalIsFolder, DataFolderUnderFile };

// exec()'s result when the driving code returned with the dialog still open.
constexpr int LEFT_OPEN = 2;

// Types `text` key by key; QTest::keyClicks would drop characters outside Latin-1.
void type(QLineEdit* field, const QString& text) {
    for (const QChar character : text) {
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(character),
                            Qt::NoModifier);
    }
}

// Selects the whole entry and types `text` over it.
void retype(QLineEdit* field, const QString& text) {
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    type(field, text);
}

QPushButton* button(const QDialog& dialog, const QString& text) {
    for (QPushButton* candidate : dialog.findChildren<QPushButton*>()) {
        if (candidate->text() == text) {
            return candidate;
        }
    }
    return nullptr;
}

// Runs `dialog` through exec() while `drive` works it from inside. Whatever `drive` leaves
// open, as a failed check does, is closed with LEFT_OPEN so that no failure hangs the test.
int run(PinDialog& dialog, const std::function<void()>& drive) {
    app_test::ModalAnswer answer([&](QWidget* modal) {
        if (modal == &dialog) {
            drive();
        }
        if (dialog.isVisible()) {
            dialog.done(LEFT_OPEN);
        }
    });
    return dialog.exec();
}

// Performs `action`, answering the message box it opens; the box's title is empty when
// none opened.
app_test::SeenBox answering_box(const std::function<void()>& action) {
    app_test::SeenBox seen;
    const std::unique_ptr<app_test::ModalAnswer> answer(
        app_test::answer_message_box(seen, nullptr));
    action();
    return seen;
}

// What the message box opened by `action` showed, as "title: text"; empty when none opened.
QString box_opened_by(const std::function<void()>& action) {
    const app_test::SeenBox seen = answering_box(action);
    return seen.title.isEmpty() ? QString() : seen.title + u": "_s + seen.text;
}

} // namespace

Q_DECLARE_METATYPE(Blocker)

class TestPinDialog : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_scratch;
    // A fresh data folder for each test, so that no PIN carries over.
    std::unique_ptr<QTemporaryDir> m_data;

    void use_data_folder(const QByteArray& path) { qputenv("LOCALAPPDATA", path); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_scratch.isValid());
        app_test::prepare_application(m_scratch);
    }

    void init() {
        m_data = std::make_unique<QTemporaryDir>(m_scratch.filePath(u"data-XXXXXX"_s));
        QVERIFY(m_data->isValid());
        use_data_folder(m_data->path().toUtf8());
    }

    void shows_the_texts_of_its_mode_data() {
        QTest::addColumn<PinDialog::Mode>("mode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("approve");
        QTest::newRow("set") << PinDialog::Mode::set << u"Set deletion PIN"_s
                             << u"SET DELETION PIN"_s
                             << u"This PIN prevents accidental execution. It is a local safety "
                                u"latch, not encryption."_s
                             << u"Set PIN"_s;
        QTest::newRow("authorize") << PinDialog::Mode::authorize << u"Authorize action"_s
                                   << u"AUTHORIZE DESTRUCTIVE ACTIONS"_s
                                   << u"Enter the local deletion PIN to proceed with recycle, "
                                      u"archive or permanent delete operations."_s
                                   << u"Authorize"_s;
    }

    void shows_the_texts_of_its_mode() {
        QFETCH(PinDialog::Mode, mode);
        QFETCH(QString, title);
        QFETCH(QString, heading);
        QFETCH(QString, note);
        QFETCH(QString, approve);
        PinDialog dialog(mode, nullptr);
        QCOMPARE(dialog.mode, mode);
        QCOMPARE(dialog.windowTitle(), title);
        QVERIFY(dialog.isModal());

        // Top to bottom: heading, note, the entry fields, the button row.
        QList<QLineEdit*> fields{dialog.pin};
        if (mode == PinDialog::Mode::set) {
            fields.append(dialog.confirm);
        } else {
            QVERIFY(dialog.confirm == nullptr);
        }
        // No hidden second field either.
        QCOMPARE(dialog.findChildren<QLineEdit*>(), fields);
        auto* layout = qobject_cast<QVBoxLayout*>(dialog.layout());
        QVERIFY(layout != nullptr);
        QCOMPARE(layout->count(), 3 + fields.size());

        auto* heading_label = qobject_cast<QLabel*>(layout->itemAt(0)->widget());
        QVERIFY(heading_label != nullptr);
        QCOMPARE(heading_label->text(), heading);
        QCOMPARE(heading_label->objectName(), u"eyebrow"_s);
        auto* note_label = qobject_cast<QLabel*>(layout->itemAt(1)->widget());
        QVERIFY(note_label != nullptr);
        QCOMPARE(note_label->text(), note);
        QCOMPARE(note_label->objectName(), u"muted"_s);
        QVERIFY(note_label->wordWrap());

        const QStringList placeholders{u"4 to 12 digits"_s, u"Confirm PIN"_s};
        for (int i = 0; i < fields.size(); ++i) {
            QVERIFY(fields[i] != nullptr);
            QCOMPARE(layout->itemAt(2 + i)->widget(), fields[i]);
            QCOMPARE(fields[i]->echoMode(), QLineEdit::Password);
            QCOMPARE(fields[i]->placeholderText(), placeholders[i]);
        }

        auto* row = qobject_cast<QHBoxLayout*>(layout->itemAt(layout->count() - 1)->layout());
        QVERIFY(row != nullptr);
        QCOMPARE(row->count(), 3);
        QVERIFY(row->itemAt(0)->spacerItem() != nullptr);
        auto* cancel = qobject_cast<QPushButton*>(row->itemAt(1)->widget());
        QVERIFY(cancel != nullptr);
        QCOMPARE(cancel->text(), u"Cancel"_s);
        QVERIFY(!cancel->isDefault());
        auto* approving = qobject_cast<QPushButton*>(row->itemAt(2)->widget());
        QVERIFY(approving != nullptr);
        QCOMPARE(approving->text(), approve);
        QCOMPARE(approving->objectName(), u"danger"_s);
        QVERIFY(approving->isDefault());

        // The wrapped note must not widen it.
        dialog.show();
        QCOMPARE(dialog.minimumWidth(), 380);
        QCOMPARE(dialog.maximumWidth(), 380);
        QCOMPARE(dialog.width(), 380);
    }

    void set_mode_stays_open_until_the_entries_match_data() {
        QTest::addColumn<QString>("entered");
        QTest::addColumn<QString>("first_confirm");
        QTest::newRow("one digit off") << u"2468"_s << u"2469"_s;
        QTest::newRow("confirm left empty") << u"2468"_s << QString();
        // Equal digit values are not equal entries; the PIN is stored as typed.
        QTest::newRow("same digits in another script")
            << u"\u0661\u0662\u0663\u0664"_s << u"1234"_s;
    }

    void set_mode_stays_open_until_the_entries_match() {
        QFETCH(QString, entered);
        QFETCH(QString, first_confirm);
        PinDialog dialog(PinDialog::Mode::set, nullptr);
        const int result = run(dialog, [&] {
            type(dialog.pin, entered);
            type(dialog.confirm, first_confirm);
            const app_test::SeenBox seen =
                answering_box([&] { QTest::keyClick(dialog.confirm, Qt::Key_Return); });
            QCOMPARE(seen.title, u"PIN mismatch"_s);
            QCOMPARE(seen.text, u"The PIN entries do not match."_s);
            QCOMPARE(seen.icon, static_cast<int>(QMessageBox::Warning));
            QVERIFY(dialog.isVisible());
            QCOMPARE(dialog.pin->text(), entered);
            QCOMPARE(dialog.confirm->text(), first_confirm);
            QVERIFY(!engine::has_delete_pin());

            retype(dialog.confirm, entered);
            QCOMPARE(box_opened_by(
                         [&] { QTest::mouseClick(button(dialog, u"Set PIN"_s), Qt::LeftButton); }),
                     QString());
        });
        QCOMPARE(result, static_cast<int>(QDialog::Accepted));
        QVERIFY(engine::verify_delete_pin(to_utf8(entered)));
    }

    void set_mode_refuses_a_pin_that_breaks_the_rule_data() {
        QTest::addColumn<QString>("entered");
        QTest::newRow("three digits") << u"123"_s;
        QTest::newRow("thirteen digits") << u"1234567890123"_s;
        QTest::newRow("a letter") << u"12a4"_s;
        QTest::newRow("empty") << QString();
    }

    void set_mode_refuses_a_pin_that_breaks_the_rule() {
        QFETCH(QString, entered);
        PinDialog dialog(PinDialog::Mode::set, nullptr);
        const int result = run(dialog, [&] {
            type(dialog.pin, entered);
            type(dialog.confirm, entered);
            const app_test::SeenBox seen = answering_box(
                [&] { QTest::mouseClick(button(dialog, u"Set PIN"_s), Qt::LeftButton); });
            QCOMPARE(seen.title, u"Invalid PIN"_s);
            QCOMPARE(seen.text, u"PIN must contain 4 to 12 digits."_s);
            QCOMPARE(seen.icon, static_cast<int>(QMessageBox::Warning));
            QVERIFY(dialog.isVisible());
            QCOMPARE(dialog.pin->text(), entered);
            QCOMPARE(dialog.confirm->text(), entered);
            QCOMPARE(box_opened_by(
                         [&] { QTest::mouseClick(button(dialog, u"Cancel"_s), Qt::LeftButton); }),
                     QString());
        });
        QCOMPARE(result, static_cast<int>(QDialog::Rejected));
        QVERIFY(!engine::has_delete_pin());
    }

    void set_mode_stays_open_when_the_pin_cannot_be_saved_data() {
        QTest::addColumn<Blocker>("blocker");
        QTest::newRow("temporary file path is a folder") << Blocker::TemporaryIsFolder;
        QTest::newRow("PIN file path is a folder") << Blocker::FinalIsFolder;
        QTest::newRow("data folder under a file") << Blocker::DataFolderUnderFile;
    }

    // Folders and files in the way stop even root, unlike permission bits.
    void set_mode_stays_open_when_the_pin_cannot_be_saved() {
        QFETCH(Blocker, blocker);
        fs::path blocked;
        if (blocker == Blocker::DataFolderUnderFile) {
            blocked = to_fs_path(m_data->filePath(u"plain-file"_s));
            app_test::write_file(blocked, "not a folder");
            use_data_folder(from_fs_path(blocked / "data").toUtf8());
        } else {
            const fs::path pin_file = engine::pin_config_path();
            // The engine writes beside the PIN file first, under this name.
            blocked = blocker == Blocker::FinalIsFolder
                          ? pin_file
                          : fs::path(pin_file).replace_extension(".tmp");
            // Not empty, so that clearing a leftover temporary file cannot remove it.
            app_test::write_file(blocked / "keep", "x");
        }

        PinDialog dialog(PinDialog::Mode::set, nullptr);
        const int result = run(dialog, [&] {
            type(dialog.pin, u"2468"_s);
            type(dialog.confirm, u"2468"_s);
            QPushButton* set_pin = button(dialog, u"Set PIN"_s);
            const app_test::SeenBox seen =
                answering_box([&] { QTest::mouseClick(set_pin, Qt::LeftButton); });
            QCOMPARE(seen.title, u"PIN not saved"_s);
            const QString prefix = u"The deletion PIN could not be saved:\n"_s;
            QVERIFY2(seen.text.startsWith(prefix), qPrintable(seen.text));
            // The rest is the engine's message, which names what was in the way.
            QVERIFY2(seen.text.mid(prefix.size()).contains(from_fs_path(blocked)),
                     qPrintable(seen.text));
            QCOMPARE(seen.icon, static_cast<int>(QMessageBox::Warning));
            QVERIFY(dialog.isVisible());
            QCOMPARE(dialog.pin->text(), u"2468"_s);
            QCOMPARE(dialog.confirm->text(), u"2468"_s);
            QVERIFY(!engine::verify_delete_pin("2468"));

            // Once the way is clear, the same entries are saved on the next click.
            if (blocker == Blocker::DataFolderUnderFile) {
                use_data_folder(m_data->path().toUtf8());
            } else {
                fs::remove_all(blocked);
            }
            QCOMPARE(box_opened_by([&] { QTest::mouseClick(set_pin, Qt::LeftButton); }), QString());
        });
        QCOMPARE(result, static_cast<int>(QDialog::Accepted));
        QVERIFY(engine::verify_delete_pin("2468"));
    }

    void authorize_mode_refuses_wrong_pins_until_the_right_one() {
        // Arabic-Indic digits: the entry must reach the engine as UTF-8, and the same digit
        // values in ASCII are another PIN.
        const QString stored = u"\u0662\u0664\u0666\u0668"_s;
        engine::set_delete_pin(to_utf8(stored));
        PinDialog dialog(PinDialog::Mode::authorize, nullptr);
        const int result = run(dialog, [&] {
            QPushButton* authorize = button(dialog, u"Authorize"_s);
            // Attempts are not limited: each wrong one is refused alike.
            for (const QString& wrong : {u"2468"_s, QString(), stored + u"0"_s}) {
                retype(dialog.pin, wrong);
                const app_test::SeenBox seen =
                    answering_box([&] { QTest::mouseClick(authorize, Qt::LeftButton); });
                QCOMPARE(seen.title, u"Incorrect PIN"_s);
                QCOMPARE(seen.text, u"Deletion was not authorized."_s);
                QCOMPARE(seen.icon, static_cast<int>(QMessageBox::Warning));
                QVERIFY(dialog.isVisible());
                QCOMPARE(dialog.pin->text(), wrong);
            }
            retype(dialog.pin, stored);
            QCOMPARE(box_opened_by([&] { QTest::keyClick(dialog.pin, Qt::Key_Return); }),
                     QString());
        });
        QCOMPARE(result, static_cast<int>(QDialog::Accepted));
    }

    void authorize_mode_refuses_without_a_usable_stored_pin_data() {
        QTest::addColumn<bool>("damaged_file");
        QTest::newRow("no PIN file") << false;
        QTest::newRow("damaged PIN file") << true;
    }

    void authorize_mode_refuses_without_a_usable_stored_pin() {
        QFETCH(bool, damaged_file);
        if (damaged_file) {
            app_test::write_file(engine::pin_config_path(), "{\"salt\": ");
        }
        PinDialog dialog(PinDialog::Mode::authorize, nullptr);
        const int result = run(dialog, [&] {
            type(dialog.pin, u"2468"_s);
            const app_test::SeenBox seen = answering_box(
                [&] { QTest::mouseClick(button(dialog, u"Authorize"_s), Qt::LeftButton); });
            QCOMPARE(seen.title, u"Incorrect PIN"_s);
            QVERIFY(dialog.isVisible());
            QCOMPARE(box_opened_by(
                         [&] { QTest::mouseClick(button(dialog, u"Cancel"_s), Qt::LeftButton); }),
                     QString());
        });
        QCOMPARE(result, static_cast<int>(QDialog::Rejected));
    }

    void cancel_escape_and_closing_reject_data() {
        QTest::addColumn<PinDialog::Mode>("mode");
        QTest::addColumn<QString>("way");
        for (const auto mode : {PinDialog::Mode::set, PinDialog::Mode::authorize}) {
            for (const QString& way : {u"Cancel"_s, u"Escape"_s, u"close"_s}) {
                QTest::addRow("%s, %s", mode == PinDialog::Mode::set ? "set" : "authorize",
                              qPrintable(way))
                    << mode << way;
            }
        }
    }

    // With a valid PIN typed in, rejecting must neither store it nor go through validate.
    void cancel_escape_and_closing_reject() {
        QFETCH(PinDialog::Mode, mode);
        QFETCH(QString, way);
        PinDialog dialog(mode, nullptr);
        const int result = run(dialog, [&] {
            type(dialog.pin, u"2468"_s);
            if (mode == PinDialog::Mode::set) {
                type(dialog.confirm, u"2468"_s);
            }
            const QString opened = box_opened_by([&] {
                if (way == u"Cancel"_s) {
                    QTest::mouseClick(button(dialog, u"Cancel"_s), Qt::LeftButton);
                } else if (way == u"Escape"_s) {
                    QTest::keyClick(dialog.pin, Qt::Key_Escape);
                } else {
                    dialog.close();
                }
            });
            QCOMPARE(opened, QString());
        });
        QCOMPARE(result, static_cast<int>(QDialog::Rejected));
        QVERIFY(!engine::has_delete_pin());
    }
};

QTEST_MAIN(TestPinDialog)
#include "test_pin_dialog.moc"
