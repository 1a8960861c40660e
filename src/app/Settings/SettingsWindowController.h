#pragma once

class QWidget;

namespace obrel {

class AppModel;

// Builds the settings window on first use (760 × 540) and shows and raises
// it; there is one per process.
void openSettingsWindow(AppModel *model);
// The settings window while it exists.
QWidget *settingsWindow();

} // namespace obrel
