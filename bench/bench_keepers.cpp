// Stages keepers by rule in 10,000 duplicate groups of three copies on the real window,
// offscreen, then sorts the groups from the duplicates tab's header, and prints for each
// step (choosing, staging, the rule from its dialog, each sort) how long it took and the
// longest time the window did not answer meanwhile, with the targets.
//
//   bench_keepers SCRATCH [GROUPS] [--protected]
//
// The copies are written under SCRATCH, which also holds the per-user folders of the run.
// With --protected, every other group has a copy in a protected folder, which the rule
// (and the session, for the dialog's rule) is given.

#include "bench_support.h"
#include "dialogs/keeper_rule_dialog.h"
#include "keeper_rules.h"
#include "organizer_window.h"
#include "platform/qt_text.h"
#include "session/session.h"
#include "session/stager.h"
#include "style/app_style.h"
#include "views/duplicate_tree.h"
#include "views/duplicates_view.h"
#include "views/footer.h"
#include "views/setup_panel.h"
#include "workers/keeper_rule_run.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

void point_user_folders_into(const fs::path& scratch) {
    const std::string base = fs::absolute(scratch).string();
    for (const char* name : {"LOCALAPPDATA", "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
        const std::string folder = base + "/user/" + name;
        fs::create_directories(folder);
        ::setenv(name, folder.c_str(), 1);
    }
    const std::string runtime = base + "/user/runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

// The folder of the tree that --protected protects.
constexpr const char* PROTECTED_FOLDER = "protected";

// GROUPS groups of three copies, each copy in its own folder of a hundred; with `protect`,
// the second copy of every even group lies below the protected folder.
fs::path make_copies(const fs::path& scratch, int groups, bool protect) {
    const fs::path root = fs::absolute(scratch) / "tree";
    fs::remove_all(root);
    for (int copy = 0; copy < 3; ++copy) {
        for (int group = 0; group < groups; ++group) {
            const bool in_protected = protect && copy == 1 && group % 2 == 0;
            const fs::path folder = (in_protected ? root / PROTECTED_FOLDER : root) /
                                    ("c" + std::to_string(copy)) /
                                    ("f" + std::to_string(group / 100));
            if (group % 100 < 2) {
                fs::create_directories(folder);
            }
            std::ofstream(folder / ("g" + std::to_string(group) + ".jpg"))
                << "group " << group << "\n";
        }
    }
    return fs::canonical(root);
}

// The longest time the window goes without answering: the largest gap between the ticks
// of a 5 ms timer.
class StallMeter {
public:
    StallMeter() {
        m_ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticker, &QTimer::timeout, &m_ticker, [this] { tick(); });
    }
    void start() {
        m_longest = 0;
        m_last = Clock::now();
        m_ticker.start(5);
    }
    // The longest gap since start, the one up to now included.
    double stop() {
        tick();
        m_ticker.stop();
        return m_longest;
    }

private:
    void tick() {
        const Clock::time_point now = Clock::now();
        m_longest = std::max(m_longest, seconds_between(m_last, now));
        m_last = now;
    }

    QTimer m_ticker;
    Clock::time_point m_last{};
    double m_longest = 0;
};

// Runs the event loop until `done` holds.
template <typename Done>
void wait_until(Done done, const char* what) {
    const Clock::time_point start = Clock::now();
    while (!done()) {
        if (seconds_between(start, Clock::now()) > 600) {
            throw std::runtime_error(std::string(what) + " did not happen within 600 s");
        }
        QTest::qWait(1);
    }
}

bool report(const std::string& what, double total, double stall) {
    std::printf("%-58s %8.3f s, longest stall %7.1f ms (stall < 100 ms: %s)\n", what.c_str(), total,
                stall * 1000, stall < 0.1 ? "met" : "MISSED");
    return stall < 0.1;
}

int run(const fs::path& scratch, int groups, bool protect) {
    const fs::path root = make_copies(scratch, groups, protect);
    file_organizer_engine::KeeperRule rule;
    if (protect) {
        rule.protection = file_organizer_engine::ProtectedFolders({root / PROTECTED_FOLDER});
        std::printf("protected folders: on, %d of %d groups with a copy in one\n", (groups + 1) / 2,
                    groups);
    }
    OrganizerWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        throw std::runtime_error("the window was never shown");
    }
    window.setup_panel().source_edit()->setText(from_fs_path(root));
    window.setup_panel().category_combo()->setCurrentText(u"Custom"_s);
    window.setup_panel().extensions_edit()->setText(u"jpg"_s);
    window.setup_panel().destination_edit()->setText(
        from_fs_path(fs::absolute(scratch) / "destination"));
    const std::string in_groups =
        " (" + std::to_string(groups) + " groups" + (protect ? ", protection on" : "") + ")";
    StallMeter meter;
    // The scan with the duplicates tab in view, which lists the groups over the passes
    // after it.
    const int first_tab = window.tabs()->currentIndex();
    window.tabs()->setCurrentWidget(&window.duplicates_view());
    meter.start();
    Clock::time_point start = Clock::now();
    QTest::mouseClick(window.setup_panel().scan_button(), Qt::LeftButton);
    wait_until([&] { return !window.worker_present(); }, "the scan");
    wait_until([&] { return !window.duplicates_view().filling(); }, "the duplicates tab's fill");
    report("scan and listing the groups, the tab in view" + in_groups,
           seconds_between(start, Clock::now()), meter.stop());
    window.tabs()->setCurrentIndex(first_tab);
    // The dialog's rule takes the session's protection.
    window.session().set_protection(rule.protection);
    QTest::qWait(200);
    std::printf("status after the scan: %s\n", qPrintable(window.footer().status_label()->text()));

    // Choosing alone, as the window has it done: every copy looked at, on the rule's thread.
    std::vector<file_organizer_engine::RecordList> all;
    for (const auto& group : window.session().duplicate_groups()) {
        all.push_back(group.second);
    }
    KeeperRuleRun choosing(std::move(all), rule);
    std::optional<file_organizer_engine::RuleStagings> chosen;
    QObject::connect(
        &choosing, &KeeperRuleRun::chosen, &choosing,
        [&](const file_organizer_engine::RuleStagings& stagings) { chosen = stagings; });
    meter.start();
    start = Clock::now();
    choosing.start();
    wait_until([&] { return chosen.has_value(); }, "the choosing");
    const double choose_time = seconds_between(start, Clock::now());
    report("choosing keepers" + in_groups + ", " + std::to_string(chosen->staging.size()) +
               " copies looked at",
           choose_time, meter.stop());

    // Staging alone: the one call that stages and journals them all.
    meter.start();
    start = Clock::now();
    window.stager().stage(chosen->staging);
    const double stage_time = seconds_between(start, Clock::now());
    QTest::qWait(50);
    report("staging them, journalled with one durable write", stage_time, meter.stop());

    // Both, from the dialog's Stage to the status line that reports the stagings.
    Clock::time_point applied{};
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, &answer, [&] {
        auto* dialog = qobject_cast<KeeperRuleDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        answer.stop();
        dialog->order_combo()->setCurrentIndex(0);
        dialog->archive_radio()->setChecked(true);
        // Timed from here: the dialog's own opening is not the rule's work.
        meter.start();
        applied = Clock::now();
        dialog->apply_button()->click();
    });
    answer.start(10);
    QTest::mouseClick(window.duplicates_view().keeper_rule_button(), Qt::LeftButton);
    wait_until(
        [&] { return window.footer().status_label()->text().startsWith(u"Keepers chosen"_s); },
        "the rule's stagings");
    const double rule_time = seconds_between(applied, Clock::now());
    QTest::qWait(50);
    const double rule_stall = meter.stop();
    std::printf("status: %s\n", qPrintable(window.footer().status_label()->text()));
    const bool rule_met =
        report("keepers by rule from the dialog, staged" + in_groups, rule_time, rule_stall) &&
        rule_time < 1;
    std::printf("%-58s %s\n", "  whole rule under 1 s:", rule_time < 1 ? "met" : "MISSED");

    // Sorting the groups from the duplicates tab's header, the tab in view.
    window.tabs()->setCurrentWidget(&window.duplicates_view());
    QTest::qWait(200);
    QHeaderView* header = window.duplicates_view().tree()->header();
    bool sort_met = true;
    const std::pair<int, const char*> clicks[] = {
        {DuplicatesView::SIZE_COLUMN, "by size, largest first"},
        {DuplicatesView::SIZE_COLUMN, "by size, smallest first"},
        {DuplicatesView::COPIES_COLUMN, "by copies, most first"}};
    for (const auto& [column, name] : clicks) {
        meter.start();
        start = Clock::now();
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                   header->height() / 2));
        wait_until([&] { return !window.duplicates_view().filling(); }, "the sort");
        const double sort_time = seconds_between(start, Clock::now());
        QTest::qWait(200); // the view lays the moved rows out on its next pass
        sort_met = report(std::string("sorting the groups ") + name + in_groups, sort_time,
                          meter.stop()) &&
                   sort_met;
    }
    return rule_met && sort_met ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const bench::Arguments arguments(
            argc, argv,
            bench::Syntax("usage: bench_keepers SCRATCH [GROUPS] [--protected]")
                .positionals(1, 1)
                .switches({"--protected"}));
        const fs::path scratch = arguments.positional(0);
        const int groups = arguments.positional_integer(1, 10000);
        point_user_folders_into(scratch);
        if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        QApplication app(argc, argv);
        QApplication::setStyle(u"Fusion"_s);
        app.setStyleSheet(APP_STYLE);
        return run(scratch, groups, arguments.has("--protected"));
    } catch (const std::exception& error) {
        std::cerr << "bench_keepers: " << error.what() << "\n";
        return 2;
    }
}
