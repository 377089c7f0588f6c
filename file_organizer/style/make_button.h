#pragma once

#include <QString>

class QPushButton;
class QWidget;

// A push button; a non-empty object name picks its look from the application style sheet
// ("primary", "danger", "keep", "muted").
QPushButton* make_button(const QString& text, const QString& object_name, QWidget* parent);
