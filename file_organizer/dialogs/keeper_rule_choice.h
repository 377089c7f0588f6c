#pragma once

#include <QObject>

#include <set>
#include <string>

class KeeperRuleRun;
class QWidget;
class Session;
class Stager;

namespace file_organizer_engine {
struct RuleStagings;
} // namespace file_organizer_engine

// "Choose keepers by rule...": the rule's dialog, the choosing off the GUI thread over a copy
// of the groups, and the staging of what it chose in one step.
class KeeperRuleChoice : public QObject {
    Q_OBJECT

public:
    // Boxes and the dialog open over `dialog_parent`.
    KeeperRuleChoice(Session& session, Stager& stager, QWidget* dialog_parent);

    // Asks for the rule and its scope (the groups of `selected` digests, or all of them) and
    // starts choosing. Nothing happens while a rule chooses or stagings are in flight.
    void request(bool destination_given, const std::set<std::string>& selected);
    bool choosing() const { return m_run != nullptr; }
    // A rule still choosing is dropped: its groups are about to go.
    void drop();

Q_SIGNALS:
    // A rule began or ended choosing.
    void choosing_changed();
    void status(const QString& text);

private:
    void chosen(const file_organizer_engine::RuleStagings& stagings);

    Session& m_session;
    Stager& m_stager;
    QWidget* m_dialog_parent;
    KeeperRuleRun* m_run = nullptr;
};
