/*
 * Gives a ThreadJob two functions: one chooses the stagings for the groups, the other turns the
 * outcome into a signal.
 */
#include "workers/keeper_rule_run.h"

#include <utility>

namespace engine = file_organizer_engine;

KeeperRuleRun::KeeperRuleRun(std::vector<engine::RecordList> groups, engine::KeeperRule rule,
                             QObject* parent)
    : QObject(parent)
    , m_groups(std::move(groups))
    , m_rule(std::move(rule)) {}

void KeeperRuleRun::start() {
    m_job.start(
        [this](const ThreadJob::Flag& dropped) {
            // Pointers spare copying the lists, and stay valid because m_groups is const and never
            // resized.
            std::vector<const engine::RecordList*> groups;
            groups.reserve(m_groups.size());
            for (const engine::RecordList& members : m_groups) {
                groups.push_back(&members);
            }
            // A cancel ends the choosing with an InterruptedError, which nobody hears of.
            return engine::stagings_by_rule(groups, m_rule, [&dropped] { return dropped.load(); });
        },
        [this](JobOutcome<engine::RuleStagings> outcome) {
            // The result is read only when there is no error.
            if (outcome.error) {
                Q_EMIT failed(outcome.error);
            } else {
                Q_EMIT chosen(*outcome.result);
            }
        });
}
