/*
 * Builds a queue of old pictures, shows one at a time, and turns a click on an action button into
 * a staging request followed by a step to the next card. A load filters and sorts the records it
 * is handed into m_cards, and show_card then paints the entry that m_index points at. Those two
 * members are the state the methods share: an index outside the list means that no card is shown,
 * whether the deck is finished or was never loaded, so the list is read only after a range test.
 * Connecting to a session comes before loading by button, because the button itself only emits a
 * signal.
 */
#include "views/review_deck.h"

#include "categories.h"
#include "formatting.h"
#include "models/local_time_text.h"
#include "platform/qt_text.h"
#include "session/session.h"
#include "slot_guard.h"
#include "style/lock_mark.h"
#include "style/make_button.h"
#include "views/fitted_image.h"
#include "views/record_action_keys.h"
#include "views/scroll_bar_names.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

// Low enough that the card fits whole at the window's smallest size, and high enough to
// hold the smallest box a picture is fitted into (fitting_box).
constexpr int IMAGE_MIN_HEIGHT = 112;

} // namespace

// Creates the widgets once; the other methods change only their texts, pictures and visibility.
// The action buttons are live from the start, so stage_shown has to cope with a deck that holds no
// cards.
ReviewDeck::ReviewDeck(QWidget* parent)
    : QWidget(parent) {
    // Below the card's smallest size the tab scrolls rather than drawing widgets over each
    // other.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setAccessibleName(u"Review card"_s);
    name_scroll_bars(scroll, u"Review card"_s);
    // Without this the page would keep its own size, and the stretch factors below would have no
    // spare height to hand to the picture.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* page = new QWidget(scroll);
    scroll->setWidget(page);

    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* intro = new QHBoxLayout();
    m_count = new QLabel(u"No eligible images loaded"_s, page);
    m_count->setObjectName(u"muted"_s);
    intro->addWidget(m_count);
    intro->addStretch();
    m_load_button = new QPushButton(u"Load images older than six months"_s, page);
    intro->addWidget(m_load_button);
    layout->addLayout(intro);

    auto* card = new QFrame(page);
    card->setObjectName(u"reviewCard"_s);
    auto* card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(16, 12, 16, 12);
    m_image = new QLabel(u"Load the review deck"_s, card);
    m_image->setAlignment(Qt::AlignCenter);
    // The picture takes the height left over, down to a floor; its pixmap never widens the
    // card.
    m_image->setMinimumHeight(IMAGE_MIN_HEIGHT);
    m_image->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_image->setStyleSheet(u"background:#050606; border:1px solid #30363a; color:#6f7780;"_s);
    card_layout->addWidget(m_image, 1);
    // A long name or folder never widens the card past the window.
    m_name = new QLabel(card);
    m_name->setAlignment(Qt::AlignCenter);
    m_name->setObjectName(u"sectionTitle"_s);
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_lock = new QLabel(card);
    m_lock->setPixmap(lock_icon().pixmap(16, 16));
    m_lock->setAccessibleName(u"Protected"_s);
    m_lock->hide();
    auto* name_row = new QHBoxLayout();
    name_row->addWidget(m_lock);
    name_row->addWidget(m_name, 1);
    card_layout->addLayout(name_row);
    m_meta = new QLabel(card);
    m_meta->setAlignment(Qt::AlignCenter);
    m_meta->setObjectName(u"metadata"_s);
    m_meta->setWordWrap(true);
    m_meta->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    card_layout->addWidget(m_meta);

    auto* actions = new QHBoxLayout();
    actions->addStretch();
    m_delete_button = make_button(u"Delete permanently"_s, u"danger"_s, card);
    m_recycle_button = make_button(u"X  Stage recycle"_s, u"danger"_s, card);
    m_collect_button = make_button(u"Collect"_s, QString(), card);
    m_archive_button = make_button(u"Archive"_s, QString(), card);
    m_keep_button = make_button(u"Keep  >"_s, u"keep"_s, card);
    // Read out without the marks drawn beside the words.
    m_recycle_button->setAccessibleName(u"Stage recycle"_s);
    m_keep_button->setAccessibleName(u"Keep"_s);
    // The order of these pairs is the order of the buttons on screen, left to right. An action
    // added here gets its place, click handler and key description from the loop.
    const std::pair<QPushButton*, engine::Action> staging[] = {
        {m_delete_button, engine::Action::delete_},  {m_recycle_button, engine::Action::recycle},
        {m_collect_button, engine::Action::collect}, {m_archive_button, engine::Action::archive},
        {m_keep_button, engine::Action::keep},
    };
    for (const auto& [button, action] : staging) {
        actions->addWidget(button);
        // The action is copied into the handler: `action` refers into a local array that is gone
        // by the time a click arrives.
        connect(button, &QPushButton::clicked, this,
                [this, staged = action] { stage_shown(staged); });
        RecordActionKeys::describe_keys(button, action);
    }
    actions->addStretch();
    card_layout->addLayout(actions);
    layout->addWidget(card, 1);

    connect(m_load_button, &QPushButton::clicked, this, [this] { Q_EMIT load_requested(); });
}

// Call this once: a second call would connect the handlers again, and one click would then load
// the deck twice. The session is kept by pointer and by reference, not owned, so it has to outlive
// its use here.
void ReviewDeck::listen_to(Session& session) {
    m_session = &session;
    connect(&session, &Session::protection_changed, this, [this] { show_lock(shown_record()); });
    // The records are read when the button is clicked, not when this connection is made, so each
    // load deals from what the session holds at that moment.
    connect(this, &ReviewDeck::load_requested, this, [this, &session] { load(session.records()); });
    connect(&session, &Session::reset, this, &ReviewDeck::reset);
    // The inner function may hold `gone` by reference because drop_cards uses it only before
    // returning.
    connect(&session, &Session::records_removed, this, [this](const GoneRecords& gone) {
        drop_cards([&gone](const engine::FileRecord& record) { return gone.holds(record); });
    });
}

