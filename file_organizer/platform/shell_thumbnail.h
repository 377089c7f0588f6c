#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

#include <filesystem>

// The desktop's picture of a file, or a null pixmap. On Windows the shell's image (its
// thumbnail, or the file type's icon) asked for at `size`. Elsewhere the thumbnail that
// the desktop keeps in the freedesktop cache ($XDG_CACHE_HOME/thumbnails), valid only
// while its "Thumb::MTime" is the file's modification time.
QPixmap shell_thumbnail_pixmap(const std::filesystem::path& path, QSize size);

// The freedesktop cache folder that holds thumbnails ("<cache>/thumbnails").
QString thumbnail_cache_folder();
