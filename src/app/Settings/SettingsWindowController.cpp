#include "SettingsWindowController.h"

#include "AppModel/AppModel.h"
#include "Settings/AppSettingsView.h"
#include "Shell/SavingStoppedBar.h"
#include "Widgets/WriteWaitNotice.h"

#include <QAction>
#include <QKeyEvent>
#include <QPointer>
#include <QTabWidget>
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
        layout->setSpacing(0);
        layout->addWidget(new SavingStoppedBar(model, settings));
        auto *view = new AppSettingsView(model, settings);
        layout->addWidget(view, 1);
        // Once saving has stopped the panes whose settings go to the
        // database take no edit (the general tab's preferences are kept
        // in their own file).
        const auto refuseEdits = [model, view](bool whileOpen) {
            auto *tabs = view->findChild<QTabWidget *>();
            if (!model->savingStopped() || !tabs) {
                return;
            }
            for (int index = 1; index < tabs->count(); ++index) {
                // A form open with what it saves keeps its text, and says
                // there that it cannot be saved.
                if (whileOpen && tabs->widget(index)->findChild<WriteWaitNotice *>()) {
                    continue;
                }
                tabs->widget(index)->setEnabled(false);
                tabs->widget(index)->setToolTip(SavingStoppedBar::title());
            }
        };
        QObject::connect(model, &AppModel::savingStoppedChanged, view, [refuseEdits] { refuseEdits(true); });
        refuseEdits(false);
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
