#include "action_ledger.h"
#include "app_test_support.h"
#include "dialogs/keeper_rule_dialog.h"
#include "organizer_window.h"
#include "platform/qt_text.h"
#include "session/session.h"
#include "session/stager.h"
#include "views/browse_view.h"
#include "views/duplicates_view.h"
#include "views/footer.h"
#include "views/setup_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using app_test::journal_of;
using app_test::ModalScript;
using app_test::write_file;
namespace engine = file_organizer_engine;
namespace fs = std::filesystem;

namespace {

// What the dialog is set to.
struct Choice {
    int order = 0;  // index into the order box, in the order of KeeperOrder
    QString folder; // under the tree's root; empty: no folder first
    bool selected_only = false;
    bool archive = false;
    bool delete_others = false;
};

ModalScript::Step answer_rule(const Choice& choice, const QString& root) {
    return [choice, root](QWidget* modal) {
        auto* dialog = qobject_cast<KeeperRuleDialog*>(modal);
        if (dialog == nullptr) {
            modal->close();
            return;
        }
        dialog->order_combo()->setCurrentIndex(choice.order);
        dialog->folder_check()->setChecked(!choice.folder.isEmpty());
        if (!choice.folder.isEmpty()) {
            dialog->folder_edit()->setText(root + u"/"_s + choice.folder);
        }
        if (choice.selected_only) {
            dialog->selected_groups_radio()->setChecked(true);
        }
        if (choice.archive) {
            dialog->archive_radio()->setChecked(true);
        }
        if (choice.delete_others) {
            dialog->delete_radio()->setChecked(true);
        }
        QMetaObject::invokeMethod(dialog->apply_button(), &QAbstractButton::click,
                                  Qt::QueuedConnection);
    };
}

} // namespace

class TestKeeperRules : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_scratch;
    int m_trees = 0;

    // Two groups. "one": keep/a.jpg (oldest), c.jpg and its hard link c_hard.jpg, the newest
    // far/longer/bb.jpg and link.jpg, a link to it (so as new, but no plain file). "two":
    // x/two.jpg and the newer y/two.jpg, paths of one length.
    fs::path make_tree() {
        const fs::path root =
            fs::canonical(to_fs_path(m_scratch.path())) / ("tree" + std::to_string(++m_trees));
        const auto aged = [](const fs::path& path, const std::string& content, int hours) {
            write_file(path, content);
            fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(hours));
        };
        aged(root / "keep" / "a.jpg", "one", 300);
        aged(root / "c.jpg", "one", 200);
        fs::create_hard_link(root / "c.jpg", root / "c_hard.jpg");
        aged(root / "far" / "longer" / "bb.jpg", "one", 100);
        fs::create_symlink(root / "far" / "longer" / "bb.jpg", root / "link.jpg");
        aged(root / "x" / "two.jpg", "two", 50);
        aged(root / "y" / "two.jpg", "two", 40);
        return root;
    }

    static void scan(OrganizerWindow& window, const fs::path& root) {
        window.setup_panel().source_edit()->setText(from_fs_path(root));
        window.setup_panel().category_combo()->setCurrentText(u"Custom"_s);
        window.setup_panel().extensions_edit()->setText(u"jpg"_s);
        QTest::mouseClick(window.setup_panel().scan_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window.worker_present(), 20000);
        QCOMPARE(window.session().duplicate_groups().size(), std::size_t(2));
    }

    // The keepers are chosen off the GUI thread; the rule's button is back once they are staged.
    static void wait_for_stagings(const OrganizerWindow& window) {
        QTRY_VERIFY_WITH_TIMEOUT(window.duplicates_view().keeper_rule_button()->isEnabled(), 20000);
    }

    static void select_group_of(OrganizerWindow& window, const QString& path) {
        for (const app_test::DuplicateItem& copy : app_test::copy_rows(window)) {
            if (copy.text(4) == path) {
                copy.parent().setSelected(true);
            }
        }
    }

    // Every record's action, by its path under the root, as the record, the folder tree and
    // the duplicates tab tell it; a disagreement shows as "?".
    static std::map<std::string, std::string> actions(const OrganizerWindow& window,
                                                      const fs::path& root) {
        std::map<QString, QString> duplicate_rows;
        for (const app_test::DuplicateItem& copy : app_test::copy_rows(window)) {
            duplicate_rows[copy.text(4)] = copy.text(1);
        }
        std::map<std::string, std::string> seen;
        for (const engine::RecordPtr& record : window.session().records()) {
            const QString label = to_qstring(engine::action_label(record->action()));
            const app_test::TreeRow row = app_test::file_row(window, to_qstring(record->name()));
            const bool agree = duplicate_rows[to_qstring(record->path())] == label &&
                               (record->name() == "two.jpg" || (row && row->text(1) == label));
            seen[fs::path(record->file_path()).lexically_relative(root).generic_string()] =
                agree ? to_utf8(label) : "?";
        }
        return seen;
    }

