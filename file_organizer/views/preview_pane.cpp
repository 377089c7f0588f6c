/*
 * Shows one file record at a time: show_record fills the text lines through show_details, then
 * show_preview chooses a picture, an excerpt or a message for the viewport. m_shown ties the pane
 * to the session: show_details sets it, clear empties it, and the session's signals about removed
 * or restaged records are matched to it by address. What fails while a record is being shown is
 * caught here and does not reach the caller.
 */
#include "views/preview_pane.h"

#include "categories.h"
#include "document_excerpt.h"
#include "formatting.h"
#include "models/local_time_text.h"
#include "platform/qt_text.h"
#include "platform/shell_thumbnail.h"
#include "session/session.h"
#include "views/fitted_image.h"
#include "views/preview_viewport.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStringDecoder>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <utility>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

const QString NO_FILE_TEXT = u"Select a file"_s;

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
    // Drops the leading dot and raises the case: ".mp4" becomes "MP4".
    const QString word = to_qstring(record.extension()).mid(1).toUpper();
    // One call with all four values fills the markers in a single pass, so a "%1" inside a value
    // is not taken for a marker.
    return u"%1\n\n%2 file\n%3\n\n%4"_s.arg(
        kind, word, to_qstring(engine::format_bytes(record.size())), closing);
}

QString document_excerpt(const std::filesystem::path& path) {
    const std::string text = engine::document_preview_text(path);
    // A byte-order mark at the start is a character of the excerpt, as the excerpt counted
    // it; QString::fromUtf8 would drop it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    // The explicit length keeps a zero byte in the excerpt from ending it early.
    return decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

} // namespace

PreviewPane::PreviewPane(QWidget* parent)
    : QFrame(parent) {
    setObjectName(u"previewPanel"_s);
    setFixedWidth(PREVIEW_PANEL_WIDTH);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    auto* eyebrow = new QLabel(u"PREVIEW"_s, this);
    eyebrow->setObjectName(u"eyebrow"_s);
    layout->addWidget(eyebrow);
    m_image = new PreviewViewport(NO_FILE_TEXT, this);
    m_image->setStyleSheet(u"background:#050606; border:1px solid #30363a; color:#6f7780;"_s);
    // The viewport alone has a stretch factor, so it takes the height that the labels and buttons
    // leave.
    layout->addWidget(m_image, 1);
    m_name = new QLabel(this);
    m_name->setObjectName(u"sectionTitle"_s);
    m_name->setWordWrap(true);
    layout->addWidget(m_name);
    m_meta = new QLabel(this);
    m_meta->setObjectName(u"metadata"_s);
    m_meta->setWordWrap(true);
    layout->addWidget(m_meta);
    auto* buttons = new QHBoxLayout();
    m_open_button = new QPushButton(u"Open"_s, this);
    m_folder_button = new QPushButton(u"Show in folder"_s, this);
    buttons->addWidget(m_open_button);
    buttons->addWidget(m_folder_button);
    layout->addLayout(buttons);

    connect(m_open_button, &QPushButton::clicked, this, [this] { Q_EMIT open_requested(); });
    connect(m_folder_button, &QPushButton::clicked, this, [this] { Q_EMIT show_requested(); });
}

void PreviewPane::listen_to(const Session& session) {
    // A reset clears the pane whatever it shows, since m_shown must not outlast the record it
    // points to.
    connect(&session, &Session::reset, this, &PreviewPane::clear);
    connect(&session, &Session::records_removed, this, [this](const GoneRecords& gone) {
        // Removals of other records leave the pane as it is.
        if (m_shown != nullptr && gone.rows.count(m_shown) > 0) {
            clear();
        }
    });
    connect(&session, &Session::actions_changed, this, [this](const Staging& staging) {
        if (m_shown == nullptr) {
            return;
        }
        const auto shown = std::find_if(staging.begin(), staging.end(), [this](const auto& item) {
            return item.first.get() == m_shown;
        });
        if (shown != staging.end()) {
            // Only the lines depend on the action, so show_details is enough and the preview is
            // not read again.
            show_details(*shown->first);
        }
    });
}

