// The session without a window: what it holds of a scan and a run, and what it tells the
// views that listen to it.
#include "action_ledger.h"
#include "app_test_support.h"
#include "file_record.h"
#include "plan_execution.h"
#include "platform/qt_text.h"
#include "scan.h"
#include "session/session.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
using app_test::write_file;
namespace engine = file_organizer_engine;
namespace fs = std::filesystem;

namespace {

// What the session told, in order.
struct Heard {
    std::vector<std::string> events;
    // One entry per signal, so that two batches of 2 and 1 can be told from one batch of 3.
    std::vector<std::size_t> batch_sizes;
    std::map<std::string, QString> gone_rows; // by record name
    // Filled in the order of the list given to the constructor, and without the records that
    // holds() denies.
    std::vector<std::string> gone_held;       // names that GoneRecords::holds

    // The list may stay null only where no records_removed is emitted, since that handler
    // dereferences it. The handlers hold this object's address and stay connected as long as the
    // session lives, so a Heard must not be copied or moved, and no signal may come once it is
    // gone.
    explicit Heard(Session& session, const engine::RecordList* all = nullptr) {
        QObject::connect(&session, &Session::reset, &session,
                         [this] { events.push_back("reset"); });
        QObject::connect(&session, &Session::records_added, &session,
                         [this](const engine::RecordList& batch) {
                             events.push_back("added");
                             batch_sizes.push_back(batch.size());
                         });
        QObject::connect(&session, &Session::scan_completed, &session,
                         [this] { events.push_back("completed"); });
        QObject::connect(&session, &Session::records_removed, &session,
                         [this, all](const GoneRecords& gone) {
                             events.push_back("removed");
                             for (const auto& [record, outcome] : gone.rows) {
                                 gone_rows[std::string(record->name())] = outcome;
                             }
                             // Asks about every record of the list, the kept ones too, so a
                             // holds() that says yes too often shows up as an extra name.
                             for (const engine::RecordPtr& record : *all) {
                                 if (gone.holds(*record)) {
                                     gone_held.emplace_back(record->name());
                                 }
                             }
                         });
    }
};

// Copies the names out in list order, so a comparison checks the order of the records as well as
// which ones are there.
std::vector<std::string> names_of(const engine::RecordList& records) {
    std::vector<std::string> names;
    for (const engine::RecordPtr& record : records) {
        names.emplace_back(record->name());
    }
    return names;
}

} // namespace

// Qt Test runs initTestCase first, then each private slot as a test, with the slot of the same
// name ending in _data supplying its rows. The tests share the five files on disk; each builds its
// own session and scans for its own records.
class TestSession : public QObject {
    Q_OBJECT

    QTemporaryDir m_scratch;
    fs::path m_root;

    // The records of a real tree: a.jpg to e.jpg, in walk order.
    engine::RecordList scanned() {
        engine::RecordList records;
        engine::scan_files(m_root, ".jpg",
                           [&](engine::RecordPtr record) { records.push_back(std::move(record)); });
        // The tests address records by position (0 is a.jpg, 4 is e.jpg), so the order must not
        // depend on how the scan delivers them.
        std::sort(records.begin(), records.end(),
                  [](const auto& a, const auto& b) { return a->name() < b->name(); });
        return records;
    }

