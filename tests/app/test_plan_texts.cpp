/*
 * Checks, word for word, what the user reads about a plan and a scan: the review before a plan
 * runs, the result after it, the scan's last line, the question before a plan is dropped, and the
 * name given to the Trash. Qt Test runs each test slot once per row of the slot named like it with
 * _data added, so the rows hold both the input and the expected text. ReviewCase and ResultCase
 * carry a whole case in one column. The slots share no state, so their order is free. Expected
 * plan texts that name the Recycle Bin pass through platform_words(), which lets one row serve on
 * Windows and elsewhere.
 */
#include "plan_execution.h"
#include "platform/platform_words.h"
#include "session/plan_texts.h"

#include <QTest>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

// Holds the arguments of one plan_review_text() call and the whole text it must return. The rows
// set members by name, and C++ accepts such names only in the order of declaration, so moving a
// member here means reordering the rows as well.
struct ReviewCase {
    engine::PlanCounts counts;
    QString text;
    // A row that leaves this at 0 tests two calls: review_text() then also checks the form without
    // the second argument.
    std::int64_t protected_removals = 0;
};

// Holds the arguments of one plan_result_texts() call and the three texts it must return. A key
// missing from the counts is not the same as a key given as 0: the folder_removed rows below
// expect different texts for the two.
struct ResultCase {
    engine::OutcomeCounts counts = {};
    bool cancelled = false;
    // The path of the session record, which the details must repeat unchanged as their last line.
    QString summary;
    PlanResultTexts texts;
};

} // namespace

// QFETCH and addColumn pass the cases through Qt's meta-type system. The macro specialises a Qt
// template, so it has to stand outside the anonymous namespace and after the complete types.
Q_DECLARE_METATYPE(ReviewCase)
Q_DECLARE_METATYPE(ResultCase)

