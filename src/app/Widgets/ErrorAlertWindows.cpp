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
    const bool isSettings = all.settings.contains(window);
    bool settingsVisible = false;
    bool settingsActive = false;
    bool settingsShowing = false;
    for (const QPointer<QWidget> &candidate : all.settings) {
        if (candidate->isVisible()) {
            settingsVisible = true;
            settingsActive = settingsActive || candidate->window() == QApplication::activeWindow();
            settingsShowing = settingsShowing || isShowing(all, candidate);
        }
    }
    bool mainVisible = false;
    bool mainShowing = false;
    for (const QPointer<QWidget> &candidate : all.main) {
        mainVisible = mainVisible || candidate->isVisible();
        mainShowing = mainShowing || isShowing(all, candidate);
    }
    // An alert already open takes what follows.
    if (settingsShowing || mainShowing) {
        return settingsShowing == isSettings;
    }
    const bool settingsInUse = settingsVisible && (!mainVisible || settingsActive);
    return settingsInUse == isSettings;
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
