#pragma once

#include <functional>

class QWidget;

// Runs the body of a handler that Qt calls; an exception never escapes into the event loop:
// it is shown in an "Operation failed" warning box over `parent` instead.
void run_guarded(QWidget* parent, const std::function<void()>& body);
