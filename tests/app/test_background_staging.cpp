#include "action_ledger.h"
#include "app_test_support.h"
#include "file_record.h"
#include "json_writer.h"
#include "organizer_window.h"
#include "paths.h"
#include "platform/qt_text.h"
#include "session/session.h"
#include "session/stager.h"
#include "views/browse_view.h"
#include "views/duplicates_view.h"
#include "views/footer.h"
#include "views/record_tree.h"
#include "views/setup_panel.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
using app_test::duplicate_row;
using app_test::file_row;
using app_test::journal_of;
using app_test::ModalScript;
using app_test::RUN_TIMEOUT;
using app_test::write_file;
namespace engine = file_organizer_engine;
namespace fs = std::filesystem;

namespace {

// The journal's lines of `event`.
std::size_t lines_of(const OrganizerWindow& window, const std::string& event) {
    std::size_t count = 0;
    for (const auto& line : journal_of(window)) {
        count += line["event"] == event ? 1U : 0U;
    }
    return count;
}

const QStringList NAMES = {u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s, u"d.jpg"_s, u"e.jpg"_s};

} // namespace

class TestBackgroundStaging : public QObject {
    Q_OBJECT

    QTemporaryDir m_scratch;

    // Five files, a.jpg, c.jpg and e.jpg one group of copies.
    fs::path make_tree() {
        const fs::path root = app_test::fresh_folder(m_scratch);
        write_file(root / "a.jpg", "same");
        write_file(root / "b.jpg", "other");
        write_file(root / "sub" / "c.jpg", "same");
        write_file(root / "sub" / "d.jpg", "unique");
        write_file(root / "sub" / "e.jpg", "same");
        return root;
    }

    // A scanned window that journals stagings of three files or more in the background.
    void scan_small(OrganizerWindow& window) {
        window.stager().background_staging_from = 3;
        app_test::scan(window, make_tree());
    }

