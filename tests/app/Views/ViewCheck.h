#pragma once

#include "PaintedText.h"
#include "ViewAudit.h"

#include <QList>
#include <QSize>
#include <QString>

class QWidget;

namespace obrel::test {

// The sizes every view is read at: the main window's minimum and default.
inline const QSize minimumWindowSize{1180, 590};
inline const QSize defaultWindowSize{1400, 820};

// Reads `surface` (the main window or a sheet over it) with the main window
// at both sizes, in the light and the dark scheme: its widgets, the text its
// views paint themselves and, for a sheet, its place over the window. Every
// finding that is not
// on the known list fails the test, named with the view, the state, the
// size, the scheme and the locale. A screenshot of each reading is kept
// under screenshots/views/.
// Each of `held` reads, in every reading, as the value it holds, whole.
void checkView(QWidget *mainWindow, QWidget *surface, const QString &view, const QString &state,
               const QList<HeldValue> &held = {});
inline void checkView(QWidget *mainWindow, const QString &view, const QString &state,
                      const QList<HeldValue> &held = {})
{
    checkView(mainWindow, mainWindow, view, state, held);
}

// The control holding the keyboard focus in `surface` (its active window)
// shows it while the window shows its focus (a key, or the program after
// keys, put it there); checkView reads this too.
QList<ViewFinding> auditFocusShown(QWidget *surface);

// The locale the process runs under, as a short tag ("C.UTF-8", "en_US.UTF-8").
QString localeTag();

} // namespace obrel::test
