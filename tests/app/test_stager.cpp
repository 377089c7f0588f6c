// The stager without a window: when a staging takes effect, in what order, what it
// journals and what it tells.
#include "action_ledger.h"
#include "app_test_support.h"
#include "file_record.h"
#include "scan.h"
#include "session/session.h"
#include "session/stager.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
using app_test::RUN_TIMEOUT;
using app_test::write_file;
namespace engine = file_organizer_engine;
namespace fs = std::filesystem;

namespace {

// What the stager and the session told, in order, each with the actions of a.jpg to e.jpg
// at that moment.
struct Heard {
    QStringList events;

    Heard(Session& session, Stager& stager, const engine::RecordList& records) {
        const auto actions = [&records] {
            QString text;
            for (const engine::RecordPtr& record : records) {
                text += QString::fromLatin1(engine::action_id(record->action()).substr(0, 1));
            }
            return text;
        };
        QObject::connect(&session, &Session::actions_changed, &stager,
                         [this, actions](const Staging& staging) {
                             events.append(u"changed %1 %2"_s.arg(staging.size()).arg(actions()));
                         });
        QObject::connect(&stager, &Stager::in_flight_changed, &stager,
                         [this, actions](bool in_flight) {
                             events.append(u"in flight %1 %2"_s.arg(in_flight).arg(actions()));
                         });
        QObject::connect(&stager, &Stager::status, &stager,
                         [this](const QString& text) { events.append(u"status "_s + text); });
        QObject::connect(&stager, &Stager::status_if_still, &stager,
                         [this](const QString& shown, const QString& text) {
                             events.append(u"status over \"%1\": %2"_s.arg(shown, text));
                         });
        QObject::connect(
            &stager, &Stager::journal_failed, &stager,
            [this, actions](const QString&) { events.append(u"failed "_s + actions()); });
    }
};

// The "{action}_staged" lines of the ledger's journal, as "action name".
QStringList staged_lines(const engine::ActionLedger& ledger) {
    QStringList lines;
    std::ifstream in(ledger.journal_path());
    for (std::string line; std::getline(in, line);) {
        const auto item = nlohmann::json::parse(line);
        const std::string event = item["event"].get<std::string>();
        if (event.ends_with("_staged")) {
            const fs::path path = item["path"].get<std::string>();
            lines.append(QString::fromStdString(event.substr(0, event.size() - 7) + " " +
                                                path.filename().string()));
        }
    }
    return lines;
}

QString actions_of(const engine::RecordList& records) {
    QString text;
    for (const engine::RecordPtr& record : records) {
        text += QString::fromLatin1(engine::action_id(record->action()).substr(0, 1));
    }
    return text;
}

} // namespace

class TestStager : public QObject {
    Q_OBJECT

    QTemporaryDir m_scratch;
    fs::path m_root;

    // A session over a.jpg to e.jpg of a real tree (c.jpg and e.jpg copies of a.jpg, in
    // one group), each staged keep, journalling into a ledger of its own.
    struct Fixture {
        Session session;
        Stager stager{session};
        engine::RecordList records;
    };

