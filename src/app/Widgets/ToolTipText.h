#pragma once

#include <QPoint>
#include <QRect>
#include <QString>

class QAbstractItemDelegate;
class QWidget;

namespace obrel {

// Tool tips that stay on the screen and read whole: `text` (plain text, never
// read as markup) laid out in lines that fit the screen at `globalPos`, broken
// between words or, for a word longer than a line, inside it; a text too long
// for the lines the tip may take ends in "…". Gives the lines joined by "\n".
QString toolTipText(const QString &text, const QPoint &globalPos);
// Shows `text` as toolTipText() lays it out; an empty text hides the tip.
void showToolTip(const QPoint &globalPos, const QString &text, QWidget *widget, const QRect &rect = {});
// Every widget's own tool tip, and an item view's from its model's tool-tip
// role, shown as showToolTip() does. Once per application.
void wrapToolTips();
// A delegate whose helpEvent() shows its cells' help through showToolTip():
// left to it.
void showsOwnToolTips(QAbstractItemDelegate *delegate);

} // namespace obrel
