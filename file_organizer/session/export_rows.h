#pragma once

#include "report_export.h"

#include <vector>

class Session;

// The rows of an export of the session's duplicate groups and plan: every member of every
// group, in the groups' order and each group's own, its keeper marked (mark_keepers); then
// every other file staged other than keep, or finished by a run of this scan, in scan order.
// The files a run took away stay rows, with the outcome it finished them with.
std::vector<file_organizer_engine::ReportRow> export_rows(const Session& session);
