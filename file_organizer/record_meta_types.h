#pragma once

#include "file_record.h"

#include <QMetaType>

// Records cross signals and item data as these types; declared once, before any signal
// or QVariant names them.
Q_DECLARE_METATYPE(file_organizer_engine::RecordPtr)
Q_DECLARE_METATYPE(file_organizer_engine::RecordList)
