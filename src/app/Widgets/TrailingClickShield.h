#pragma once

class QWidget;

namespace obrel {

// A sheet that closes on the first click of a double-click would hand the
// second click to whatever lies beneath it: a list row that opens on a
// double-click, say. Watches the clicks inside `sheet`; when it closes within
// one double-click interval of a click, the mouse presses, double-clicks and
// releases near that click are swallowed until the interval ends.
void shieldTrailingClicks(QWidget *sheet);

} // namespace obrel
