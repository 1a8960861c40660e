#pragma once

class QWidget;

namespace obrel {

// Keeps a sheet (a dialog over its parent's window) inside that window: it is
// centred on the window each time the sheet or the window changes size, so a
// sheet that grows when its content arrives does not hang below the window.
// A sheet taller than its window keeps its top edge on the window's.
void keepSheetInsideWindow(QWidget *sheet);

} // namespace obrel