    void prepare(Fixture& fixture) {
        engine::scan_files(m_root, ".jpg", [&](engine::RecordPtr record) {
            fixture.records.push_back(std::move(record));
        });
        std::sort(fixture.records.begin(), fixture.records.end(),
                  [](const auto& a, const auto& b) { return a->name() < b->name(); });
        QCOMPARE(fixture.records.size(), std::size_t{5});
        const std::string digest(64, 'a');
        for (const std::size_t copy : {0U, 2U, 4U}) {
            fixture.records[copy]->set_sha256(digest);
            fixture.records[copy]->set_duplicate(digest.substr(0, 12), 3);
        }
        // The same twelve digits of another digest: not one of the group.
        fixture.records[3]->set_sha256(digest.substr(0, 12) + std::string(52, 'b'));
        fixture.records[3]->set_duplicate(digest.substr(0, 12), 1);
        fixture.session.begin_scan(
            std::make_shared<engine::ActionLedger>(m_root, "Images", engine::ExtensionSet{".jpg"}));
        fixture.session.finish_scan(
            fixture.records,
            {{digest, {fixture.records[0], fixture.records[2], fixture.records[4]}}});
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_scratch.isValid());
        app_test::prepare_application(m_scratch);
        m_root = app_test::fresh_folder(m_scratch);
        for (const std::string name : {"a", "b", "c", "d", "e"}) {
            write_file(m_root / (name + ".jpg"), name);
        }
    }

    // Below the background size and with nothing in flight, a staging is in effect and on
    // the device before the call returns; a larger one only once its journal is written,
    // in a later event-loop pass, and the line it said it was staging is replaced.
    void a_staging_takes_effect_once_journalled_data() {
        QTest::addColumn<std::size_t>("background_from");
        QTest::addColumn<QStringList>("at_return");
        QTest::addColumn<QStringList>("in_effect");
        QTest::newRow("at once") << std::size_t{3}
                                 << QStringList{u"changed 2 ccddk"_s,
                                                u"status Staged 2 files as COLLECT."_s}
                                 << QStringList{};
        QTest::newRow("in the background")
            << std::size_t{2}
            << QStringList{u"in flight 1 kkddk"_s, u"status Staging 2 files as COLLECT..."_s}
            << QStringList{u"changed 2 ccddk"_s, u"status Staged 2 files as COLLECT."_s,
                           u"in flight 0 ccddk"_s};
    }

    void a_staging_takes_effect_once_journalled() {
        QFETCH(std::size_t, background_from);
        QFETCH(QStringList, at_return);
        QFETCH(QStringList, in_effect);
        Fixture fixture;
        prepare(fixture);
        const engine::RecordList& records = fixture.records;
        fixture.stager.stage(
            {{records[2], engine::Action::delete_}, {records[3], engine::Action::delete_}});
        fixture.stager.background_staging_from = background_from;
        Heard heard(fixture.session, fixture.stager, records);
        fixture.stager.stage_records({records[0], records[1]}, engine::Action::collect);
        QCOMPARE(heard.events, at_return);
        QCOMPARE(fixture.stager.in_flight(), !in_effect.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.stager.in_flight(), RUN_TIMEOUT);
        QCOMPARE(heard.events, at_return + in_effect);
        QCOMPARE(actions_of(records), u"ccddk"_s);
        QCOMPARE(staged_lines(*fixture.session.ledger()),
                 (QStringList{u"delete c.jpg"_s, u"delete d.jpg"_s, u"collect a.jpg"_s,
                              u"collect b.jpg"_s}));
    }

    // Every staging asked for while one is in flight queues behind it, however small, so
    // the journal and the records see them in the order asked and the last one of a file
    // wins; finish() puts them all in effect on the spot.
    void stagings_in_flight_keep_their_order() {
        Fixture fixture;
        prepare(fixture);
        const engine::RecordList& records = fixture.records;
        fixture.stager.background_staging_from = 3;
        Heard heard(fixture.session, fixture.stager, records);
        Staging many{{records[0], engine::Action::archive},
                     {records[1], engine::Action::collect},
                     {records[2], engine::Action::recycle}};
        fixture.stager.stage(many);
        fixture.stager.stage({{records[0], engine::Action::delete_}}, u"Deleted one."_s);
        QCOMPARE(actions_of(records), u"kkkkk"_s);
        fixture.stager.finish();
        QVERIFY(!fixture.stager.in_flight());
        QCOMPARE(actions_of(records), u"dcrkk"_s);
        QCOMPARE(heard.events,
                 (QStringList{
                     u"in flight 1 kkkkk"_s, u"status Staging 3 files..."_s, u"changed 3 acrkk"_s,
                     u"status over \"Staging 3 files...\": Staged 3 files."_s, u"changed 1 dcrkk"_s,
                     u"status Deleted one."_s, u"in flight 0 dcrkk"_s}));
        QCOMPARE(staged_lines(*fixture.session.ledger()),
                 (QStringList{u"archive a.jpg"_s, u"collect b.jpg"_s, u"recycle c.jpg"_s,
                              u"delete a.jpg"_s}));
    }

    // What a staging tells counts its files in the word that fits the count, at once and in
    // the background alike.
    void the_status_counts_in_words_that_fit_data() {
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("from_a_view"); // stage_records, else stage without a status
        QTest::addColumn<std::size_t>("background_from");
        QTest::addColumn<QStringList>("told");
        QTest::newRow("one, at once")
            << 1 << true << std::size_t{5000} << QStringList{u"Staged 1 file as COLLECT."_s};
        QTest::newRow("two, at once")
            << 2 << true << std::size_t{5000} << QStringList{u"Staged 2 files as COLLECT."_s};
        QTest::newRow("one, in the background")
            << 1 << true << std::size_t{1}
            << QStringList{u"Staging 1 file as COLLECT..."_s, u"Staged 1 file as COLLECT."_s};
        QTest::newRow("one, in the background, no status of its own")
            << 1 << false << std::size_t{1}
            << QStringList{u"Staging 1 file as COLLECT..."_s,
                           u"over \"Staging 1 file as COLLECT...\": Staged 1 file."_s};
    }

    void the_status_counts_in_words_that_fit() {
        QFETCH(int, files);
        QFETCH(bool, from_a_view);
        QFETCH(std::size_t, background_from);
        QFETCH(QStringList, told);
        Fixture fixture;
        prepare(fixture);
        fixture.stager.background_staging_from = background_from;
        Heard heard(fixture.session, fixture.stager, fixture.records);
        const engine::RecordList some(fixture.records.begin(), fixture.records.begin() + files);
        if (from_a_view) {
            fixture.stager.stage_records(some, engine::Action::collect);
        } else {
            Staging staging;
            for (const engine::RecordPtr& record : some) {
                staging.emplace_back(record, engine::Action::collect);
            }
            fixture.stager.stage(staging);
        }
        fixture.stager.finish();
        QStringList statuses;
        for (const QString& event : heard.events.filter(u"status "_s)) {
            statuses.append(event.mid(7));
        }
        QCOMPARE(statuses, told);
    }

    // The keeper for archive and every other copy of its group (the whole digest, not the
    // group's twelve digits) for recycle, in the session's order; no records, no staging.
    void the_requests_of_the_views() {
        Fixture fixture;
        prepare(fixture);
        const engine::RecordList& records = fixture.records;
        Heard heard(fixture.session, fixture.stager, records);
        fixture.stager.stage_keeper(records[2]);
        QCOMPARE(actions_of(records), u"rkakr"_s);
        QCOMPARE(heard.events,
                 (QStringList{u"changed 3 rkakr"_s,
                              u"status Duplicate group aaaaaaaaaaaa: one keeper will be archived "
                              "and hash-verified before every original copy is recycled."_s}));
        fixture.stager.stage_records({}, engine::Action::delete_);
        QCOMPARE(actions_of(records), u"rkakr"_s);
        QCOMPARE(heard.events.size(), 2);
        QCOMPARE(staged_lines(*fixture.session.ledger()),
                 (QStringList{u"recycle a.jpg"_s, u"archive c.jpg"_s, u"recycle e.jpg"_s}));
    }

    // A journal that cannot be written: the staging takes effect all the same, and the
    // failure is told after, once, at once or in the background alike.
    void a_failed_write_is_told_after_the_staging_took_effect_data() {
        QTest::addColumn<std::size_t>("background_from");
        QTest::newRow("at once") << std::size_t{3};
        QTest::newRow("in the background") << std::size_t{2};
    }

    void a_failed_write_is_told_after_the_staging_took_effect() {
        QFETCH(std::size_t, background_from);
        Fixture fixture;
        prepare(fixture);
        const engine::RecordList& records = fixture.records;
        fixture.stager.background_staging_from = background_from;
        const fs::path journal = fixture.session.ledger()->journal_path();
        fs::remove(journal);
        fs::create_directory(journal);
        Heard heard(fixture.session, fixture.stager, records);
        fixture.stager.stage(
            {{records[0], engine::Action::archive}, {records[4], engine::Action::archive}});
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.stager.in_flight(), RUN_TIMEOUT);
        QCOMPARE(heard.events.filter(u"failed"_s), QStringList{u"failed akkka"_s});
        QVERIFY(heard.events.indexOf(u"changed 2 akkka"_s) <
                heard.events.indexOf(u"failed akkka"_s));
    }
};

QTEST_MAIN(TestStager)
#include "test_stager.moc"
