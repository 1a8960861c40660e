#include "ErrorAlertWindows.h"

#include <QApplication>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <algorithm>

namespace obrel::ErrorAlertWindows {

namespace {

struct Windows {
    QList<QPointer<QWidget>> main;
    QList<QPointer<QWidget>> settings;
    // The windows whose alert is open.
    QList<QPointer<QWidget>> showing;
    // The registered top-level window last active (through its own sheets,
    // alerts and file choosers too).
    QPointer<QWidget> lastInUse;
    // A message made in a window, until it is shown.
    QPointer<QWidget> madeInWindow;
    QString madeInMessage;
};

Windows &registered()
{
    static Windows windows;
    return windows;
}

// The top-level window a window belongs to: a sheet's, an alert's or a file
// chooser's parent window, up to the one that has none.
QWidget *rootOf(QWidget *widget)
{
    QWidget *root = widget ? widget->window() : nullptr;
    while (root && root->parentWidget()) {
        root = root->parentWidget()->window();
    }
    return root;
}

bool isRegisteredRoot(const Windows &all, const QWidget *root)
{
    const auto holds = [root](const QList<QPointer<QWidget>> &list) {
        return std::any_of(list.cbegin(), list.cend(),
                           [root](const QPointer<QWidget> &window) { return window && window->window() == root; });
    };
    return root && (holds(all.main) || holds(all.settings));
}

// Follows which window the user works in: the desktop's activation, which
// may come to no window at all for a moment (a file chooser just closed).
class ActivationWatcher final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::WindowActivate && watched->isWidgetType()) {
            QWidget *root = rootOf(static_cast<QWidget *>(watched));
            Windows &all = registered();
            if (isRegisteredRoot(all, root)) {
                all.lastInUse = root;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

void watchActivation()
{
    static QPointer<ActivationWatcher> watcher;
    if (!watcher && qApp) {
        watcher = new ActivationWatcher(qApp);
        qApp->installEventFilter(watcher);
    }
}

Windows &windows()
{
    Windows &all = registered();
    const auto gone = [](const QPointer<QWidget> &window) { return window.isNull() || !window->isVisible(); };
    all.main.removeIf([](const QPointer<QWidget> &window) { return window.isNull(); });
    all.settings.removeIf([](const QPointer<QWidget> &window) { return window.isNull(); });
    all.showing.removeIf(gone);
    return all;
}

bool isShowing(const Windows &all, const QWidget *window)
{
    return std::any_of(all.showing.cbegin(), all.showing.cend(),
                       [window](const QPointer<QWidget> &shown) { return shown == window; });
}

QList<QWidget *> visible(const QList<QPointer<QWidget>> &list)
{
    QList<QWidget *> shown;
    for (const QPointer<QWidget> &candidate : list) {
        if (candidate->isVisible()) {
            shown.append(candidate);
        }
    }
    return shown;
}

} // namespace

void addMainWindow(QWidget *window)
{
    watchActivation();
    windows().main.append(window);
}

void addSettingsWindow(QWidget *window)
{
    watchActivation();
    windows().settings.append(window);
}

void madeIn(QWidget *window, const QString &message)
{
    Windows &all = windows();
    all.madeInWindow = rootOf(window);
    all.madeInMessage = message;
}

QWidget *windowInUse()
{
    Windows &all = windows();
    QWidget *active = rootOf(QApplication::activeWindow());
    if (isRegisteredRoot(all, active) && active->isVisible()) {
        return active;
    }
    if (all.lastInUse && all.lastInUse->isVisible() && isRegisteredRoot(all, all.lastInUse)) {
        return all.lastInUse;
    }
    return nullptr;
}

bool shows(QWidget *window, const QString &message)
{
    Windows &all = windows();
    // An alert already open takes what follows: one alert for one failure,
    // however many windows are open.
    if (!all.showing.isEmpty()) {
        return isShowing(all, window);
    }
    const QList<QWidget *> settings = visible(all.settings);
    const QList<QWidget *> main = visible(all.main);
    // Made in a window still shown: said there.
    if (all.madeInWindow && all.madeInWindow->isVisible() && message == all.madeInMessage) {
        const auto madeThere = [&](const QList<QWidget *> &list) {
            return std::any_of(list.cbegin(), list.cend(),
                               [&](QWidget *candidate) { return candidate->window() == all.madeInWindow; });
        };
        if (madeThere(settings) || madeThere(main)) {
            return window->window() == all.madeInWindow;
        }
    }
    QWidget *inUse = windowInUse();
    const auto pick = [inUse](const QList<QWidget *> &list) -> QWidget * {
        for (QWidget *candidate : list) {
            if (candidate->window() == inUse) {
                return candidate;
            }
        }
        return list.isEmpty() ? nullptr : list.first();
    };
    const bool settingsInUse =
        !settings.isEmpty() && (main.isEmpty() || std::any_of(settings.cbegin(), settings.cend(), [inUse](QWidget *candidate) {
                                    return candidate->window() == inUse;
                                }));
    // The window the user is looking at: the one in use of its kind, else the first.
    return window == pick(settingsInUse ? settings : main);
}

void opened(QWidget *window)
{
    Windows &all = windows();
    all.showing.append(window);
    all.madeInWindow = nullptr;
    all.madeInMessage.clear();
}

void closed(QWidget *window)
{
    windows().showing.removeAll(window);
}

} // namespace obrel::ErrorAlertWindows
