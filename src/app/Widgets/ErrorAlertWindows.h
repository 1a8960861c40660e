#pragma once

class QString;
class QWidget;

namespace obrel {

// The settings window and the main windows all show the model's error alert;
// for one failure the user sees it once, in the window the user works in: a
// message made in a window (madeIn) is said there; any other in the window
// in use, the active one or the one whose sheet, alert or file chooser is
// active, else the one last in use (or the first one shown).
namespace ErrorAlertWindows {

// Registers a window for as long as it lives.
void addMainWindow(QWidget *window);
void addSettingsWindow(QWidget *window);
// `message`, about to be set as the model's, was made in `window`'s window
// (a refusal of what the user did there): said there, whichever window is
// active when it is shown.
void madeIn(QWidget *window, const QString &message);
// Whether `window` is to show (or add to) the alert of `message` now.
bool shows(QWidget *window, const QString &message);
// `window` opened its alert, or its alert ended.
void opened(QWidget *window);
void closed(QWidget *window);
// The top-level window (a main window or the settings window) the user
// works in: the active one, or the one whose sheet or alert is active, else
// the one last active; null when none is shown.
QWidget *windowInUse();

} // namespace ErrorAlertWindows

} // namespace obrel
