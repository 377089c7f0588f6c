#pragma once

#include <QString>

// Full Unicode case folding ("Straße" and "STRASSE" fold alike), for matching and sorting
// texts without regard to letter case.
QString case_fold(const QString& text);
