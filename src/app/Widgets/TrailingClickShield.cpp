#include "TrailingClickShield.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <optional>

namespace obrel {

namespace {

// Times are the events' own (when the hand clicked), as Qt tells a
// double-click: a busy program handles the rest of a double-click late, and
// by the wall clock it would look like a new click.
class TrailingClickShield : public QObject {
public:
    explicit TrailingClickShield(QWidget *sheet) : QObject(qApp), m_sheet(sheet)
    {
        qApp->installEventFilter(this);
        // Armed once the sheet is hidden or gone, whichever comes first.
        sheet->installEventFilter(this);
        connect(sheet, &QObject::destroyed, this, &TrailingClickShield::closed);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_sheet && event->type() == QEvent::Hide) {
            closed();
            return false;
        }
        const QEvent::Type type = event->type();
        if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
            return filterKey(watched, static_cast<QKeyEvent *>(event));
        }
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease
            && type != QEvent::MouseButtonDblClick) {
            return false;
        }
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_armed) {
            if (type == QEvent::MouseButtonRelease && inSheet(watched)) {
                m_lastClick = mouse->globalPosition().toPoint();
                m_clickedAt = mouse->timestamp();
            }
            return false;
        }
        // Closed by Return: a click is the user's next thing.
        if (!m_clickedAt) {
            retire();
            return false;
        }
        const qint64 since = qint64(mouse->timestamp()) - qint64(*m_clickedAt);
        if (since < 0 || since > QApplication::doubleClickInterval()) {
            retire();
            return false;
        }
        const int near = std::max(4, QApplication::startDragDistance());
        if ((mouse->globalPosition().toPoint() - m_lastClick).manhattanLength() > near) {
            // A click somewhere else is the user's next, not the rest of this one.
            retire();
            return false;
        }
        if (type == QEvent::MouseButtonRelease) {
            m_releaseSwallowed = true;
        } else if (m_releaseSwallowed) {
            // A third press near by is a new click.
            retire();
            return false;
        }
        return true;
    }

private:
    static bool isReturn(const QKeyEvent *key) { return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter; }

    // Return pressed twice: the first takes the sheet's default button and
    // closes it, the second would reach whatever has the focus beneath (a
    // keyword row opens on Return). A Return pressed within a double-click
    // interval of the one in the sheet is swallowed, with its repeats and
    // its release; any other key, or one later, retires the shield.
    bool filterKey(QObject *watched, const QKeyEvent *key)
    {
        if (!m_armed) {
            if (key->type() == QEvent::KeyPress && !key->isAutoRepeat() && isReturn(key) && inSheet(watched)) {
                m_returnPressedAt = key->timestamp();
            }
            return false;
        }
        if (!m_returnPressedAt || !isReturn(key)) {
            retire();
            return false;
        }
        if (key->type() == QEvent::KeyPress && !key->isAutoRepeat()) {
            const qint64 since = qint64(key->timestamp()) - qint64(*m_returnPressedAt);
            if (m_returnSwallowed || since < 0 || since > QApplication::doubleClickInterval()) {
                retire();
                return false;
            }
            m_returnSwallowed = true;
        }
        // Releases and repeats: the first Return's, or the one swallowed.
        return true;
    }

    bool inSheet(QObject *watched) const
    {
        if (!m_sheet) {
            return false;
        }
        if (watched->isWidgetType()) {
            return static_cast<QWidget *>(watched)->window() == m_sheet->window();
        }
        return watched == m_sheet->windowHandle();
    }

    // Closed without a click or a Return in it (by Escape, say): nothing
    // trails. Otherwise the next presses and releases tell, by their times,
    // whether they are the rest of that click or that Return; the first one
    // past the interval retires the shield.
    void closed()
    {
        if (m_armed || m_retired) {
            return;
        }
        if (!m_clickedAt && !m_returnPressedAt) {
            retire();
            return;
        }
        m_armed = true;
    }

    void retire()
    {
        if (m_retired) {
            return;
        }
        m_retired = true;
        qApp->removeEventFilter(this);
        deleteLater();
    }

    QPointer<QWidget> m_sheet;
    QPoint m_lastClick;
    std::optional<quint64> m_clickedAt;
    bool m_armed = false;
    bool m_retired = false;
    bool m_releaseSwallowed = false;
    std::optional<quint64> m_returnPressedAt;
    bool m_returnSwallowed = false;
};

} // namespace

void shieldTrailingClicks(QWidget *sheet)
{
    new TrailingClickShield(sheet);
}

} // namespace obrel
