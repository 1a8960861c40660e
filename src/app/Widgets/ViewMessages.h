#pragma once

#include <QString>

#include <functional>
#include <memory>

class QObject;
class QWidget;

namespace obrel {

class AppModel;
class TaskHandle;

// Shows a fixed sentence through the model's one error channel, for the
// views' own guard failures.
void showErrorMessage(AppModel *model, const QString &message);
// The model's message, just set by a refusal of what the user did in
// `widget`'s window: said in that window's alert, whichever window is
// active when it is shown.
void sayInWindowOf(QWidget *widget, AppModel *model);

// Calls `then` once the task has ended, however it ended (at once when it
// already has), while `context` lives. Busy flags are cleared through it, since
// an operation's completion is skipped when it fails.
void whenFinished(const std::shared_ptr<TaskHandle> &task, QObject *context, std::function<void()> then);

} // namespace obrel
