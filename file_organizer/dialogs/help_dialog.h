#pragma once

#include <QString>

class QWidget;

// The fixed help text: fourteen paragraphs joined by "<br><br>".
extern const QString HELP_TEXT;

// Builds the help dialog on `parent` and runs it modally.
void run_help_dialog(QWidget* parent);
