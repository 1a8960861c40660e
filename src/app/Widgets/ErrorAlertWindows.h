#pragma once

class QWidget;

namespace obrel {

// The windows that can show the model's error alert (every main window and
// the settings window) agree on one of them, so one failure is one alert:
// the window whose alert is open already, else the active one, else the
// first one shown.
namespace ErrorAlertWindows {

// Registers a window for as long as it lives.
void add(QWidget *window);
// Whether `window` is the one to show (or add to) the alert now.
bool shows(QWidget *window);
// `window` opened its alert, or its alert ended.
void opened(QWidget *window);
void closed(QWidget *window);

} // namespace ErrorAlertWindows

} // namespace obrel
