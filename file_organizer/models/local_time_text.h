#pragma once

#include <QString>

// A modification time as a local date or date and time ("yyyy-MM-dd"); empty when local
// time cannot express it.
QString local_time_text(double modified, const QString& format);
