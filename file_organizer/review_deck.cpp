// The six-month review deck: images older than 183 calendar days, one card at a time,
// oldest first, each staged with one click.

#include "categories.h"
#include "fitted_image.h"
#include "formatting.h"
#include "organizer_window.h"
#include "qt_text.h"
#include "record_rows.h"

#include <QLabel>
#include <QMessageBox>
#include <QPixmap>

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

// Runs a handler body; an exception never escapes into the event loop.
template <typename Body>
void run_guarded(QWidget* parent, Body&& body) {
    try {
        body();
    } catch (const std::exception& error) {
        QMessageBox::warning(parent, u"Operation failed"_s, to_qstring(error.what()));
    } catch (...) {
        QMessageBox::warning(parent, u"Operation failed"_s, u"An unexpected error occurred."_s);
    }
}

} // namespace

void OrganizerWindow::load_review_deck() {
    run_guarded(this, [&] {
        // Calendar days in local time: the same wall-clock time 183 days ago, whatever
        // daylight saving did in between.
        const double cutoff =
            static_cast<double>(review_clock().addDays(-183).toMSecsSinceEpoch()) / 1000.0;
        engine::RecordList deck;
        for (const engine::RecordPtr& record : records) {
            if (engine::category_contains("Images", record->extension()) &&
                record->modified() < cutoff) {
                deck.push_back(record);
            }
        }
        // Stable: equal times keep the scan's order.
        std::stable_sort(deck.begin(), deck.end(), [](const auto& a, const auto& b) {
            return a->modified() < b->modified();
        });
        review_records = std::move(deck);
        review_index = 0;
        show_review_record();
    });
}

void OrganizerWindow::show_review_record() {
    if (review_index < 0 || static_cast<std::size_t>(review_index) >= review_records.size()) {
        review_count->setText(u"Review deck complete"_s);
        review_image->clear();
        review_image->setText(u"No more eligible images"_s);
        review_name->clear();
        review_meta->clear();
        return;
    }
    const engine::RecordPtr& record = review_records[static_cast<std::size_t>(review_index)];
    review_count->setText(u"%1 of %2"_s.arg(
        to_qstring(engine::format_count(review_index + 1)),
        to_qstring(engine::format_count(static_cast<std::int64_t>(review_records.size())))));
    review_name->setText(to_qstring(record->name()));
    review_meta->setText(u"%1  /  %2  /  Modified %3  /  %4"_s.arg(
        to_qstring(record->folder()), to_qstring(engine::format_bytes(record->size())),
        local_time_text(record->modified(), u"yyyy-MM-dd"_s),
        to_qstring(engine::action_label(record->action()))));
    // Fitted once: the label is not rescaled when its size changes later.
    const QSize box = fitting_box(review_image->size());
    const QImage image = read_fitted_image(record->file_path(), box);
    if (image.isNull()) {
        review_image->setPixmap(QPixmap());
        review_image->setText(u"Image preview unavailable"_s);
        return;
    }
    review_image->setText(QString());
    review_image->setPixmap(
        QPixmap::fromImage(image).scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void OrganizerWindow::review_action(std::string_view action_id) {
    run_guarded(this, [&] {
        if (review_index < 0 || static_cast<std::size_t>(review_index) >= review_records.size()) {
            return; // the deck is complete, or not loaded
        }
        // A copy: staging must not depend on the deck's storage staying put.
        const engine::RecordPtr record = review_records[static_cast<std::size_t>(review_index)];
        set_record_action(record, action_id);
        ++review_index;
        show_review_record();
    });
}

void OrganizerWindow::reset_review_deck() {
    review_records.clear();
    review_index = 0;
    review_count->setText(u"No eligible images loaded"_s);
    review_image->clear();
    review_image->setText(u"Load the review deck"_s);
    review_name->clear();
    review_meta->clear();
}