void ReviewDeck::load(const engine::RecordList& records) {
    run_guarded(window(), [&] {
        // Calendar days in local time: the same wall-clock time 183 days ago, whatever
        // daylight saving did in between.
        const double cutoff =
            static_cast<double>(m_clock().addDays(-183).toMSecsSinceEpoch()) / 1000.0;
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
        // The old deck is replaced only once the new one is complete, so an exception while
        // filtering or sorting leaves the previous cards in place. When nothing qualified, index 0
        // is already out of range and show_card shows the end of the deck.
        m_cards = std::move(deck);
        show_card(0);
    });
}

// Writes the starting texts itself, because show_card on an empty list would announce a completed
// deck instead.
void ReviewDeck::reset() {
    m_cards.clear();
    m_index = 0;
    m_count->setText(u"No eligible images loaded"_s);
    m_image->clear();
    m_image->setText(u"Load the review deck"_s);
    m_name->clear();
    m_meta->clear();
    show_lock(nullptr);
}

// A null record hides the lock, and so does a deck not yet connected to a session. The tooltip is
// cleared along with it, so no folder of an earlier card lingers.
void ReviewDeck::show_lock(const engine::RecordPtr& record) {
    const std::filesystem::path* folder =
        record && m_session != nullptr ? m_session->protection().folder_of(record->file_path())
                                       : nullptr;
    m_lock->setVisible(folder != nullptr);
    m_lock->setToolTip(folder != nullptr ? protected_tooltip(*folder) : QString());
}

// Moves the index back by the number of dropped cards that stood before the shown one. With cards
// A, B, C, D and C shown at index 2, losing A and C leaves B, D and a count of 1, so index 1 shows
// D, the card that followed C.
void ReviewDeck::drop_cards(const std::function<bool(const engine::FileRecord&)>& gone) {
    engine::RecordList kept;
    int before = 0;
    for (std::size_t i = 0; i < m_cards.size(); ++i) {
        if (!gone(*m_cards[i])) {
            kept.push_back(m_cards[i]);
        } else if (static_cast<int>(i) < m_index) {
            ++before;
        }
    }
    // Leaving early avoids reading the shown picture again for nothing. It also keeps the "not
    // loaded" texts of an empty deck, which show_card would overwrite.
    if (kept.size() == m_cards.size()) {
        return;
    }
    m_cards = std::move(kept);
    show_card(m_index - before);
}

void ReviewDeck::show_card(int index) {
    // Stored before the range test, so that an index past the end is remembered and the other
    // methods also see that there is no card.
    m_index = index;
    if (m_index < 0 || static_cast<std::size_t>(m_index) >= m_cards.size()) {
        m_count->setText(u"Review deck complete"_s);
        m_image->clear();
        m_image->setText(u"No more eligible images"_s);
        m_name->clear();
        m_meta->clear();
        show_lock(nullptr);
        return;
    }
    const engine::RecordPtr& record = m_cards[static_cast<std::size_t>(m_index)];
    m_count->setText(u"%1 of %2"_s.arg(
        to_qstring(engine::format_count(m_index + 1)),
        to_qstring(engine::format_count(static_cast<std::int64_t>(m_cards.size())))));
    m_name->setText(to_qstring(record->name()));
    show_lock(record);
    // All four values go into one arg call, which fills the places in a single pass. With chained
    // calls, a folder named "%2" would be taken for a place to fill.
    m_meta->setText(u"%1  /  %2  /  Modified %3  /  %4"_s.arg(
        to_qstring(record->folder()), to_qstring(engine::format_bytes(record->size())),
        local_time_text(record->modified(), u"yyyy-MM-dd"_s),
        to_qstring(engine::action_label(record->action()))));
    // Reading a placeholder would download it.
    if (record->online_only()) {
        m_image->setPixmap(QPixmap());
        m_image->setText(u"Online only: not downloaded for a preview."_s);
        return;
    }
    show_image(record->file_path());
}

engine::RecordPtr ReviewDeck::shown_record() const {
    if (m_index < 0 || static_cast<std::size_t>(m_index) >= m_cards.size()) {
        return nullptr;
    }
    return m_cards[static_cast<std::size_t>(m_index)];
}

// The signal brings no answer back, so the deck steps on without knowing what became of the
// request. Staging the last of 12 cards moves the index from 11 to 12, which show_card shows as
// the end of the deck.
void ReviewDeck::stage_shown(engine::Action action) {
    run_guarded(window(), [&] {
        if (m_index < 0 || static_cast<std::size_t>(m_index) >= m_cards.size()) {
            return; // the deck is complete, or not loaded
        }
        // A copy: staging must not depend on the deck's storage staying put.
        const engine::RecordPtr record = m_cards[static_cast<std::size_t>(m_index)];
        Q_EMIT stage_requested(record, action);
        show_card(m_index + 1);
    });
}

void ReviewDeck::show_image(const std::filesystem::path& path) {
    // Fitted once: the label is not rescaled when its size changes later. A small picture
    // stays small rather than blown up to a blur.
    const QImage image = read_fitted_image(path, fitting_box(m_image->size()), ENLARGE_SOME);
    if (image.isNull()) {
        m_image->setPixmap(QPixmap());
        m_image->setText(u"Image preview unavailable"_s);
        return;
    }
    // A label holds either a text or a picture, and setting one replaces the other, so the content
    // meant to stay is set last, here and in the branch above.
    m_image->setText(QString());
    m_image->setPixmap(QPixmap::fromImage(image));
}
