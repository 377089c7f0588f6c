// "Export...": the rows a session gives, and the file the window writes from the duplicates
// tab and from the result box after a run.
#include "app_test_support.h"
#include "dialogs/export_dialog.h"
#include "dialogs/pin_dialog.h"
#include "file_record.h"
#include "organizer_window.h"
#include "paths.h"
#include "pin_store.h"
#include "plan_execution.h"
#include "platform/qt_text.h"
#include "protection.h"
#include "session/export_rows.h"
#include "session/session.h"
#include "views/browse_view.h"
#include "views/duplicate_tree.h"
#include "views/duplicates_view.h"
#include "views/footer.h"
#include "views/record_tree.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using app_test::click_button;
using app_test::ModalScript;
using app_test::RUN_TIMEOUT;
using app_test::write_file;
namespace engine = file_organizer_engine;
namespace fs = std::filesystem;

namespace {

const QString PIN = u"2468"_s;
const std::string BOM = "\xEF\xBB\xBF";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

engine::RecordPtr make_record(const std::string& folder, const std::string& name,
                              engine::Action action, const std::string& digest = {}) {
    auto record = std::make_shared<engine::FileRecord>(folder + "/" + name, folder, name, ".jpg",
                                                       name.size(), 1732098000.0);
    record->set_action(action);
    if (!digest.empty()) {
        record->set_sha256(digest);
        record->set_duplicate(digest.substr(0, 12), 2);
    }
    return record;
}

// A row as "name action [group] [keeper] [protected] [outcome]".
QString described(const engine::ReportRow& row) {
    QStringList parts{from_fs_path(engine::utf8_to_path(row.path).filename()),
                      to_qstring(engine::action_id(row.action))};
    if (!row.group.empty()) {
        parts.append(u"group"_s);
    }
    if (row.keeper) {
        parts.append(u"keeper"_s);
    }
    if (row.in_protected_folder) {
        parts.append(u"protected"_s);
    }
    if (!row.outcome.empty()) {
        parts.append(to_qstring(row.outcome));
    }
    return parts.join(u' ');
}

QStringList described(const std::vector<engine::ReportRow>& rows) {
    QStringList lines;
    for (const engine::ReportRow& row : rows) {
        lines.append(described(row));
    }
    return lines;
}

// A CSV file's rows by a naive split, enough for what the window tests write: names without
// commas, quotes or line breaks. Each row as "name action [keeper] [outcome]".
QStringList csv_rows(const fs::path& file) {
    const std::string text = read_file(file);
    if (text.rfind(BOM, 0) != 0) {
        return {u"no byte-order mark"_s};
    }
    QStringList lines = to_qstring(text.substr(BOM.size())).split(u"\r\n"_s);
    if (lines.takeFirst() !=
            u"group,digest,size,modified,path,path_bytes,action,keeper,protected,outcome"_s ||
        lines.takeLast() != QString()) {
        return {u"no header or no CRLF at the end"_s};
    }
    QStringList rows;
    for (const QString& line : lines) {
        const QStringList cells = line.split(u',');
        QString row = from_fs_path(to_fs_path(cells.value(4)).filename()) + u' ' + cells.value(6);
        if (cells.value(7) == u"true"_s) {
            row += u" keeper"_s;
        }
        if (!cells.value(9).isEmpty()) {
            row += u' ' + cells.value(9);
        }
        rows.append(row);
    }
    return rows;
}

// The same of a JSON file.
QStringList json_rows(const fs::path& file) {
    QStringList rows;
    for (const auto& object : nlohmann::json::parse(read_file(file))) {
        QString row =
            from_fs_path(to_fs_path(to_qstring(object["path"].get<std::string>())).filename()) +
            u' ' + to_qstring(object["action"].get<std::string>());
        if (object["keeper"].get<bool>()) {
            row += u" keeper"_s;
        }
        if (const std::string outcome = object["outcome"]; !outcome.empty()) {
            row += u' ' + to_qstring(outcome);
        }
        rows.append(row);
    }
    return rows;
}

// Answers the save dialog: picks `filter`, types `file` and accepts, as a user would.
ModalScript::Step save_as(const fs::path& file, const QString& filter) {
    return [file, filter](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (dialog == nullptr) {
            modal->close(); // the recorded kind shows what came instead
            return;
        }
        auto* types = dialog->findChild<QComboBox*>(u"fileTypeCombo"_s);
        auto* name = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s);
        if (types == nullptr || name == nullptr) {
            modal->close();
            return;
        }
        // The keys step through the filters and tell the dialog, as a choice with the mouse
        // would; choosing in code would not.
        for (int step = 0; step < types->count() && types->currentText() != filter; ++step) {
            QTest::keyClick(types, Qt::Key_Down);
        }
        name->setText(from_fs_path(file));
        QMetaObject::invokeMethod(dialog, &QDialog::accept, Qt::QueuedConnection);
    };
}

} // namespace

