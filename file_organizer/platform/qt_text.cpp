/*
 * Converts paths between Qt text and std::filesystem, through wide strings on Windows and through
 * QFile's file name encoding elsewhere.
 */
#include "platform/qt_text.h"

#include <QFile>

std::filesystem::path to_fs_path(const QString& text) {
#ifdef _WIN32
    return std::filesystem::path(text.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(text).toStdString());
#endif
}

QString from_fs_path(const std::filesystem::path& path) {
#ifdef _WIN32
    return QString::fromStdWString(path.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}
