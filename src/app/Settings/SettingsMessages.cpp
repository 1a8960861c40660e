/*
 * Shows plain text as an error through the model, and runs a callback once a task has ended.
 */
#include "Settings/SettingsMessages.h"

#include "AppModel/AppModel.h"
#include "Platform/UserFacingError.h"

namespace obrel {

namespace {

class GuardFailure final : public UserFacingError {
public:
    explicit GuardFailure(QString text) : m_text(std::move(text)) {}
    QString message() const override { return m_text; }

private:
    QString m_text;
};

} // namespace

void showErrorMessage(AppModel *model, const QString &message)
{
    model->present(GuardFailure(message));
}

// With no task, or a finished one, the callback runs before this returns. Otherwise it runs once,
// unless the context is destroyed first.
void whenFinished(const std::shared_ptr<TaskHandle> &task, QObject *context, std::function<void()> then)
{
    if (!task || task->isFinished()) {
        then();
        return;
    }
    QObject::connect(task.get(), &TaskHandle::finished, context, std::move(then), Qt::SingleShotConnection);
}

} // namespace obrel
