/*
 * Rewords texts about the Recycle Bin for desktops that have a Trash.
 */
#include "platform/platform_words.h"

using namespace Qt::StringLiterals;

QString platform_words(QString text) {
#ifdef _WIN32
    return text;
#else
    // The longer name goes first, or "Windows Recycle Bin" would become "Windows Trash".
    return text.replace(u"Windows Recycle Bin"_s, u"Trash"_s).replace(u"Recycle Bin"_s, u"Trash"_s);
#endif
}
