#pragma once

class QWidget;

namespace obrel {

// The one question about the user's typed text on screen at a time, whoever
// asked it (a quit, a window closing, a switch of mode, app or language):
// another such question waits until it is answered, and the one open is
// brought forward instead.
namespace OneQuestion {

// The question open now, if any.
QWidget *open();
// `question` (may be null: a test answered it in advance) is the one open
// until it closes.
void hold(QWidget *question);
// Brings the open question forward; false when none is open.
bool raiseOpen();

} // namespace OneQuestion

} // namespace obrel
