#pragma once

#include "plan_execution.h"

#include <QString>

// What the window says about a plan, from its counts alone.

// The review box's text before a plan is authorized.
QString plan_review_text(const file_organizer_engine::PlanCounts& counts);

struct PlanResultTexts {
    QString title;   // of the result box
    QString status;  // the status line
    QString details; // the result box's text
};

// The texts after a run, from its outcome counts; `summary` names the session record.
PlanResultTexts plan_result_texts(const file_organizer_engine::OutcomeCounts& counts,
                                  bool cancelled, const QString& summary);
