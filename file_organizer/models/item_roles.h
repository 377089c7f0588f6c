#pragma once

#include <Qt>

// Item data roles on column 0 of tree rows.
inline constexpr int ROLE_RECORD = Qt::UserRole;     // the record of a file row
inline constexpr int ROLE_FOLDER = Qt::UserRole + 1; // the folder path of a folder row
