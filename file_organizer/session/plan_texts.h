#pragma once

#include "file_record.h"
#include "hashing.h"
#include "plan_execution.h"

#include <QString>

#include <cstdint>

// What the window says about a scan and a plan, from what they found and counted alone.

// A count and its noun in the word that fits it: "1 file", "0 files", "1,234 files".
QString counted(std::int64_t count, const QString& one, const QString& many);

// The review box's text before a plan is authorized.
// `protected_removals`: the staged removals in protected folders, which the run refuses.
QString plan_review_text(const file_organizer_engine::PlanCounts& counts,
                         std::int64_t protected_removals = 0);

// The status line's note on the files a staging left alone for being protected.
QString protected_skipped_text(std::int64_t skipped);

struct PlanResultTexts {
    QString title;   // of the result box
    QString status;  // the status line
    QString details; // the result box's text
};

// The texts after a run, from its outcome counts; `summary` names the session record.
PlanResultTexts plan_result_texts(const file_organizer_engine::OutcomeCounts& counts,
                                  bool cancelled, const QString& summary);

// The question before a new scan or closing drops the files staged and not yet executed.
QString discard_plan_question(std::int64_t staged);

// The status line at a scan's end: files, groups and copies, the files left uncompared for
// being online only, the trash folders it left out (empty: none), and how many digests came
// from the digest cache when any did, and how many folders the exclusions left out when any.
QString scan_finished_status(const file_organizer_engine::RecordList& records,
                             const file_organizer_engine::DuplicateGroups& groups, bool cancelled,
                             const QString& trash_left_out,
                             const file_organizer_engine::DigestCounts& digests = {},
                             std::int64_t folders_left_out = 0);