private Q_SLOTS:
    void initTestCase() {
        app_test::prepare_application(m_scratch);
        default_whatsnew_request().url = QUrl(u"http://127.0.0.1:9/"_s);
    }

    // The rule's status counts groups and copies in words that fit each count.
    void the_status_counts_in_words_that_fit_data() {
        QTest::addColumn<int>("kept");
        QTest::addColumn<int>("copies");
        QTest::addColumn<int>("without_keeper");
        QTest::addColumn<QString>("status");
        QTest::newRow("one of each")
            << 1 << 1 << 1
            << u"Keepers chosen by rule in 1 group: 1 copy staged as RECYCLE. 1 group without "
               u"a plain file outside the trash folders was left as it is."_s;
        QTest::newRow("several")
            << 1234 << 3 << 2
            << u"Keepers chosen by rule in 1,234 groups: 3 copies staged as RECYCLE. 2 groups "
               u"without a plain file outside the trash folders were left as they are."_s;
        QTest::newRow("every group kept")
            << 2 << 0 << 0 << u"Keepers chosen by rule in 2 groups: 0 copies staged as RECYCLE."_s;
    }

    void the_status_counts_in_words_that_fit() {
        QFETCH(int, kept);
        QFETCH(int, copies);
        QFETCH(int, without_keeper);
        QFETCH(QString, status);
        engine::RuleStagings stagings;
        stagings.groups_kept = static_cast<std::size_t>(kept);
        stagings.groups_without_keeper = static_cast<std::size_t>(without_keeper);
        const auto record =
            std::make_shared<engine::FileRecord>("/r/k.jpg", "/r", "k.jpg", ".jpg", 1, 0.0);
        stagings.staging.emplace_back(record, engine::Action::keep);
        for (int i = 0; i < copies; ++i) {
            stagings.staging.emplace_back(record, engine::Action::recycle);
        }
        QCOMPARE(keeper_rule_status(stagings, engine::KeeperRule{}), status);
    }

    void every_rule_scope_and_choice_of_actions_data() {
        QTest::addColumn<int>("order");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("selected_only");
        QTest::addColumn<bool>("archive");
        QTest::addColumn<bool>("delete_others");
        // Actions of keep/a, c, c_hard, far/longer/bb, link, x/two, y/two.
        QTest::addColumn<QStringList>("expected");
        const auto row = [](const char* name, int order, const char* folder, bool selected_only,
                            bool archive, bool delete_others,
                            std::initializer_list<const char*> expected) {
            QStringList labels;
            for (const char* label : expected) {
                labels << QString::fromLatin1(label);
            }
            QTest::newRow(name) << order << QString::fromLatin1(folder) << selected_only << archive
                                << delete_others << labels;
        };
        // The newest is bb.jpg, and link.jpg, a link to it, stays; the hard link c_hard.jpg
        // stays only where c.jpg is the keeper.
        row("newest", 0, "", false, false, false,
            {"RECYCLE", "RECYCLE", "RECYCLE", "KEEP", "KEEP", "RECYCLE", "KEEP"});
        row("oldest, archive and delete", 1, "", false, true, true,
            {"ARCHIVE", "DELETE", "DELETE", "DELETE", "DELETE", "ARCHIVE", "DELETE"});
        // Paths of one length go by path order: x before y.
        row("shortest: the hard link stays", 2, "", false, false, false,
            {"RECYCLE", "KEEP", "KEEP", "RECYCLE", "RECYCLE", "KEEP", "RECYCLE"});
        row("longest, delete", 3, "", false, false, true,
            {"DELETE", "DELETE", "DELETE", "KEEP", "KEEP", "KEEP", "DELETE"});
        row("inside keep/ first, then newest", 0, "keep", false, false, false,
            {"KEEP", "RECYCLE", "RECYCLE", "RECYCLE", "RECYCLE", "RECYCLE", "KEEP"});
        row("inside far/ first, then shortest, archive", 2, "far", false, true, false,
            {"RECYCLE", "RECYCLE", "RECYCLE", "ARCHIVE", "KEEP", "ARCHIVE", "RECYCLE"});
        row("selected group only, newest", 0, "", true, false, false,
            {"KEEP", "KEEP", "KEEP", "KEEP", "KEEP", "RECYCLE", "KEEP"});
        row("selected group only, oldest, archive and delete", 1, "", true, true, true,
            {"KEEP", "KEEP", "KEEP", "KEEP", "KEEP", "ARCHIVE", "DELETE"});
    }

    void every_rule_scope_and_choice_of_actions() {
        QFETCH(int, order);
        QFETCH(QString, folder);
        QFETCH(bool, selected_only);
        QFETCH(bool, archive);
        QFETCH(bool, delete_others);
        QFETCH(QStringList, expected);
        OrganizerWindow window;
        if (app_test::running_under_wine()) {
            QSKIP("the tree has a symbolic link, which wine does not make");
        }
        const fs::path root = make_tree();
        scan(window, root);
        if (archive) {
            window.setup_panel().destination_edit()->setText(
                from_fs_path(root.parent_path() / "destination"));
        }
        if (selected_only) {
            select_group_of(window, from_fs_path(root / "x" / "two.jpg"));
        }
        const std::size_t lines_before = journal_of(window).size();

        ModalScript script({answer_rule(
            Choice{order, folder, selected_only, archive, delete_others}, from_fs_path(root))});
        QTest::mouseClick(window.duplicates_view().keeper_rule_button(), Qt::LeftButton);
        QVERIFY(script.done());
        QCOMPARE(script.titles(), QStringList{u"Choose keepers by rule"_s});
        wait_for_stagings(window);

        const std::vector<std::string> names = {"c.jpg",      "c_hard.jpg", "far/longer/bb.jpg",
                                                "keep/a.jpg", "link.jpg",   "x/two.jpg",
                                                "y/two.jpg"};
        const QStringList by_name = {expected[1], expected[2], expected[3], expected[0],
                                     expected[4], expected[5], expected[6]};
        const std::map<std::string, std::string> seen = actions(window, root);
        for (std::size_t i = 0; i < names.size(); ++i) {
            QCOMPARE(QString::fromStdString(names[i] + " " + seen.at(names[i])),
                     QString::fromStdString(names[i] + " ") + by_name[static_cast<int>(i)]);
        }

        // One staging line per member of each group in scope, saying what it got.
        const auto lines = journal_of(window);
        std::map<std::string, std::string> journalled;
        for (std::size_t i = lines_before; i < lines.size(); ++i) {
            const std::string event = lines[i]["event"].get<std::string>();
            QVERIFY2(event.ends_with("_staged"), event.c_str());
            const fs::path path = to_fs_path(to_qstring(lines[i]["path"].get<std::string>()));
            QVERIFY(journalled
                        .emplace(path.lexically_relative(root).generic_string(),
                                 event.substr(0, event.size() - 7))
                        .second);
        }
        QCOMPARE(journalled.size(), selected_only ? std::size_t(2) : names.size());
        for (const auto& [name, id] : journalled) {
            const std::optional<engine::Action> action = engine::parse_action(id);
            QVERIFY2(action, id.c_str());
            QCOMPARE(
                QString::fromStdString(name + " " + std::string(engine::action_label(*action))),
                QString::fromStdString(name + " " + seen.at(name)));
        }
        QVERIFY(window.footer().status_label()->text().startsWith(u"Keepers chosen by rule in "_s));
    }

    // Archive needs a destination and the selected groups a selection; Cancel stages nothing.
    void choices_offered_only_when_possible() {
        OrganizerWindow window;
        if (app_test::running_under_wine()) {
            QSKIP("the tree has a symbolic link, which wine does not make");
        }
        const fs::path root = make_tree();
        scan(window, root);
        const std::size_t lines_before = journal_of(window).size();
        bool archive_offered = true;
        bool selection_offered = true;
        ModalScript script({[&](QWidget* modal) {
            auto* dialog = qobject_cast<KeeperRuleDialog*>(modal);
            archive_offered = dialog->archive_radio()->isEnabled();
            selection_offered = dialog->selected_groups_radio()->isEnabled();
            dialog->folder_check()->setChecked(true);
            // A folder first needs a folder.
            QVERIFY(!dialog->apply_button()->isEnabled());
            dialog->reject();
        }});
        QTest::mouseClick(window.duplicates_view().keeper_rule_button(), Qt::LeftButton);
        QVERIFY(script.done());
        QVERIFY(!archive_offered);
        QVERIFY(!selection_offered);
        QCOMPARE(journal_of(window).size(), lines_before);
        for (const engine::RecordPtr& record : window.session().records()) {
            QCOMPARE(record->action(), engine::Action::keep);
        }
    }

    // All the rule's stagings are one write: a journal that cannot be written is reported
    // once, not once per copy, and the copies still show what the rule chose.
    void a_failed_write_of_the_rules_stagings_is_reported_once() {
        OrganizerWindow window;
        if (app_test::running_under_wine()) {
            QSKIP("the tree has a symbolic link, which wine does not make");
        }
        const fs::path root = make_tree();
        scan(window, root);
        fs::remove(window.session().ledger()->journal_path());
        fs::create_directory(window.session().ledger()->journal_path());
        ModalScript script({answer_rule(Choice{0, {}, false, false, false}, from_fs_path(root)),
                            app_test::click_button(u"OK"_s)});
        QTest::mouseClick(window.duplicates_view().keeper_rule_button(), Qt::LeftButton);
        QTRY_VERIFY(script.done());
        // Every staging of the rule has been written or has failed by now: a second report
        // would have come before.
        QTRY_VERIFY(!window.stager().in_flight());
        QCoreApplication::processEvents();
        QCOMPARE(script.titles(), (QStringList{u"Choose keepers by rule"_s, u"Session journal"_s}));
        QVERIFY2(
            script.seen().at(1).text.startsWith(u"The session journal could not be written:\n"_s),
            qPrintable(script.seen().at(1).text));
        std::size_t restaged = 0;
        for (const engine::RecordPtr& record : window.session().records()) {
            if (record->action() != engine::Action::keep) {
                ++restaged;
            }
        }
        QVERIFY(restaged > 0);
    }
    // A scan started while the rule is choosing drops the rule: nothing it chose reaches the
    // old records, the old journal or the new session, and the rule can be applied again.
    void a_new_scan_drops_the_rule_under_way() {
        OrganizerWindow window;
        if (app_test::running_under_wine()) {
            QSKIP("the tree has a symbolic link, which wine does not make");
        }
        const fs::path root = make_tree();
        scan(window, root);
        const fs::path first_journal = window.session().ledger()->journal_path();
        const QString root_text = from_fs_path(root);
        {
            ModalScript script({answer_rule(Choice{0, {}, false, false, false}, root_text)});
            QTest::mouseClick(window.duplicates_view().keeper_rule_button(), Qt::LeftButton);
            QVERIFY(script.done());
        }
        // While it chooses, nothing else stages the groups or runs the plan.
        QVERIFY(!window.duplicates_view().keeper_rule_button()->isEnabled());
        QVERIFY(!window.duplicates_view().stage_group_button()->isEnabled());
        QVERIFY(!window.footer().execute_button()->isEnabled());

        const engine::RecordList old_records = window.session().records();
        QTest::mouseClick(window.setup_panel().scan_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window.worker_present(), 20000);
        QVERIFY(window.session().ledger()->journal_path() != first_journal);
        QVERIFY(window.duplicates_view().keeper_rule_button()->isEnabled());
        // The new scan's rows come unselected; a selected copy is what the button needs.
        QVERIFY(!window.duplicates_view().stage_group_button()->isEnabled());
        app_test::group_row(window, 0).child(0)->setSelected(true);
        QVERIFY(window.duplicates_view().stage_group_button()->isEnabled());
        QVERIFY(window.footer().execute_button()->isEnabled());
        for (const engine::RecordList* records : {&old_records, &window.session().records()}) {
            for (const engine::RecordPtr& record : *records) {
                QCOMPARE(record->action(), engine::Action::keep);
            }
        }
        const auto staged_lines = [](const std::vector<nlohmann::ordered_json>& lines) {
            return std::count_if(lines.begin(), lines.end(), [](const auto& line) {
                return line["event"].template get<std::string>().ends_with("_staged");
            });
        };
        std::vector<nlohmann::ordered_json> first_lines;
        std::ifstream first(first_journal);
        for (std::string line; std::getline(first, line);) {
            first_lines.push_back(nlohmann::ordered_json::parse(line));
        }
        QVERIFY(!first_lines.empty());
        QCOMPARE(staged_lines(first_lines), 0);
        QCOMPARE(staged_lines(journal_of(window)), 0);
        QVERIFY(window.footer().status_label()->text().startsWith(u"Scan complete"_s));

        // The new groups take a rule as before.
        ModalScript again({answer_rule(Choice{0, {}, false, false, false}, root_text)});
        QTest::mouseClick(window.duplicates_view().keeper_rule_button(), Qt::LeftButton);
        QVERIFY(again.done());
        wait_for_stagings(window);
        QCOMPARE(staged_lines(journal_of(window)), 7);
    }
};

QTEST_MAIN(TestKeeperRules)
#include "test_keeper_rules.moc"
