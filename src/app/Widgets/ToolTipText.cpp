#include "ToolTipText.h"

#include "ThemedLabel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QScreen>
#include <QToolTip>

namespace obrel {

namespace {

constexpr const char *ownToolTips = "obrelShowsOwnToolTips";

// A line of a tip no wider than a comfortable measure, and no longer than a
// screenful of a few paragraphs.
constexpr int readableTipWidth = 480;
constexpr int mostTipLines = 24;
// The tip's frame and margins around its text, and the pointer above it.
constexpr int tipFrameRoom = 24;
constexpr int pointerRoom = 48;

QRect screenRoom(const QPoint &globalPos)
{
    QScreen *screen = QGuiApplication::screenAt(globalPos);
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

class ToolTipWrapper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::ToolTip || !watched->isWidgetType()) {
            return false;
        }
        auto *widget = static_cast<QWidget *>(watched);
        auto *help = static_cast<QHelpEvent *>(event);
        if (!widget->toolTip().isEmpty()) {
            showToolTip(help->globalPos(), widget->toolTip(), widget);
            return true;
        }
        // A delegate shows the model's tool-tip role as it is, unless it
        // shows its own help through showToolTip.
        auto *view = qobject_cast<QAbstractItemView *>(widget->parentWidget());
        if (!view || view->viewport() != widget) {
            return false;
        }
        const QModelIndex index = view->indexAt(help->pos());
        QAbstractItemDelegate *delegate = index.isValid() ? view->itemDelegateForIndex(index) : nullptr;
        if (!delegate || delegate->property(ownToolTips).toBool()) {
            return false;
        }
        const QString text = index.data(Qt::ToolTipRole).toString();
        if (text.isEmpty()) {
            QToolTip::hideText();
            return false;
        }
        showToolTip(help->globalPos(), text, widget, view->visualRect(index));
        return true;
    }
};

} // namespace

QString toolTipText(const QString &text, const QPoint &globalPos)
{
    const QRect room = screenRoom(globalPos);
    const QFont font = QToolTip::font();
    const QFontMetrics metrics(font);
    const int width = std::max(1, std::min(readableTipWidth, room.width() - tipFrameRoom));
    const int mostLines =
        std::clamp((room.height() - tipFrameRoom - pointerRoom) / std::max(1, metrics.lineSpacing()), 1, mostTipLines);
    const WrappedText wrapped = wrappedText(text, font, width, mostLines);
    // Tool tips show plain text (the style makes every label do so): the
    // lines keep their spaces, so joined again they read the text as given.
    return wrapped.lines.join(QLatin1Char('\n'));
}

void showToolTip(const QPoint &globalPos, const QString &text, QWidget *widget, const QRect &rect)
{
    if (text.isEmpty()) {
        QToolTip::hideText();
        return;
    }
    QToolTip::showText(globalPos, toolTipText(text, globalPos), widget, rect, widget ? widget->toolTipDuration() : -1);
}

void showsOwnToolTips(QAbstractItemDelegate *delegate)
{
    delegate->setProperty(ownToolTips, true);
}

void wrapToolTips()
{
    constexpr const char *installed = "obrelWrapsToolTips";
    if (!qApp || qApp->property(installed).toBool()) {
        return;
    }
    qApp->setProperty(installed, true);
    qApp->installEventFilter(new ToolTipWrapper(qApp));
}

} // namespace obrel