    // Each call makes a separate object over the same folder, so comparing the pointers tells
    // which scan's ledger the session holds.
    std::shared_ptr<engine::ActionLedger> new_ledger() {
        return std::make_shared<engine::ActionLedger>(m_root, "Images",
                                                      engine::ExtensionSet{".jpg"});
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_scratch.isValid());
        app_test::prepare_application(m_scratch);
        m_root = app_test::fresh_folder(m_scratch);
        // The leading letter makes every content differ while the length stays the same, 18
        // characters each, so no two files are copies of each other.
        for (const std::string name : {"a", "b", "c", "d", "e"}) {
            write_file(m_root / (name + ".jpg"), name + " holds " + std::string(10, 'x'));
        }
    }

    // Batches add up; the scan's own lists replace them at its end; a new scan starts
    // empty with its own ledger, after the views were told to drop theirs.
    void a_scan_fills_the_session_and_the_next_one_empties_it() {
        const engine::RecordList records = scanned();
        Session session;
        // No list is passed, as this test removes no records.
        Heard heard(session);
        const auto first = new_ledger();
        session.begin_scan(first);
        session.add_scan_batch({records[0], records[1]});
        session.add_scan_batch({records[2]});
        QCOMPARE(names_of(session.records()),
                 (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
        QCOMPARE(session.found_count(), std::int64_t{3});
        QCOMPARE(session.found_bytes(),
                 records[0]->size() + records[1]->size() + records[2]->size());
        QCOMPARE(heard.batch_sizes, (std::vector<std::size_t>{2, 1}));

        // The key has 64 characters, the length of a SHA-256 in hex. The group holds the two
        // records that came in no batch.
        engine::DuplicateGroups groups{{std::string(64, 'f'), {records[3], records[4]}}};
        // Both records are new to the session and stand against name order, so the check below
        // fails if the session appended them to the batches, kept the batches or sorted the
        // result.
        session.finish_scan({records[4], records[3]}, groups);
        QCOMPARE(names_of(session.records()), (std::vector<std::string>{"e.jpg", "d.jpg"}));
        QCOMPARE(session.duplicate_groups().size(), std::size_t{1});
        // Compares pointers: the end of a scan leaves in place the ledger its beginning brought.
        QCOMPARE(session.ledger(), first);

        const auto second = new_ledger();
        session.begin_scan(second);
        QVERIFY(session.records().empty());
        QVERIFY(session.duplicate_groups().empty());
        QCOMPARE(session.found_count(), std::int64_t{0});
        QCOMPARE(session.found_bytes(), std::uintmax_t{0});
        QCOMPARE(session.ledger(), second);
        QCOMPARE(heard.events,
                 (std::vector<std::string>{"reset", "added", "added", "completed", "reset"}));
    }

    // The files a run took away leave the records; the views hear which records, with the
    // outcome in capitals. A run that took nothing tells nothing.
    void a_run_takes_the_records_of_the_files_it_removed() {
        const engine::RecordList records = scanned();
        Session session;
        Heard heard(session, &records);
        // Finishing without a beginning is enough to fill the session, and it keeps "reset" out of
        // the events expected below.
        session.finish_scan(records, {});
        session.begin_run({});
        session.end_run({}, {});
        QVERIFY(heard.events == std::vector<std::string>{"completed"});

        session.begin_run({});
        // The first list names the removed files and how each went, the second what became of the
        // planned ones. The second is empty here, so the removal rests on the first alone.
        session.end_run({{records[1], engine::Removal::recycled},
                         {records[3], engine::Removal::deleted},
                         {records[4], engine::Removal::archived}},
                        {});
        QCOMPARE(names_of(session.records()), (std::vector<std::string>{"a.jpg", "c.jpg"}));
        // Three files gone make one signal, not three.
        QCOMPARE(heard.events, (std::vector<std::string>{"completed", "removed"}));
        QCOMPARE(heard.gone_rows,
                 (std::map<std::string, QString>{
                     {"b.jpg", u"RECYCLED"_s}, {"d.jpg", u"DELETED"_s}, {"e.jpg", u"ARCHIVED"_s}}));
        // The test's own list still holds all five records after the session dropped three, so the
        // absence of a.jpg and c.jpg shows that holds() denies the kept ones.
        QCOMPARE(heard.gone_held, (std::vector<std::string>{"b.jpg", "d.jpg", "e.jpg"}));
    }

    // Steps: "a=collect" stages a record, "begin" starts a run of what is staged, "end"
    // finishes it with every planned record done (failed, so still staged), "end:ab" with
    // only those records done (a cancelled run), "scan" starts a new scan over the same
    // records again.
    void unexecuted_files_are_counted_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("unexecuted");
        QTest::newRow("nothing staged") << QStringList{} << 0;
        QTest::newRow("only keep") << QStringList{u"a=keep"_s} << 0;
        QTest::newRow("staged, never run") << QStringList{u"a=collect"_s, u"b=delete"_s} << 2;
        // Beginning a run does not lower the count; only the outcomes handed over at its end do.
        QTest::newRow("run under way") << QStringList{u"a=collect"_s, u"begin"_s} << 1;
        QTest::newRow("run as staged")
            << QStringList{u"a=collect"_s, u"b=recycle"_s, u"begin"_s, u"end"_s} << 0;
        QTest::newRow("restaged after the run")
            << QStringList{u"a=collect"_s, u"begin"_s, u"end"_s, u"a=archive"_s} << 1;
        // b.jpg is staged after the plan was taken, so "end" does not report it: a.jpg is done and
        // 1 is left.
        QTest::newRow("staged during the run")
            << QStringList{u"a=collect"_s, u"begin"_s, u"b=delete"_s, u"end"_s} << 1;
        QTest::newRow("back to keep after the run")
            << QStringList{u"a=collect"_s, u"begin"_s, u"end"_s, u"a=keep"_s} << 0;
        // The record still carries collect, but the session no longer knows that it was executed,
        // so it counts again.
        QTest::newRow("a new scan forgets the run")
            << QStringList{u"a=collect"_s, u"begin"_s, u"end"_s, u"scan"_s} << 1;
        // Three are planned and only a.jpg is reported done, which leaves 3 - 1 = 2.
        QTest::newRow("cancelled after the first")
            << QStringList{u"a=collect"_s, u"b=recycle"_s, u"c=delete"_s, u"begin"_s, u"end:a"_s}
            << 2;
        // Nothing follows the colon, so no letter matches and no record is done; a bare "end"
        // would report them all.
        QTest::newRow("cancelled before any")
            << QStringList{u"a=collect"_s, u"b=recycle"_s, u"begin"_s, u"end:"_s} << 2;
        // What an earlier run executed stays executed when a later one does not reach it.
        QTest::newRow("runs add up") << QStringList{u"a=collect"_s, u"begin"_s, u"end"_s,
                                                    u"b=recycle"_s, u"begin"_s, u"end:b"_s}
                                     << 0;
    }

    void unexecuted_files_are_counted() {
        QFETCH(QStringList, steps);
        QFETCH(int, unexecuted);
        const engine::RecordList records = scanned();
        // Sets the starting point outright, so the count comes from the steps alone.
        for (const engine::RecordPtr& record : records) {
            record->set_action(engine::Action::keep);
        }
        // Works by distance from 'a': 'c' gives 2, which is c.jpg in the sorted list. Only the
        // letters a to e have a record.
        const auto record_of = [&records](QChar letter) {
            return records[static_cast<std::size_t>(letter.unicode() - u'a')];
        };
        Session session;
        session.finish_scan(records, {});
        // Kept outside the loop because "end" reports on the plan that the last "begin" took,
        // whatever was staged in between.
        engine::PlanSnapshot plan;
        for (const QString& step : steps) {
            if (step == u"begin"_s) {
                plan = engine::snapshot_plan(session.records());
                session.begin_run(plan);
            } else if (step.startsWith(u"end"_s)) {
                std::vector<engine::FileOutcome> done;
                for (const engine::StagedEntry& entry : plan) {
                    // "a.jpg" is "a".
                    const bool reached = step == u"end"_s ||
                                         step.mid(4).contains(to_qstring(entry.record->name())[0]);
                    // An entry planned as keep gives a run nothing to do, so it gets no outcome.
                    if (entry.action != engine::Action::keep && reached) {
                        done.push_back({entry.record, "failed", "no room"});
                    }
                }
                // No file is named as removed, so every record stays in the session and can still
                // be counted.
                session.end_run({}, done);
            } else if (step == u"scan"_s) {
                session.begin_scan(nullptr);
                session.finish_scan(records, {});
            } else {
                const QStringList parts = step.split(u'=');
                record_of(parts[0].at(0))
                    ->set_action(engine::parse_action(parts[1].toStdString()).value());
            }
        }
        QCOMPARE(session.unexecuted_count(), std::int64_t{unexecuted});
    }

    // What a run did with the files it left in place is shown until they are restaged; a
    // collected file is staged keep again, unless it was restaged while the run went on.
    // The views hear which records show something new; a new scan forgets it all.
    void a_run_tells_what_became_of_the_files_it_left() {
        const engine::RecordList records = scanned();
        // By position, a.jpg to e.jpg. Two are collected so that one can be restaged during the
        // run and the other left alone.
        const std::vector<engine::Action> staged{engine::Action::collect, engine::Action::collect,
                                                 engine::Action::recycle, engine::Action::delete_,
                                                 engine::Action::recycle};
        for (std::size_t i = 0; i < records.size(); ++i) {
            records[i]->set_action(staged[i]);
        }
        Session session;
        session.finish_scan(records, {});
        // One inner list per signal, so the comparison also shows how many signals came.
        std::vector<std::vector<std::string>> heard;
        QObject::connect(&session, &Session::actions_changed, &session,
                         [&heard](const Staging& staging) {
                             std::vector<std::string> names;
                             for (const auto& [record, action] : staging) {
                                 names.push_back(std::string(record->name()) + " " +
                                                 std::string(engine::action_id(action)));
                             }
                             heard.push_back(names);
                         });
        session.begin_run(engine::snapshot_plan(session.records()));
        // b.jpg is restaged while the run copies it.
        records[1]->set_action(engine::Action::delete_);
        // Only e.jpg is in both lists: it was recycled and leaves the session. The other four
        // stay, each with a different status to be turned into a label.
        session.end_run({{records[4], engine::Removal::recycled}},
                        {{records[0], "verified", ""},
                         {records[1], "already_verified", ""},
                         {records[2], "recycle_blocked", "no keeper"},
                         {records[3], "delete_failed", ""},
                         {records[4], "recycled", ""}});

        // a.jpg was planned as collect and is still collect at the end, so it goes back to keep.
        // b.jpg no longer matches its plan, so its new delete stands.
        QCOMPARE(records[0]->action(), engine::Action::keep);
        QCOMPARE(records[1]->action(), engine::Action::delete_);
        QCOMPARE(records[2]->action(), engine::Action::recycle);
        QCOMPARE(records[3]->action(), engine::Action::delete_);
        // One signal covers all four files left, including c.jpg and d.jpg, whose action is
        // unchanged but whose outcome is new. e.jpg is not among them.
        QCOMPARE(heard, (std::vector<std::vector<std::string>>{
                            {"a.jpg keep", "b.jpg delete", "c.jpg recycle", "d.jpg delete"}}));
        const std::shared_ptr<const RunOutcomes> outcomes = session.run_outcomes();
        QStringList shown;
        for (const engine::RecordPtr& record : records) {
            // Outcomes are keyed by the record's address, so the lookup needs the very records the
            // session was given, not equal ones from another scan.
            const auto found = outcomes->find(record.get());
            shown.append(
                found == outcomes->end()
                    ? u"-"_s
                    : u"%1 %2 %3"_s.arg(found->second.label,
                                        to_qstring(engine::action_id(found->second.action)),
                                        found->second.reason));
        }
        // An outcome carries its own action: b.jpg shows keep here although the record is staged
        // delete. An empty reason leaves the trailing space, and the removed e.jpg has no outcome.
        QCOMPARE(shown, (QStringList{u"COLLECTED keep "_s, u"COLLECTED keep "_s,
                                     u"BLOCKED recycle no keeper"_s, u"FAILED delete "_s, u"-"_s}));
        QCOMPARE(session.unexecuted_count(), std::int64_t{1}); // b.jpg, restaged

        session.begin_scan(nullptr);
        // The pointer was fetched before the new scan, so the map is emptied in place. Swapping in
        // a fresh map instead would leave holders of the old pointer showing outcomes of the past
        // scan.
        QVERIFY(outcomes->empty());
        QCOMPARE(session.run_outcomes(), outcomes);
    }
};

// Supplies main() for this test class. As the Q_OBJECT class is defined in a source file, the
// generated .moc has to be included after it.
QTEST_MAIN(TestSession)
#include "test_session.moc"
