#pragma once

#include <QColor>
#include <QRectF>

class QPainter;
class QWidget;

namespace obrel {

// Keyboard focus on controls that paint themselves or are styled flat, drawn
// the way the style draws it on its own controls: a rounded ring just inside
// the control's edge.

// Whether `widget` holds the focus and its window's focus last moved by the
// keyboard (Tab, an arrow key or a shortcut), as the style decides for its
// own buttons.
bool showsKeyboardFocus(const QWidget *widget);

// The ring's colour: the accent, or white on a control filled with a tint.
QColor focusRingColor(bool onTint = false);
void paintFocusRing(QPainter &painter, const QRectF &rect, qreal radius, bool onTint = false);

enum class FocusRingShown {
    keyboardFocus,  // only while the keyboard gave the focus (buttons, rows)
    anyFocus,       // whenever focused (text editors, as the style's fields)
};

// Lays a ring over `control` while it shows its focus: a child on top of its
// own content that takes no clicks and follows its size. With an `outset` the
// ring goes that far around the control instead, drawn by its parent's child
// (for a control whose content reaches its edges).
void addFocusRing(QWidget *control, qreal radius, bool onTint = false,
                  FocusRingShown shown = FocusRingShown::keyboardFocus, int outset = 0);

} // namespace obrel
