/*
 * Staging changes records' actions and journals them by one of two routes. Files whose action
 * would remove them from a protected folder are dropped first; then a small staging with nothing
 * ahead of it is applied and written within the call. Others join a queue and go to the background
 * journal, which reports back by id. From there the front of the queue is applied in short slices
 * on the event loop, strictly in the order staged, and finish() drains the same queue
 * synchronously. The queue belongs to the thread the stager lives on, and a signal goes out when
 * it stops or starts being empty.
 */
#include "session/stager.h"

#include "action_ledger.h"
#include "formatting.h"
#include "platform/qt_text.h"
#include "protection.h"
#include "session/plan_texts.h"
#include "session/session.h"
#include "slot_guard.h"
#include "workers/in_parts.h"

#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

QString files(std::size_t count) {
    return counted(static_cast<std::int64_t>(count), u"file"_s, u"files"_s);
}

// The text is reached by rethrowing, so `error` must not be null; end_front checks that before it
// calls.
QString journal_message(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return to_qstring(caught.what());
    }
}

} // namespace

Stager::Stager(Session& session, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_journal(new StagingJournal(this)) {
    connect(m_journal, &StagingJournal::written, this, &Stager::stagings_written);
}

void Stager::stage_records(engine::RecordList records, engine::Action action) {
    if (records.empty()) {
        return;
    }
    // Moved, not copied: a copy touches each of a million records' counts, and so does
    // its release.
    Staging staging(records.size());
    // A part touches only the indices from `from` up to `to`, in both lists, so parts share no
    // element.
    in_parts(records.size(), [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            staging[i] = {std::move(records[i]), action};
        }
    });
    // Dropped before the text is built, so that it counts what is really staged: of 10 records
    // with 3 protected it says 7, and the note tells of the 3.
    const std::size_t skipped = drop_protected(staging);
    const QString done =
        u"Staged %1 as %2."_s.arg(files(staging.size()), to_qstring(engine::action_label(action)));
    stage_unprotected(std::move(staging), done, skipped);
}

void Stager::stage_keeper(const engine::RecordPtr& keeper) {
    const std::string group = keeper->duplicate_group();
    // Members share the whole digest, not only the 12 digits of the group id.
    const std::string digest = keeper->sha256();
    // A protected keeper stays where it is: archiving would take it away.
    const bool keeper_protected = m_session.protection().covers(*keeper);
    Staging staging;
    for (const engine::RecordPtr& record : m_session.records()) {
        if (record->duplicate_group() == group && record->sha256() == digest) {
            // The keeper is told by pointer, so it must be the session's own record, not an equal
            // one. For copies A, B and C with B as keeper, A and C become recycle and B archive,
            // or keep when B is protected.
            staging.emplace_back(record, record != keeper   ? engine::Action::recycle
                                         : keeper_protected ? engine::Action::keep
                                                            : engine::Action::archive);
        }
    }
    const std::size_t skipped = drop_protected(staging);
    const QString done =
        keeper_protected
            ? u"Duplicate group %1: the keeper stays in its protected folder and every other "
              "copy is recycled."_s.arg(to_qstring(group))
            : u"Duplicate group %1: one keeper will be archived and "
              "hash-verified before every original copy is recycled."_s.arg(to_qstring(group));
    // Not through stage(): its second drop_protected would find nothing left to drop, and the
    // count of skipped files would be lost.
    stage_unprotected(std::move(staging), done, skipped);
}

