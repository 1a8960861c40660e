#pragma once

#include "PaintedText.h"
#include "ViewAudit.h"

#include <QList>
#include <QRgb>

class QWidget;

namespace obrel::test {

// The text of a control showing its focus keeps clear of the ring: every
// push button of `surface` filled with a tint (the accent, red) is focused
// from the keyboard a moment and read with and without its ring, and the
// text field holding the focus is read as it is, at its sides. Text closer
// than two pixels to its ring touches it.
QList<ViewFinding> auditRingClearance(QWidget *surface);
// The same, with `texts` as readPaintedTexts(surface) gave them while it
// was the active window (read anew otherwise).
QList<ViewFinding> auditRingClearance(QWidget *surface, const QList<PaintedText> &texts);

// A focus ring as it shows: the pixels the ring changes when `control` is
// focused from the keyboard (its commonest colour told), and how the weakest
// tenth of them reads against the pixels beside them that it leaves as they
// were, inside and out (a ring of two lines is read line by line).
struct RingReading {
    int pixels = 0;
    QRgb ring = 0;
    double weakest = 21;
    QRgb weakestBeside = 0;
};
RingReading readRing(QWidget *surface, QWidget *control);

} // namespace obrel::test
