#include "style/make_button.h"

#include <QPushButton>

QPushButton* make_button(const QString& text, const QString& object_name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    if (!object_name.isEmpty()) {
        button->setObjectName(object_name);
    }
    return button;
}
