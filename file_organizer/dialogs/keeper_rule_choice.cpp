#include "dialogs/keeper_rule_choice.h"

#include "dialogs/keeper_rule_dialog.h"
#include "formatting.h"
#include "keeper_rules.h"
#include "platform/qt_text.h"
#include "session/plan_texts.h"
#include "session/session.h"
#include "session/stager.h"
#include "slot_guard.h"
#include "workers/keeper_rule_run.h"

#include <QWidget>

#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

KeeperRuleChoice::KeeperRuleChoice(Session& session, Stager& stager, QWidget* dialog_parent)
    : QObject(dialog_parent)
    , m_session(session)
    , m_stager(stager)
    , m_dialog_parent(dialog_parent) {}

void KeeperRuleChoice::request(bool destination_given, const std::set<std::string>& selected) {
    run_guarded(m_dialog_parent, [&] {
        if (m_run != nullptr || m_stager.in_flight()) {
            return; // the previous rule is still choosing, or stagings are in flight
        }
        KeeperRuleDialog dialog(destination_given, !selected.empty(), m_dialog_parent);
        if (dialog.exec() != QDialog::Accepted) {
            return;
        }
        const bool all = dialog.scope() == KeeperRuleDialog::Scope::all_groups;
        // A copy of the groups: a new scan may replace the session's while the rule chooses.
        std::vector<engine::RecordList> groups;
        for (const auto& [digest, members] : m_session.duplicate_groups()) {
            if (all || selected.count(digest) > 0) {
                groups.push_back(members);
            }
        }
        engine::KeeperRule rule = dialog.rule();
        rule.protection = m_session.protection();
        m_run = new KeeperRuleRun(std::move(groups), std::move(rule), this);
        connect(m_run, &KeeperRuleRun::chosen, this, &KeeperRuleChoice::chosen);
        connect(m_run, &KeeperRuleRun::failed, this, [this](const std::exception_ptr& error) {
            drop();
            run_guarded(m_dialog_parent, [&] { std::rethrow_exception(error); });
        });
        // What would stage the groups or run the plan waits for the rule's stagings.
        Q_EMIT choosing_changed();
        Q_EMIT status(u"Choosing keepers by rule in %1..."_s.arg(
            counted(static_cast<std::int64_t>(m_run->group_count()), u"group"_s, u"groups"_s)));
        m_run->start();
    });
}

void KeeperRuleChoice::chosen(const engine::RuleStagings& stagings) {
    run_guarded(m_dialog_parent, [&] {
        const engine::KeeperRule rule = m_run->rule();
        drop();
        m_stager.stage(stagings.staging, keeper_rule_status(stagings, rule));
    });
}

void KeeperRuleChoice::drop() {
    if (m_run == nullptr) {
        return;
    }
    m_run->cancel();
    // Its thread is waited for when it is deleted; a cancelled one stops before its next group.
    m_run->deleteLater();
    m_run = nullptr;
    Q_EMIT choosing_changed();
}
