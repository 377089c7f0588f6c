/*
 * Formats seconds since 1970 as local time, rejecting values out of range before the conversion to
 * an integer.
 */
#include "models/local_time_text.h"

#include <QDateTime>

#include <cmath>

QString local_time_text(double modified, const QString& format) {
    // Years 1 to 9999 stand for "what local time can express".
    constexpr double first = -62135596800.0; // 0001-01-01
    constexpr double last = 253402300799.0;  // 9999-12-31
    if (!std::isfinite(modified) || modified < first || modified > last) {
        return QString();
    }
    // Floor rounds times before 1970 down too: -0.5 becomes -1, where a plain cast would give 0.
    const auto seconds = static_cast<qint64>(std::floor(modified));
    const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
    return time.isValid() ? time.toString(format) : QString();
}
