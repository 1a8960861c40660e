#pragma once

#include "PaintedText.h"
#include "ViewAudit.h"

#include <QList>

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

} // namespace obrel::test
