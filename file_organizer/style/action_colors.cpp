#include "style/action_colors.h"

namespace engine = file_organizer_engine;

QColor action_color(engine::Action action) {
    switch (action) {
    case engine::Action::keep:
        return QColor(0x6b, 0xd4, 0x83);
    case engine::Action::collect:
        return QColor(0xf2, 0xba, 0x55);
    case engine::Action::archive:
        return QColor(0xff, 0xb5, 0xad);
    case engine::Action::recycle:
        return QColor(0xff, 0x7f, 0x77);
    case engine::Action::delete_:
        return QColor(0xe0, 0x47, 0x3c);
    }
    return QColor(0x9a, 0xa3, 0xad); // never reached: an Action is one of the five
}
