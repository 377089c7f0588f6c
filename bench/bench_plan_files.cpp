// The plan review's "Show files" list at scale, on the real dialog offscreen, over a plan
// made in memory (no files: what is timed is the GUI thread's work on the rows alone).
// Prints how long each step holds the event loop: opening the list, a sort by each column
// header and back, typing a filter key by key and clearing it.
//   bench_plan_files [--files N]
#include "dialogs/plan_files_dialog.h"
#include "file_record.h"
#include "models/plan_files_model.h"
#include "plan_execution.h"
#include "settings/settings_store.h"
#include "style/app_style.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

using Clock = std::chrono::steady_clock;

// A synchronous step and the events it leaves behind, in milliseconds.
double time_of(const std::function<void()>& step) {
    const Clock::time_point start = Clock::now();
    step();
    QCoreApplication::processEvents();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void figure(const char* name, double ms, double goal) {
    std::printf("  %-46s %9.1f ms  (goal < %.0f ms)%s\n", name, ms, goal,
                ms < goal ? "" : "  NOT MET");
}

void click_header(QTableView& table, int column) {
    QHeaderView* header = table.horizontalHeader();
    const QPoint centre(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
}

} // namespace

int main(int argc, char** argv) {
    int files = 100000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--files") == 0) {
            files = std::atoi(argv[i + 1]);
        }
    }
    QApplication app(argc, argv);
    QApplication::setStyle(u"Fusion"_s);
    app.setStyleSheet(APP_STYLE);
    // The list's widths and sort are remembered in a file of the bench's own, not the user's.
    const QTemporaryDir scratch;
    settings_opener() = [path = scratch.filePath(u"settings.ini"_s)] {
        return std::make_unique<QSettings>(path, QSettings::IniFormat);
    };

    engine::PlanSnapshot plan;
    plan.reserve(static_cast<std::size_t>(files));
    for (int i = 0; i < files; ++i) {
        const std::string folder = "/bench/library/album " + std::to_string(i / 200);
        const std::string name = "IMG_" + std::to_string(100000 + i) + ".jpg";
        auto record =
            std::make_shared<engine::FileRecord>(folder + "/" + name, folder, name, ".jpg",
                                                 static_cast<std::uintmax_t>(1000 + i), 1.6e9 + i);
        const std::string digest = i % 4 == 0 ? std::string(64, "0123456789abcdef"[i % 16]) : "";
        // Every file staged, none kept: the list holds them all.
        const engine::Action action = engine::ACTIONS[1 + static_cast<std::size_t>(i % 4)];
        plan.push_back({std::move(record), action, digest, !digest.empty()});
    }
    std::printf("Staged files list over %d files\n", files);

    std::unique_ptr<PlanFilesDialog> dialog;
    figure("open the list", time_of([&] {
               dialog = std::make_unique<PlanFilesDialog>(plan);
               dialog->show();
               if (!QTest::qWaitForWindowExposed(dialog.get())) {
                   std::printf("  the list did not show\n");
               }
           }),
           200);
    QTableView& table = *dialog->table();
    const std::pair<const char*, int> sorts[] = {
        {"sort by path, descending", PlanFilesModel::PATH_COLUMN},
        {"sort by path, ascending", PlanFilesModel::PATH_COLUMN},
        {"sort by action", PlanFilesModel::ACTION_COLUMN},
        {"sort by action, descending", PlanFilesModel::ACTION_COLUMN},
        {"sort by duplicate group", PlanFilesModel::GROUP_COLUMN},
    };
    for (const auto& [name, column] : sorts) {
        figure(name, time_of([&] { click_header(table, column); }), 200);
    }
    double longest_key = 0;
    for (const QChar key : u"album 12"_s) {
        longest_key = std::max(
            longest_key, time_of([&] { QTest::keyClick(dialog->filter_edit(), key.toLatin1()); }));
    }
    figure("longest filter key, \"album 12\"", longest_key, 100);
    figure("clear the filter", time_of([&] { dialog->filter_edit()->clear(); }), 100);
    return 0;
}
