#pragma once

#include "plan_execution.h"

#include <filesystem>
#include <optional>

class QWidget;
class Session;
class SetupPanel;

// A plan the user reviewed and authorized, exactly as it will run.
struct AuthorizedPlan {
    file_organizer_engine::PlanSnapshot plan;
    file_organizer_engine::PlanCounts counts;
    // The roots, the structure and the protections the run holds to.
    file_organizer_engine::PlanSettings settings;
};

// Takes a snapshot of the session's staged plan, checks the setup it needs, has the user
// review it, asks for the PIN when it removes files (setting one first if there is none), and
// journals "plan_authorized", opening the session's ledger if the scan had none. Empty when
// nothing is staged, a check fails, the user declines or the journal cannot be written: the
// user has been told why in a box over `parent`. Nothing runs that the journal cannot tell.
std::optional<AuthorizedPlan> review_and_authorize(Session& session, const SetupPanel& setup,
                                                   QWidget* parent);