void PreviewPane::show_record(const engine::FileRecord& record) {
    try {
        // The lines come first, so they stand even when the preview fails. show_details catches
        // its own failures, so the preview is still tried when the lines fail.
        show_details(record);
        show_preview(record);
    } catch (...) {
        // A preview is optional: whatever fails here leaves the pane silent.
    }
}

void PreviewPane::show_details(const engine::FileRecord& record) {
    // Set before anything can throw, so later session signals are matched to this record even if
    // its lines could not be filled.
    m_shown = &record;
    try {
        m_name->setText(to_qstring(record.name()));
        QStringList lines{
            to_qstring(record.folder()),
            u"%1 / Modified %2"_s.arg(to_qstring(engine::format_bytes(record.size())),
                                      local_time_text(record.modified(), u"yyyy-MM-dd HH:mm"_s)),
            u"Action: %1"_s.arg(to_qstring(engine::action_label(record.action()))),
        };
        const auto [group, count] = duplicate_of(record);
        // An empty group means the record has no known exact copies, and the line is left out.
        if (!group.empty()) {
            lines.append(u"Exact duplicate group: %1 (%2 copies)"_s.arg(to_qstring(group),
                                                                        QString::number(count)));
        }
        m_meta->setText(lines.join(u'\n'));
        // A splitter passes no change of its children's sizes on: the tab around it is told,
        // so that it scrolls rather than laying the lines over the picture.
        if (QWidget* container = parentWidget()) {
            container->updateGeometry();
        }
    } catch (...) {
        // A preview is optional: whatever fails here leaves the pane silent.
    }
}

void PreviewPane::clear() {
    // With no record remembered, later removals and restagings pass the pane by.
    m_shown = nullptr;
    m_image->set_text_preview(NO_FILE_TEXT);
    m_name->clear();
    m_meta->clear();
}

// Decides by a chain of tests in which the first match wins, and each path ends by putting
// something in the viewport. The online-only test has to stay ahead of the others because the
// branches after it open the file or ask the shell for its thumbnail.
void PreviewPane::show_preview(const engine::FileRecord& record) {
    // Reading a placeholder would download it.
    if (record.online_only()) {
        m_image->set_text_preview(u"Online only: not downloaded for a preview."_s);
        return;
    }
    const std::string& extension = record.extension();
    if (engine::category_contains("Images", extension)) {
        show_image(record.file_path());
        return;
    }
    if (engine::category_contains("Videos", extension)) {
        // False means the viewport is untouched, so the placeholder is set here instead.
        if (!show_shell_thumbnail(record)) {
            m_image->set_text_preview(placeholder(u"VIDEO"_s, record, u"Thumbnail unavailable."_s));
        }
        return;
    }
    if (engine::category_contains("Documents", extension)) {
        // Text documents are read directly for an excerpt; other documents depend on the shell for
        // a thumbnail and fall back to a placeholder with type and size.
        if (is_text_preview_extension(extension)) {
            m_image->set_text_preview(document_excerpt(record.file_path()), true);
        } else if (!show_shell_thumbnail(record)) {
            m_image->set_text_preview(
                placeholder(u"DOCUMENT"_s, record, u"Use Open to view this document."_s));
        }
        return;
    }
    m_image->set_text_preview(u"Preview unavailable for this file type"_s);
}

void PreviewPane::show_image(const std::filesystem::path& path) {
    // The box comes from the viewport's size at this moment, so the picture is read to fit the
    // pane as it is now laid out. A null image stands for a failed read and gets a message.
    QImage image = read_fitted_image(path, fitting_box(m_image->size()));
    if (image.isNull()) {
        m_image->set_text_preview(u"Image preview unavailable"_s);
        return;
    }
    m_image->set_pixmap_preview(QPixmap::fromImage(std::move(image)));
}

// Returns whether a thumbnail was shown. On false nothing has changed, which leaves the caller to
// word the message for its kind of file.
bool PreviewPane::show_shell_thumbnail(const engine::FileRecord& record) {
    const QPixmap pixmap = shell_thumbnail_pixmap(record.file_path(), PREVIEW_VIEWPORT_SIZE);
    if (pixmap.isNull()) {
        return false;
    }
    m_image->set_pixmap_preview(pixmap);
    return true;
}