    // Selects every row of the folder tree and clicks `button`.
    static void stage_all(OrganizerWindow& window, QPushButton* button) {
        window.browse_view().tree()->selectAll();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    static QStringList browse_actions(const OrganizerWindow& window) {
        QStringList actions;
        for (const QString& name : NAMES) {
            actions << file_row(window, name)->text(1);
        }
        return actions;
    }

    static QStringList copy_actions(const OrganizerWindow& window) {
        QStringList actions;
        for (const QString& name : {u"a.jpg"_s, u"c.jpg"_s, u"e.jpg"_s}) {
            actions << duplicate_row(window, name)->text(1);
        }
        return actions;
    }

private Q_SLOTS:
    void initTestCase() {
        app_test::prepare_application(m_scratch);
        default_whatsnew_request().url = QUrl(u"http://127.0.0.1:9/"_s);
    }

    // The click hands the staging to the journal's thread and returns: nothing shows it until
    // its lines are in the journal; meanwhile the window says so and the plan waits.
    void a_large_staging_takes_effect_once_journalled() {
        OrganizerWindow window;
        scan_small(window);
        // What the journal held when the folder tree first showed a new action.
        std::optional<std::size_t> journalled_when_shown;
        connect(window.browse_view().tree()->model(), &QAbstractItemModel::dataChanged, this, [&] {
            if (!journalled_when_shown) {
                journalled_when_shown = lines_of(window, "collect_staged");
            }
        });

        stage_all(window, window.browse_view().collect_button());
        QVERIFY(window.stager().in_flight());
        QCOMPARE(window.footer().status_label()->text(), u"Staging 5 files as COLLECT..."_s);
        QVERIFY(!window.footer().progress()->isHidden());
        QCOMPARE(window.footer().progress()->maximum(), 0);
        QVERIFY(!window.footer().execute_button()->isEnabled());
        QVERIFY(!window.duplicates_view().keeper_rule_button()->isEnabled());
        QCOMPARE(browse_actions(window), QStringList(5, u"KEEP"_s));
        QVERIFY(!journalled_when_shown);
        for (const engine::RecordPtr& record : window.session().records()) {
            QCOMPARE(record->action(), engine::Action::keep);
        }

        QTRY_VERIFY_WITH_TIMEOUT(!window.stager().in_flight(), RUN_TIMEOUT);
        QCOMPARE(journalled_when_shown, std::optional<std::size_t>(5));
        QCOMPARE(browse_actions(window), QStringList(5, u"COLLECT"_s));
        QCOMPARE(copy_actions(window), QStringList(3, u"COLLECT"_s));
        for (const engine::RecordPtr& record : window.session().records()) {
            QCOMPARE(record->action(), engine::Action::collect);
        }
        QCOMPARE(window.footer().status_label()->text(), u"Staged 5 files as COLLECT."_s);
        QVERIFY(window.footer().progress()->isHidden());
        QVERIFY(window.footer().execute_button()->isEnabled());
        QVERIFY(window.duplicates_view().keeper_rule_button()->isEnabled());

        // One line per file, with its digest and group, all at the instant of their write.
        std::set<std::vector<std::string>> lines;
        std::set<std::string> instants;
        for (const auto& line : journal_of(window)) {
            if (line["event"] == "collect_staged") {
                lines.insert({line["path"].get<std::string>(), line["sha256"].get<std::string>(),
                              line["duplicate_group"].get<std::string>()});
                instants.insert(line["at"].get<std::string>());
            }
        }
        std::set<std::vector<std::string>> expected;
        for (const engine::RecordPtr& record : window.session().records()) {
            expected.insert({record->path(), record->sha256(), record->duplicate_group()});
        }
        QCOMPARE(lines, expected);
        QCOMPARE(instants.size(), std::size_t{1});
    }

    // Many lines are built in parts on several threads: they come out in the order staged,
    // byte for byte the writer's text of their values, stamped with one instant.
    void lines_built_in_parts_are_the_writers_text_in_order() {
        OrganizerWindow window;
        app_test::scan(window, make_tree()); // for its session journal
        const std::vector<std::string> names = {"plain",     "quote\"d",    "back\\slash",
                                                "tab\there", "caf\xc3\xa9", "raw\xe9"};
        engine::RecordList made;
        Staging staging;
        for (std::size_t i = 0; i < 45000; ++i) {
            const std::string name = std::to_string(i) + names[i % names.size()] + ".jpg";
            auto record =
                std::make_shared<engine::FileRecord>("/p/" + name, "/p", name, ".jpg", 10, 0.0);
            if (i % 3 == 0) {
                record->set_sha256(std::string(64, 'a'));
                record->set_duplicate(std::string(12, 'a'), 2);
            }
            made.push_back(record);
            staging.emplace_back(record, engine::ACTIONS[i % engine::ACTIONS.size()]);
        }
        window.scan_finished(made, {}, false);
        const std::size_t before = journal_of(window).size();
        window.stager().stage(staging);
        QVERIFY(window.stager().in_flight());
        QTRY_VERIFY_WITH_TIMEOUT(!window.stager().in_flight(), RUN_TIMEOUT);

        // Read as text: a raw byte's escape is a lone surrogate, which a JSON reader refuses.
        std::vector<std::string> written;
        std::ifstream in(window.session().ledger()->journal_path(), std::ios::binary);
        for (std::string text; std::getline(in, text);) {
#ifdef _WIN32
            // The platform's line break.
            QVERIFY(text.ends_with('\r'));
            text.pop_back();
#endif
            written.push_back(text);
        }
        QCOMPARE(written.size(), before + staging.size());
        const std::string stamp = written[before].substr(0, written[before].find("\", ") + 1);
        for (std::size_t i = 0; i < staging.size(); ++i) {
            const auto& [record, action] = staging[i];
            const engine::Json item{{"event", std::string(engine::action_id(action)) + "_staged"},
                                    {"path", record->path()},
                                    {"sha256", record->sha256()},
                                    {"duplicate_group", record->duplicate_group()}};
            const std::string expected = stamp + ", " + engine::to_compact_json(item).substr(1);
            if (written[before + i] != expected) {
                QCOMPARE(written[before + i], expected);
            }
            QCOMPARE(record->action(), action);
        }
    }

    // Stagings asked for while one is in flight wait behind it, small ones too, and take
    // effect in the order asked: the last staging of a file wins in the records, both trees
    // and the journal.
    void stagings_behind_one_in_flight_keep_their_order() {
        OrganizerWindow window;
        scan_small(window);
        stage_all(window, window.browse_view().collect_button());
        window.browse_view().tree()->clearSelection();
        file_row(window, u"c.jpg"_s)->setSelected(true);
        QTest::mouseClick(window.browse_view().recycle_button(), Qt::LeftButton);
        window.stager().stage({{file_row(window, u"d.jpg"_s).record(), engine::Action::archive}});
        window.stager().stage({{file_row(window, u"d.jpg"_s).record(), engine::Action::delete_}});
        // A staging of its own size, queued behind too.
        stage_all(window, window.browse_view().keep_button());
        window.browse_view().tree()->clearSelection();
        file_row(window, u"e.jpg"_s)->setSelected(true);
        QTest::mouseClick(window.browse_view().archive_button(), Qt::LeftButton);
        QCOMPARE(browse_actions(window), QStringList(5, u"KEEP"_s));

        QTRY_VERIFY_WITH_TIMEOUT(!window.stager().in_flight(), RUN_TIMEOUT);
        QCOMPARE(browse_actions(window),
                 (QStringList{u"KEEP"_s, u"KEEP"_s, u"KEEP"_s, u"KEEP"_s, u"ARCHIVE"_s}));
        QCOMPARE(copy_actions(window), (QStringList{u"KEEP"_s, u"KEEP"_s, u"ARCHIVE"_s}));
        QCOMPARE(file_row(window, u"e.jpg"_s).record()->action(), engine::Action::archive);
        QCOMPARE(window.footer().status_label()->text(), u"Staged 1 file as ARCHIVE."_s);

        // The journal's stagings, a run of lines of one event as one entry: the files of a
        // staging go in the tree's order, which is the scan's.
        using Run = std::pair<std::string, std::set<std::string>>;
        std::vector<Run> staged;
        for (const auto& line : journal_of(window)) {
            const std::string event = line["event"].get<std::string>();
            if (!event.ends_with("_staged")) {
                continue;
            }
            if (staged.empty() || staged.back().first != event) {
                staged.emplace_back(event, std::set<std::string>{});
            }
            staged.back().second.insert(
                fs::path(line["path"].get<std::string>()).filename().string());
        }
        const std::set<std::string> all = {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"};
        QCOMPARE(staged, (std::vector<Run>{{"collect_staged", all},
                                           {"recycle_staged", {"c.jpg"}},
                                           {"archive_staged", {"d.jpg"}},
                                           {"delete_staged", {"d.jpg"}},
                                           {"keep_staged", all},
                                           {"archive_staged", {"e.jpg"}}}));
    }

    // A new scan or closing the window waits for the staging in flight and asks about the
    // plan with it in effect; nothing of it is lost, whatever the answer.
    void scan_and_close_wait_for_the_staging_in_flight_data() {
        QTest::addColumn<bool>("closing");
        QTest::addColumn<QString>("answer");
        QTest::newRow("closing, kept open") << true << u"No"_s;
        QTest::newRow("closing") << true << u"Yes"_s;
        QTest::newRow("a new scan, not started") << false << u"No"_s;
        QTest::newRow("a new scan") << false << u"Yes"_s;
    }
    void scan_and_close_wait_for_the_staging_in_flight() {
        QFETCH(bool, closing);
        QFETCH(QString, answer);
        OrganizerWindow window;
        scan_small(window);
        window.show();
        const auto first_ledger = window.session().ledger();
        // What the question saw: the staging in effect, and journalled.
        QStringList actions_asked;
        std::size_t journalled_asked = 0;
        ModalScript script({[&](QWidget* modal) {
            actions_asked = browse_actions(window);
            journalled_asked = lines_of(window, "collect_staged");
            app_test::click_button(answer)(modal);
        }});

        stage_all(window, window.browse_view().collect_button());
        QVERIFY(window.stager().in_flight());
        if (closing) {
            QCOMPARE(window.close(), answer == u"Yes"_s);
        } else {
            QTest::mouseClick(window.setup_panel().scan_button(), Qt::LeftButton);
        }
        QCOMPARE(script.titles(), QStringList{u"Staged plan"_s});
        QCOMPARE(actions_asked, QStringList(5, u"COLLECT"_s));
        QCOMPARE(journalled_asked, std::size_t{5});
        QVERIFY(!window.stager().in_flight());
        if (!closing && answer == u"Yes"_s) {
            QTRY_VERIFY_WITH_TIMEOUT(!window.worker_present(), RUN_TIMEOUT);
            QVERIFY(window.session().ledger() != first_ledger);
            QCOMPARE(browse_actions(window), QStringList(5, u"KEEP"_s));
        } else {
            QVERIFY(window.footer().execute_button()->isEnabled());
            QCOMPARE(window.session().ledger(), first_ledger);
            QCOMPARE(browse_actions(window), QStringList(5, u"COLLECT"_s));
            QCOMPARE(copy_actions(window), QStringList(3, u"COLLECT"_s));
        }
        // The first session's journal holds the staging either way.
        std::size_t lines = 0;
        std::ifstream in(first_ledger->journal_path());
        for (std::string line; std::getline(in, line);) {
            lines += nlohmann::json::parse(line)["event"] == "collect_staged" ? 1U : 0U;
        }
        QCOMPARE(lines, std::size_t{5});
    }

    // A journal that cannot be written: the staging takes effect, as one written at once
    // does, and the failure is reported once.
    void a_failed_background_write_is_reported_and_applied() {
        OrganizerWindow window;
        scan_small(window);
        fs::remove(window.session().ledger()->journal_path());
        fs::create_directory(window.session().ledger()->journal_path());
        ModalScript script({app_test::click_button(u"OK"_s)});
        stage_all(window, window.browse_view().archive_button());
        QTRY_VERIFY_WITH_TIMEOUT(!window.stager().in_flight(), RUN_TIMEOUT);
        QTRY_VERIFY(script.done());
        QTest::qWait(50);
        QCOMPARE(script.titles(), QStringList{u"Session journal"_s});
        QVERIFY2(
            script.seen().front().text.startsWith(u"The session journal could not be written:\n"_s),
            qPrintable(script.seen().front().text));
        QCOMPARE(browse_actions(window), QStringList(5, u"ARCHIVE"_s));
        QVERIFY(window.footer().execute_button()->isEnabled());
    }
};

QTEST_MAIN(TestBackgroundStaging)
#include "test_background_staging.moc"
