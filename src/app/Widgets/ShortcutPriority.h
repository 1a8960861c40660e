#pragma once

#include <QKeySequence>
#include <QList>

namespace obrel {

// Qt's line and text edits claim Ctrl+K and Ctrl+U (delete to line end /
// start) before any shortcut sees them. Installs, once, an application-wide
// filter that lets the application's own shortcuts through those editors.
void installApplicationShortcutPriority();
// The key sequences that win over editors.
const QList<QKeySequence> &applicationShortcuts();

} // namespace obrel
