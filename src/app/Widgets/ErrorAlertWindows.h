#pragma once

class QWidget;

namespace obrel {

// The settings window and the main windows all show the model's error alert;
// for one failure the user sees it once: in the settings window when it is
// the window in use (or the only one shown), else in the active main window
// (or the first one shown).
namespace ErrorAlertWindows {

// Registers a window for as long as it lives.
void addMainWindow(QWidget *window);
void addSettingsWindow(QWidget *window);
// Whether `window` is to show (or add to) the alert now.
bool shows(QWidget *window);
// `window` opened its alert, or its alert ended.
void opened(QWidget *window);
void closed(QWidget *window);

} // namespace ErrorAlertWindows

} // namespace obrel
