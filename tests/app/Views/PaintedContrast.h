#pragma once

#include "PaintedText.h"
#include "ViewAudit.h"

#include <QList>
#include <QRect>
#include <QRgb>
#include <QString>

class QWidget;

namespace obrel::test {

// How one painted text reads: its colour as it lands on the background it
// was painted over, both read from the window as rendered.
struct ContrastReading {
    QString text;
    QString widget;
    // Where its glyphs lie, in the window's coordinates.
    QRect box;
    QRgb foreground = 0;
    QRgb background = 0;
    double ratio = 1;
    double needed = 4.5;
    // Faint on purpose (a placeholder, a tertiary hint): read, not required.
    bool faint = false;
};

// Every text the window paints, whoever paints it (a label, a button, a
// delegate's cell, a chart's axis), against the background around its
// glyphs: 4.5:1, or 3:1 for large text (24 px, or 19 px bold). Disabled
// controls, placeholders and tertiary hints are faint on purpose and are
// only read. `readings`, when given, receives every text measured.
QList<ViewFinding> auditPaintedContrast(QWidget *window, QList<ContrastReading> *readings = nullptr);
// The same, from `image` (the window grabbed, as RGB32) and `texts` (as
// readPaintedTexts gave them) of one reading.
QList<ViewFinding> auditPaintedContrast(QWidget *window, const QImage &image, const QList<PaintedText> &texts,
                                        QList<ContrastReading> *readings = nullptr);

// Appends `readings` to the file named by OBREL_CONTRAST_LOG, if set, one
// line each, headed by `where`.
void logContrastReadings(const QString &where, const QList<ContrastReading> &readings);

} // namespace obrel::test
