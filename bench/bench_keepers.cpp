// Stages keepers by rule in 10,000 duplicate groups of three copies on the real window,
// offscreen, and prints how long the staging took and the longest time the window did not
// answer meanwhile, each with its target.
//
//   bench_keepers SCRATCH [GROUPS]
//
// The copies are written under SCRATCH, which also holds the per-user folders of the run.

#include "app_style.h"
#include "bench_support.h"
#include "duplicates_view.h"
#include "keeper_rule_dialog.h"
#include "keeper_rules.h"
#include "organizer_window.h"
#include "qt_text.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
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

// GROUPS groups of three copies, each copy in its own folder of a hundred.
fs::path make_copies(const fs::path& scratch, int groups) {
    const fs::path root = fs::absolute(scratch) / "tree";
    fs::remove_all(root);
    for (int copy = 0; copy < 3; ++copy) {
        for (int group = 0; group < groups; ++group) {
            const fs::path folder =
                root / ("c" + std::to_string(copy)) / ("f" + std::to_string(group / 100));
            if (group % 100 == 0) {
                fs::create_directories(folder);
            }
            std::ofstream(folder / ("g" + std::to_string(group) + ".jpg"))
                << "group " << group << "\n";
        }
    }
    return fs::canonical(root);
}

int run(const fs::path& scratch, int groups) {
    const fs::path root = make_copies(scratch, groups);
    OrganizerWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        throw std::runtime_error("the window was never shown");
    }
    window.source_edit()->setText(from_fs_path(root));
    window.category_combo()->setCurrentText(u"Custom"_s);
    window.extensions_edit()->setText(u"jpg"_s);
    window.destination_edit()->setText(from_fs_path(fs::absolute(scratch) / "destination"));
    QTest::mouseClick(window.scan_button(), Qt::LeftButton);
    const Clock::time_point scan_start = Clock::now();
    while (window.worker_present()) {
        if (seconds_between(scan_start, Clock::now()) > 600) {
            throw std::runtime_error("the scan did not finish within 600 s");
        }
        QTest::qWait(20);
    }
    QTest::qWait(3000); // the duplicates tab fills its rows over the next passes
    std::printf("status after the scan: %s\n", qPrintable(window.status_label()->text()));

    // The rule's part alone: looking at every copy and choosing, without staging.
    std::vector<const file_organizer_engine::RecordList*> all;
    for (const auto& group : window.duplicate_groups()) {
        all.push_back(&group.second);
    }
    const Clock::time_point rule_start = Clock::now();
    const auto chosen = file_organizer_engine::stagings_by_rule(all, {});
    const double choosing = seconds_between(rule_start, Clock::now());
    std::printf("  of which choosing (%zu stagings, every copy looked at): %.3f s\n",
                chosen.staging.size(), choosing);

    // The window answers a 5 ms timer; the longest gap between its ticks is the stall.
    double longest_gap = 0;
    Clock::time_point last_tick = Clock::now();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
        const Clock::time_point now = Clock::now();
        longest_gap = std::max(longest_gap, seconds_between(last_tick, now));
        last_tick = now;
    });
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
        // The stall is timed from here: the dialog's own opening is not the staging.
        longest_gap = 0;
        last_tick = applied = Clock::now();
        dialog->apply_button()->click();
    });
    answer.start(10);
    ticker.start(5);
    QTest::mouseClick(window.duplicates_view().keeper_rule_button(), Qt::LeftButton);
    const Clock::time_point returned = Clock::now();
    QTest::qWait(300);
    ticker.stop();

    const double staging = seconds_between(applied, returned);
    std::printf("status: %s\n", qPrintable(window.status_label()->text()));
    std::printf(
        "%-60s %9.3f s  (target < 1 s: %s)\n",
        ("keepers by rule in " + std::to_string(groups) + " groups, staged and journalled").c_str(),
        staging, staging < 1 ? "met" : "MISSED");
    std::printf("%-60s %9.1f ms (target < 100 ms: %s)\n",
                "longest GUI stall from the dialog's Stage on", longest_gap * 1000,
                longest_gap < 0.1 ? "met" : "MISSED");
    return staging < 1 && longest_gap < 0.1 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const bench::Arguments arguments(
            argc, argv, bench::Syntax("usage: bench_keepers SCRATCH [GROUPS]").positionals(1, 1));
        const fs::path scratch = arguments.positional(0);
        const int groups = arguments.positional_integer(1, 10000);
        point_user_folders_into(scratch);
        if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        QApplication app(argc, argv);
        QApplication::setStyle(u"Fusion"_s);
        app.setStyleSheet(APP_STYLE);
        return run(scratch, groups);
    } catch (const std::exception& error) {
        std::cerr << "bench_keepers: " << error.what() << "\n";
        return 2;
    }
}
