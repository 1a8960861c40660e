#include "SettingsWindowController.h"

#include "AppModel/AppModel.h"
#include "Settings/AppSettingsView.h"

#include <QAction>
#include <QKeyEvent>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

namespace obrel {

namespace {

// Escape closes the window as it closes a dialog: only a key that no control
// of the window took (an open list or popover handles its own first).
class SettingsWindow final : public QWidget {
public:
    SettingsWindow() : QWidget(nullptr, Qt::Window) {}

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->matches(QKeySequence::Cancel)) {
            event->accept();
            close();
            return;
        }
        QWidget::keyPressEvent(event);
    }
};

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
        settings = new SettingsWindow;
        settings->setAttribute(Qt::WA_DeleteOnClose);
        settings->setWindowTitle(QStringLiteral("Settings"));
        settings->setObjectName(QStringLiteral("settingsWindow"));
        auto *layout = new QVBoxLayout(settings);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new AppSettingsView(model, settings));
        settings->resize(760, 540);
        auto *close = new QAction(QStringLiteral("Close Window"), settings);
        close->setObjectName(QStringLiteral("closeSettingsAction"));
        close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
        close->setShortcutContext(Qt::WindowShortcut);
        QObject::connect(close, &QAction::triggered, settings, &QWidget::close);
        settings->addAction(close);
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
