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
    // Exempt from the ratio by a named rule (a disabled control, a
    // placeholder beside its own label): read, not required.
    bool faint = false;
    QString exemptBy;
};

// Every text the window paints, whoever paints it (a label, a button, a
// delegate's cell, a chart's axis), against the background around its
// glyphs: 4.5:1, or 3:1 for large text (24 px, or 19 px bold) and for a
// lone dash that stands for no value. Disabled
// controls and ink, and a placeholder beside a label of its own, are only
// read; every other text must reach the ratio, whatever grey it is drawn in. `readings`, when given, receives every text measured.
QList<ViewFinding> auditPaintedContrast(QWidget *window, QList<ContrastReading> *readings = nullptr);
// The same, from `image` (the window grabbed, as RGB32) and `texts` (as
// readPaintedTexts gave them) of one reading.
QList<ViewFinding> auditPaintedContrast(QWidget *window, const QImage &image, const QList<PaintedText> &texts,
                                        QList<ContrastReading> *readings = nullptr);

// Appends `readings` to the file named by OBREL_CONTRAST_LOG, if set, one
// line each, headed by `where`.
void logContrastReadings(const QString &where, const QList<ContrastReading> &readings);

} // namespace obrel::test
