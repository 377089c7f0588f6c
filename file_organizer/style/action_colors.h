#pragma once

#include <QColor>

#include <string_view>

// The colour in which the window paints an action's label; grey for an unknown id.
QColor action_color(std::string_view action_id);
