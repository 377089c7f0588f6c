#include "session/stager.h"

#include "action_ledger.h"
#include "formatting.h"
#include "platform/qt_text.h"
#include "session/plan_texts.h"
#include "session/session.h"
#include "slot_guard.h"
#include "workers/in_parts.h"

#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

QString files(std::size_t count) {
    return counted(static_cast<std::int64_t>(count), u"file"_s, u"files"_s);
}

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
    in_parts(records.size(), [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            staging[i] = {std::move(records[i]), action};
        }
    });
    stage(std::move(staging), u"Staged %1 as %2."_s.arg(files(records.size()),
                                                        to_qstring(engine::action_label(action))));
}

void Stager::stage_keeper(const engine::RecordPtr& keeper) {
    const std::string group = keeper->duplicate_group();
    // Members share the whole digest, not only the 12 digits of the group id.
    const std::string digest = keeper->sha256();
    Staging staging;
    for (const engine::RecordPtr& record : m_session.records()) {
        if (record->duplicate_group() == group && record->sha256() == digest) {
            staging.emplace_back(record, record == keeper ? engine::Action::archive
                                                          : engine::Action::recycle);
        }
    }
    stage(std::move(staging),
          u"Duplicate group %1: one keeper will be archived and "
          "hash-verified before every original copy is recycled."_s.arg(to_qstring(group)));
}

void Stager::stage(Staging staging, const QString& done_status) {
    if (m_stagings.empty() && staging.size() < background_staging_from) {
        stage_now(staging);
        if (!done_status.isEmpty()) {
            Q_EMIT status(done_status);
        }
        return;
    }
    PendingStaging pending;
    pending.done_status = done_status;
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
    pending.staging = std::make_shared<const Staging>(std::move(staging));
    pending.id = m_journal->put(m_session.ledger(), pending.staging);
    m_stagings.push_back(std::move(pending));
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
    if (std::exchange(m_slice_queued, true)) {
        return;
    }
    QTimer::singleShot(0, this, [this] {
        m_slice_queued = false;
        apply_slice();
    });
}

void Stager::apply_slice() {
    // What fails is shown over the window that owns the stager.
    run_guarded(qobject_cast<QWidget*>(parent()), [&] {
        // About 10 ms per event-loop pass: a million actions take longer than that.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
        while (!m_stagings.empty() && m_stagings.front().written) {
            if (!apply_front(deadline)) {
                schedule_slice();
                return;
            }
            end_front();
            if (std::chrono::steady_clock::now() >= deadline) {
                schedule_slice();
                return;
            }
        }
    });
}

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
    PendingStaging done = std::move(m_stagings.front());
    m_stagings.pop_front();
    m_session.announce_actions(*done.staging);
    if (!done.done_status.isEmpty()) {
        Q_EMIT status(done.done_status);
    } else if (!done.in_flight_status.isEmpty()) {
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

void Stager::finish() {
    while (!m_stagings.empty()) {
        if (!m_stagings.front().written) {
            note_outcomes(m_journal->wait_and_take());
        }
        apply_front(std::chrono::steady_clock::time_point::max());
        end_front();
    }
}
