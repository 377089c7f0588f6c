#pragma once

#include <QString>

// The system's texts name the Windows Recycle Bin; elsewhere the files go to the desktop's
// Trash, and the texts say so. On Windows the text is returned as it is.
QString platform_words(QString text);