class TestPlanTexts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The column's name must stay the same as the variable in review_text(), since QFETCH looks
    // the column up by that name at run time.
    void review_text_data() {
        QTest::addColumn<ReviewCase>("c");
        // The four counts differ, so two lines that swapped their numbers would fail here; with
        // equal counts the mistake would pass unseen.
        QTest::newRow("each count in its line") << ReviewCase{
            .counts = {.collect_count = 1,
                       .archive_count = 2,
                       .recycle_count = 3,
                       .delete_count = 4},
            .text = platform_words(u"Collect and hash-verify: 1\n"
                                   u"Archive, verify, then recycle source: 2\n"
                                   u"Send directly to Windows Recycle Bin: 3\n"
                                   u"Permanently delete: 4\n"
                                   u"\n"
                                   u"Collection runs first. Duplicate deletions are blocked unless "
                                   u"a keeper remains or its collected copy verifies."_s)};
        // The two counts not named here stand at 0 and still get their lines. 1234567 needs two
        // separators, which a text that handled only the first group of three digits would miss.
        QTest::newRow("thousands separated, zeros written") << ReviewCase{
            .counts = {.collect_count = 1001, .delete_count = 1234567},
            .text = platform_words(u"Collect and hash-verify: 1,001\n"
                                   u"Archive, verify, then recycle source: 0\n"
                                   u"Send directly to Windows Recycle Bin: 0\n"
                                   u"Permanently delete: 1,234,567\n"
                                   u"\n"
                                   u"Collection runs first. Duplicate deletions are blocked unless "
                                   u"a keeper remains or its collected copy verifies."_s)};
        // Removals in protected folders are counted, in words that fit, only when any are.
        const QString counts_text =
            platform_words(u"Collect and hash-verify: 0\n"
                           u"Archive, verify, then recycle source: 1\n"
                           u"Send directly to Windows Recycle Bin: 1,233\n"
                           u"Permanently delete: 0\n"
                           u"\n"
                           u"Collection runs first. Duplicate deletions are blocked unless "
                           u"a keeper remains or its collected copy verifies."_s);
        // One of the 1 + 1,233 planned removals is protected. The sentence follows the unchanged
        // count lines after an empty line, and its noun, verb and folder are in the singular.
        QTest::newRow("one protected removal") << ReviewCase{
            .counts = {.archive_count = 1, .recycle_count = 1233},
            .text = counts_text +
                    u"\n\n1 staged removal is in a protected folder and will be refused."_s,
            .protected_removals = 1};
        // Here the whole 1 + 1,233 = 1,234 removals are protected. The number gets its separator
        // in the sentence too, and \"are\" and \"folders\" replace the singular forms of the row
        // above.
        QTest::newRow("protected removals") << ReviewCase{
            .counts = {.archive_count = 1, .recycle_count = 1233},
            .text = counts_text +
                    u"\n\n1,234 staged removals are in protected folders and will be refused."_s,
            .protected_removals = 1234};
    }

    void review_text() {
        QFETCH(ReviewCase, c);
        QCOMPARE(plan_review_text(c.counts, c.protected_removals), c.text);
        // Without the second argument the result must equal the one for 0, so callers that know of
        // no protected removals get no extra sentence.
        if (c.protected_removals == 0) {
            QCOMPARE(plan_review_text(c.counts), c.text);
        }
    }

    // The scan's last line counts the folders its exclusions left out, last and only when
    // there were any; a staging's note counts the protected files it left alone.
    void folders_left_out_and_protected_files_are_counted_data() {
        // One number feeds two functions: as folders left out it ends the scan's line, as files
        // skipped it fills the staging note. Each row therefore has two expected texts.
        QTest::addColumn<std::int64_t>("count");
        QTest::addColumn<QString>("scan_end");
        QTest::addColumn<QString>("skipped");
        // The two texts treat 0 differently: the scan's line drops its last sentence, while the
        // note still says \"0 files\" with the plural.
        QTest::newRow("none") << std::int64_t{0} << u"from the cache."_s
                              << u"Skipped 0 files in protected folders: they can only be "
                                 u"kept or collected."_s;
        // Only the counted noun changes with the number: \"1 file\" stands beside \"protected
        // folders\", which stays in the plural.
        QTest::newRow("one") << std::int64_t{1} << u"from the cache. 1 folder left out."_s
                             << u"Skipped 1 file in protected folders: they can only be kept "
                                u"or collected."_s;
        QTest::newRow("thousands")
            << std::int64_t{1234} << u"from the cache. 1,234 folders left out."_s
            << u"Skipped 1,234 files in protected folders: they can only be kept or collected."_s;
    }

    void folders_left_out_and_protected_files_are_counted() {
        QFETCH(std::int64_t, count);
        QFETCH(QString, scan_end);
        QFETCH(QString, skipped);
        // The trash note goes in without a full stop and comes out as a sentence of its own. With
        // 2 digests known and 1 computed the line reads \"2 of 3\", so the total is the sum of the
        // two and not a number passed in.
        const QString status = scan_finished_status({}, {}, false, u"Left out 1 trash folder"_s,
                                                    {.known = 2, .computed = 1}, count);
        // The start of the line is the same in each row, so it is written once here; the row adds
        // what comes after the digests.
        QCOMPARE(status, u"Scan complete: 0 files, 0 exact duplicate groups (0 files). Left out "
                         u"1 trash folder. 2 of 3 digests "_s +
                             scan_end);
        QCOMPARE(protected_skipped_text(count), skipped);
    }

    // Rows compare the title, the one-line status and the details of the result. The details list
    // the usual outcomes even at 0, while the status leaves out deletions and blocked removals
    // that did not happen.
    void result_texts_data() {
        QTest::addColumn<ResultCase>("c");
        // An empty set of counts must still give complete texts, with each missing key read as 0.
        QTest::newRow("nothing done") << ResultCase{
            .summary = u"/s/session.json"_s,
            .texts = {.title = u"Plan complete"_s,
                      .status = u"Plan complete: 0 copied, 0 already verified, "
                                u"0 recycled, 0 failed."_s,
                      .details = u"Copied and verified: 0\nAlready verified: 0\n"
                                 u"Recycled: 0\nDeleted permanently: 0\nBlocked recycles: 0\n"
                                 u"Blocked deletions: 0\nFailed: 0\n"
                                 u"\nSession record:\n/s/session.json"_s}};
        // Each outcome has its own line in the box; the status line names deletions only
        // when there are any; failures add up over the phases; keys of no line count nowhere.
        QTest::newRow("every outcome") << ResultCase{
            .counts = {{"verified", 2},
                       {"unknown_outcome", 50},
                       {"already_verified", 3},
                       {"recycled", 4},
                       {"deleted", 5},
                       {"recycle_blocked", 6},
                       {"delete_blocked", 7},
                       {"failed", 8},
                       {"recycle_failed", 9},
                       {"delete_failed", 10}},
            .summary = u"/s/session.json"_s,
            .texts = {.title = u"Plan complete"_s,
                      .status = u"Plan complete: 2 copied, 3 already verified, "
                                u"4 recycled, 5 deleted, 13 blocked, 27 failed."_s,
                      .details = u"Copied and verified: 2\nAlready verified: 3\n"
                                 u"Recycled: 4\nDeleted permanently: 5\nBlocked recycles: 6\n"
                                 u"Blocked deletions: 7\nFailed: 27\n"
                                 u"\nSession record:\n/s/session.json"_s}};
        // Cancelling changes the title and the first words of the status, but what was done before
        // it is still reported. A failure key of a single phase is enough for the total:
        // delete_failed alone gives \"Failed: 1,000\".
        QTest::newRow("cancelled, thousands separated")
            << ResultCase{.counts = {{"recycled", 1234}, {"delete_failed", 1000}},
                          .cancelled = true,
                          .summary = u"/s/session.json"_s,
                          .texts = {.title = u"Plan cancelled"_s,
                                    .status = u"Plan cancelled: 0 copied, 0 already verified, "
                                              u"1,234 recycled, 1,000 failed."_s,
                                    .details = u"Copied and verified: 0\nAlready verified: 0\n"
                                               u"Recycled: 1,234\nDeleted permanently: 0\n"
                                               u"Blocked recycles: 0\nBlocked deletions: 0\n"
                                               u"Failed: 1,000\n\nSession record:\n"
                                               u"/s/session.json"_s}};
        // Files the system deleted for good instead of recycling are named, and only then.
        QTest::newRow("deleted for good by the bin") << ResultCase{
            .counts = {{"recycled", 1}, {"recycle_deleted", 2}, {"deleted", 3}},
            .summary = u"/s/session.json"_s,
            .texts = {.title = u"Plan complete"_s,
                      .status = platform_words(
                          u"Plan complete: 0 copied, 0 already verified, 1 recycled, "
                          u"2 deleted for good by the Recycle Bin, 3 deleted, 0 failed."_s),
                      .details = platform_words(
                          u"Copied and verified: 0\nAlready verified: 0\nRecycled: 1\n"
                          u"Deleted for good by the Recycle Bin: 2\nDeleted permanently: 3\n"
                          u"Blocked recycles: 0\nBlocked deletions: 0\nFailed: 0\n"
                          u"\nSession record:\n/s/session.json"_s)}};
        // Blocked removals are named, and only then.
        QTest::newRow("blocked") << ResultCase{
            .counts = {{"verified", 1}, {"recycle_blocked", 1}, {"delete_blocked", 1}},
            .summary = u"/s/session.json"_s,
            .texts = {.title = u"Plan complete"_s,
                      .status = u"Plan complete: 1 copied, 0 already verified, "
                                u"0 recycled, 2 blocked, 0 failed."_s,
                      .details = u"Copied and verified: 1\nAlready verified: 0\n"
                                 u"Recycled: 0\nDeleted permanently: 0\nBlocked recycles: 1\n"
                                 u"Blocked deletions: 1\nFailed: 0\n"
                                 u"\nSession record:\n/s/session.json"_s}};
        // The summary's path is the user's text: a "%1" in it stays as it is.
        QTest::newRow("summary path with a percent sign") << ResultCase{
            .counts = {{"deleted", 1}},
            .summary = u"/home/100%1 sure/session.json"_s,
            .texts = {.title = u"Plan complete"_s,
                      .status = u"Plan complete: 0 copied, 0 already verified, "
                                u"0 recycled, 1 deleted, 0 failed."_s,
                      .details = u"Copied and verified: 0\nAlready verified: 0\n"
                                 u"Recycled: 0\nDeleted permanently: 1\nBlocked recycles: 0\n"
                                 u"Blocked deletions: 0\nFailed: 0\n"
                                 u"\nSession record:\n/home/100%1 sure/session.json"_s}};
        // The folders a run emptied are counted once the plan asked for them to go, also
        // when none went, and never otherwise.
        QTest::newRow("emptied folders removed") << ResultCase{
            .counts = {{"folder_removed", 1}, {"recycled", 2}},
            .summary = u"/s/session.json"_s,
            .texts = {.title = u"Plan complete"_s,
                      .status = u"Plan complete: 0 copied, 0 already verified, "
                                u"2 recycled, 0 failed, 1 folder removed."_s,
                      .details = u"Copied and verified: 0\nAlready verified: 0\n"
                                 u"Recycled: 2\nDeleted permanently: 0\nBlocked recycles: 0\n"
                                 u"Blocked deletions: 0\nFailed: 0\nFolders removed: 1\n"
                                 u"\nSession record:\n/s/session.json"_s}};
        // The key is present with the value 0, and the texts say \"0 folders removed\". In the
        // rows without the key nothing is said of folders, so the presence of the key decides, not
        // its value. A change that drops zero counts before this call would lose the line.
        QTest::newRow("emptied folders asked, none removed") << ResultCase{
            .counts = {{"folder_removed", 0}, {"recycled", 1}},
            .summary = u"/s/session.json"_s,
            .texts = {.title = u"Plan complete"_s,
                      .status = u"Plan complete: 0 copied, 0 already verified, "
                                u"1 recycled, 0 failed, 0 folders removed."_s,
                      .details = u"Copied and verified: 0\nAlready verified: 0\n"
                                 u"Recycled: 1\nDeleted permanently: 0\nBlocked recycles: 0\n"
                                 u"Blocked deletions: 0\nFailed: 0\nFolders removed: 0\n"
                                 u"\nSession record:\n/s/session.json"_s}};
    }

    // The three texts are compared one by one, so a failure names the text that differs. QCOMPARE
    // leaves the slot at the first mismatch, and the later texts are then not compared.
    void result_texts() {
        QFETCH(ResultCase, c);
        const PlanResultTexts texts = plan_result_texts(c.counts, c.cancelled, c.summary);
        QCOMPARE(texts.title, c.texts.title);
        QCOMPARE(texts.status, c.texts.status);
        QCOMPARE(texts.details, c.texts.details);
    }

    // Counts read with the word that fits them: the question before a plan is dropped
    // and the scan's last line.
    void counts_in_words_that_fit_data() {
        // Each row gives the number of files and the number of duplicate pairs among them. A row
        // needs at least twice as many files as groups, since the test takes two records for each
        // group.
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("groups");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("scan_status");
        // One is the only number here with a singular noun: the same line has \"1 file\" and \"0
        // exact duplicate groups (0 files)\".
        QTest::newRow("one") << 1 << 0 << u"Discard the staged plan of 1 file?"_s
                             << u"Scan complete: 1 file, 0 exact duplicate groups (0 files)."_s;
        // The number in brackets counts the files within the groups: one pair makes \"(2 files)\"
        // after \"1 exact duplicate group\".
        QTest::newRow("one group")
            << 2 << 1 << u"Discard the staged plan of 2 files?"_s
            << u"Scan complete: 2 files, 1 exact duplicate group (2 files)."_s;
        // 617 pairs use up the 1,234 files exactly, so the last group takes the records 1232 and
        // 1233.
        QTest::newRow("thousands")
            << 1234 << 617 << u"Discard the staged plan of 1,234 files?"_s
            << u"Scan complete: 1,234 files, 617 exact duplicate groups (1,234 files)."_s;
    }

    void counts_in_words_that_fit() {
        QFETCH(int, files);
        QFETCH(int, groups);
        QFETCH(QString, question);
        QFETCH(QString, scan_status);
        QCOMPARE(discard_plan_question(files), question);
        engine::RecordList records;
        // The records describe files that the test never creates: the status line is made from the
        // records handed in. Their names differ by number, 0.jpg, 1.jpg and so on.
        for (int i = 0; i < files; ++i) {
            const std::string name = std::to_string(i) + ".jpg";
            records.push_back(
                std::make_shared<engine::FileRecord>("/r/" + name, "/r", name, ".jpg", 1, 0.0));
        }
        engine::DuplicateGroups duplicate_groups;
        // Group 0 takes the records 0 and 1, group 1 the records 2 and 3, so no record belongs to
        // two groups and the files in groups come to twice the groups.
        for (int group = 0; group < groups; ++group) {
            const auto first = static_cast<std::size_t>(2 * group);
            // The group's number is added to the 64 letters so that no two groups have the same
            // key.
            duplicate_groups.emplace_back(std::string(64, 'a') + std::to_string(group),
                                          engine::RecordList{records[first], records[first + 1]});
        }
        // The empty note adds nothing to the line, and without digest numbers it ends after the
        // groups.
        QCOMPARE(scan_finished_status(records, duplicate_groups, false, QString()), scan_status);
    }

    // Off Windows the files go to the desktop's Trash, and every text says so; on Windows
    // the texts keep the system's own words.
    void platform_words_name_the_trash_data() {
        // The first column is the text as the program writes it, the second what is shown where
        // the system is not Windows.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // The word \"Windows\" has to go together with the name: replacing \"Recycle Bin\" alone
        // would leave \"Windows Trash\".
        QTest::newRow("with the system's name")
            << u"Send directly to Windows Recycle Bin: 3"_s << u"Send directly to Trash: 3"_s;
        QTest::newRow("progress") << u"Sending 1,024 files to Recycle Bin"_s
                                  << u"Sending 1,024 files to Trash"_s;
        // Both forms of the name in one text: each occurrence is replaced, and the article before
        // it stays.
        QTest::newRow("twice") << u"the Recycle Bin, then the Windows Recycle Bin"_s
                               << u"the Trash, then the Trash"_s;
        // \"Recycled\" is not the name of the bin and stays as it is. This is also why the
        // expected result texts above that have no \"Recycle Bin\" in them need no
        // platform_words().
        QTest::newRow("nothing to say") << u"Recycled: 3"_s << u"Recycled: 3"_s;
    }

    void platform_words_name_the_trash() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
#ifdef _WIN32
        // On Windows the text must come back unchanged, so the second column is fetched but not
        // compared.
        QCOMPARE(platform_words(text), text);
#else
        QCOMPARE(platform_words(text), shown);
#endif
    }
};

// This main creates no application object, which is enough for functions that return strings. A
// test added here that needs widgets or an event loop would need another main.
QTEST_APPLESS_MAIN(TestPlanTexts)
#include "test_plan_texts.moc"
