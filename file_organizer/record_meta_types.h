#pragma once

#include "action.h"
#include "file_record.h"
#include "hashing.h"
#include "plan_execution.h"

#include <QMetaType>

// Actions, records, their groups and a run's counts cross signals and item data as these types;
// declared once, before any signal or QVariant names them.
Q_DECLARE_METATYPE(file_organizer_engine::Action)
Q_DECLARE_METATYPE(file_organizer_engine::RecordPtr)
Q_DECLARE_METATYPE(file_organizer_engine::RecordList)
Q_DECLARE_METATYPE(file_organizer_engine::DuplicateGroups)
Q_DECLARE_METATYPE(file_organizer_engine::DigestCounts)
Q_DECLARE_METATYPE(file_organizer_engine::OutcomeCounts)
