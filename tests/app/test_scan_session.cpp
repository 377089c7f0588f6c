#include "action_ledger.h"
#include "announcements/whatsnew.h"
#include "app_test_support.h"
#include "clock.h"
#include "file_record.h"
#include "json_writer.h"
#include "models/case_fold.h"
#include "models/item_roles.h"
#include "models/local_time_text.h"
#include "organizer_window.h"
#include "paths.h"
#include "platform/qt_text.h"
#include "session/session.h"
#include "session/stager.h"
#include "set_aside.h"
#include "views/browse_view.h"
#include "views/duplicate_tree.h"
#include "views/duplicates_view.h"
#include "views/footer.h"
#include "views/record_tree.h"
#include "views/review_deck.h"
#include "views/setup_panel.h"
#include "without_mode_override.h"
#include "workers/scan_worker.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
using app_test::duplicate_row;
using app_test::events_of;
using app_test::file_row;
using app_test::journal_of;
using app_test::ModalScript;
using app_test::RUN_TIMEOUT;
using app_test::RunHold;
using app_test::write_file;
namespace engine = file_organizer_engine;
namespace fs = std::filesystem;

namespace {

// The copies of each group in the duplicates tab's order, read from its rows ("3 copies / ...").
QList<int> listed_copies(const OrganizerWindow& window) {
    QList<int> copies;
    for (const QString& text : app_test::group_texts(window)) {
        copies.append(text.section(u' ', 0, 0).toInt());
    }
    return copies;
}

// Clicks the duplicates tab's header on `column`.
void click_header(const OrganizerWindow& window, int column) {
    QHeaderView* header = window.duplicates_view().tree()->header();
    QTest::mouseClick(
        header->viewport(), Qt::LeftButton, {},
        QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
               header->height() / 2));
}

// The names of the file rows the filter leaves visible, sorted.
QStringList visible_file_names(const OrganizerWindow& window) {
    QStringList names;
    for (int i = 0; i < app_test::folder_count(window); ++i) {
        const app_test::TreeRow folder = app_test::folder_row(window, i);
        for (int j = 0; j < folder->childCount(); ++j) {
            if (!folder->isHidden() && !folder->child(j)->isHidden()) {
                names << folder->child(j)->text(0);
            }
        }
    }
    names.sort();
    return names;
}

// Stages the folder tree's selection as the action's key does: the buttons wait for the
// scan, the keys do not.
void stage_by_key(const OrganizerWindow& window, const QString& title) {
    for (QAction* action : window.browse_view().tree()->actions()) {
        if (action->text() == title) {
            action->trigger();
            return;
        }
    }
    QFAIL(qPrintable(u"no action "_s + title));
}

// The names of the file rows the folder tree holds, sorted.
QStringList shown_file_names(const OrganizerWindow& window) {
    const RecordModel& model = app_test::record_model(window);
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row) {
        if (!model.is_head_row(row)) {
            names << model.index(row, 0).data().toString();
        }
    }
    names.sort();
    return names;
}

} // namespace

class TestScanSession : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_scratch;

    // root/{a.jpg, b.jpg, Straße.jpg, sub/{c.jpg, d.png}, sub/deeper/e.jpg}; a, c and e
    // hold equal content, b has their size but other content.
    fs::path make_tree() {
        const fs::path root = app_test::fresh_folder(m_scratch);
        write_file(root / "a.jpg", "same!");
        write_file(root / "b.jpg", "other");
        write_file(root / engine::utf8_to_path("Stra\xc3\x9f"
                                               "e.jpg"),
                   "unique content");
        write_file(root / "sub" / "c.jpg", "same!");
        write_file(root / "sub" / "d.png", "png");
        write_file(root / "sub" / "deeper" / "e.jpg", "same!");
        return root;
    }

    // Groups of 2, 3, 4 and 5 copies of 40, 10, 30 and 20 bytes, the copies of a group of
    // N named 0.jpg, 1.jpg, ... in folder gN.
    fs::path make_sized_groups() {
        const fs::path root = app_test::fresh_folder(m_scratch);
        const std::pair<int, std::size_t> groups[] = {{2, 40}, {3, 10}, {4, 30}, {5, 20}};
        for (const auto& [count, size] : groups) {
            for (int copy = 0; copy < count; ++copy) {
                write_file(root / ("g" + std::to_string(count)) / (std::to_string(copy) + ".jpg"),
                           std::string(size, static_cast<char>('a' + count)));
            }
        }
        return root;
    }

    static inline const app_test::ScanSetup JPG_AND_PNG{.extensions = u"jpg, png"_s};

    static void scan(OrganizerWindow& window, const fs::path& root) {
        app_test::scan(window, root, JPG_AND_PNG);
    }

    // The window shown on the duplicates tab with the sized groups all listed.
    void show_sized_groups(OrganizerWindow& window) {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.tabs()->setCurrentWidget(&window.duplicates_view());
        scan(window, make_sized_groups());
        QTRY_VERIFY(!window.duplicates_view().filling());
    }

