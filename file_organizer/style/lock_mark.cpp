#include "style/lock_mark.h"

#include "platform/qt_text.h"
#include "platform/resource_path.h"

using namespace Qt::StringLiterals;

const QIcon& lock_icon() {
    // Read once: every painted row of a protected file asks for it.
    static const QIcon icon(resource_path(u"lock.png"_s));
    return icon;
}

QString protected_tooltip(const std::filesystem::path& folder) {
    return u"In the protected folder %1"_s.arg(from_fs_path(folder));
}
