// Selecting a file in the real main window (offscreen) until its preview is painted: a
// 24-megapixel JPEG (target under 150 ms, decoded at the box's size) and a 4 GiB text file
// (target under 50 ms, read only as far as the excerpt needs). Prints each figure with its
// target.
//
//   bench_preview [RUNS]
//
// Every file and per-user folder lives in a temporary folder that is removed afterwards.
// The files are written just before, so they are read from the page cache, as a file that
// a scan has just listed usually is.

#include "announcements/whatsnew.h"
#include "app_test_support.h"
#include "bench_support.h"
#include "organizer_window.h"
#include "platform/qt_text.h"
#include "style/app_style.h"
#include "views/browse_view.h"
#include "views/preview_pane.h"
#include "views/preview_viewport.h"
#include "views/record_tree.h"
#include "views/setup_panel.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
namespace fs = std::filesystem;
using app_test::file_row;

namespace {

// A photograph-like picture: smooth gradients with fine noise, so the JPEG has realistic
// size and decoding work.
void write_photo(const fs::path& path, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = static_cast<int>(noise >> 28);
            row[x] = qRgb((x * 255 / width + grain) & 0xff, (y * 255 / height + grain) & 0xff,
                          ((x + y) * 255 / (width + height)) & 0xff);
        }
    }
    if (!image.save(from_fs_path(path), "JPEG", 90)) {
        throw std::runtime_error("cannot write the JPEG");
    }
}

// Text at the start, then a hole up to 4 GiB: a sparse file, so it costs no disk.
void write_huge_text(const fs::path& path) {
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 200; ++i) {
            out << "Line " << i << ": the quick brown fox jumps over the lazy dog.\r\n";
        }
    }
    fs::resize_file(path, std::uintmax_t{4} << 30);
}

// Milliseconds from the selection of the row until the preview box has painted.
double select_and_paint(OrganizerWindow& window, const app_test::TreeRow& row) {
    QElapsedTimer timer;
    timer.start();
    window.browse_view().tree()->setCurrentIndex(row.index());
    window.preview_pane().image()->repaint();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void report(const char* what, std::vector<double> times, double target) {
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("%-34s median %7.1f ms  best %7.1f ms  worst %7.1f ms  (target < %.0f ms) %s\n",
                what, median, times.front(), times.back(), target,
                median < target ? "ok" : "MISSED");
}

} // namespace

int main(int argc, char** argv) {
    int runs = 15;
    try {
        const bench::Arguments arguments(
            argc, argv, bench::Syntax("usage: bench_preview [RUNS]").positionals(0, 1));
        runs = std::max(1, arguments.positional_integer(0, runs));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_preview: %s\n", error.what());
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    const QByteArray base = scratch.path().toUtf8();
    qputenv("LOCALAPPDATA", base + "/localappdata");
    qputenv("HOME", base + "/home");
    qputenv("XDG_CACHE_HOME", base + "/home/.cache");
    qputenv("XDG_CONFIG_HOME", base + "/home/.config");
    qputenv("XDG_DATA_HOME", base + "/home/.local/share");

    QApplication app(argc, argv);
    QApplication::setStyle(u"Fusion"_s);
    qApp->setStyleSheet(APP_STYLE);
    // No request to the real announcement service: a closed loopback port.
    default_whatsnew_request().url = QUrl(u"https://127.0.0.1:9/api/whatsnew/tellwyn"_s);

    const fs::path root = to_fs_path(scratch.path()) / "tree";
    fs::create_directories(root);
    try {
        write_photo(root / "photo.jpg", 6000, 4000);
        write_huge_text(root / "huge.txt");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::printf("photo.jpg: 6000 x 4000 (24 MP), %.1f MB; huge.txt: %.1f GiB (sparse)\n",
                static_cast<double>(fs::file_size(root / "photo.jpg")) / 1e6,
                static_cast<double>(fs::file_size(root / "huge.txt")) / (1u << 30));

    OrganizerWindow window;
    window.show();
    window.setup_panel().source_edit()->setText(from_fs_path(root));
    window.setup_panel().category_combo()->setCurrentText(u"Custom"_s);
    window.setup_panel().extensions_edit()->setText(u"jpg, txt"_s);
    window.start_scan();
    while (window.worker_present()) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    const app_test::TreeRow photo = file_row(window, u"photo.jpg"_s);
    const app_test::TreeRow text = file_row(window, u"huge.txt"_s);
    if (photo == nullptr || text == nullptr) {
        std::fprintf(stderr, "the scan did not list both files\n");
        return 1;
    }

    std::vector<double> photo_times;
    std::vector<double> text_times;
    for (int i = 0; i < runs; ++i) {
        // Alternating, so every selection is a change that makes a new preview.
        photo_times.push_back(select_and_paint(window, photo));
        if (window.preview_pane().image()->pixmap().isNull()) {
            std::fprintf(stderr, "the photo did not show\n");
            return 1;
        }
        text_times.push_back(select_and_paint(window, text));
        if (!window.preview_pane().image()->text().endsWith(u"\n\n..."_s)) {
            std::fprintf(stderr, "the text excerpt did not show\n");
            return 1;
        }
        QApplication::processEvents();
    }
    // For comparison: the same picture decoded whole, then shrunk to the box.
    std::vector<double> whole_times;
    for (int i = 0; i < std::min(runs, 5); ++i) {
        QElapsedTimer timer;
        timer.start();
        QImageReader reader(from_fs_path(root / "photo.jpg"));
        reader.setAutoTransform(true);
        const QImage whole = reader.read();
        const QImage shown =
            whole.scaled(QSize(318, 288), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        whole_times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        if (shown.isNull()) {
            std::fprintf(stderr, "the photo did not decode\n");
            return 1;
        }
    }
    std::printf("%d selections each:\n", runs);
    report("24-megapixel JPEG to its picture", photo_times, 150);
    report("4 GiB text file to its excerpt", text_times, 50);
    std::sort(whole_times.begin(), whole_times.end());
    std::printf("(decoding the JPEG whole and shrinking it instead takes %.1f ms)\n",
                whole_times[whole_times.size() / 2]);
    return 0;
}
