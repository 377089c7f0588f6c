/*
 * Runs folder scans on the test's own thread against real files in a scratch folder, then checks
 * what came out on two sides: the signals sent and the journal lines on disk. A test writes its
 * files, makes a ledger and a worker, attaches a log to the worker and only then calls run(),
 * because a signal sent earlier would be lost. Slots run inside the emit, so a test can cancel,
 * delete a file or lower a limit at an exact point of the scan. Afterwards the log's entries and
 * the parsed journal are compared with the expected order and counts. Tests of the digest cache
 * scan the same folder more than once and carry state between scans through the cache.
 */
#include "action_ledger.h"
#include "app_test_support.h"
#include "clock.h"
#include "digest_cache.h"
#include "hashing.h"
#include "json_writer.h"
#include "paths.h"
#include "platform/qt_text.h"
#include "without_mode_override.h"
#include "workers/execute_worker.h"
#include "workers/scan_worker.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using app_test::write_file;
namespace engine = file_organizer_engine;
namespace fs = std::filesystem;

namespace {

// The pass's progress for every candidate: what a test sees must not hang on timing.
constexpr std::chrono::milliseconds EVERY_CANDIDATE{0};

// Reads the file afresh on each call, so a call made from inside a slot shows what had reached the
// disk by then. A journal that cannot be opened gives an empty list, and a half-written line makes
// the parse throw, which fails the test.
std::vector<nlohmann::json> journal(const engine::ActionLedger& ledger) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(ledger.journal_path());
    for (std::string line; std::getline(in, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

// The lines are const here, and a const lookup of a missing key is not checked by the JSON
// library, so each line must have an "event" string.
std::vector<std::string> events_of(const std::vector<nlohmann::json>& lines) {
    std::vector<std::string> events;
    for (const auto& line : lines) {
        events.push_back(line["event"].get<std::string>());
    }
    return events;
}

// Every signal of one run, in the order sent (run() is called on the test's thread).
struct SignalLog {
    // One text per signal, led by its kind: "batch 250", "progress ...", "warning ...", "error
    // ..." or "finished". The pass's counts are kept out of this list, so the entry before a
    // closing "finished" is the last text or batch sent, which several tests read as entries[size
    // - 2].
    std::vector<std::string> entries;
    engine::RecordList finished_records;
    engine::DuplicateGroups finished_groups;
    bool finished_cancelled = false;
    std::vector<std::string> counted; // the pass's counts, "done/total"

    // The slots hold this object's address, so a log must not be copied or moved, and no signal
    // may be sent after it is gone. Declaring it after its worker is fine as long as run() has
    // returned. Qt calls slots in the order of their connection: a test's own slot, connected
    // later, acts when the entry is already logged.
    explicit SignalLog(ScanWorker& worker) {
        QObject::connect(&worker, &ScanWorker::pass_counted, &worker, [this](qint64 d, qint64 t) {
            counted.push_back(std::to_string(d) + "/" + std::to_string(t));
        });
        QObject::connect(&worker, &ScanWorker::batch, &worker, [this](const engine::RecordList& b) {
            entries.push_back("batch " + std::to_string(b.size()));
        });
        QObject::connect(&worker, &ScanWorker::progress, &worker,
                         [this](const QString& t) { entries.push_back("progress " + to_utf8(t)); });
        QObject::connect(&worker, &ScanWorker::warning, &worker,
                         [this](const QString& t) { entries.push_back("warning " + to_utf8(t)); });
        QObject::connect(&worker, &ScanWorker::error, &worker,
                         [this](const QString& t) { entries.push_back("error " + to_utf8(t)); });
        QObject::connect(
            &worker, &ScanWorker::finished, &worker,
            [this](const engine::RecordList& r, const engine::DuplicateGroups& g, bool c) {
                entries.push_back("finished");
                finished_records = r;
                finished_groups = g;
                finished_cancelled = c;
            });
    }

    // rfind with position 0 can only match at the very start, so this is a prefix test that does
    // not search the rest of the text.
    int count_starting(const std::string& prefix) const {
        return static_cast<int>(std::count_if(entries.begin(), entries.end(), [&](const auto& e) {
            return e.rfind(prefix, 0) == 0;
        }));
    }
};

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// one it is named after. A failed QCOMPARE or QVERIFY returns from the current function at once,
// so later lines may rely on earlier checks, but anything that must be undone has to be undone
// before the first check or by a destructor.
class TestScanWorker : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_scratch;

    fs::path fresh_root() const {
        const fs::path root = app_test::fresh_folder(m_scratch);
        fs::create_directories(root);
        return root;
    }

    // Each scan gets a ledger of its own, so that a test with several scans counts only the lines
    // of the one it asks about.
    std::shared_ptr<engine::ActionLedger> make_ledger(const fs::path& root) {
        return std::make_shared<engine::ActionLedger>(root, "Images", engine::ExtensionSet{".jpg"});
    }

private Q_SLOTS:
    void initTestCase() { app_test::prepare_application(m_scratch); }
    // The scratch folder's own removal skips names that are not UTF-8 (the journal test
    // writes some), and would leave the folder behind.
    void cleanupTestCase() {
        // With an error code the removal reports a failure instead of throwing, so a leftover file
        // cannot fail the run during cleanup.
        std::error_code ignored;
        fs::remove_all(to_fs_path(m_scratch.path()), ignored);
    }

    // The rows sit on the edges of the batch size: no files must give no batch at all, 250 must
    // not be followed by an empty batch, and 251 must leave a last batch of 1.
    void batches_of_250_journalled_before_they_leave_data() {
        QTest::addColumn<int>("files");
        QTest::addColumn<QStringList>("batches");
        QTest::newRow("none") << 0 << QStringList();
        QTest::newRow("exactly 250") << 250 << QStringList{u"batch 250"_s};
        QTest::newRow("251") << 251 << QStringList{u"batch 250"_s, u"batch 1"_s};
    }

    void batches_of_250_journalled_before_they_leave() {
        QFETCH(int, files);
        QFETCH(QStringList, batches);
        const fs::path root = fresh_root();
        for (int i = 0; i < files; ++i) {
            write_file(root / ("f" + std::to_string(i) + ".jpg"), std::to_string(i));
        }
        // The extension set holds only .jpg, so this file must not be counted: the record total
        // below has to equal the number of .jpg files exactly.
        write_file(root / "skip.txt", "not wanted");
        auto ledger = make_ledger(root);
        ScanWorker worker(root, {".jpg"}, true, {}, ledger);
        SignalLog log(worker);
        std::vector<std::size_t> journalled_before_emit;
        // Counts the batch lines already on disk while the signal is being delivered. Were a batch
        // sent before its line was written and flushed, the first call would see 0 instead of 1.
        QObject::connect(&worker, &ScanWorker::batch, &worker, [&] {
            const auto lines = journal(*ledger);
            journalled_before_emit.push_back(static_cast<std::size_t>(
                std::count_if(lines.begin(), lines.end(),
                              [](const auto& l) { return l["event"] == "discovered_batch"; })));
        });
        worker.run();

        QStringList seen_batches;
        for (const auto& entry : log.entries) {
            if (entry.rfind("batch", 0) == 0) {
                seen_batches << to_qstring(entry);
            }
        }
        QCOMPARE(seen_batches, batches);
        // The batch at index i must find i + 1 lines: 1 for the first, 2 for the second. More
        // would mean that later batches were written ahead, fewer that this one was sent too
        // early.
        for (std::size_t i = 0; i < journalled_before_emit.size(); ++i) {
            QCOMPARE(journalled_before_emit[i], i + 1);
        }
        QCOMPARE(log.entries.back(), std::string("finished"));
        QCOMPARE(log.count_starting("finished"), 1);
        QCOMPARE(log.count_starting("error"), 0);
        QVERIFY(!log.finished_cancelled);
        QCOMPARE(log.finished_records.size(), static_cast<std::size_t>(files));
        // The duplicate check is announced once in every row, even in the one without files.
        QCOMPARE(log.count_starting("progress Checking same-size files for exact duplicates..."),
                 1);
        const auto events = events_of(journal(*ledger));
        QCOMPARE(events.front(), std::string("scan_started"));
        QVERIFY(journal(*ledger).front()["recursive"].get<bool>());
    }

    void duplicate_pass_progress_hashed_blocks_and_groups() {
        const fs::path root = fresh_root();
        // 1,234 same-size candidates: progress counts with thousands separators; 13 blocks of
        // "hashed" lines (12 of 100 and the rest); two groups.
        for (int i = 0; i < 1234; ++i) {
            // Both contents are four bytes long, so size alone cannot tell them apart and all 1234
            // files must be hashed. Odd and even numbers split them into two groups of 617, spread
            // over seven subfolders.
            write_file(root / ("sub" + std::to_string(i % 7)) / ("p" + std::to_string(i) + ".jpg"),
                       i % 2 ? "odd!" : "even");
        }
        auto ledger = make_ledger(root);
        ScanWorker worker(root, {".jpg"}, true, {}, ledger);
        // Without this the worker's own interval decides how many texts are sent, and the count of
        // 1234 below would depend on the machine's speed.
        worker.set_progress_interval(EVERY_CANDIDATE);
        SignalLog log(worker);
        worker.run();
        QCOMPARE(log.count_starting("progress Hashing duplicate candidates "), 1234);
        const auto first = std::find_if(log.entries.begin(), log.entries.end(), [](const auto& e) {
            return e.rfind("progress Hashing", 0) == 0;
        });
        QVERIFY(first->rfind("progress Hashing duplicate candidates 1/1,234: p", 0) == 0);
        // The last entry is "finished", so the one before it must be the text for the last
        // candidate.
        QVERIFY(log.entries[log.entries.size() - 2].rfind(
                    "progress Hashing duplicate candidates 1,234/1,234: p", 0) == 0);
        QCOMPARE(log.finished_groups.size(), std::size_t{2});

        const auto lines = journal(*ledger);
        const auto events = events_of(lines);
        // 12 full blocks of 100 and a last one of 34 make 1234, so a final block that was not
        // flushed would show as 1200.
        QCOMPARE(std::count(events.begin(), events.end(), "hashed"), 1234);
        QCOMPARE(std::count(events.begin(), events.end(), "duplicate_grouped"), 2);
        // Group lines come after all the "hashed" lines, which is why the journal's last line can
        // be taken as a group below.
        QCOMPARE(events.back(), std::string("duplicate_grouped"));
        const auto& grouped = lines.back();
        // The short group name is the first 12 hex digits of the digest and is not an independent
        // number.
        QCOMPARE(grouped["group"].get<std::string>(),
                 grouped["sha256"].get<std::string>().substr(0, 12));
        QCOMPARE(grouped["paths"].size(), std::size_t{617});
        for (const auto& record : log.finished_records) {
            QCOMPARE(record->duplicate_count(), std::int64_t{617});
        }
    }

    void pass_progress_at_most_once_per_interval_data() {
        QTest::addColumn<int>("interval_ms");
        QTest::addColumn<QStringList>("told");
        QTest::newRow("every candidate")
            << 0 << QStringList{u"1/6"_s, u"2/6"_s, u"3/6"_s, u"4/6"_s, u"5/6"_s, u"6/6"_s};
        // An interval far longer than the test can run leaves only the two counts that are exempt
        // from it, so the result does not depend on timing.
        QTest::newRow("an hour apart: the first and the last")
            << 3600 * 1000 << QStringList{u"1/6"_s, u"6/6"_s};
    }

    // However seldom the pass tells, its first and last counts are told, each count with
    // its text, and the journal still has every "hashed" line.
    void pass_progress_at_most_once_per_interval() {
        QFETCH(int, interval_ms);
        QFETCH(QStringList, told);
        const fs::path root = fresh_root();
        for (int i = 0; i < 6; ++i) {
            write_file(root / ("p" + std::to_string(i) + ".jpg"), i % 2 ? "odd!" : "even");
        }
        // A file whose size no other shares cannot have a duplicate and is no candidate: the total
        // stays 6, not 7.
        write_file(root / "unique.jpg", "no other file has this size");
        auto ledger = make_ledger(root);
        ScanWorker worker(root, {".jpg"}, true, {}, ledger);
        worker.set_progress_interval(std::chrono::milliseconds(interval_ms));
        SignalLog log(worker);
        worker.run();

        const std::string prefix = "progress Hashing duplicate candidates ";
        QStringList texts;
        for (const auto& entry : log.entries) {
            if (entry.rfind(prefix, 0) == 0) {
                // Cuts out what stands between the prefix and the first colon. In "progress
                // Hashing duplicate candidates 1/6: p0.jpg" the prefix is 38 characters and the
                // colon is at 41, so three characters are taken: "1/6".
                texts << to_qstring(entry.substr(prefix.size(), entry.find(':') - prefix.size()));
            }
        }
        QCOMPARE(texts, told);
        QStringList counts;
        for (const auto& count : log.counted) {
            counts << to_qstring(count);
        }
        // The numeric signal must be held back by the same rule as the text, so both lists are
        // compared with the same row.
        QCOMPARE(counts, told);
        QVERIFY(log.entries[log.entries.size() - 2].rfind(prefix + "6/6: p", 0) == 0);
        QCOMPARE(log.entries.back(), std::string("finished"));
        const auto events = events_of(journal(*ledger));
        QCOMPARE(std::count(events.begin(), events.end(), "hashed"), 6);
        QCOMPARE(log.finished_groups.size(), std::size_t{2});
    }

    // The journal of a scan, byte for byte as the JSON writer writes its values: names that
    // need every kind of escape (a raw byte too), modification times with and without a
    // fraction, two batches, three blocks of "hashed" lines and the groups. The same text
    // as when each line was a Json value written by to_compact_json.
    void scan_journal_is_the_writers_text_of_its_values() {
#ifdef _WIN32
        QSKIP("needs names Windows forbids (quotes, control characters, raw bytes) and "
              "utimensat");
#else
        const fs::path root = fresh_root();
        const std::vector<std::string> names = {
            "plain",       "quote\"d",    "back\\slash", "tab\there",
            "line\nbreak", "caf\xc3\xa9", "raw\xe9",     "smile \xf0\x9f\x98\x80"};
        const std::vector<std::string> folders = {"", "Zo\xc3\xab", "a/b\x01c"};
        const std::vector<timespec> times = {
            {1734567890, 500000000}, {1734567890, 0}, {0, 250000000}, {2000000000, 123456789}};
        // The three lists have lengths 3, 8 and 4 and are stepped through together, so names,
        // folders and times mix. File 6, for example, gets folder 0, name 6 (the raw byte) and
        // time 2 (a quarter of a second).
        for (std::size_t i = 0; i < 300; ++i) {
            const fs::path file = root / folders[i % folders.size()] /
                                  (std::to_string(i) + names[i % names.size()] + ".jpg");
            // All of one size, so the pass hashes them in walk order; 100 groups of three.
            write_file(file, std::to_string(1000 + i % 100));
            // utimensat takes the access time first and the modification time second; both get the
            // same value. It has to follow the write, which would set the modification time again.
            const timespec both[2] = {times[i % times.size()], times[i % times.size()]};
            QCOMPARE(::utimensat(AT_FDCWD, file.c_str(), both, 0), 0);
        }
        // At 17 bytes it is the only file not four bytes long. It appears among the records and in
        // a batch line, but gets no "hashed" line.
        write_file(root / folders[1] / "unique.jpg", "a size of its own");

        const engine::TimePoint moment =
            engine::TimePoint(std::chrono::sys_days{std::chrono::December / 20 / 2026}) +
            std::chrono::hours(9) + std::chrono::microseconds(250);
        // A fixed clock gives each line the same "at" value, so the expected text can be built
        // after the scan. It has to be in place before the ledger and the worker are used.
        const engine::ScopedClock clock([moment] { return moment; });
        auto ledger = make_ledger(root);
        ScanWorker worker(root, {".jpg"}, true, {}, ledger);
        SignalLog log(worker);
        worker.run();
        QCOMPARE(log.count_starting("error"), 0);
        QCOMPARE(log.finished_records.size(), std::size_t{301});

        std::vector<std::string> expected;
        // Builds one expected line: the event and its payload are written as an object, that
        // object's opening brace is cut off with substr(1), and a new start holding "at" is put in
        // front. So "at" comes first, then "event", then the payload's own keys.
        const auto line = [&](const std::string& event, const engine::Json& payload) {
            engine::Json item = engine::Json::object();
            item["event"] = event;
            for (const auto& [key, value] : payload.items()) {
                item[key] = value;
            }
            expected.push_back(
                "{\"at\": " + engine::json_string_literal(engine::format_utc(moment)) + ", " +
                engine::to_compact_json(item).substr(1));
        };
        line("scan_started", engine::Json{{"recursive", true}});
        // 301 records give two rounds: 0 to 250 and 250 to 301, so the counts are 250 and 51.
        // std::min keeps the second round from running past the end.
        for (std::size_t start = 0; start < log.finished_records.size(); start += 250) {
            const std::size_t end = std::min(start + 250, log.finished_records.size());
            engine::Json files = engine::Json::array();
            for (std::size_t i = start; i < end; ++i) {
                const engine::RecordPtr& record = log.finished_records[i];
                files.push_back(engine::Json{{"path", record->path()},
                                             {"folder", std::string(record->folder())},
                                             {"size", record->size()},
                                             {"modified", record->modified()}});
            }
            line("discovered_batch", engine::Json{{"count", end - start}, {"files", files}});
        }
        for (const engine::RecordPtr& record : log.finished_records) {
            // Size 4 picks out exactly the 300 hashed files. Their lines are expected in the order
            // of the records, which holds because they all share one size.
            if (record->size() == 4) {
                line("hashed",
                     engine::Json{{"path", record->path()}, {"sha256", record->sha256()}});
            }
        }
        for (const auto& [digest, members] : log.finished_groups) {
            engine::Json paths = engine::Json::array();
            for (const engine::RecordPtr& member : members) {
                paths.push_back(member->path());
            }
            line("duplicate_grouped", engine::Json{{"group", digest.substr(0, 12)},
                                                   {"sha256", digest},
                                                   {"paths", paths}});
        }
        QCOMPARE(log.finished_groups.size(), std::size_t{100});

        std::vector<std::string> written;
        // Binary mode keeps the bytes as they are. Splitting at newlines is still right for the
        // names that contain one, since the writer escapes it inside a string.
        std::ifstream in(ledger->journal_path(), std::ios::binary);
        for (std::string text; std::getline(in, text);) {
            written.push_back(text);
        }
        // 1 start line, 2 batch lines, 300 "hashed" lines and 100 group lines make 403. The sizes
        // are compared first so that the loop cannot index past the shorter list.
        QCOMPARE(written.size(), expected.size());
        for (std::size_t i = 0; i < written.size(); ++i) {
            QCOMPARE(written[i], expected[i]);
        }
        QVERIFY(written[1].find("\"modified\": 0.25}") != std::string::npos);
        QVERIFY(written[1].find("\"modified\": 1734567890.0}") != std::string::npos);
        QVERIFY(written[1].find("raw\\udce9.jpg") != std::string::npos);
#endif
    }

    void cancel_during_the_walk_and_during_the_pass() {
        const fs::path root = fresh_root();
        for (int i = 0; i < 600; ++i) {
            write_file(root / ("f" + std::to_string(i) + ".jpg"), "same");
        }
        {
            // After the first batch: the walk stops at its next poll, no pass follows.
            auto ledger = make_ledger(root);
            ScanWorker worker(root, {".jpg"}, true, {}, ledger);
            SignalLog log(worker);
            // The slot runs inside the emit on the same thread, so the request is set before the
            // walk goes on. Of 600 files only the 250 already sent out end up in the records.
            QObject::connect(&worker, &ScanWorker::batch, &worker, [&] { worker.cancel(); });
            worker.run();
            QCOMPARE(log.finished_records.size(), std::size_t{250});
            QVERIFY(log.finished_cancelled);
            QVERIFY(log.finished_groups.empty());
            QCOMPARE(log.count_starting("progress"), 0);
            QCOMPARE(log.count_starting("error"), 0);
        }
        {
            // During the pass, after 150 files: no error, all records, no groups; the
            // journal lacks the incomplete block of "hashed" lines and every group line.
            auto ledger = make_ledger(root);
            ScanWorker worker(root, {".jpg"}, true, {}, ledger);
            // The cancel below waits for the text of candidate 150, which is sure to be sent only
            // when each candidate is told.
            worker.set_progress_interval(EVERY_CANDIDATE);
            SignalLog log(worker);
            QObject::connect(&worker, &ScanWorker::progress, &worker, [&](const QString& text) {
                if (text.startsWith(u"Hashing duplicate candidates 150/"_s)) {
                    worker.cancel();
                }
            });
            worker.run();
            QCOMPARE(log.finished_records.size(), std::size_t{600});
            QVERIFY(log.finished_cancelled);
            QVERIFY(log.finished_groups.empty());
            QCOMPARE(log.count_starting("error"), 0);
            QCOMPARE(log.entries.back(), std::string("finished"));
            const auto events = events_of(journal(*ledger));
            // Candidates 1 to 100 filled one block and were written; the 50 after them were still
            // waiting for theirs and are dropped.
            QCOMPARE(std::count(events.begin(), events.end(), "hashed"), 100);
            QCOMPARE(std::count(events.begin(), events.end(), "duplicate_grouped"), 0);
        }
    }

    void unreadable_candidate_is_a_warning_data() {
        QTest::addColumn<bool>("removed");
        QTest::newRow("removed after the walk") << true;
        QTest::newRow("no access") << false;
    }

    // Five equal files of which one cannot be hashed: a warning with its path, the other
    // four still grouped, and no "hashed" line for it; every candidate is counted.
    void unreadable_candidate_is_a_warning() {
        QFETCH(bool, removed);
        const fs::path root = fresh_root();
        for (int i = 0; i < 5; ++i) {
            write_file(root / ("f" + std::to_string(i) + ".jpg"), "same");
        }
        const fs::path bad = root / "f3.jpg";
        const std::string bad_text = engine::path_to_utf8(bad);
        auto ledger = make_ledger(root);
        ScanWorker worker(root, {".jpg"}, true, {}, ledger);
        worker.set_progress_interval(EVERY_CANDIDATE);
        SignalLog log(worker);
        if (removed) {
            QObject::connect(&worker, &ScanWorker::progress, &worker, [&](const QString& text) {
                // The "Checking" text comes between the walk and the hashing. Removed here, the
                // file is already a record but cannot be opened any more; removed earlier, it
                // would not be found at all.
                if (text.startsWith(u"Checking"_s)) {
                    fs::remove(bad);
                }
            });
            worker.run();
        } else {
#ifdef _WIN32
            QSKIP("needs a mode of 000, which Windows does not have");
#else
            ::chmod(bad.c_str(), 0);
            // Root can read a file whatever its mode, so this right is given up for the length of
            // the block. The check that follows proves that the file really cannot be opened,
            // without which the test could pass or fail for the wrong reason.
            const WithoutModeOverride guard;
            QVERIFY(!std::ifstream(bad).is_open());
            worker.run();
#endif
        }

        QCOMPARE(log.count_starting("error"), 0);
        QCOMPARE(log.count_starting("warning"), 1);
        const auto warned = std::find_if(log.entries.begin(), log.entries.end(),
                                         [](const auto& e) { return e.rfind("warning", 0) == 0; });
        if (removed) {
            QVERIFY2(warned->rfind("warning " + bad_text + ": ", 0) == 0, warned->c_str());
            // "warning " is 8 characters long, so the path starts at index 8. A search from 9
            // finds only a second copy, which a message that names the path by itself would add.
            QVERIFY2(warned->find(bad_text, 9) == std::string::npos, warned->c_str());
        } else {
            QCOMPARE(*warned, "warning " + bad_text + ": Permission denied");
        }
        // It still counts among the candidates, right after its warning.
        QVERIFY((warned + 1)->rfind("progress Hashing duplicate candidates ", 0) == 0);
        // The progress text shows the bare file name, while the warning gives the whole path.
        QVERIFY((warned + 1)->ends_with(": f3.jpg"));
        QCOMPARE(log.count_starting("progress Hashing duplicate candidates "), 5);
        QCOMPARE(log.entries.back(), std::string("finished"));
        QVERIFY(!log.finished_cancelled);
        QCOMPARE(log.finished_records.size(), std::size_t{5});
        QCOMPARE(log.finished_groups.size(), std::size_t{1});
        QCOMPARE(log.finished_groups[0].second.size(), std::size_t{4});

        std::vector<std::string> hashed;
        std::vector<std::string> grouped;
        for (const auto& line : journal(*ledger)) {
            if (line["event"] == "hashed") {
                hashed.push_back(line["path"].get<std::string>());
                QCOMPARE(line["sha256"].get<std::string>().size(), std::size_t{64});
            } else if (line["event"] == "duplicate_grouped") {
                grouped = line["paths"].get<std::vector<std::string>>();
            }
        }
        QCOMPARE(hashed.size(), std::size_t{4});
        QCOMPARE(std::count(hashed.begin(), hashed.end(), bad_text), 0);
        // The group lists its members in the order they were hashed, so the two lists must match
        // in order as well as in content.
        QCOMPARE(grouped, hashed);
        for (const auto& record : log.finished_records) {
            // Compares two truth values, so it checks both directions: the unreadable file must
            // have no digest, and each of the others must have one.
            QCOMPARE(record->sha256().empty(), record->path() == bad_text);
        }
    }

    // A rescan of files that cannot be read any more, their keys unchanged: every digest has
    // to come from the cache, and nothing of it may show in the journal or the signals.
    void cached_pass_journals_as_an_uncached_one() {
#ifdef _WIN32
        QSKIP("needs root and a mode of 000, which Windows does not have");
#else
        if (::geteuid() != 0) {
            QSKIP("needs root, who reads a file of mode 000 until it gives that up");
        }
        const fs::path root = fresh_root();
        std::vector<fs::path> files;
        for (int i = 0; i < 320; ++i) {
            files.push_back(root / ("sub" + std::to_string(i % 5)) /
                            ("p" + std::to_string(i) + ".jpg"));
            // The contents give two sizes and three groups: 213 files "copy" with 4 bytes, then 54
            // "diff0" and 53 "diff1" with 5 bytes each. Both the grouping by size and the grouping
            // by digest are thus put to work.
            write_file(files.back(), i % 3 ? "copy" : "diff" + std::to_string(i % 2));
        }
        files.push_back(root / "unique.jpg");
        write_file(files.back(), "only one of this size");
        // The modes are taken away before the first scan, not between the two, so that both scans
        // see the same file metadata.
        for (const fs::path& file : files) {
            ::chmod(file.c_str(), 0);
        }
        // A clock an hour ahead: the files just written count as settled.
        const engine::ScopedClock clock(
            [] { return std::chrono::system_clock::now() + std::chrono::hours(1); });
        // Scans once and returns all that an outsider can see as plain text: the signals in order,
        // then each group with its members and digests. The journal lines come back through the
        // parameter without "at", the one value that must differ because the clock moves on
        // between the scans.
        const auto run = [&](std::vector<nlohmann::json>& lines) {
            auto ledger = make_ledger(root);
            ScanWorker worker(root, {".jpg"}, true, {}, ledger);
            worker.set_progress_interval(EVERY_CANDIDATE);
            SignalLog log(worker);
            worker.run();
            lines = journal(*ledger);
            for (auto& line : lines) {
                line.erase("at");
            }
            std::vector<std::string> summary = log.entries;
            for (const auto& [digest, members] : log.finished_groups) {
                summary.push_back("group " + digest + " of " + std::to_string(members.size()));
                for (const engine::RecordPtr& member : members) {
                    summary.push_back("member " + member->path() + " " + member->sha256());
                }
            }
            return summary;
        };
        std::vector<nlohmann::json> uncached_lines;
        const std::vector<std::string> uncached = run(uncached_lines);
        QCOMPARE(std::count(uncached.begin(), uncached.end(), "finished"), 1);
        // 320 of the 321 files are candidates; the one with a size of its own is not hashed.
        QCOMPARE(std::count_if(uncached_lines.begin(), uncached_lines.end(),
                               [](const auto& line) { return line["event"] == "hashed"; }),
                 320);

        std::vector<nlohmann::json> cached_lines;
        std::vector<std::string> cached;
        {
            // From here on no file can be read, so a digest missing from the cache would show up
            // as a warning and a lost group member. The first scan ran before this, with root's
            // right to read still in force.
            const WithoutModeOverride guard;
            QVERIFY(!std::ifstream(files.front()).is_open());
            cached = run(cached_lines);
        }
        QCOMPARE(cached, uncached);
        QCOMPARE(cached_lines.size(), uncached_lines.size());
        for (std::size_t i = 0; i < cached_lines.size(); ++i) {
            QCOMPARE(cached_lines[i].dump(), uncached_lines[i].dump());
        }
#endif
    }

    // The "hashed" lines are written off the pass's thread; one that cannot be written still
    // ends the scan with its error, before `finished`, and no group is journalled.
    void hashed_lines_that_cannot_be_written_end_the_scan() {
#ifdef _WIN32
        QSKIP("needs a file-size limit (POSIX setrlimit), which Windows does not have");
#else
        const fs::path root = fresh_root();
        for (int i = 0; i < 150; ++i) {
            write_file(root / ("f" + std::to_string(i) + ".jpg"), "same");
        }
        auto ledger = make_ledger(root);
        ScanWorker worker(root, {".jpg"}, true, {}, ledger);
        SignalLog log(worker);
        rlimit previous{};
        ::getrlimit(RLIMIT_FSIZE, &previous);
        // A write past the file-size limit raises SIGXFSZ, whose default action ends the process.
        // Ignored, it leaves the write to fail with an ordinary error, which is the case wanted
        // here.
        const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
        bool limited = false;
        // Once the walk's lines are written, the journal may not grow by a whole line.
        QObject::connect(&worker, &ScanWorker::progress, &worker, [&](const QString& text) {
            if (text.startsWith(u"Checking"_s)) {
                rlimit lowered = previous;
                // A "hashed" line holds a 64-digit digest, so 50 more bytes cannot take one. Only
                // the soft limit is lowered; the hard limit stays, so the old value can be set
                // again without special rights.
                lowered.rlim_cur = static_cast<rlim_t>(fs::file_size(ledger->journal_path()) + 50);
                limited = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
            }
        });
        worker.run();
        ::setrlimit(RLIMIT_FSIZE, &previous);
        // The limit and the handler apply to the whole process. Both are put back before the first
        // check, since a failed check returns at once and would leave them in force for the tests
        // that follow.
        std::signal(SIGXFSZ, previous_handler);
        QVERIFY(limited);

        // 150 files make two blocks of "hashed" lines, yet the failure may be reported only once.
        QCOMPARE(log.count_starting("error"), 1);
        QCOMPARE(log.entries[log.entries.size() - 2],
                 "error Cannot write " + ledger->journal_path().native() + ": File too large");
        QCOMPARE(log.entries.back(), std::string("finished"));
        // Parsing the whole journal also shows that the failed write left no partial line at its
        // end.
        const auto events = events_of(journal(*ledger));
        QCOMPARE(std::count(events.begin(), events.end(), "hashed"), 0);
        QCOMPARE(std::count(events.begin(), events.end(), "duplicate_grouped"), 0);
        QCOMPARE(events.back(), std::string("discovered_batch"));
#endif
    }

    // A digest the cache holds for a file under its unchanged key, though the file's content
    // is other (the stale digest made real): the scan groups the file with its false twins
    // until a plan run's collection finds it stale; the next scan reads the digest put right.
    void plan_run_puts_a_stale_cached_digest_right() {
        const fs::path root = fresh_root();
        const fs::path destination = app_test::fresh_folder(m_scratch);
        // Alike but for the middle, which neither the first nor the last block holds.
        const std::string same(3 * engine::FIRST_BLOCK_SIZE, 's');
        std::string fake = same;
        // The index is one and a half blocks into a text of three, so the changed byte lies in the
        // second block. The size stays the same, which keeps the file a candidate beside the other
        // two.
        fake[fake.size() / 2] = 'f';
        write_file(root / "a.jpg", fake);
        write_file(root / "b.jpg", same);
        write_file(root / "c.jpg", same);
        const engine::ScopedClock clock(
            [] { return std::chrono::system_clock::now() + std::chrono::hours(1); });
        // Returns the records and groups after the worker is gone. The records are held through
        // pointers, so a change made to one through any of these lists is seen by everyone who
        // holds it.
        const auto scan = [&] {
            ScanWorker worker(root, {".jpg"}, true, {}, make_ledger(root));
            SignalLog log(worker);
            worker.run();
            return std::make_pair(log.finished_records, log.finished_groups);
        };
        // The result of the search is dereferenced unchecked, so the name must be among the
        // records.
        const auto record_of = [](const engine::RecordList& records, std::string_view name) {
            return *std::find_if(records.begin(), records.end(),
                                 [&](const engine::RecordPtr& r) { return r->name() == name; });
        };
        {
            const engine::RecordList records = scan().first;
            // The scan's save of the cache can outlast run(). It has to be over before the test
            // writes the same file, or it could replace the false digest planted below.
            ScanWorker::wait_for_cache_save();
            engine::DigestCache cache;
            // Gives the changed file the digest of its twin and stores it under the file's real,
            // current key, so the next scan has no reason to doubt it.
            record_of(records, "a.jpg")->set_sha256(record_of(records, "b.jpg")->sha256());
            QVERIFY(cache.add_pass(records, engine::current_time()));
            cache.save(engine::digest_cache_path());
        }
        const auto [records, groups] = scan();
        QCOMPARE(groups.size(), std::size_t{1});
        // All three files are grouped although one differs, which proves that the planted digest
        // was read from the cache.
        QCOMPARE(groups.front().second.size(), std::size_t{3});
        const engine::RecordPtr a = record_of(records, "a.jpg");
        // The plan run below gets this same record, so a digest corrected there can be read back
        // through this pointer.
        a->set_action(engine::Action::collect);
        {
            engine::PlanSettings settings;
            settings.source_root = root;
            settings.destination_root = destination;
            ExecuteWorker run(records, settings, make_ledger(root));
            bool finished = false;
            QObject::connect(&run, &ExecuteWorker::finished, &run, [&] { finished = true; });
            run.run();
            QVERIFY(finished);
        }
        // The source is hashed again here and found by the next scan, so collecting it must leave
        // it in place.
        QCOMPARE(a->sha256(), engine::sha256_file(root / "a.jpg"));

        const auto [rescanned, regrouped] = scan();
        QCOMPARE(record_of(rescanned, "a.jpg")->sha256(), a->sha256());
        QCOMPARE(regrouped.size(), std::size_t{1});
        // Only the two files that are really equal remain; the third now has a digest of its own
        // and belongs to no group.
        QCOMPARE(regrouped.front().second.size(), std::size_t{2});
    }

    void errors_are_signalled_then_finished() {
        const fs::path root = fresh_root();
        {
            // The root removed after validation.
            const fs::path gone = root / "gone";
            // The ledger gets the folder that exists, so the only thing that can fail is the
            // worker's missing source.
            auto ledger = make_ledger(root);
            ScanWorker worker(gone, {".jpg"}, true, {}, ledger);
            SignalLog log(worker);
            worker.run();
            // The whole list is compared, so a progress text, a warning or a second error would
            // fail the test too.
            QCOMPARE(log.entries, (std::vector<std::string>{"error Source folder does not exist: " +
                                                                engine::path_to_utf8(gone),
                                                            "finished"}));
            QVERIFY(log.finished_records.empty());
        }
    }
};

// Supplies main() with an application object and runs the slots. The generated file included after
// it is needed because a class with Q_OBJECT is defined here in a source file and not in a header.
QTEST_MAIN(TestScanWorker)
#include "test_scan_worker.moc"
