#pragma once

#include "action.h"

#include <QColor>

// The colour in which the window paints an action's label.
QColor action_color(file_organizer_engine::Action action);
