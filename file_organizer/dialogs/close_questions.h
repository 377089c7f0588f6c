#pragma once

#include <cstdint>

class QWidget;

// The questions asked before the session's work is left: each true when the user agreed.

// Whether to drop a plan of `staged` files no run has executed; nothing to ask when none.
bool discard_plan_confirmed(QWidget* parent, std::int64_t staged);

// Whether to stop the running scan or plan and close; "Keep running" is the default.
bool stop_to_close_confirmed(QWidget* parent, bool plan_running);
