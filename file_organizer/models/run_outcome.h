#pragma once

#include "action.h"
#include "file_record.h"

#include <QString>

#include <unordered_map>

// What a plan run did with a file it left in place: the file's action column shows `label`
// ("COLLECTED", "BLOCKED", "FAILED"), with `reason` as its tooltip, for as long as the file
// keeps `action`, the action the run left it with; restaged, it shows its new action.
struct RunOutcome {
    QString label;
    QString reason;
    file_organizer_engine::Action action = file_organizer_engine::Action::keep;
};

// By record, for the records of the current scan only: a new scan empties it before its
// records come.
using RunOutcomes = std::unordered_map<const file_organizer_engine::FileRecord*, RunOutcome>;
