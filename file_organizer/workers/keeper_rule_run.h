#pragma once

#include "file_record.h"
#include "keeper_rules.h"
#include "record_meta_types.h"
#include "workers/thread_job.h"

#include <QObject>

#include <cstddef>
#include <exception>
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

    void start();
    // Nothing is sent after this, not even an outcome already on its way.
    void cancel() { m_job.drop(); }

    const file_organizer_engine::KeeperRule& rule() const { return m_rule; }
    std::size_t group_count() const { return m_groups.size(); }

Q_SIGNALS:
    void chosen(const file_organizer_engine::RuleStagings& stagings);
    void failed(const std::exception_ptr& error);

private:
    const std::vector<file_organizer_engine::RecordList> m_groups;
    const file_organizer_engine::KeeperRule m_rule;
    // Last, so that it goes first: a run still choosing is waited for while the groups and
    // the rule it reads are there.
    ThreadJob m_job;
};
