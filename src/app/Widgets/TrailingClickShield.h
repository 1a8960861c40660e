#pragma once

class QWidget;

namespace obrel {

// A sheet that closes on the first click of a double-click would hand the
// second click to whatever lies beneath it: a list row that opens on a
// double-click, say. Watches the clicks inside `sheet`; once it closes after
// one, the mouse presses, double-clicks and releases near that click and
// within one double-click interval of it (by the events' own times) are
// swallowed. The same for Return pressed twice: once it closes after a
// Return, a Return pressed within one double-click interval of that one is
// swallowed.
void shieldTrailingClicks(QWidget *sheet);

} // namespace obrel
