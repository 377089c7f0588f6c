#pragma once

#include "file_record.h"
#include "record_meta_types.h"

#include <QDateTime>
#include <QWidget>

#include <filesystem>
#include <functional>

class QLabel;
class QPushButton;
class Session;

// The six-month review tab: images older than 183 calendar days, one card at a time,
// oldest first, each staged with one click, dealt from the session's records. Staging is
// asked for by a signal; the deck then moves on to the next card.
class ReviewDeck : public QWidget {
    Q_OBJECT

public:
    explicit ReviewDeck(QWidget* parent = nullptr);
    // Deals from `session`'s records when asked to load, empties on its reset, and drops
    // the cards whose files a run took away.
    void listen_to(Session& session);

    // Deals the deck from `records` and shows its first card, or the end of the deck.
    void load(const file_organizer_engine::RecordList& records);
    // Back to "not loaded": a new scan empties the deck, so no card of an old scan stages.
    void reset();
    // Takes the cards whose files a plan took away out of the deck; the card shown stays,
    // or the next one when it went.
    void drop_cards(const std::function<bool(const file_organizer_engine::FileRecord&)>& gone);
    // Shows the card at `index`, or the end of the deck when there is none there.
    void show_card(int index);

    // Stages the shown card's record and moves on to the next card; nothing once the deck
    // is complete or not loaded.
    void stage_shown(file_organizer_engine::Action action);
    // The record of the card shown, or none.
    file_organizer_engine::RecordPtr shown_record() const;

    const file_organizer_engine::RecordList& cards() const { return m_cards; }
    int index() const { return m_index; }
    // The deck's "now" (tests fix it).
    void set_clock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    // The widgets, for tests that look at them or click them.
    QLabel* count_label() const { return m_count; }
    QPushButton* load_button() const { return m_load_button; }
    QLabel* image_label() const { return m_image; }
    QLabel* name_label() const { return m_name; }
    // The lock beside the name, shown for a file in a protected folder.
    QLabel* lock_label() const { return m_lock; }
    QLabel* meta_label() const { return m_meta; }
    QPushButton* delete_button() const { return m_delete_button; }
    QPushButton* recycle_button() const { return m_recycle_button; }
    QPushButton* collect_button() const { return m_collect_button; }
    QPushButton* archive_button() const { return m_archive_button; }
    QPushButton* keep_button() const { return m_keep_button; }

Q_SIGNALS:
    // "Load images older than six months".
    void load_requested();
    void stage_requested(const file_organizer_engine::RecordPtr& record,
                         file_organizer_engine::Action action);

private:
    void show_image(const std::filesystem::path& path);
    // The lock beside the name: shown, with its folder, for a protected record.
    void show_lock(const file_organizer_engine::RecordPtr& record);

    file_organizer_engine::RecordList m_cards;
    int m_index = 0;
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTime(); };
    const Session* m_session = nullptr;

    QLabel* m_count = nullptr;
    QPushButton* m_load_button = nullptr;
    QLabel* m_image = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_lock = nullptr;
    QLabel* m_meta = nullptr;
    QPushButton* m_delete_button = nullptr;
    QPushButton* m_recycle_button = nullptr;
    QPushButton* m_collect_button = nullptr;
    QPushButton* m_archive_button = nullptr;
    QPushButton* m_keep_button = nullptr;
};
