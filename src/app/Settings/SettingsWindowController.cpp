#include "SettingsWindowController.h"

#include "AppModel/AppModel.h"
#include "Settings/AppSettingsView.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

namespace obrel {

namespace {

QPointer<QWidget> &window()
{
    static QPointer<QWidget> settings;
    return settings;
}

} // namespace

void openSettingsWindow(AppModel *model)
{
    QPointer<QWidget> &settings = window();
    if (!settings) {
        settings = new QWidget(nullptr, Qt::Window);
        settings->setAttribute(Qt::WA_DeleteOnClose);
        settings->setWindowTitle(QStringLiteral("Settings"));
        settings->setObjectName(QStringLiteral("settingsWindow"));
        auto *layout = new QVBoxLayout(settings);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new AppSettingsView(model, settings));
        settings->resize(760, 540);
    }
    settings->show();
    settings->raise();
    settings->activateWindow();
}

QWidget *settingsWindow()
{
    return window();
}

} // namespace obrel
