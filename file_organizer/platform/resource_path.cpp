/*
 * Finds the program's resource files. A folder set by set_resource_folder wins outright; otherwise
 * the path beside the program is used, with the installed data folder as second choice outside
 * Windows.
 */
#include "platform/resource_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

QString& resource_folder_override() {
    static QString folder;
    return folder;
}

} // namespace

void set_resource_folder(const QString& folder) {
    resource_folder_override() = folder;
}

QString resource_path(const QString& relative_path) {
    if (!resource_folder_override().isEmpty()) {
        return QDir(resource_folder_override()).filePath(relative_path);
    }
    return resource_path_for(QCoreApplication::applicationDirPath(), relative_path);
}

QString resource_path_for(const QString& program_folder_path, const QString& relative_path) {
    const QDir program_folder(program_folder_path);
    QString beside = program_folder.filePath(relative_path);
#ifndef _WIN32
    if (!QFileInfo::exists(beside)) {
        // With the program in /usr/bin, "a.png" is looked for as
        // /usr/bin/../share/file-organizer/a.png and returned as /usr/share/file-organizer/a.png.
        const QString installed =
            program_folder.filePath(u"../share/file-organizer/"_s + relative_path);
        if (QFileInfo::exists(installed)) {
            return QDir::cleanPath(installed);
        }
    }
#endif
    // Also the answer when neither place has the file, so the caller gets a path and not an empty
    // text.
    return beside;
}
