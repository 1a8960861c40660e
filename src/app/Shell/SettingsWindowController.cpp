/*
 * Opens a single top-level settings window, or brings the one already open to the front. The
 * window deletes itself on close and a shared QPointer tracks it, so the pointer then falls to
 * null and the next call builds a new window.
 */
#include "SettingsWindowController.h"

#include "AppModel/AppModel.h"

#include <QLabel>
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

QWidget *makeSettingsPane(AppModel *, QWidget *parent)
{
    auto *pane = new QWidget(parent);
    auto *layout = new QVBoxLayout(pane);
    auto *label = new QLabel(QStringLiteral("Settings"), pane);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return pane;
}

} // namespace

void openSettingsWindow(AppModel *model)
{
    QPointer<QWidget> &settings = window();
    if (!settings) {
        settings = new QWidget(nullptr, Qt::Window);
        // Without this a closed window would only be hidden, and the next open would show it
        // again.
        settings->setAttribute(Qt::WA_DeleteOnClose);
        settings->setWindowTitle(QStringLiteral("Settings"));
        settings->setObjectName(QStringLiteral("settingsWindow"));
        auto *layout = new QVBoxLayout(settings);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(makeSettingsPane(model, settings));
        settings->resize(760, 540);
    }
    settings->show();
    settings->raise();
    settings->activateWindow();
}

// Null before the first open and after a closed window has been deleted.
QWidget *settingsWindow()
{
    return window();
}

} // namespace obrel
