#include "workers/staging_journal.h"

#include "json_writer.h"
#include "workers/in_parts.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <system_error>

namespace engine = file_organizer_engine;

namespace {

using EventText = engine::ActionLedger::EventText;

constexpr std::size_t ACTIONS = engine::ACTIONS.size();

// "{action}_staged" by the action's place in table order; the lines' events point here.
const std::array<std::string, ACTIONS>& staged_events() {
    static const std::array<std::string, ACTIONS> events = [] {
        std::array<std::string, ACTIONS> names;
        for (std::size_t i = 0; i < ACTIONS; ++i) {
            names[i] = std::string(engine::action_id(engine::ACTIONS[i])) + "_staged";
        }
        return names;
    }();
    return events;
}

void fill_lines(const Staging& staging, std::size_t from, std::size_t to, EventText* lines) {
    const std::array<std::string, ACTIONS>& events = staged_events();
    for (std::size_t i = from; i < to; ++i) {
        const auto& [record, action] = staging[i];
        // Written by hand, as to_compact_json would write it: a Json value per staging cost
        // more than its line.
        const std::string digest = record->sha256();
        const std::string group = record->duplicate_group();
        std::string text;
        text.reserve(record->path().size() + digest.size() + group.size() + 48);
        text += "\"path\": ";
        engine::append_json_string(text, record->path());
        text += ", \"sha256\": ";
        engine::append_json_string(text, digest);
        text += ", \"duplicate_group\": ";
        engine::append_json_string(text, group);
        lines[i] = {events[static_cast<std::size_t>(action)], std::move(text)};
    }
}

} // namespace

std::vector<EventText> staging_lines(const Staging& staging) {
    std::vector<EventText> lines(staging.size());
    fill_lines(staging, 0, staging.size(), lines.data());
    return lines;
}

StagingJournal::StagingJournal(QObject* parent)
    : QObject(parent) {}

StagingJournal::~StagingJournal() {
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_closing = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::uint64_t StagingJournal::put(std::shared_ptr<engine::ActionLedger> ledger,
                                  std::shared_ptr<const Staging> staging) {
    Job job{0, std::move(ledger), std::move(staging)};
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        job.id = ++m_last_id;
        if (m_thread.joinable()) {
            m_queue.push_back(std::move(job));
            m_wake.notify_all();
            return m_last_id;
        }
        try {
            m_queue.push_back(job);
            m_thread = std::thread([this] { run(); });
            return m_last_id;
        } catch (const std::system_error&) {
            m_queue.pop_back();
        }
    }
    // No thread to be had: the window waits for the write instead, and hears of it as ever.
    Outcome outcome = write(job);
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_outcomes.push_back(std::move(outcome));
    }
    QMetaObject::invokeMethod(this, &StagingJournal::deliver, Qt::QueuedConnection);
    return job.id;
}

std::vector<StagingJournal::Outcome> StagingJournal::take() {
    const std::lock_guard<std::mutex> lock(m_lock);
    return std::exchange(m_outcomes, {});
}

std::vector<StagingJournal::Outcome> StagingJournal::wait_and_take() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_idle.wait(lock, [this] { return m_queue.empty() && !m_writing; });
    return std::exchange(m_outcomes, {});
}

void StagingJournal::run() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_closing || !m_queue.empty(); });
        if (m_queue.empty()) {
            return; // closing, and nothing left to write
        }
        const Job job = std::move(m_queue.front());
        m_queue.pop_front();
        m_writing = true;
        lock.unlock();
        Outcome outcome = write(job);
        lock.lock();
        m_writing = false;
        m_outcomes.push_back(std::move(outcome));
        if (m_queue.empty()) {
            m_idle.notify_all();
        }
        // A queued call to an object that is gone is dropped, and the destructor waits for
        // this thread before the object goes.
        QMetaObject::invokeMethod(this, &StagingJournal::deliver, Qt::QueuedConnection);
    }
}

StagingJournal::Outcome StagingJournal::write(const Job& job) {
    Outcome outcome{job.id, nullptr};
    if (!job.ledger) {
        return outcome;
    }
    try {
        std::vector<EventText> lines(job.staging->size());
        in_parts(lines.size(), [&](std::size_t from, std::size_t to) {
            fill_lines(*job.staging, from, to, lines.data());
        });
        // One durable write of all the lines, under one reading of the clock: they were
        // staged by one click.
        job.ledger->append_texts(lines, engine::Durability::synced, engine::LineTimes::one_for_all);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

void StagingJournal::deliver() {
    bool waiting = false;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        waiting = !m_outcomes.empty();
    }
    // Outcomes already taken by wait_and_take leave nothing to say.
    if (waiting) {
        Q_EMIT written();
    }
}
