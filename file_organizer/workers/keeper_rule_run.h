#pragma once

#include "file_record.h"
#include "keeper_rules.h"
#include "record_meta_types.h"

#include <QObject>

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Chooses the keepers of one rule on a thread of its own, over a copy of the groups taken
// when the rule was applied, so that the window answers while every copy is looked at
// (thousands of file-system calls, each of which a slow drive may hold up). The outcome
// reaches the GUI thread in one signal; a cancelled run sends nothing.
class KeeperRuleRun : public QObject {
    Q_OBJECT

public:
    KeeperRuleRun(std::vector<file_organizer_engine::RecordList> groups,
                  file_organizer_engine::KeeperRule rule, QObject* parent = nullptr);
    // Cancels and waits for the thread: it never outlives its run.
    ~KeeperRuleRun() override;

    void start();
    // Nothing is sent after this, not even an outcome already on its way.
    void cancel();

    const file_organizer_engine::KeeperRule& rule() const { return m_rule; }
    std::size_t group_count() const { return m_groups.size(); }

Q_SIGNALS:
    void chosen(const file_organizer_engine::RuleStagings& stagings);
    void failed(const std::exception_ptr& error);

private:
    // On the run's thread (or the GUI thread when the system refuses one).
    void choose();
    // On the GUI thread.
    void deliver();

    const std::vector<file_organizer_engine::RecordList> m_groups;
    const file_organizer_engine::KeeperRule m_rule;
    std::atomic<bool> m_cancelled{false};
    std::thread m_thread;
    // The outcome is handed over under this lock, not through Qt's queued call, whose own
    // synchronization ThreadSanitizer cannot be relied on to see.
    std::mutex m_outcome_lock;
    std::optional<file_organizer_engine::RuleStagings> m_stagings;
    std::exception_ptr m_error;
};