// Works in two passes: the parts mark what must go, then one pass closes the gaps. The order of
// what stays is kept.
std::size_t Stager::drop_protected(Staging& staging) const {
    const engine::ProtectedFolders& protection = m_session.protection();
    if (protection.empty() || staging.empty()) {
        return 0;
    }
    // Whether a file is covered depends on its folder alone, and a staging's files come
    // folder by folder mostly: each part asks once per folder, not once per file. Over a
    // million files in ten thousand folders that is the difference between seconds and
    // milliseconds.
    std::vector<std::uint8_t> dropped(staging.size(), 0);
    // A mark is a whole byte because the packed bits of a vector<bool> would have neighbouring
    // parts write to the same byte.
    in_parts(staging.size(), [&](std::size_t from, std::size_t to) {
        std::unordered_map<std::string_view, bool> covered_folders;
        std::string_view last_folder;
        bool last_covered = false;
        bool any = false;
        for (std::size_t i = from; i < to; ++i) {
            const auto& [record, action] = staging[i];
            if (!engine::removes_file(action)) {
                continue;
            }
            const std::string_view folder = record->folder();
            // `any` tells "no folder yet" from a folder with an empty name, which would otherwise
            // equal the initial last_folder and pass as unprotected without being asked about.
            if (!any || folder != last_folder) {
                // Files in folders X, X, Y, X ask covers() twice: the second X equals the last
                // folder, and the fourth file finds X in the map.
                const auto [known, added] = covered_folders.try_emplace(folder, false);
                if (added) {
                    known->second = protection.covers(*record);
                }
                last_folder = folder;
                last_covered = known->second;
                any = true;
            }
            dropped[i] = last_covered ? 1 : 0;
        }
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < staging.size(); ++i) {
        if (dropped[i] == 0) {
            // With marks 0, 1, 0, 0, item 2 moves to place 1 and item 3 to place 2, so 3 are kept
            // and 1 is skipped. Items before the first gap are already in place.
            if (kept != i) {
                staging[kept] = std::move(staging[i]);
            }
            ++kept;
        }
    }
    const std::size_t skipped = staging.size() - kept;
    staging.resize(kept);
    return skipped;
}

void Stager::stage(Staging staging, const QString& done_status) {
    const std::size_t skipped = drop_protected(staging);
    stage_unprotected(std::move(staging), done_status, skipped);
}

// Expects a staging that drop_protected has been through, with `skipped` the number it took out.
void Stager::stage_unprotected(Staging staging, const QString& done_status, std::size_t skipped) {
    QString told = done_status;
    if (skipped > 0) {
        const QString note = protected_skipped_text(static_cast<std::int64_t>(skipped));
        // With nothing left to stage, the done text would report something that did not happen, so
        // the note stands alone.
        told = staging.empty() || told.isEmpty() ? note : told + u" "_s + note;
    }
    if (skipped > 0 && staging.empty()) {
        // Every file asked for was protected: the note alone, at once.
        Q_EMIT status(told);
        return;
    }
    // A small staging must also queue while others are in flight. If 10,000 files are on their way
    // to recycle and one of them is then staged keep, applying the keep at once would let the
    // older staging overwrite it.
    if (m_stagings.empty() && staging.size() < background_staging_from) {
        stage_now(staging);
        if (!told.isEmpty()) {
            Q_EMIT status(told);
        }
        return;
    }
    PendingStaging pending;
    pending.done_status = told;
    if (staging.size() >= background_staging_from) {
        const engine::Action action = staging.front().second;
        const bool one_action =
            std::all_of(staging.begin(), staging.end(),
                        [action](const auto& item) { return item.second == action; });
        const QString count = files(staging.size());
        pending.in_flight_status =
            one_action
                ? u"Staging %1 as %2..."_s.arg(count, to_qstring(engine::action_label(action)))
                : u"Staging %1..."_s.arg(count);
    }
    // The texts above read `staging`, so they come before this move. The journal and the queue
    // then share one list that neither can change.
    pending.staging = std::make_shared<const Staging>(std::move(staging));
    pending.id = m_journal->put(m_session.ledger(), pending.staging);
    m_stagings.push_back(std::move(pending));
    // Only the step from empty to one announces work in flight, matching the false that end_front
    // sends when the last one leaves. A later staging leaves the front's status showing.
    if (m_stagings.size() == 1) {
        Q_EMIT in_flight_changed(true);
        repeat_status();
    }
}

void Stager::stage_now(const Staging& staging) {
    // Built first: a failure there stages nothing.
    const std::vector<engine::ActionLedger::EventText> lines = staging_lines(staging);
    for (const auto& [record, action] : staging) {
        record->set_action(action);
    }
    m_session.announce_actions(staging);
    // Without a ledger the actions are set and nothing is journalled. When the write fails, the
    // actions stay set and the failure is only told.
    if (const std::shared_ptr<engine::ActionLedger>& ledger = m_session.ledger()) {
        try {
            // One durable write of all the lines: each is on the device before this returns.
            ledger->append_texts(lines, engine::Durability::synced);
        } catch (const std::exception& error) {
            Q_EMIT journal_failed(to_qstring(error.what()));
        }
    }
}

void Stager::repeat_status() {
    if (m_stagings.empty()) {
        return;
    }
    if (const QString& text = m_stagings.front().in_flight_status; !text.isEmpty()) {
        Q_EMIT status(text);
    }
}

// Only marks the queued stagings; apply_slice or finish acts on the marks. A failed write counts
// as written too, with its error kept for end_front, so that it cannot hold up the stagings behind
// it.
void Stager::note_outcomes(const std::vector<StagingJournal::Outcome>& outcomes) {
    for (const StagingJournal::Outcome& outcome : outcomes) {
        for (PendingStaging& pending : m_stagings) {
            if (pending.id == outcome.id) {
                pending.written = true;
                pending.journal_error = outcome.error;
                break;
            }
        }
    }
}

void Stager::stagings_written() {
    note_outcomes(m_journal->take());
    schedule_slice();
}

void Stager::schedule_slice() {
    // Several calls before the timer fires lead to one slice.
    if (std::exchange(m_slice_queued, true)) {
        return;
    }
    QTimer::singleShot(0, this, [this] {
        // Cleared before the slice runs, because the slice may have to schedule the next one and
        // would be refused while the flag is set.
        m_slice_queued = false;
        apply_slice();
    });
}

void Stager::apply_slice() {
    // What fails is shown over the window that owns the stager.
    run_guarded(qobject_cast<QWidget*>(parent()), [&] {
        // About 10 ms per event-loop pass: a million actions take longer than that.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
        // Only the front is looked at: if the second staging is written before the first, it
        // waits, since both may hold the same record and the later action must win.
        while (!m_stagings.empty() && m_stagings.front().written) {
            if (!apply_front(deadline)) {
                schedule_slice();
                return;
            }
            end_front();
            // Announcing the actions may have used up the time, so the clock is read again before
            // the next staging begins.
            if (std::chrono::steady_clock::now() >= deadline) {
                schedule_slice();
                return;
            }
        }
    });
}

// Goes on from where the last call stopped. For 10,000 records the runs end at 4096, 8192 and
// 10,000. The deadline is checked after a run, so a call that comes late still makes progress.
bool Stager::apply_front(std::chrono::steady_clock::time_point deadline) {
    // Checked between runs of this many: reading the clock per record would cost more.
    constexpr std::size_t RUN = 4096;
    PendingStaging& front = m_stagings.front();
    const Staging& staging = *front.staging;
    while (front.applied < staging.size()) {
        const std::size_t end = std::min(front.applied + RUN, staging.size());
        for (std::size_t i = front.applied; i < end; ++i) {
            staging[i].first->set_action(staging[i].second);
        }
        front.applied = end;
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
    }
    return front.applied == staging.size();
}

void Stager::end_front() {
    // Taken off the queue before any signal goes out, so that a slot asking in_flight() or staging
    // anew no longer finds it there.
    PendingStaging done = std::move(m_stagings.front());
    m_stagings.pop_front();
    m_session.announce_actions(*done.staging);
    if (!done.done_status.isEmpty()) {
        Q_EMIT status(done.done_status);
    } else if (!done.in_flight_status.isEmpty()) {
        // Without a done text, only this staging's own progress text is replaced, and a message
        // shown since then stays. A staging with neither text says nothing.
        Q_EMIT status_if_still(done.in_flight_status,
                               u"Staged %1."_s.arg(files(done.staging->size())));
    }
    if (m_stagings.empty()) {
        Q_EMIT in_flight_changed(false);
    } else {
        repeat_status();
    }
    // Last: the box's own event loop may see the next stagings take effect.
    if (done.journal_error) {
        Q_EMIT journal_failed(journal_message(done.journal_error));
    }
}

// Needs no event loop: it waits for the front's outcome, applies it whole and ends it until the
// queue is empty. A slice still on the timer then finds nothing to do.
void Stager::finish() {
    while (!m_stagings.empty()) {
        if (!m_stagings.front().written) {
            // One wait may bring outcomes for several stagings; those already marked are not
            // waited for again.
            note_outcomes(m_journal->wait_and_take());
        }
        // With no deadline to reach, one call applies all that is left, including the rest of a
        // staging that a slice had begun.
        apply_front(std::chrono::steady_clock::time_point::max());
        end_front();
    }
}
