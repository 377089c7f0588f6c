// The preview pane of the browse tab: metadata, the choice of preview, the image loader
// that the review card shares, and Open and Show in folder.

#include "categories.h"
#include "desktop_calls.h"
#include "document_excerpt.h"
#include "formatting.h"
#include "organizer_window.h"
#include "preview_viewport.h"
#include "qt_text.h"
#include "record_rows.h"
#include "shell_thumbnail.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QStringDecoder>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

bool is_text_preview_extension(std::string_view extension) {
    return std::find(TEXT_PREVIEW_EXTENSIONS.begin(), TEXT_PREVIEW_EXTENSIONS.end(), extension) !=
           TEXT_PREVIEW_EXTENSIONS.end();
}

// Group and count are written together but read through two accessors; a read that
// raced the duplicate pass is repeated, so the line never mixes old and new.
std::pair<std::string, std::int64_t> duplicate_of(const engine::FileRecord& record) {
    for (;;) {
        std::string group = record.duplicate_group();
        const std::int64_t count = record.duplicate_count();
        if (record.duplicate_group() == group) {
            return {std::move(group), count};
        }
    }
}

QString placeholder(const QString& kind, const engine::FileRecord& record, const QString& closing) {
    const QString word = to_qstring(record.extension()).mid(1).toUpper();
    return u"%1\n\n%2 file\n%3\n\n%4"_s.arg(
        kind, word, to_qstring(engine::format_bytes(record.size())), closing);
}

// Points the reader at the file. Qt spells file names in UTF-8, so a Linux name that is
// not valid UTF-8 is opened from its exact bytes instead.
std::unique_ptr<QFile> open_for_reader(QImageReader& reader, const std::filesystem::path& path) {
    const QString name = from_fs_path(path);
    if (to_fs_path(name) == path) {
        reader.setFileName(name);
        return nullptr;
    }
    auto device = std::make_unique<QFile>();
#ifndef _WIN32
    if (std::FILE* handle = std::fopen(path.c_str(), "rb")) {
        if (device->open(handle, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            reader.setDevice(device.get());
        } else {
            std::fclose(handle);
        }
    }
#endif
    return device;
}

} // namespace

void OrganizerWindow::update_preview() {
    try {
        const engine::RecordPtr record = current_record();
        if (!record) {
            return; // a folder row or no selection: the pane keeps what it shows
        }
        preview_name->setText(to_qstring(record->name()));
        QStringList lines{
            to_qstring(record->folder()),
            u"%1 / Modified %2"_s.arg(to_qstring(engine::format_bytes(record->size())),
                                      local_time_text(record->modified(), u"yyyy-MM-dd HH:mm"_s)),
            u"Action: %1"_s.arg(to_qstring(engine::action_label(record->action()))),
        };
        const auto [group, count] = duplicate_of(*record);
        if (!group.empty()) {
            lines.append(u"Exact duplicate group: %1 (%2 copies)"_s.arg(to_qstring(group),
                                                                        QString::number(count)));
        }
        preview_meta->setText(lines.join(u'\n'));
        set_file_preview(*record);
    } catch (...) {
        // A preview is optional: whatever fails here leaves the pane silent.
    }
}

void OrganizerWindow::set_file_preview(const engine::FileRecord& record) {
    const std::string& extension = record.extension();
    if (engine::category_contains("Images", extension)) {
        set_preview_pixmap(preview_image, record.file_path());
        return;
    }
    if (engine::category_contains("Videos", extension)) {
        if (!set_shell_thumbnail_preview(record)) {
            preview_image->set_text_preview(
                placeholder(u"VIDEO"_s, record, u"Thumbnail unavailable."_s));
        }
        return;
    }
    if (engine::category_contains("Documents", extension)) {
        if (is_text_preview_extension(extension)) {
            preview_image->set_text_preview(read_document_preview(record.file_path()), true);
        } else if (!set_shell_thumbnail_preview(record)) {
            preview_image->set_text_preview(
                placeholder(u"DOCUMENT"_s, record, u"Use Open to view this document."_s));
        }
        return;
    }
    preview_image->set_text_preview(u"Preview unavailable for this file type"_s);
}

QString OrganizerWindow::read_document_preview(const std::filesystem::path& path) const {
    const std::string text = engine::document_preview_text(path);
    // A byte-order mark at the start is a character of the excerpt, as the excerpt counted
    // it; QString::fromUtf8 would drop it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

void OrganizerWindow::set_preview_pixmap(QLabel* label, const std::filesystem::path& path) {
    auto* viewport = qobject_cast<PreviewViewport*>(label);
    const QSize box(std::max(100, label->width() - 12), std::max(100, label->height() - 12));
    QImage image;
    {
        QImageReader reader;
        const std::unique_ptr<QFile> device = open_for_reader(reader, path);
        reader.setAutoTransform(true);
        const QSize stored = reader.size();
        if (stored.isValid()) {
            // Decoded directly at the size shown. The stored size is before the file's
            // rotation, so a quarter turn fits it into the box turned the same way.
            QSize target = box;
            if (reader.transformation() & QImageIOHandler::TransformationRotate90) {
                target.transpose();
            }
            reader.setScaledSize(stored.scaled(target, Qt::KeepAspectRatio).expandedTo({1, 1}));
        }
        image = reader.read();
    }
    if (image.isNull()) {
        if (viewport != nullptr) {
            viewport->set_text_preview(u"Image preview unavailable"_s);
        } else {
            label->setPixmap(QPixmap());
            label->setText(u"Image preview unavailable"_s);
        }
        return;
    }
    const QPixmap pixmap = QPixmap::fromImage(std::move(image));
    if (viewport != nullptr) {
        viewport->set_pixmap_preview(pixmap);
    } else {
        // Fitted once: the label is not rescaled when its size changes later.
        label->setText(QString());
        label->setPixmap(pixmap.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
}

bool OrganizerWindow::set_shell_thumbnail_preview(const engine::FileRecord& record) {
    const QPixmap pixmap = shell_thumbnail_pixmap(record.file_path(), PREVIEW_VIEWPORT_SIZE);
    if (pixmap.isNull()) {
        return false;
    }
    preview_image->set_pixmap_preview(pixmap);
    return true;
}

void OrganizerWindow::open_selected() {
    try {
        if (const engine::RecordPtr record = current_record()) {
            desktop.open_url(local_file_url(record->file_path())); // the outcome is not examined
        }
    } catch (...) {
        // Nothing is reported: the desktop shows its own message, if any.
    }
}

void OrganizerWindow::show_selected() {
    try {
        const engine::RecordPtr record = current_record();
        if (!record) {
            return;
        }
#ifdef _WIN32
        desktop.start_detached(u"explorer.exe"_s,
                               explorer_select_arguments(to_qstring(record->path())));
#else
        const std::filesystem::path file = record->file_path();
        const QUrl folder = local_file_url(file.parent_path());
        QPointer<OrganizerWindow> self(this);
        desktop.show_items({local_file_url(file).toString(QUrl::FullyEncoded)}, [self, folder] {
            // No file manager answered: the folder opens with the desktop's default program.
            try {
                if (self) {
                    self->desktop.open_url(folder);
                }
            } catch (...) {
            }
        });
#endif
    } catch (...) {
        // A program that cannot be started shows nothing and reports nothing.
    }
}
