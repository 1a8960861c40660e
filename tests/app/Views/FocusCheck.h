#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace obrel::test {

// Walks the Tab chain of `window` from its first stop, pressing Tab as a
// keyboard user does, in the light and the dark scheme (a main window at its
// minimum and its default size, each). Each stop is drawn while it holds the
// focus and again once the focus has moved on; a stop whose focus changes (next
// to) no pixel fails the test, as do a stop Tab cannot leave, a Tab that moves
// the focus to another window (a popup or an alert) and a stop the focus
// reaches out of its scroll area's view. In a window with a default button,
// every other button is drawn once more as if it were the default: focused, it
// must look unlike that, and as the default it must show its focus. Each
// failure is named with the view, the state, the scheme, the size and the
// control. Each stop shows one ring, whole: a ring cut by the edge of a widget
// around it, a list's row ring open where its view cuts it, a ring that runs
// into the control's own text and a list ringed both around itself and on its
// current row fail, as does a scroll area that is a stop of its own around
// stops and, in a sheet, a stop Tab reaches after a button that lies above it.
// Gives the stops in the order Tab reached them (the light scheme's walk, at
// the last size), named as describeWidget names them. A crop of each focused
// stop is kept under screenshots/focus/.
QStringList checkFocusVisible(QWidget *window, const QString &view, const QString &state);

// Whether the walk above reached `control` (named as describeWidget names it).
bool reaches(const QStringList &stops, const QWidget *control);

// Whether `window` paints a keyboard focus now: drawn as it is and again as
// the pointer would leave it (unmarked as worked by keys), it reads otherwise.
bool keyboardRingShown(QWidget *window);

} // namespace obrel::test
