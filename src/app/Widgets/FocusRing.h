#pragma once

#include <QColor>
#include <QRectF>

class QAbstractItemView;
class QPainter;
class QWidget;

namespace obrel {

// Keyboard focus on controls that paint themselves or are styled flat, drawn
// the way the style draws it on its own controls: a rounded ring just inside
// the control's edge.

// Whether `widget` holds the focus and shows it: where a key put it, or the
// program while the user works with the keys; not where the pointer's work
// put it, until a key moves it (see keepFocusInView), as the style decides
// for its own buttons.
bool showsKeyboardFocus(const QWidget *widget);

// Whether `widget` takes typing where it has the focus: false for a text
// field made read-only, which shows its focus as a button does (only where
// the keyboard put it), never as a field waiting for keys.
bool takesTyping(const QWidget *widget);

// The ring's colour: the accent, or white on a control filled with a tint.
QColor focusRingColor(bool onTint = false);
void paintFocusRing(QPainter &painter, const QRectF &rect, qreal radius, bool onTint = false);

enum class FocusRingShown {
    keyboardFocus,  // only while the keyboard gave the focus (buttons, rows)
    anyFocus,       // whenever focused (text editors, as the style's fields)
};

// Lays a ring over `control` while it shows its focus: a sibling on top of
// it that takes no clicks and follows its geometry, so that an effect that
// dims the control (an opacity) leaves the ring at full strength. With an
// `outset` the ring goes that far around the control (for a control whose
// content reaches its edges). Once per control.
void addFocusRing(QWidget *control, qreal radius, bool onTint = false,
                  FocusRingShown shown = FocusRingShown::keyboardFocus, int outset = 0);
// For a list that draws the ring on its current row itself (with its model
// set): the ring around the list shows only while it has no current row, so
// that the focus shows once.
void ringsItsCurrentRow(QAbstractItemView *view);
// Whether `control` has a ring of its own: the style then draws none.
bool hasFocusRing(const QWidget *control);

// Whenever the keyboard moves the focus (Tab, Backtab, a shortcut), every
// scroll area around the control that takes it scrolls to show it whole, ring
// included (its top, when taller than the area). A click or a return to the
// window scrolls nothing. And the focus shows where it lands by a key, or by
// the program after a key; after a click (a window or a step the pointer
// opened) it shows nowhere until a key moves it. Once per application.
void keepFocusInView();

} // namespace obrel
