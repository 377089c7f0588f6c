#pragma once

#include <QString>

class QAbstractScrollArea;

// Names the scroll bars of `area` after what it scrolls ("Help text, vertical"): a scroll bar
// has no text of its own for assistive technology to speak.
void name_scroll_bars(QAbstractScrollArea* area, const QString& scrolled);
