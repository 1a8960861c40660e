#include "ErrorAlertWindows.h"

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace obrel::ErrorAlertWindows {

namespace {

QList<QPointer<QWidget>> &windows()
{
    static QList<QPointer<QWidget>> registered;
    registered.removeIf([](const QPointer<QWidget> &window) { return window.isNull(); });
    return registered;
}

QPointer<QWidget> &holder()
{
    static QPointer<QWidget> window;
    return window;
}

} // namespace

void add(QWidget *window)
{
    windows().append(window);
}

bool shows(QWidget *window)
{
    if (QWidget *open = holder(); open && open->isVisible()) {
        return open == window;
    }
    QWidget *first = nullptr;
    for (const QPointer<QWidget> &candidate : windows()) {
        if (!candidate->isVisible()) {
            continue;
        }
        if (candidate->window() == QApplication::activeWindow()) {
            return candidate == window;
        }
        if (!first) {
            first = candidate;
        }
    }
    return first == window;
}

void opened(QWidget *window)
{
    holder() = window;
}

void closed(QWidget *window)
{
    if (holder() == window) {
        holder() = nullptr;
    }
}

} // namespace obrel::ErrorAlertWindows
