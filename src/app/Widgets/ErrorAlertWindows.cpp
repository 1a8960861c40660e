#include "ErrorAlertWindows.h"

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace obrel::ErrorAlertWindows {

namespace {

struct Windows {
    QList<QPointer<QWidget>> main;
    QList<QPointer<QWidget>> settings;
    // The windows whose alert is open.
    QList<QPointer<QWidget>> showing;
};

Windows &windows()
{
    static Windows registered;
    const auto gone = [](const QPointer<QWidget> &window) { return window.isNull() || !window->isVisible(); };
    registered.main.removeIf([](const QPointer<QWidget> &window) { return window.isNull(); });
    registered.settings.removeIf([](const QPointer<QWidget> &window) { return window.isNull(); });
    registered.showing.removeIf(gone);
    return registered;
}

bool isShowing(const Windows &all, const QWidget *window)
{
    return std::any_of(all.showing.cbegin(), all.showing.cend(),
                       [window](const QPointer<QWidget> &shown) { return shown == window; });
}

} // namespace

void addMainWindow(QWidget *window)
{
    windows().main.append(window);
}

void addSettingsWindow(QWidget *window)
{
    windows().settings.append(window);
}

bool shows(QWidget *window)
{
    Windows &all = windows();
    // An alert already open takes what follows: one alert for one failure,
    // however many windows are open.
    if (!all.showing.isEmpty()) {
        return isShowing(all, window);
    }
    const auto visible = [](const QList<QPointer<QWidget>> &list) {
        QList<QWidget *> shown;
        for (const QPointer<QWidget> &candidate : list) {
            if (candidate->isVisible()) {
                shown.append(candidate);
            }
        }
        return shown;
    };
    // The window in use: the active one, or the one whose sheet or alert is.
    QWidget *inUse = QApplication::activeWindow();
    while (inUse && inUse->parentWidget()) {
        inUse = inUse->parentWidget()->window();
    }
    const QList<QWidget *> settings = visible(all.settings);
    const QList<QWidget *> main = visible(all.main);
    const auto active = [inUse](const QList<QWidget *> &list) -> QWidget * {
        for (QWidget *candidate : list) {
            if (candidate->window() == inUse) {
                return candidate;
            }
        }
        return list.isEmpty() ? nullptr : list.first();
    };
    const bool settingsActive = std::any_of(settings.cbegin(), settings.cend(),
                                            [inUse](QWidget *candidate) { return candidate->window() == inUse; });
    const bool settingsInUse = !settings.isEmpty() && (main.isEmpty() || settingsActive);
    // The window the user is looking at: the active one of its kind, else the first.
    return window == active(settingsInUse ? settings : main);
}

void opened(QWidget *window)
{
    windows().showing.append(window);
}

void closed(QWidget *window)
{
    windows().showing.removeAll(window);
}

} // namespace obrel::ErrorAlertWindows
