#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <functional>

class QWidget;

namespace obrel::test {

// One thing a reader would trip over in a window as drawn.
struct ViewFinding {
    enum class Kind {
        cutText,
        lowContrast,
        disabledContrast,
        disabledLooksEnabled,
        checkBoxInvisible,
        overlap,
        buttonsTouch,
        pastParent,
        mnemonic,
        squeezed,
        elidedBesideRoom,
        scrollsSideways,
        valueCut,
        valueNotHeld,
        wideTable,
        focusHidden,
    };
    Kind kind;
    QString widget;   // class, object name and text of the widget
    QString problem;  // what was measured
};

QString kindName(ViewFinding::Kind kind);

// Reads every visible widget of a window the way a reader's eye would:
// texts that do not fit their rectangles (and are not elided), text that
// does not stand out from its own background or reads against the scheme, disabled
// controls that cannot be read or look enabled, unchecked check boxes that
// vanish into their background, visible siblings of one layout on top of
// each other or hanging past their parent, push buttons side by side with no
// room between them, "&"s eaten as mnemonics, controls squeezed below the
// height they ask for, and texts shortened with "…" while their row keeps
// empty room that would hold them.
// Colours are measured on the window as rendered.
QList<ViewFinding> auditWindow(QWidget *window);
// The same, from `image`: the window grabbed, as RGB32.
QList<ViewFinding> auditWindow(QWidget *window, const QImage &image);

// WCAG contrast ratio of two colours (1 to 21).
double contrastRatio(QRgb a, QRgb b);
// The most frequent colour in `area` of `image`, leaving out `except`.
QRgb dominantColor(const QImage &image, const QRect &area, const QRect &except = {});
// The largest contrast of any pixel in `area` against `background`.
double strongestContrast(const QImage &image, const QRect &area, QRgb background);

// A short name of a widget for messages: its class, object name and text.
QString describeWidget(const QWidget *widget);

} // namespace obrel::test
