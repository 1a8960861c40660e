/*
 * Places a popup window next to an anchor, paints its rounded panel and emits `closed` whenever it
 * is hidden, including by a plain hide(). The size is settled before the position, since centring
 * and fitting on the screen both depend on it.
 */
#include "PopoverFrame.h"

#include "Theme.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace obrel {

PopoverFrame::PopoverFrame(QWidget *parent) : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    // Leaves the corners outside the rounded panel see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setFrameShape(QFrame::NoFrame);
    // The click that closes the popover must not reopen it through its anchor.
    setAttribute(Qt::WA_NoMouseReplay);
    setContentsMargins(1, 1, 1, 1);
}

void PopoverFrame::showAttachedTo(QWidget *anchor)
{
    adjustSize();
    QPoint position;
    if (anchor) {
        const QPoint bottomCentre = anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height()));
        position = QPoint(bottomCentre.x() - width() / 2, bottomCentre.y() + 4);
        const QScreen *screen = anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QRect available = screen->availableGeometry();
            // With the available bottom at 1000, an anchor from 920 to 950 and a height of 200,
            // 954 + 200 does not fit, so the popover goes above at 920 - 200 - 4 = 716.
            if (position.y() + height() > available.bottom()) {
                position.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - height() - 4);
            }
            // For a popover wider than the screen the inner maximum keeps the upper bound from
            // falling below the lower one, which std::clamp does not allow; it then starts at the
            // left edge.
            position.setX(std::clamp(position.x(), available.left(), std::max(available.left(), available.right() - width())));
            position.setY(std::max(position.y(), available.top()));
        }
    }
    move(position);
    show();
    raise();
    activateWindow();
}

void PopoverFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(path, Theme::color(NamedColor::controlBackground));
    painter.setPen(QPen(Theme::color(NamedColor::separator, 2.0), 1));
    painter.drawPath(path);
}

void PopoverFrame::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    emit closed();
}

} // namespace obrel
