/*
 * Gives both scroll bars of an area accessible names, each made of one phrase and the bar's
 * direction.
 */
#include "views/scroll_bar_names.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

using namespace Qt::StringLiterals;

void name_scroll_bars(QAbstractScrollArea* area, const QString& scrolled) {
    area->verticalScrollBar()->setAccessibleName(u"%1, vertical"_s.arg(scrolled));
    area->horizontalScrollBar()->setAccessibleName(u"%1, horizontal"_s.arg(scrolled));
}
