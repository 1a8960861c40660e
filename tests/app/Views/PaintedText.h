#pragma once

#include "ViewAudit.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QRegion>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <functional>

class QWidget;

namespace obrel::test {

// One run of text as a widget painted it: what the eye reads, whoever drew
// it (a label, a header, a delegate's row, a chart's axis).
struct PaintedText {
    QPointer<QWidget> widget;  // the widget whose paint event drew it
    QString text;
    QFont font;
    QRectF rect;     // where the glyphs go, in the window's coordinates
    QRegion visible; // what of the window the painting could reach
    QColor color;    // the pen, the painter's opacity folded into its alpha
};

// Paints `window` and all it shows through a recording device and gives
// every text drawn.
QList<PaintedText> readPaintedTexts(QWidget *window);

// Painted text a reader sees cut: glyphs that fall outside what is shown of
// the widget that drew them (past its own edges, under a neighbour, past an
// ancestor's edge), except where a scroll area shows them by scrolling: rows
// of a list or table, and anything below the fold of a view that scrolls
// down. A whole view that must be scrolled sideways to be read is cut.
QList<ViewFinding> auditPaintedTexts(QWidget *window);
// The same, from `texts` as readPaintedTexts(window) gave them.
QList<ViewFinding> auditPaintedTexts(QWidget *window, const QList<PaintedText> &texts);

// A value field (a line of text the user typed or the program filled in)
// that, not being edited, shows only part of the value it holds: the whole
// text must read inside the field.
QList<ViewFinding> auditShownValues(QWidget *window);
QList<ViewFinding> auditShownValues(QWidget *window, const QList<PaintedText> &texts);

// A value field and the value it holds, as its text should read; `area`
// gives where it reads (in the field's coordinates, at each reading) in a
// field that shows several, as a table's cell in its viewport.
struct HeldValue {
    QPointer<QWidget> field;
    QString text;
    std::function<QRect()> area = {};
};

// A value field whose text as painted is not the value it holds, or not all
// of it: an unfocused field left showing a refused text, or a value cut by
// the field's edges.
QList<ViewFinding> auditHeldValues(QWidget *window, const QList<HeldValue> &held);
QList<ViewFinding> auditHeldValues(QWidget *window, const QList<HeldValue> &held, const QList<PaintedText> &texts);

// A sheet or popover hanging out of the window it belongs to.
QList<ViewFinding> auditSheetPlacement(QWidget *mainWindow, QWidget *sheet);

// The largest difference of one colour channel between two pixels.
inline int channelDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

} // namespace obrel::test
