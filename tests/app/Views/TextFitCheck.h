#pragma once

#include "PaintedText.h"
#include "ViewAudit.h"

#include <QList>

class QWidget;

namespace obrel::test {

// Text shortened with "…" as a reader meets it in `surface`:
// - a text shortened with no way to read it whole: the tool tip that appears
//   when a reader hovers over it does not hold the whole text (or, for a very
//   long text, the tip's own "…" cuts it early);
// - a label's text cut inside a word where it has a word boundary it could
//   have been cut at ("Purchasing-power pricin…");
// - a text painted under a control beside it (a title running under
//   "Done"), whether shortened or not.
QList<ViewFinding> auditShortenedTexts(QWidget *surface);
// The same, from `texts` as readPaintedTexts(surface) gave them.
QList<ViewFinding> auditShortenedTexts(QWidget *surface, const QList<PaintedText> &texts);

// Where a sheet closed left the keyboard focus: on `expected` (the control
// that opened it, or what it made), never in the sidebar when it was opened
// elsewhere.
QList<ViewFinding> auditFocusAfterSheet(QWidget *opener, QWidget *expected);

} // namespace obrel::test
