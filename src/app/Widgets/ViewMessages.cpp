/*
 * Passes messages to the model or a window's alert, and runs follow-ups when tasks end.
 */
#include "Widgets/ViewMessages.h"

#include "AppModel/AppModel.h"
#include "Platform/UserFacingError.h"
#include "Widgets/ErrorAlertWindows.h"

namespace obrel {

void showErrorMessage(AppModel *model, const QString &message)
{
    model->present(MessageError(message));
}

void sayInWindowOf(QWidget *widget, AppModel *model)
{
    if (const std::optional<QString> message = model->errorMessage()) {
        ErrorAlertWindows::madeIn(widget, *message);
    }
}

void whenFinished(const std::shared_ptr<TaskHandle> &task, QObject *context, std::function<void()> then)
{
    // A null task counts as ended; `then` runs before this returns.
    if (!task || task->isFinished()) {
        then();
        return;
    }
    // The connection holds no share of the task's ownership.
    QObject::connect(task.get(), &TaskHandle::finished, context, std::move(then), Qt::SingleShotConnection);
}

} // namespace obrel
