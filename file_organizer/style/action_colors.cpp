#include "style/action_colors.h"

#include "file_record.h"

namespace engine = file_organizer_engine;

QColor action_color(std::string_view id) {
    if (id == engine::ACTION_KEEP) {
        return QColor(0x6b, 0xd4, 0x83);
    }
    if (id == engine::ACTION_COLLECT) {
        return QColor(0xf2, 0xba, 0x55);
    }
    if (id == engine::ACTION_ARCHIVE) {
        return QColor(0xff, 0xb5, 0xad);
    }
    if (id == engine::ACTION_RECYCLE) {
        return QColor(0xff, 0x7f, 0x77);
    }
    if (id == engine::ACTION_DELETE) {
        return QColor(0xe0, 0x47, 0x3c);
    }
    return QColor(0x9a, 0xa3, 0xad);
}