private Q_SLOTS:
    void initTestCase() {
        app_test::prepare_application(m_scratch);
        // No announcement request at all: the network thread's synchronization, invisible
        // to ThreadSanitizer, would read as races there.
        default_whatsnew_request().url = QUrl(u"http://127.0.0.1:9/"_s);
    }
    // The scratch folder's own removal skips names that are not UTF-8 (the journal test
    // writes some), and would leave the folder behind.
    void cleanupTestCase() {
        std::error_code ignored;
        fs::remove_all(to_fs_path(m_scratch.path()), ignored);
    }

    void scan_fills_both_trees_and_journals_the_session() {
        OrganizerWindow window;
        const fs::path root = make_tree();
        scan(window, root);
        const QString root_text = from_fs_path(fs::canonical(root));

        QCOMPARE(window.footer().status_label()->text(),
                 u"Scan complete: 6 files, 1 exact duplicate group (3 files)."_s);
        QCOMPARE(app_test::folder_count(window), 3);
        QStringList folders;
        for (int i = 0; i < 3; ++i) {
            const app_test::TreeRow folder = app_test::folder_row(window, i);
            folders << folder->text(0);
            QCOMPARE(folder->data(0, ROLE_FOLDER).toString(), folder->text(0));
            QVERIFY(folder->isExpanded());
        }
        QCOMPARE(folders, (QStringList{root_text, app_test::native(root_text + u"/sub"_s),
                                       app_test::native(root_text + u"/sub/deeper"_s)}));
        const app_test::TreeRow a = file_row(window, u"a.jpg"_s);
        QVERIFY(a != nullptr);
        QCOMPARE(a->text(1), u"KEEP"_s);
        QCOMPARE(a->foreground(1).color(), QColor(u"#6bd483"_s));
        QCOMPARE(a->text(2), u"JPG"_s);
        QCOMPARE(a->text(3), u"5 B"_s);
        QCOMPARE(a->text(4).size(), 10);
        QCOMPARE(a->text(5), u"3"_s);
        QCOMPARE(file_row(window, u"b.jpg"_s)->text(5), QString());
        const auto a_record =
            std::find_if(window.session().records().begin(), window.session().records().end(),
                         [](const auto& r) { return r->name() == "a.jpg"; });
        QCOMPARE(record_of(a), *a_record); // the very record object, not a copy

        QCOMPARE(app_test::group_count(window), 1);
        const app_test::DuplicateItem group = app_test::group_row(window, 0);
        const std::string digest = window.session().duplicate_groups().front().first;
        QCOMPARE(group->text(0), u"3 copies / "_s + to_qstring(digest.substr(0, 12)));
        QCOMPARE(group->text(2), u"5 B"_s);
        QVERIFY(group->isExpanded());
        QStringList members;
        for (int i = 0; i < group->childCount(); ++i) {
            members << group->child(i)->text(4);
        }
        QCOMPARE(members, (QStringList{app_test::native(root_text + u"/a.jpg"_s),
                                       app_test::native(root_text + u"/sub/c.jpg"_s),
                                       app_test::native(root_text + u"/sub/deeper/e.jpg"_s)}));

        QCOMPARE(events_of(window),
                 (std::vector<std::string>{"scan_started", "discovered_batch", "hashed",
                                           "duplicate_grouped", "scan_finished"}));
        const auto last = journal_of(window).back();
        const std::string expected = "{\"at\":\"" + last["at"].get<std::string>() +
                                     "\",\"event\":\"scan_finished\",\"cancelled\":false,"
                                     "\"files\":6,\"duplicate_groups\":1}";
        QCOMPARE(last.dump(), expected);
    }

    // A copy in a trash is no member: the group is the live copies alone, and the last
    // line says what was left out.
    void trash_folders_are_left_out_and_named_on_the_last_line() {
        OrganizerWindow window;
        const fs::path root = make_tree();
        write_file(root / ".Trash-1000" / "files" / "a.jpg", "same!");
        scan(window, root);
        QCOMPARE(window.footer().status_label()->text(),
                 u"Scan complete: 6 files, 1 exact duplicate group (3 files). "_s +
                     from_fs_path(fs::canonical(root) / ".Trash-1000") +
                     u": a trash folder, left out."_s);
        // The next scan without one says nothing of it.
        fs::remove_all(root / ".Trash-1000");
        scan(window, root);
        QCOMPARE(window.footer().status_label()->text(),
                 u"Scan complete: 6 files, 1 exact duplicate group (3 files)."_s);
    }

    void filter_folds_case_hides_empty_folders_and_says_when_nothing_matches() {
        OrganizerWindow window;
        const fs::path root = make_tree();
        // A name that begins with a byte order mark (shown without it).
        write_file(root / "sub" / engine::utf8_to_path("\xEF\xBB\xBFmark.jpg"), "mark");
        scan(window, root);
        const auto visible_files = [&] { return visible_file_names(window); };
        const auto* no_match = window.browse_view().findChild<QLabel*>(u"noMatch"_s);
        QVERIFY(no_match != nullptr);
        QCOMPARE(no_match->text(), u"No file matches"_s);
        QVERIFY(!no_match->isVisibleTo(&window.browse_view()));
        QTest::keyClicks(window.browse_view().filter_edit(), u"STRASSE"_s);
        app_test::settle_filter(window);
        QCOMPARE(visible_files(), QStringList{u"Stra\u00dfe.jpg"_s});
        QVERIFY(app_test::folder_row(window, 1)->isHidden());
        const struct {
            QString query;
            QStringList visible;
        } cases[] = {
            {u"  DEEPER/E "_s, {u"e.jpg"_s}}, // across the folder and the name
            {u"/SUB/"_s, {u"c.jpg"_s, u"d.png"_s, u"e.jpg"_s, u"mark.jpg"_s}}, // in the folder
            {u"sub/\uFEFFMARK"_s, {u"mark.jpg"_s}}, // the mark is part of the path
            {u"   "_s,
             {u"Stra\u00dfe.jpg"_s, u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s, u"d.png"_s, u"e.jpg"_s,
              u"mark.jpg"_s}},
            {u"nothing matches this"_s, {}},
        };
        for (const auto& c : cases) {
            // Typed with the system's separators.
            window.browse_view().filter_edit()->setText(app_test::native(c.query));
            app_test::settle_filter(window);
            QCOMPARE(visible_files(), c.visible);
            // An empty tree under a filter says why.
            QCOMPARE(no_match->isVisibleTo(&window.browse_view()), c.visible.isEmpty());
        }
        QCOMPARE(case_fold(u"\u0130STANBUL \uFB01"_s), u"i\u0307stanbul fi"_s);
    }

    // Rows that arrive after the filter was typed (a scan still walking) show until the text
    // changes, also in a folder that the filter had hidden.
    void rows_added_after_a_filter_show_until_the_text_changes() {
        OrganizerWindow window;
        BrowseView& browse = window.browse_view();
        const auto made = [](const std::string& folder, const std::string& name) {
            return std::make_shared<engine::FileRecord>(folder + "/" + name, folder, name, ".jpg",
                                                        1, 0.0);
        };
        const auto visible_files = [&] { return visible_file_names(window); };
        browse.add_records({made("/p/a", "keep.jpg"), made("/p/b", "other.jpg")});
        browse.filter_edit()->setText(u"keep"_s);
        app_test::settle_filter(window);
        QCOMPARE(visible_files(), QStringList{u"keep.jpg"_s});
        browse.add_records(
            {made("/p/b", "late.jpg"), made("/p/c", "new.jpg"), made("/p/a", "later.jpg")});
        QCOMPARE(visible_files(),
                 (QStringList{u"keep.jpg"_s, u"late.jpg"_s, u"later.jpg"_s, u"new.jpg"_s}));
        browse.filter_edit()->setText(u"late"_s);
        app_test::settle_filter(window);
        QCOMPARE(visible_files(), (QStringList{u"late.jpg"_s, u"later.jpg"_s}));
        browse.filter_edit()->clear();
        app_test::settle_filter(window);
        QCOMPARE(visible_files(), (QStringList{u"keep.jpg"_s, u"late.jpg"_s, u"later.jpg"_s,
                                               u"new.jpg"_s, u"other.jpg"_s}));
    }

    // A new scan starts filtered by the text in the field, whether the text had been matched
    // or still waited for a pause in typing; folders left without a file are hidden.
    void a_new_scan_starts_filtered_by_the_text_in_the_field() {
        OrganizerWindow window;
        const fs::path root = make_tree();
        scan(window, root);
        BrowseView& browse = window.browse_view();
        const QStringList every_file = shown_file_names(window);
        QCOMPARE(every_file.size(), 6);
        const struct {
            QString text;
            bool matched_before;
            QStringList shown;
        } cases[] = {
            {u"/SUB/"_s, true, {u"c.jpg"_s, u"d.png"_s, u"e.jpg"_s}},
            {u"deeper/E"_s, false, {u"e.jpg"_s}},
            {u".jpg"_s,
             true,
             {u"Stra\u00dfe.jpg"_s, u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s, u"e.jpg"_s}},
        };
        for (const auto& c : cases) {
            browse.filter_edit()->setText(app_test::native(c.text));
            if (c.matched_before) {
                app_test::settle_filter(window);
            }
            scan(window, root);
            QCOMPARE(browse.filter_edit()->text(), app_test::native(c.text));
            QCOMPARE(shown_file_names(window), c.shown);
            QCOMPARE(visible_file_names(window), c.shown);
            QCOMPARE(app_test::folder_row(window, 0)->isHidden(), !c.shown.contains(u"a.jpg"_s));
        }
        browse.filter_edit()->clear();
        app_test::settle_filter(window);
        QCOMPARE(shown_file_names(window), every_file);
    }

    // The folder tree sizes its columns without asking the style about the cells beside a
    // folder row's path: right only while the style makes such an empty cell no wider than
    // nothing.
    void empty_folder_cells_take_no_width() {
        OrganizerWindow window;
        scan(window, make_tree());
        const QStyledItemDelegate plain;
        QStyleOptionViewItem option;
        option.initFrom(window.browse_view().tree());
        for (int column = 1; column < window.browse_view().tree()->model()->columnCount();
             ++column) {
            const QModelIndex cell = window.browse_view().tree()->model()->index(0, column);
            QCOMPARE(plain.sizeHint(option, cell).width(), 0);
        }
    }

    void staging_from_a_folder_row_with_a_filter() {
        OrganizerWindow window;
        const fs::path root = make_tree();
        scan(window, root);
        window.browse_view().filter_edit()->setText(u"c.jpg"_s);
        app_test::settle_filter(window);
        // While the filter is set the sub folder row stands for the files it shows: c.jpg,
        // not the hidden d.png; the hidden b.jpg row, selected too, is not staged.
        const app_test::TreeRow sub = app_test::folder_row(window, 1);
        sub->setSelected(true);
        file_row(window, u"c.jpg"_s)->setSelected(true);
        file_row(window, u"b.jpg"_s)->setSelected(true);
        QTest::mouseClick(window.browse_view().collect_button(), Qt::LeftButton);
        QCOMPARE(window.footer().status_label()->text(), u"Staged 1 file as COLLECT."_s);
        QCOMPARE(file_row(window, u"d.png"_s)->text(1), u"KEEP"_s);
        QCOMPARE(file_row(window, u"b.jpg"_s)->text(1), u"KEEP"_s);
        QCOMPARE(duplicate_row(window, u"c.jpg"_s)->text(1), u"COLLECT"_s);
        QCOMPARE(duplicate_row(window, u"c.jpg"_s)->foreground(1).color(), QColor(u"#f2ba55"_s));
        QCOMPARE(journal_of(window).back()["path"].get<std::string>(),
                 engine::path_to_utf8(fs::canonical(root) / "sub" / "c.jpg"));
        // Without a filter it stands for all its files.
        window.browse_view().filter_edit()->clear();
        app_test::settle_filter(window);
        window.browse_view().tree()->clearSelection();
        sub->setSelected(true);
        QTest::mouseClick(window.browse_view().collect_button(), Qt::LeftButton);
        QCOMPARE(window.footer().status_label()->text(), u"Staged 2 files as COLLECT."_s);
        QCOMPARE(file_row(window, u"d.png"_s)->text(1), u"COLLECT"_s);
        const auto lines = journal_of(window);
        std::set<std::string> staged;
        for (std::size_t i = lines.size() - 2; i < lines.size(); ++i) {
            QCOMPARE(lines[i]["event"].get<std::string>(), std::string("collect_staged"));
            staged.insert(lines[i]["path"].get<std::string>());
            QCOMPARE(lines[i]["sha256"].get<std::string>().empty(),
                     lines[i]["path"].get<std::string>().find("d.png") != std::string::npos);
        }
        const fs::path canonical = fs::canonical(root);
        QCOMPARE(staged,
                 (std::set<std::string>{engine::path_to_utf8(canonical / "sub" / "c.jpg"),
                                        engine::path_to_utf8(canonical / "sub" / "d.png")}));

        // Nothing selected: nothing happens, not even to the status line.
        window.browse_view().tree()->clearSelection();
        QTest::mouseClick(window.browse_view().delete_button(), Qt::LeftButton);
        QCOMPARE(window.footer().status_label()->text(), u"Staged 2 files as COLLECT."_s);
        // A folder row as the last selected row gives no current record.
        file_row(window, u"a.jpg"_s)->setSelected(true);
        QVERIFY(window.browse_view().current_record() != nullptr);
        app_test::folder_row(window, 0)->setSelected(true);
        QVERIFY(window.browse_view().current_record() == nullptr);
    }

    // Filtered to its pictures from the start of the scan, a folder's row stages the
    // pictures alone, also from a closed folder: "Delete permanently" never reaches a file
    // the user did not see.
    void deleting_filtered_folders_stages_only_the_files_shown() {
        OrganizerWindow window;
        BrowseView& browse = window.browse_view();
        browse.filter_edit()->setText(u".jpg"_s);
        const fs::path root = make_tree();
        scan(window, root);
        const app_test::TreeRow sub = app_test::folder_row(window, 1);
        const app_test::TreeRow deeper = app_test::folder_row(window, 2);
        deeper->setExpanded(false);
        sub->setSelected(true);
        deeper->setSelected(true);
        QTest::mouseClick(browse.delete_button(), Qt::LeftButton);
        QCOMPARE(window.footer().status_label()->text(), u"Staged 2 files as DELETE."_s);
        QCOMPARE(file_row(window, u"c.jpg"_s)->text(1), u"DELETE"_s);
        QCOMPARE(file_row(window, u"e.jpg"_s)->text(1), u"DELETE"_s);
        QCOMPARE(file_row(window, u"d.png"_s)->text(1), u"KEEP"_s);
        QCOMPARE(file_row(window, u"d.png"_s).record()->action(), engine::Action::keep);
        std::set<std::string> staged;
        for (const auto& line : journal_of(window)) {
            if (line["event"] == "delete_staged") {
                staged.insert(line["path"].get<std::string>());
            }
        }
        const fs::path canonical = fs::canonical(root);
        QCOMPARE(staged, (std::set<std::string>{
                             engine::path_to_utf8(canonical / "sub" / "c.jpg"),
                             engine::path_to_utf8(canonical / "sub" / "deeper" / "e.jpg")}));
    }

    // Names that need every kind of escape (a raw byte too), files with a digest and a group
    // and files without, every action in one call: the lines are the writer's text of the
    // values they stand for, as when each staging was a Json value.
    void staging_journal_is_the_writers_text_of_its_values() {
#ifdef _WIN32
        QSKIP("needs names Windows forbids (quotes, control characters, raw bytes)");
#endif
        const fs::path root = app_test::fresh_folder(m_scratch);
        const std::vector<std::string> names = {
            "plain",       "quote\"d",    "back\\slash", "tab\there",
            "line\nbreak", "caf\xc3\xa9", "raw\xe9",     "smile \xf0\x9f\x98\x80"};
        const std::vector<std::string> folders = {"", "Zo\xc3\xab", "a/b\x01c"};
        for (std::size_t i = 0; i < 24; ++i) {
            // Pairs of equal content form groups; every third file has a size of its own.
            const std::string content =
                i % 3 == 0 ? std::string(40 + i, 'u') : "pair " + std::to_string(i / 6);
            write_file(root / folders[i % folders.size()] /
                           (std::to_string(i) + names[i % names.size()] + ".jpg"),
                       content);
        }
        OrganizerWindow window;
        scan(window, root);
        const engine::RecordList& records = window.session().records();
        QCOMPARE(records.size(), std::size_t{24});
        std::size_t without_digest = 0;
        for (const engine::RecordPtr& record : records) {
            without_digest += record->sha256().empty() ? 1U : 0U;
        }
        QVERIFY(without_digest > 0 && without_digest < records.size());

        Staging staging;
        for (std::size_t i = 0; i < records.size(); ++i) {
            staging.emplace_back(records[i], engine::ACTIONS[i % engine::ACTIONS.size()]);
        }
        // Read as text: a raw byte's escape is a lone surrogate, which a JSON reader refuses.
        const auto journal_lines = [&window] {
            std::vector<std::string> lines;
            std::ifstream in(window.session().ledger()->journal_path(), std::ios::binary);
            for (std::string text; std::getline(in, text);) {
                lines.push_back(text);
            }
            return lines;
        };
        const std::size_t before = journal_lines().size();
        const engine::TimePoint moment =
            engine::TimePoint(std::chrono::sys_days{std::chrono::December / 21 / 2026}) +
            std::chrono::hours(7) + std::chrono::microseconds(125);
        {
            const engine::ScopedClock clock([moment] { return moment; });
            window.stager().stage(staging);
        }

        std::vector<std::string> expected;
        for (const auto& [record, action] : staging) {
            const engine::Json item{{"event", std::string(engine::action_id(action)) + "_staged"},
                                    {"path", record->path()},
                                    {"sha256", record->sha256()},
                                    {"duplicate_group", record->duplicate_group()}};
            expected.push_back(
                "{\"at\": " + engine::json_string_literal(engine::format_utc(moment)) + ", " +
                engine::to_compact_json(item).substr(1));
        }
        const std::vector<std::string> written = journal_lines();
        QCOMPARE(written.size(), before + expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            QCOMPARE(written[before + i], expected[i]);
        }
        QCOMPARE(records.back()->action(), staging.back().second);
    }

    void keeper_chosen_twice_in_one_group() {
        OrganizerWindow window;
        scan(window, make_tree());
        app_test::SeenBox seen;
        // A group row: the guidance box, nothing staged.
        window.duplicates_view().tree()->setCurrentIndex(app_test::group_row(window, 0).index());
        app_test::answer_message_box(seen, &window);
        QTest::mouseClick(window.duplicates_view().stage_group_button(), Qt::LeftButton);
        QCOMPARE(seen.title, u"Choose a copy"_s);
        QCOMPARE(seen.text, u"Select one file inside a duplicate group to use as the keeper."_s);

        const auto actions = [&] {
            return QStringList{
                file_row(window, u"a.jpg"_s)->text(1), file_row(window, u"c.jpg"_s)->text(1),
                file_row(window, u"e.jpg"_s)->text(1), file_row(window, u"b.jpg"_s)->text(1)};
        };
        window.duplicates_view().tree()->setCurrentIndex(duplicate_row(window, u"c.jpg"_s).index());
        QTest::mouseClick(window.duplicates_view().stage_group_button(), Qt::LeftButton);
        QCOMPARE(actions(), (QStringList{u"RECYCLE"_s, u"ARCHIVE"_s, u"RECYCLE"_s, u"KEEP"_s}));
        const QString group =
            to_qstring(window.session().duplicate_groups().front().first.substr(0, 12));
        QCOMPARE(window.footer().status_label()->text(),
                 u"Duplicate group "_s + group +
                     u": one keeper will be archived and hash-verified before every original copy "
                     "is recycled."_s);
        window.duplicates_view().tree()->setCurrentIndex(duplicate_row(window, u"e.jpg"_s).index());
        QTest::mouseClick(window.duplicates_view().stage_group_button(), Qt::LeftButton);
        QCOMPARE(actions(), (QStringList{u"RECYCLE"_s, u"RECYCLE"_s, u"ARCHIVE"_s, u"KEEP"_s}));
        QCOMPARE(duplicate_row(window, u"e.jpg"_s)->text(1), u"ARCHIVE"_s);
        const auto lines = journal_of(window);
        QCOMPARE(std::count_if(lines.begin(), lines.end(),
                               [](const auto& line) { return line["event"] == "archive_staged"; }),
                 2);
    }

    // Two contents whose digests share their first 12 digits share a group id, but are never
    // staged as one group.
    void keeper_group_goes_by_the_whole_digest() {
        OrganizerWindow window;
        const std::string first = std::string(12, 'a') + std::string(52, '1');
        const std::string second = std::string(12, 'a') + std::string(52, '2');
        engine::RecordList made;
        for (int i = 0; i < 4; ++i) {
            auto record = std::make_shared<engine::FileRecord>(
                "/p/f" + std::to_string(i) + ".jpg", "/p", "f" + std::to_string(i) + ".jpg", ".jpg",
                10, 0.0);
            record->set_sha256(i < 2 ? first : second);
            record->set_duplicate(first.substr(0, 12), 2);
            made.push_back(record);
        }
        window.scan_finished(made, {{first, {made[0], made[1]}}, {second, {made[2], made[3]}}},
                             false);
        window.duplicates_view().tree()->setCurrentIndex(
            duplicate_row(window, u"f0.jpg"_s).index());
        QTest::mouseClick(window.duplicates_view().stage_group_button(), Qt::LeftButton);
        QCOMPARE(made[0]->action(), engine::Action::archive);
        QCOMPARE(made[1]->action(), engine::Action::recycle);
        QCOMPARE(made[2]->action(), engine::Action::keep);
        QCOMPARE(made[3]->action(), engine::Action::keep);
    }

    // An online-only file is listed but never compared: its Duplicate cell says so, and the
    // status line at the scan's end counts such files once.
    void online_only_files_are_marked_and_counted_data() {
        QTest::addColumn<int>("online");
        QTest::addColumn<QString>("told");
        QTest::newRow("none") << 0 << QString();
        QTest::newRow("one") << 1 << u" 1 file is online only and was not compared."_s;
        QTest::newRow("several") << 3 << u" 3 files are online only and were not compared."_s;
    }

    void online_only_files_are_marked_and_counted() {
        QFETCH(int, online);
        QFETCH(QString, told);
        OrganizerWindow window;
        const std::string digest(64, 'c');
        engine::RecordList made;
        for (int i = 0; i < 2 + online; ++i) {
            const std::string name = (i < 2 ? "local" : "cloud") + std::to_string(i) + ".jpg";
            made.push_back(std::make_shared<engine::FileRecord>(
                "/p/" + name, "/p", name, ".jpg", 10, 0.0, 0.0, engine::FileIdentity{},
                i < 2 ? engine::Presence::local : engine::Presence::online_only));
        }
        for (int i = 0; i < 2; ++i) {
            made[static_cast<std::size_t>(i)]->set_sha256(digest);
            made[static_cast<std::size_t>(i)]->set_duplicate(digest.substr(0, 12), 2);
        }
        window.browse_view().add_records(made);
        window.scan_finished(made, {{digest, {made[0], made[1]}}}, false);
        QCOMPARE(window.footer().status_label()->text(),
                 u"Scan complete: %1 files, 1 exact duplicate group (2 files)."_s.arg(2 + online) +
                     told);
        for (const engine::RecordPtr& record : made) {
            const QString name = to_qstring(record->name());
            const QVariant tip =
                file_row(window, name).data(RecordModel::DUPLICATE_COLUMN, Qt::ToolTipRole);
            if (record->online_only()) {
                QCOMPARE(tip.toString(),
                         u"Online only: not compared, since reading it would download it"_s);
                QCOMPARE(file_row(window, name).text(RecordModel::DUPLICATE_COLUMN), QString());
            } else {
                QVERIFY2(!tip.isValid(), qPrintable(name));
                QCOMPARE(file_row(window, name).text(RecordModel::DUPLICATE_COLUMN), u"2"_s);
            }
        }
    }

    // Thousands of groups fill the duplicates tab over several event-loop passes; every
    // group arrives, largest first, and a new scan drops what an old fill had left to do.
    void many_groups_fill_over_passes_and_a_new_scan_drops_the_rest() {
        const int groups = 2500;
        const fs::path root = to_fs_path(m_scratch.path()) / "many-groups";
        for (int i = 0; i < groups; ++i) {
            const std::string content = "content " + std::to_string(i);
            write_file(root / ("g" + std::to_string(i) + "a.jpg"), content);
            write_file(root / ("g" + std::to_string(i) + "b.jpg"), content);
        }
        write_file(root / "g0c.jpg", "content 0"); // one group of three: shown first

        OrganizerWindow window;
        scan(window, root);
        QTRY_COMPARE(app_test::group_count(window), groups);
        QVERIFY(app_test::group_row(window, 0).text(0).startsWith(u"3 copies / "_s));
        const app_test::DuplicateItem last = app_test::group_row(window, groups - 1);
        QVERIFY(last.isExpanded());
        QCOMPARE(last.childCount(), 2);
        // Shown as rows too, the last of them the last row.
        QCOMPARE(last.child(1).index().row(),
                 window.duplicates_view().tree()->model()->rowCount() - 1);
        const app_test::DuplicateItem member = last.child(1);
        window.stager().stage({{member.record(), engine::Action::recycle}});
        QCOMPARE(member.text(1), u"RECYCLE"_s);
        // Nothing left staged, so the next scan starts without asking first.
        window.stager().stage({{member.record(), engine::Action::keep}});

        // A fill under way when the next scan starts: none of its groups may appear while
        // that scan runs (held at its first progress report) or after it.
        window.duplicates_view().show_groups(window.session().duplicate_groups());
        QVERIFY(app_test::group_count(window) < groups);
        RunHold hold(window, QString());
        app_test::start_scan(window, make_tree(), JPG_AND_PNG);
        // The new scan ends the fill: once it no longer fills, none of its groups came.
        QTRY_VERIFY(!window.duplicates_view().filling());
        const int during = app_test::group_count(window);
        hold.release();
        QTRY_VERIFY_WITH_TIMEOUT(!window.worker_present(), RUN_TIMEOUT);
        QCOMPARE(during, 0);
        QCOMPARE(app_test::group_count(window), 1);
        QCOMPARE(app_test::group_row(window, 0).childCount(), 3);
    }

    // Busy while the walk goes on; during the pass the bar counts the candidates and the
    // label follows up to the pass's last text, however seldom the pass tells.
    void progress_bar_counts_the_pass() {
        OrganizerWindow window;
        const fs::path root = make_tree(); // four candidates: a, b, c and e
        RunHold walked(window, u"Checking"_s);
        RunHold first(window, u"Hashing duplicate candidates 1/"_s);
        RunHold last(window, u"Hashing duplicate candidates 4/4: "_s);
        app_test::start_scan(window, root, JPG_AND_PNG);
        const QProgressBar* bar = window.footer().progress();
        QTRY_COMPARE(window.footer().status_label()->text(),
                     u"Checking same-size files for exact duplicates..."_s);
        QVERIFY(!bar->isHidden());
        QCOMPARE(bar->maximum(), 0);

        walked.release();
        QTRY_VERIFY(window.footer().status_label()->text().startsWith(
            u"Hashing duplicate candidates 1/4: "_s));
        QCOMPARE(bar->maximum(), 4);
        QCOMPARE(bar->value(), 1);

        first.release();
        QTRY_VERIFY(window.footer().status_label()->text().startsWith(
            u"Hashing duplicate candidates 4/4: "_s));
        QCOMPARE(bar->maximum(), 4);
        QCOMPARE(bar->value(), 4);

        last.release();
        QTRY_VERIFY_WITH_TIMEOUT(!window.worker_present(), RUN_TIMEOUT);
        QVERIFY(window.footer().status_label()->text().startsWith(u"Scan complete: 6 files"_s));
        QVERIFY(bar->isHidden());
    }

    // Groups sort by copies or by the size of a copy from the header, largest first, the
    // same header again the other way round; other columns leave the order. Each group
    // keeps its copies, its expansion and the selection.
    void duplicate_groups_sort_by_the_header_data() {
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<QList<int>>("copies"); // of the groups from the top
        QTest::addColumn<int>("indicator");
        QTest::addColumn<bool>("descending");
        constexpr int COPIES = DuplicatesView::COPIES_COLUMN;
        constexpr int SIZE = DuplicatesView::SIZE_COLUMN;
        // Groups of 2, 3, 4 and 5 copies of 40, 10, 30 and 20 bytes.
        QTest::newRow("most copies first at the start")
            << QList<int>{} << QList<int>{5, 4, 3, 2} << COPIES << true;
        QTest::newRow("size: largest first")
            << QList<int>{SIZE} << QList<int>{2, 4, 5, 3} << SIZE << true;
        QTest::newRow("size twice: smallest first")
            << QList<int>{SIZE, SIZE} << QList<int>{3, 5, 4, 2} << SIZE << false;
        QTest::newRow("size, then copies: most first")
            << QList<int>{SIZE, COPIES} << QList<int>{5, 4, 3, 2} << COPIES << true;
        QTest::newRow("copies again: fewest first")
            << QList<int>{COPIES} << QList<int>{2, 3, 4, 5} << COPIES << false;
        QTest::newRow("path leaves the order")
            << QList<int>{4} << QList<int>{5, 4, 3, 2} << COPIES << true;
        QTest::newRow("size, then modified: still by size")
            << QList<int>{SIZE, 3} << QList<int>{2, 4, 5, 3} << SIZE << true;
    }

    void duplicate_groups_sort_by_the_header() {
        QFETCH(QList<int>, clicks);
        QFETCH(QList<int>, copies);
        QFETCH(int, indicator);
        QFETCH(bool, descending);
        const fs::path root = make_sized_groups();
        OrganizerWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.tabs()->setCurrentWidget(&window.duplicates_view());
        scan(window, root);
        QTRY_COMPARE(app_test::group_count(window), 4);
        engine::RecordPtr selected;
        for (int i = 0; i < app_test::group_count(window); ++i) {
            const app_test::DuplicateItem group = app_test::group_row(window, i);
            if (group->childCount() == 3) {
                selected = group->child(1).record();
                group->child(1).setSelected(true);
            }
        }
        QVERIFY(selected != nullptr);

        for (const int column : clicks) {
            click_header(window, column);
        }
        QCOMPARE(listed_copies(window), copies);
        QHeaderView* header = window.duplicates_view().tree()->header();
        QCOMPARE(header->sortIndicatorSection(), indicator);
        QCOMPARE(header->sortIndicatorOrder() == Qt::DescendingOrder, descending);
        const DuplicateModel& model = app_test::duplicate_model(window);
        QCOMPARE(model.rowCount(), 4 + 2 + 3 + 4 + 5);
        for (int i = 0; i < app_test::group_count(window); ++i) {
            const app_test::DuplicateItem group = app_test::group_row(window, i);
            QVERIFY(group->isExpanded());
            QCOMPARE(group->childCount(), copies[i]);
            // The copies stay in path order under their own group.
            for (int c = 0; c < group->childCount(); ++c) {
                QCOMPARE(group->child(c)->text(0), u"%1.jpg"_s.arg(c));
                QVERIFY(
                    group->child(c)->text(4).contains(app_test::native(u"/g%1/"_s.arg(copies[i]))));
            }
        }
        const std::vector<DuplicateModel::Place> after = app_test::selected_places(window);
        QCOMPARE(after.size(), std::size_t{1});
        QCOMPARE(model.record_at(after.front()), selected);
        QCOMPARE(app_test::DuplicateItem(window, after.front()).parent().childCount(), 3);
    }

    // A sort while thousands of groups are still being listed orders every one of them,
    // the listed and those still to come, once the listing is done.
    void sorting_during_the_fill_orders_every_group() {
        const int groups = 3000;
        const fs::path root = app_test::fresh_folder(m_scratch);
        for (int i = 0; i < groups; ++i) {
            // Sizes from 1 to 50 bytes, in no order the pass would give.
            const std::string content =
                std::to_string(i) + std::string(static_cast<std::size_t>(i * 37 % 50), '.');
            write_file(root / ("g" + std::to_string(i) + "a.jpg"), content);
            write_file(root / ("g" + std::to_string(i) + "b.jpg"), content);
        }
        OrganizerWindow window;
        scan(window, root);
        QTRY_VERIFY(!window.duplicates_view().filling());
        window.duplicates_view().show_groups(window.session().duplicate_groups());
        QVERIFY(window.duplicates_view().filling());
        window.duplicates_view().sort_groups(DuplicatesView::SIZE_COLUMN, Qt::AscendingOrder);
        QTRY_VERIFY(!window.duplicates_view().filling());

        QCOMPARE(app_test::group_count(window), groups);
        std::set<std::string> digests;
        std::uintmax_t previous = 0;
        for (int i = 0; i < groups; ++i) {
            const app_test::DuplicateItem group = app_test::group_row(window, i);
            QCOMPARE(group->childCount(), 2);
            const engine::RecordPtr copy = group->child(0).record();
            QVERIFY2(copy->size() >= previous, qPrintable(group->text(0)));
            previous = copy->size();
            QVERIFY(digests.insert(copy->sha256()).second);
        }
    }

    // A group collapses and expands again by a click on its indicator, a double-click or
    // Left and Right; only a collapsed group's own row stays, and Left and Right also move
    // between a group and its copies.
    void duplicate_group_collapses_and_expands_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("indicator") << u"indicator"_s;
        QTest::newRow("double-click") << u"double-click"_s;
        QTest::newRow("keys") << u"keys"_s;
    }

    void duplicate_group_collapses_and_expands() {
        QFETCH(QString, way);
        OrganizerWindow window;
        show_sized_groups(window);
        DuplicateTree* tree = window.duplicates_view().tree();
        const QAbstractItemModel& model = *tree->model();
        QCOMPARE(model.rowCount(), 4 + 5 + 4 + 3 + 2);
        // The second group (4 copies) from its row, row 6.
        const app_test::DuplicateItem group = app_test::group_row(window, 1);
        QCOMPARE(group.index().row(), 6);
        const QPoint indicator(tree->visualRect(group.index()).left() + tree->indentation() / 2,
                               tree->visualRect(group.index()).center().y());
        const QPoint text = tree->visualRect(group.index()).center();
        const auto toggle = [&] {
            if (way == u"indicator"_s) {
                QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, indicator);
            } else if (way == u"double-click"_s) {
                QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, text);
                QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, text);
            } else {
                tree->setCurrentIndex(group.index());
                QTest::keyClick(tree, group.isExpanded() ? Qt::Key_Left : Qt::Key_Right);
            }
        };
        // The names of the copy rows below the group's row.
        const auto copy_names = [&] {
            QStringList names;
            const DuplicateModel& rows = app_test::duplicate_model(window);
            for (int row = 7; row < rows.rowCount() && rows.place_of(row).child >= 0; ++row) {
                names << rows.index(row, 0).data().toString();
            }
            return names;
        };
        const QStringList copies{u"0.jpg"_s, u"1.jpg"_s, u"2.jpg"_s, u"3.jpg"_s};
        QCOMPARE(copy_names(), copies);

        toggle();
        QVERIFY(!group.isExpanded());
        QCOMPARE(model.rowCount(), 4 + 5 + 3 + 2);
        QVERIFY(!group.child(0).index().isValid());
        QCOMPARE(group.index().row(), 6);
        QCOMPARE(app_test::group_row(window, 2).index().row(), 7);
        QCOMPARE(copy_names(), QStringList());
        // The other groups stay open.
        QVERIFY(app_test::group_row(window, 0).isExpanded());
        QVERIFY(app_test::group_row(window, 2).isExpanded());

        toggle();
        QVERIFY(group.isExpanded());
        QCOMPARE(model.rowCount(), 4 + 5 + 4 + 3 + 2);
        QCOMPARE(copy_names(), copies);
        QCOMPARE(group.child(3).index().row(), 10);
        QCOMPARE(app_test::group_row(window, 2).index().row(), 11);

        if (way == u"indicator"_s) {
            // The indicator's click neither selected nor made the group current.
            QVERIFY(!group.isSelected());
            QVERIFY(tree->currentIndex().row() != 6);
        } else if (way == u"keys"_s) {
            // Right on an open group goes to its first copy; Right there does nothing, Left
            // goes back to the group's row and leaves it open.
            QTest::keyClick(tree, Qt::Key_Right);
            QCOMPARE(tree->currentIndex().row(), 7);
            QTest::keyClick(tree, Qt::Key_Right);
            QCOMPARE(tree->currentIndex().row(), 7);
            QTest::keyClick(tree, Qt::Key_Left);
            QCOMPARE(tree->currentIndex().row(), 6);
            QVERIFY(group.isExpanded());
        } else {
            // A double-click on a copy folds nothing.
            const QPoint copy = tree->visualRect(group.child(1).index()).center();
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, copy);
            QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, copy);
            QCOMPARE(model.rowCount(), 4 + 5 + 4 + 3 + 2);
        }
    }

    // A sort keeps the selected rows (group rows and copies), the current row and which
    // groups are collapsed, wherever their groups go.
    void sorting_keeps_selection_current_row_and_collapsed_groups() {
        OrganizerWindow window;
        show_sized_groups(window);
        DuplicateTree* tree = window.duplicates_view().tree();
        // Copies first: the groups of 5, 4, 3 and 2 copies.
        const auto group_of = [&](int copies) {
            for (int i = 0; i < app_test::group_count(window); ++i) {
                if (app_test::group_row(window, i).childCount() == copies) {
                    return app_test::group_row(window, i);
                }
            }
            return app_test::DuplicateItem();
        };
        app_test::duplicate_model(window).set_expanded(group_of(4).place().head, false);
        app_test::duplicate_model(window).set_expanded(group_of(2).place().head, false);
        const engine::RecordPtr current = group_of(3).child(2).record();
        tree->selectionModel()->setCurrentIndex(group_of(3).child(2).index(),
                                                QItemSelectionModel::NoUpdate);
        group_of(2).setSelected(true);
        group_of(5).child(1).setSelected(true);
        group_of(5).child(2).setSelected(true);
        group_of(3).child(0).setSelected(true);
        const auto selected = [&] {
            QStringList rows;
            for (const DuplicateModel::Place& place : app_test::selected_places(window)) {
                const app_test::DuplicateItem row(window, place);
                rows << (place.child < 0
                             ? row.text(0).section(u' ', 0, 0)
                             : QDir::fromNativeSeparators(row.text(4)).section(u'/', -2));
            }
            return rows;
        };
        QCOMPARE(selected(), (QStringList{u"g5/1.jpg"_s, u"g5/2.jpg"_s, u"g3/0.jpg"_s, u"2"_s}));

        for (const auto& [column, order] :
             {std::pair{DuplicatesView::SIZE_COLUMN,
                        QStringList{u"2"_s, u"g5/1.jpg"_s, u"g5/2.jpg"_s, u"g3/0.jpg"_s}},
              std::pair{DuplicatesView::SIZE_COLUMN,
                        QStringList{u"g3/0.jpg"_s, u"g5/1.jpg"_s, u"g5/2.jpg"_s, u"2"_s}},
              std::pair{DuplicatesView::COPIES_COLUMN,
                        QStringList{u"g5/1.jpg"_s, u"g5/2.jpg"_s, u"g3/0.jpg"_s, u"2"_s}}}) {
            click_header(window, column);
            QCOMPARE(selected(), order);
            QVERIFY(tree->currentIndex().isValid());
            QCOMPARE(app_test::duplicate_model(window).record_at(
                         app_test::duplicate_model(window).place_of(tree->currentIndex().row())),
                     current);
            QVERIFY(!group_of(4).isExpanded());
            QVERIFY(!group_of(2).isExpanded());
            QVERIFY(group_of(5).isExpanded());
            QVERIFY(group_of(3).isExpanded());
            QCOMPARE(tree->model()->rowCount(), 4 + 5 + 3);
        }
    }

    void staging_during_the_pass_keeps_its_action() {
        OrganizerWindow window;
        const fs::path root = make_tree();
        RunHold hold(window, u"Checking"_s); // the pass waits until the user has staged
        app_test::start_scan(window, root, JPG_AND_PNG);
        QTRY_VERIFY(file_row(window, u"a.jpg"_s) != nullptr);
        QCOMPARE(file_row(window, u"a.jpg"_s)->text(5), QString()); // no counts while walking
        file_row(window, u"a.jpg"_s)->setSelected(true);
        stage_by_key(window, u"&Archive"_s);
        hold.release();
        QTRY_VERIFY(!window.worker_present());
        QCOMPARE(file_row(window, u"a.jpg"_s)->text(1), u"ARCHIVE"_s);
        QCOMPARE(duplicate_row(window, u"a.jpg"_s)->text(1), u"ARCHIVE"_s);
        const auto events = events_of(window);
        QCOMPARE(events,
                 (std::vector<std::string>{"scan_started", "discovered_batch", "archive_staged",
                                           "hashed", "duplicate_grouped", "scan_finished"}));
    }

    // The user stages and the rows are read while the pass writes digests and groups into
    // the same records (run under ThreadSanitizer too).
    void staging_and_reading_while_hashing() {
        OrganizerWindow window;
        const fs::path root = to_fs_path(m_scratch.path()) / "busy";
        for (int i = 0; i < 400; ++i) {
            write_file(root / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i) + ".jpg"),
                       std::string(32 * 1024, static_cast<char>('a' + i % 4)));
        }
        // The pass waits after its first file until the user has staged once, then goes on
        // while the user keeps staging.
        RunHold hold(window, u"Hashing duplicate candidates 1/"_s);
        app_test::start_scan(window, root);
        int stagings_during_pass = 0;
        while (window.worker_present()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (window.footer().status_label()->text().startsWith(u"Hashing"_s) &&
                !window.session().records().empty()) {
                window.browse_view().tree()->clearSelection();
                for (int i = 0; i < app_test::folder_count(window); ++i) {
                    app_test::folder_row(window, i)->child(0)->setSelected(true);
                }
                stage_by_key(window, u"Stage &recycle"_s);
                if (++stagings_during_pass == 1) {
                    hold.release();
                }
                for (const auto& record : window.session().records()) {
                    QVERIFY(record->sha256().empty() || record->sha256().size() == 64);
                }
            }
        }
        QVERIFY(stagings_during_pass > 0);
        QCOMPARE(window.session().duplicate_groups().size(), std::size_t{4});
        QCOMPARE(app_test::folder_row(window, 0)->child(0)->text(1), u"RECYCLE"_s);
    }

    // A candidate gone before its hash is a warning on the status line, not a failure: the
    // others still group.
    void candidate_removed_before_its_hash() {
        OrganizerWindow window;
        const fs::path root = make_tree();
        connect(&window, &OrganizerWindow::worker_created, this, [&](Worker* created) {
            auto* scan_worker = static_cast<ScanWorker*>(created);
            connect(
                scan_worker, &ScanWorker::progress, scan_worker,
                [&](const QString& text) {
                    if (text.startsWith(u"Checking"_s)) {
                        fs::remove(root / "sub" / "c.jpg");
                    }
                },
                Qt::DirectConnection);
        });
        // Held until the window has shown the warning, before later texts replace it.
        RunHold shown(window, QString(), RunHold::Report::warning);
        app_test::SeenBox seen;
        app_test::answer_message_box(seen, &window);
        app_test::start_scan(window, root, JPG_AND_PNG);
        const QString warning_start = from_fs_path(fs::canonical(root) / "sub" / "c.jpg") + u": "_s;
        QTRY_VERIFY_WITH_TIMEOUT(window.footer().status_label()->text().startsWith(warning_start),
                                 10000);
        shown.release();
        QTRY_VERIFY_WITH_TIMEOUT(!window.worker_present(), RUN_TIMEOUT);
        QCOMPARE(seen.title, QString());
        QCOMPARE(window.footer().status_label()->text(),
                 u"Scan complete: 6 files, 1 exact duplicate group (2 files)."_s);
        QCOMPARE(app_test::group_count(window), 1);
        QVERIFY(window.setup_panel().scan_button()->isEnabled());
    }

    // A file that a killed run had set aside while checking its keeper comes back under its
    // own name before the walk, so the new scan lists it, and the status line says so.
    void file_a_killed_run_set_aside_comes_back_before_the_walk() {
        OrganizerWindow window;
        const fs::path root = make_tree();
        const fs::path original = fs::canonical(root) / "sub" / "c.jpg";
        const fs::path aside = engine::SetAside::aside_path(original);
        fs::rename(original, aside);
        const fs::path killed = engine::app_data_root() / "sessions" / "killed-run";
        fs::create_directories(killed);
        engine::SetAside(killed).record({{original, aside}});

        RunHold shown(window, u"Put back"_s, RunHold::Report::warning);
        app_test::start_scan(window, root, JPG_AND_PNG);
        QTRY_COMPARE_WITH_TIMEOUT(window.footer().status_label()->text(),
                                  u"Put back 1 files that an interrupted run had set aside."_s,
                                  10000);
        shown.release();
        QTRY_VERIFY_WITH_TIMEOUT(!window.worker_present(), RUN_TIMEOUT);
        QVERIFY(file_row(window, u"c.jpg"_s));
        QVERIFY(!fs::exists(aside));
        QVERIFY(!fs::exists(killed / "set_aside.json"));
        const std::vector<std::string> events = events_of(window);
        QCOMPARE(std::count(events.begin(), events.end(), std::string("set_aside_restored")), 1);
    }

    void refused_scans() {
        OrganizerWindow window;
        if (app_test::running_under_wine()) {
            QSKIP("needs a symbolic link, which wine does not make");
        }
        const fs::path root = make_tree();
        fs::create_directory_symlink(root,
                                     root.parent_path() / (root.filename().string() + "-link"));
        struct Case {
            QString source;
            QStringList destinations; // each refused alike
            QString extensions;
            QString message;
        };
        const QString root_text = from_fs_path(root);
        const std::vector<Case> cases = {
            {.source = QString(),
             .destinations = {QString()},
             .extensions = u"jpg"_s,
             .message = u"Choose an existing drive or folder to scan."_s},
            {.source = root_text,
             .destinations = {QString()},
             .extensions = u" ; "_s,
             .message = u"Enter at least one extension."_s},
            // The scan root itself, spelled otherwise or reached through a link.
            {.source = root_text,
             .destinations = {root_text + u"/"_s, root_text + u"-link"_s},
             .extensions = u"jpg"_s,
             .message = u"The collection destination must differ from the scan root."_s},
            // Its copies and session records would join the tree the next scan reads.
            {.source = root_text,
             .destinations = {root_text + u"/sub"_s, root_text + u"/new/deeper"_s,
                              root_text + u"/sub/../new"_s, root_text + u"-link/sub"_s},
             .extensions = u"jpg"_s,
             .message = u"The collection destination must lie outside the scan root."_s},
            // Relative paths would name folders below wherever the program was started.
            {.source = u"."_s,
             .destinations = {QString()},
             .extensions = u"jpg"_s,
             .message = u"Choose a full path for the scan root."_s},
            {.source = root_text,
             .destinations = {u"collected"_s, u"./collected"_s},
             .extensions = u"jpg"_s,
             .message = u"Choose a full path for the collection destination."_s},
            // Separators, dots and wildcards alone: a scan would look for nothing.
            {.source = root_text,
             .destinations = {QString()},
             .extensions = u" ,,;; .. ; *"_s,
             .message = u"The extension list names no extension."_s},
        };
        window.setup_panel().category_combo()->setCurrentText(u"Custom"_s);
        for (const Case& c : cases) {
            for (const QString& destination : c.destinations) {
                window.setup_panel().source_edit()->setText(c.source);
                window.setup_panel().destination_edit()->setText(destination);
                window.setup_panel().extensions_edit()->setText(c.extensions);
                app_test::SeenBox seen;
                app_test::answer_message_box(seen, &window);
                QTest::mouseClick(window.setup_panel().scan_button(), Qt::LeftButton);
                QCOMPARE(seen.title, u"Cannot scan"_s);
                QCOMPARE(seen.text, c.message);
                QVERIFY(!window.worker_present());
            }
        }
        QVERIFY(!fs::exists(root / "new"));
        QVERIFY(!fs::exists(fs::current_path() / "collected"));
    }

    // A root that can be looked at but not listed leaves nothing to scan: the scan's error
    // names it with the system's words, not "Scan complete: 0 files".
    void unreadable_scan_root_is_the_scans_error() {
#ifdef _WIN32
        QSKIP("needs a mode of 000, which Windows does not have");
#else
        OrganizerWindow window;
        const fs::path root = make_tree();
        ::chmod(root.c_str(), 0);
        const auto restore = qScopeGuard([&root] { ::chmod(root.c_str(), 0755); });
        ModalScript script({app_test::click_button(u"OK"_s)});
        {
            // The scan's thread starts while the guard lives, and goes without the
            // capabilities too.
            const WithoutModeOverride guard;
            std::error_code unlisted;
            fs::directory_iterator listing(root, unlisted);
            QVERIFY(unlisted);
            app_test::start_scan(window, root, JPG_AND_PNG);
            QTRY_VERIFY_WITH_TIMEOUT(script.done() && !window.worker_present(), RUN_TIMEOUT);
        }
        QCOMPARE(script.titles(), QStringList{u"Operation failed"_s});
        QCOMPARE(script.seen()[0].text, from_fs_path(root) + u": Permission denied"_s);
        QCOMPARE(script.seen()[0].icon, static_cast<int>(QMessageBox::Critical));
        QCOMPARE(window.footer().status_label()->text(), u"Operation failed."_s);
        QVERIFY(window.session().records().empty());
        QVERIFY(window.setup_panel().scan_button()->isEnabled());
#endif
    }

    // The last status line says how many digests the digest cache gave, once it gave any:
    // a rescan of an unchanged tree takes them all from there, one file changed is read again.
    void rescan_tells_the_digests_from_the_cache() {
        // An hour ahead: the files just written count as settled, so the cache keeps them.
        const engine::ScopedClock clock(
            [] { return std::chrono::system_clock::now() + std::chrono::hours(1); });
        OrganizerWindow window;
        const fs::path root = make_tree();
        const QString found = u"Scan complete: 6 files, 1 exact duplicate group (3 files)."_s;
        scan(window, root);
        QCOMPARE(window.footer().status_label()->text(), found);
        scan(window, root);
        QCOMPARE(window.footer().status_label()->text(),
                 found + u" 4 of 4 digests from the cache."_s);
        write_file(root / "b.jpg", "other");
        scan(window, root);
        QCOMPARE(window.footer().status_label()->text(),
                 found + u" 3 of 4 digests from the cache."_s);
    }

    // No session folder can be made: the scan says so and starts nothing; the previous
    // results, the review deck and the ledger stay.
    void scan_without_session_folder_keeps_previous_results() {
        OrganizerWindow window;
        const fs::path root = make_tree();
        scan(window, root);
        window.review_deck().set_clock([] { return QDateTime::currentDateTime().addYears(1); });
        QTest::mouseClick(window.review_deck().load_button(), Qt::LeftButton);
        QCOMPARE(window.review_deck().cards().size(), std::size_t{6});
        const auto ledger = window.session().ledger();
        const engine::RecordList records = window.session().records();
        QVERIFY(file_row(window, u"a.jpg"_s) != nullptr);

        const QByteArray saved = qgetenv("LOCALAPPDATA");
        const QString blocker = m_scratch.filePath(u"blocker"_s);
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        qputenv("LOCALAPPDATA", blocker.toUtf8());
        window.footer().status_label()->setText(u"before"_s);
        app_test::SeenBox seen;
        app_test::answer_message_box(seen, &window);
        QTest::mouseClick(window.setup_panel().scan_button(), Qt::LeftButton);
        qputenv("LOCALAPPDATA", saved);
        QCOMPARE(seen.title, u"Cannot scan"_s);
        QCOMPARE(seen.text, u"Cannot create folder %1: Not a folder"_s.arg(blocker));
        QCOMPARE(seen.icon, static_cast<int>(QMessageBox::Warning));
        QVERIFY(!window.worker_present());
        QVERIFY(window.setup_panel().scan_button()->isEnabled());
        QCOMPARE(window.footer().status_label()->text(), u"before"_s);
        QCOMPARE(window.session().ledger(), ledger);
        QVERIFY(window.session().records() == records);
        QCOMPARE(window.session().duplicate_groups().size(), std::size_t{1});
        QVERIFY(file_row(window, u"a.jpg"_s) != nullptr);
        QCOMPARE(app_test::group_count(window), 1);
        QCOMPARE(window.review_deck().cards().size(), std::size_t{6});
        QCOMPARE(window.review_deck().index(), 0);
    }

    void modified_times_local_time_cannot_express() {
        QCOMPARE(local_time_text(1e18, u"yyyy-MM-dd"_s), QString());
        QCOMPARE(local_time_text(std::nan(""), u"yyyy-MM-dd"_s), QString());
        QCOMPARE(local_time_text(86400.0 * 365, u"yyyy"_s).size(), 4);
    }
};

QTEST_MAIN(TestScanSession)
#include "test_scan_session.moc"
