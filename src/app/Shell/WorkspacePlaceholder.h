#pragma once

class QWidget;

namespace obrel {

class AppModel;

// The workspace pane of the selected app, as the main window embeds it.
QWidget *makeWorkspacePane(AppModel *model, QWidget *parent);

} // namespace obrel
