#pragma once

#include <functional>

class QDialog;
class QWidget;

namespace obrel {

// Keeps a sheet (a dialog over its parent's window) inside that window: it is
// centred on the window each time the sheet or the window changes size, so a
// sheet that grows when its content arrives does not hang below the window.
// A sheet taller than its window keeps its top edge on the window's.
// Closed, the sheet gives the keyboard focus back to the control it was
// opened from, when that control can still take it.
void keepSheetInsideWindow(QWidget *sheet);

// When `sheet` closes, the focus goes to the control `target` names for the
// sheet's result (the one that opened it, or the rows it changed), not to
// whatever its window held last or, failing that, its first stop. Nothing
// moves when that control is gone or cannot take the focus.
void returnFocusOnClose(QDialog *sheet, std::function<QWidget *(int result)> target);

} // namespace obrel
