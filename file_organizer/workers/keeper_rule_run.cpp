#include "workers/keeper_rule_run.h"

#include "errors.h"

#include <system_error>
#include <utility>

namespace engine = file_organizer_engine;

KeeperRuleRun::KeeperRuleRun(std::vector<engine::RecordList> groups, engine::KeeperRule rule,
                             QObject* parent)
    : QObject(parent)
    , m_groups(std::move(groups))
    , m_rule(std::move(rule)) {}

KeeperRuleRun::~KeeperRuleRun() {
    m_cancelled = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void KeeperRuleRun::start() {
    try {
        m_thread = std::thread([this] { choose(); });
    } catch (const std::system_error&) {
        // No thread to be had: the window waits for the choosing instead.
        choose();
    }
}

void KeeperRuleRun::cancel() {
    m_cancelled = true;
}

void KeeperRuleRun::choose() {
    std::optional<engine::RuleStagings> stagings;
    std::exception_ptr error;
    try {
        std::vector<const engine::RecordList*> groups;
        groups.reserve(m_groups.size());
        for (const engine::RecordList& members : m_groups) {
            groups.push_back(&members);
        }
        stagings = engine::stagings_by_rule(groups, m_rule, [this] { return m_cancelled.load(); });
    } catch (const engine::InterruptedError&) {
        return;
    } catch (...) {
        error = std::current_exception();
    }
    {
        const std::lock_guard<std::mutex> lock(m_outcome_lock);
        m_stagings = std::move(stagings);
        m_error = std::move(error);
    }
    // A queued call to an object that is gone is dropped, and the destructor waits for this
    // thread before the object goes.
    QMetaObject::invokeMethod(this, &KeeperRuleRun::deliver, Qt::QueuedConnection);
}

void KeeperRuleRun::deliver() {
    std::optional<engine::RuleStagings> stagings;
    std::exception_ptr error;
    {
        const std::lock_guard<std::mutex> lock(m_outcome_lock);
        stagings = std::exchange(m_stagings, std::nullopt);
        error = std::exchange(m_error, nullptr);
    }
    if (m_thread.joinable()) {
        m_thread.join(); // it has nothing left to do but return
    }
    if (m_cancelled) {
        return;
    }
    if (error) {
        Q_EMIT failed(error);
    } else if (stagings) {
        Q_EMIT chosen(*stagings);
    }
}
