#pragma once

#include "file_record.h"
#include "record_meta_types.h"
#include "workers/staging_journal.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>

class Session;

// The one way to stage: sets the records' actions, tells the session's views and journals
// "{action}_staged" durably, for the trees, the review deck, the keeper button and the
// keeper rule alike. A staging takes effect only once its lines are on the device: a large
// one, or any while one is in flight, is journalled off the GUI thread (StagingJournal)
// and applied after, in the order staged. It shows no widget: what the user is told
// leaves as signals.
class Stager : public QObject {
    Q_OBJECT

public:
    explicit Stager(Session& session, QObject* parent = nullptr);

    // Stages at once, or queues behind the stagings in flight; `done_status` is told once
    // it has taken effect (empty: the status line stays). Every pair that would archive,
    // recycle or delete a file in a protected folder is left out, and the status says how
    // many were.
    void stage(Staging staging, const QString& done_status = QString());
    // A view's selection, moved into the staging: a copy of a million records, and its
    // release, showed in the click. Nothing for no records.
    void stage_records(file_organizer_engine::RecordList records,
                       file_organizer_engine::Action action);
    // The keeper's group: the keeper for archive (keep when it is protected), every other
    // copy for recycle (none that is protected).
    void stage_keeper(const file_organizer_engine::RecordPtr& keeper);
    // Waits for the background journal and applies every staging in flight, so that what
    // follows (a new scan, closing, a plan) sees them all.
    void finish();

    // A staging was asked for that has not yet taken effect.
    bool in_flight() const { return !m_stagings.empty(); }
    // Tells again what the front staging in flight is doing, if it is large enough to say.
    void repeat_status();

    // Stagings of at least this many records go off the GUI thread (tests and benchmarks
    // lower it); smaller ones take effect before the call returns, when none is in flight.
    // Measured over 200,000 rows: 5,000 files at once stall 35-45 ms, most of it the sync
    // and the Action column's refresh, which both cost about the same for 1,000 files.
    std::size_t background_staging_from = 5000;

Q_SIGNALS:
    // The first staging queued, or the last one in effect: Execute and the keeper rule
    // wait meanwhile, and the bar is busy.
    void in_flight_changed(bool in_flight);
    void status(const QString& text);
    // `text` replaces the status line only while it still says `shown`.
    void status_if_still(const QString& shown, const QString& text);
    // A staging's lines could not be written; sent after it took effect.
    void journal_failed(const QString& message);

private:
    // Takes the protected removals out of `staging`; how many it took.
    std::size_t drop_protected(Staging& staging) const;
    // Stages what drop_protected left, telling `done_status` and the skipped files' note.
    void stage_unprotected(Staging staging, const QString& done_status, std::size_t skipped);

    // A staging queued for the background journal, until it has taken effect.
    struct PendingStaging {
        std::uint64_t id = 0;
        std::shared_ptr<const Staging> staging;
        QString done_status;
        QString in_flight_status; // empty: too small to say it is under way
        bool written = false;
        std::exception_ptr journal_error;
        std::size_t applied = 0;
    };

    // Actions, the views, then one durable write, before returning.
    void stage_now(const Staging& staging);
    // Outcomes of the background journal: the stagings written take effect in order.
    void stagings_written();
    void note_outcomes(const std::vector<StagingJournal::Outcome>& outcomes);
    void schedule_slice();
    void apply_slice();
    // Applies the front staging's actions until `deadline`; true once all are applied.
    bool apply_front(std::chrono::steady_clock::time_point deadline);
    // The front staging has all its actions: the views and the status show it.
    void end_front();

    Session& m_session;
    StagingJournal* m_journal = nullptr;
    std::deque<PendingStaging> m_stagings;
    bool m_slice_queued = false;
};
