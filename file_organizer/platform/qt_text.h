#pragma once

#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

// Record texts are UTF-8; bytes that are not valid UTF-8 show as replacement characters.
inline QString to_qstring(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline std::string to_utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// A path the user typed or picked, for the engine. On Linux it is encoded as the system
// encodes file names, so it names the same file that the file dialog showed.
std::filesystem::path to_fs_path(const QString& text);
QString from_fs_path(const std::filesystem::path& path);