class TestReportExport : public QObject {
    Q_OBJECT

    QTemporaryDir m_scratch;

    fs::path fresh(const std::string& name) const {
        return app_test::fresh_folder(m_scratch, name);
    }

    // The names of the one group's members, in the order the pass found them.
    static QStringList group_order(const OrganizerWindow& window) {
        QStringList names;
        for (const engine::RecordPtr& member : window.session().duplicate_groups().front().second) {
            names.append(to_qstring(member->name()));
        }
        return names;
    }

    // Scans a tree of a group (a.jpg, b.jpg) and a file of its own (c.jpg); stages a.jpg as
    // the keeper (archive, b.jpg recycle) and c.jpg collect.
    static void scan_and_stage(OrganizerWindow& window, const fs::path& root,
                               const fs::path& destination) {
        write_file(root / "a.jpg", "same content");
        write_file(root / "b.jpg", "same content");
        write_file(root / "c.jpg", "a file of its own");
        write_file(root / "d.jpg", "left as it is");
        app_test::scan(window, root, {.destination = destination});
        const app_test::DuplicateItem keeper = app_test::duplicate_row(window, u"a.jpg"_s);
        QVERIFY(keeper != nullptr);
        window.duplicates_view().tree()->setCurrentIndex(keeper.index());
        QTest::mouseClick(window.duplicates_view().stage_group_button(), Qt::LeftButton);
        window.browse_view().tree()->clearSelection();
        app_test::file_row(window, u"c.jpg"_s)->setSelected(true);
        QTest::mouseClick(window.browse_view().collect_button(), Qt::LeftButton);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_scratch.isValid());
        app_test::prepare_application(m_scratch);
        default_whatsnew_request().url = QUrl(u"http://127.0.0.1:9/"_s);
        // The Qt dialog, which a test can answer, also where the system has one of its own.
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    }

    // The rows: the groups' members in the groups' order (each group's own order), keepers
    // marked; then the other files staged or finished by a run, in scan order, those the
    // runs took away among them with their outcome; a new scan forgets it all.
    void rows_follow_the_groups_the_plan_and_the_runs() {
        const std::string g1(64, '1');
        const std::string g2(64, '2');
        const engine::RecordList records{
            make_record("/r", "a.jpg", engine::Action::keep, g1),
            make_record("/r", "b.jpg", engine::Action::collect),
            make_record("/r", "c.jpg", engine::Action::recycle, g1),
            make_record("/r", "d.jpg", engine::Action::keep),
            make_record("/p", "e.jpg", engine::Action::recycle),
            make_record("/r", "f.jpg", engine::Action::delete_),
            make_record("/r", "g.jpg", engine::Action::archive, g2),
            make_record("/r", "h.jpg", engine::Action::recycle, g2),
            make_record("/r", "i.jpg", engine::Action::collect),
        };
        Session session;
        session.finish_scan(records,
                            {{g2, {records[6], records[7]}}, {g1, {records[2], records[0]}}});
        session.set_protection(engine::ProtectedFolders({fs::path("/p")}));
        QCOMPARE(
            described(export_rows(session)),
            (QStringList{u"g.jpg archive group keeper"_s, u"h.jpg recycle group"_s,
                         u"c.jpg recycle group"_s, u"a.jpg keep group keeper"_s, u"b.jpg collect"_s,
                         u"e.jpg recycle protected"_s, u"f.jpg delete"_s, u"i.jpg collect"_s}));

        // A run collects b, takes c, f and h away, is refused e and does not reach i.
        session.begin_run(engine::snapshot_plan(session.records()));
        session.end_run({{records[2], engine::Removal::recycled},
                         {records[5], engine::Removal::deleted},
                         {records[7], engine::Removal::recycled}},
                        {{records[1], "verified", ""},
                         {records[2], "recycled", ""},
                         {records[4], "recycle_blocked", "protected"},
                         {records[5], "deleted", ""},
                         {records[7], "recycled", ""}});
        QCOMPARE(
            described(export_rows(session)),
            (QStringList{u"g.jpg archive group keeper"_s, u"h.jpg recycle group recycled"_s,
                         u"c.jpg recycle group recycled"_s, u"a.jpg keep group keeper"_s,
                         u"b.jpg keep verified"_s, u"e.jpg recycle protected recycle_blocked"_s,
                         u"f.jpg delete deleted"_s, u"i.jpg collect"_s}));

        // A second run takes i, after f, which the first took: both keep their places.
        records[8]->set_action(engine::Action::delete_);
        session.begin_run(engine::snapshot_plan(session.records()));
        session.end_run({{records[8], engine::Removal::deleted}}, {{records[8], "deleted", ""}});
        QStringList scanned;
        session.for_each_scanned(
            [&](const engine::RecordPtr& record) { scanned.append(to_qstring(record->name())); });
        QCOMPARE(scanned, (QStringList{u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s, u"d.jpg"_s, u"e.jpg"_s,
                                       u"f.jpg"_s, u"g.jpg"_s, u"h.jpg"_s, u"i.jpg"_s}));
        QCOMPARE(
            described(export_rows(session)).mid(4),
            (QStringList{u"b.jpg keep verified"_s, u"e.jpg recycle protected recycle_blocked"_s,
                         u"f.jpg delete deleted"_s, u"i.jpg delete deleted"_s}));

        session.begin_scan(nullptr);
        QVERIFY(export_rows(session).empty());
        QCOMPARE(session.outcome_key(*records[1]), std::string_view());
    }

    // The name's extension says the form; without one the chosen filter does, and adds its
    // extension.
    void the_form_follows_the_extension_or_the_filter_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("written");
        QTest::addColumn<bool>("json");
        QTest::newRow("csv") << u"/t/r.csv"_s << u"CSV (*.csv)"_s << u"/t/r.csv"_s << false;
        QTest::newRow("json") << u"/t/r.json"_s << u"JSON (*.json)"_s << u"/t/r.json"_s << true;
        QTest::newRow("extension over filter")
            << u"/t/r.JSON"_s << u"CSV (*.csv)"_s << u"/t/r.JSON"_s << true;
        QTest::newRow("no extension: the filter's")
            << u"/t/report"_s << u"JSON (*.json)"_s << u"/t/report.json"_s << true;
        QTest::newRow("another extension: the filter's form")
            << u"/t/r.txt"_s << u"JSON (*.json)"_s << u"/t/r.txt"_s << true;
    }

    void the_form_follows_the_extension_or_the_filter() {
        QFETCH(QString, chosen);
        QFETCH(QString, filter);
        QFETCH(QString, written);
        QFETCH(bool, json);
        const ExportTarget target = export_target(chosen, filter);
        QCOMPARE(target.path, to_fs_path(written));
        QCOMPARE(target.format == engine::ReportFormat::json, json);
    }

    // "Export..." in the duplicates tab writes the file chosen in the save dialog, in the
    // form of the filter chosen.
    void the_duplicates_tab_exports_the_groups_and_the_plan_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("written");
        QTest::newRow("CSV") << u"CSV (*.csv)"_s << u"plan.csv"_s << u"plan.csv"_s;
        QTest::newRow("JSON, the extension added")
            << u"JSON (*.json)"_s << u"plan"_s << u"plan.json"_s;
    }

    void the_duplicates_tab_exports_the_groups_and_the_plan() {
        QFETCH(QString, filter);
        QFETCH(QString, name);
        QFETCH(QString, written);
        OrganizerWindow window;
        scan_and_stage(window, fresh("tab"), fresh("tab-destination"));
        const fs::path out = fresh("tab-out");
        fs::create_directories(out);

        ModalScript script({save_as(out / to_fs_path(name), filter)});
        QTest::mouseClick(window.duplicates_view().export_button(), Qt::LeftButton);
        QTRY_VERIFY(script.done());
        const fs::path file = out / to_fs_path(written);
        QTRY_VERIFY(fs::exists(file));
        // The group's members in the pass's order, which follows the listing's.
        QStringList expected;
        for (const QString& member : group_order(window)) {
            expected.append(member == u"a.jpg"_s ? u"a.jpg archive keeper"_s : u"b.jpg recycle"_s);
        }
        expected.append(u"c.jpg collect"_s);
        QCOMPARE(file.extension() == ".json" ? json_rows(file) : csv_rows(file), expected);
        QCOMPARE(window.footer().status_label()->text(),
                 u"Exported 3 files to "_s + from_fs_path(file));
        // Only the file: nothing else beside it.
        QCOMPARE(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
    }

    // After a run, "Export..." in the result box writes the rows with their outcomes, and the
    // box comes back for OK.
    void the_result_box_exports_the_outcomes() {
        OrganizerWindow window;
        scan_and_stage(window, fresh("run"), fresh("run-destination"));
        engine::set_delete_pin(to_utf8(PIN));
        const fs::path file = fresh("run-out") / "after.csv";
        fs::create_directories(file.parent_path());

        const auto authorize = [](QWidget* modal) {
            auto* dialog = qobject_cast<PinDialog*>(modal);
            if (dialog == nullptr) {
                modal->close(); // the recorded kind shows what came instead
                return;
            }
            QTest::keyClicks(dialog->pin, PIN);
            click_button(u"Authorize"_s)(modal);
        };
        ModalScript script({click_button(u"Yes"_s), authorize, click_button(u"Export..."_s),
                            save_as(file, u"CSV (*.csv)"_s), click_button(u"OK"_s)});
        QTest::mouseClick(window.footer().execute_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(script.done() && !window.worker_present(), RUN_TIMEOUT);
        QCOMPARE(script.seen().size(), 5);
        QCOMPARE(script.seen()[2].kind, u"QMessageBox"_s);
        QCOMPARE(script.seen()[4].title, script.seen()[2].title);
        QStringList expected;
        for (const QString& member : group_order(window)) {
            expected.append(member == u"a.jpg"_s ? u"a.jpg archive keeper recycled"_s
                                                 : u"b.jpg recycle recycled"_s);
        }
        expected.append(u"c.jpg keep verified"_s);
        QCOMPARE(csv_rows(file), expected);
    }

    // A file that cannot be written is said in a box, and nothing is left behind.
    void a_failed_export_says_so_and_leaves_nothing() {
        OrganizerWindow window;
        scan_and_stage(window, fresh("fail"), fresh("fail-destination"));
        const fs::path out = fresh("fail-out");
        fs::create_directories(out);
        const QString status = window.footer().status_label()->text();

        // The folder goes after the dialog took the name: the write finds none.
        const fs::path gone = out / "gone";
        fs::create_directories(gone);
        const auto save_then_remove = [gone](QWidget* modal) {
            save_as(gone / "plan.csv", u"CSV (*.csv)"_s)(modal);
            fs::remove(gone);
        };
        ModalScript script({save_then_remove, click_button(u"OK"_s)});
        QTest::mouseClick(window.duplicates_view().export_button(), Qt::LeftButton);
        QTRY_VERIFY(script.done());
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        QCOMPARE(script.seen().size(), 2);
        QCOMPARE(script.seen()[1].title, u"Export failed"_s);
        QVERIFY2(
            script.seen()[1].text.startsWith(u"The groups and the plan could not be written:\n"_s),
            qPrintable(script.seen()[1].text));
        QCOMPARE(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 0);
        QCOMPARE(window.footer().status_label()->text(), status);
    }
};

QTEST_MAIN(TestReportExport)
#include "test_report_export.moc"
