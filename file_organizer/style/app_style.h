#pragma once

#include <QString>

// The application style sheet, set on the application before any window is built.
extern const QString APP_STYLE;
