#include "Widgets/BusyButton.h"

#include "Widgets/CompactActivityIndicator.h"

#include <QEvent>
#include <QHBoxLayout>

namespace obrel {

BusyButton::BusyButton(const QString &title, QWidget *parent) : BusyButton(QIcon(), title, parent) {}

BusyButton::BusyButton(const QIcon &icon, const QString &title, QWidget *parent)
    : QPushButton(parent), m_title(title), m_icon(icon)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_indicator = new CompactActivityIndicator(this);
    layout->addWidget(m_indicator, 0, Qt::AlignCenter);
    m_indicator->hide();
    setAutoDefault(false);
    refreshLabel();
}

void BusyButton::setBusy(bool busy)
{
    if (busy == m_busy) {
        return;
    }
    m_busy = busy;
    if (busy && hasFocus()) {
        // Disabled while busy, the button would hand the focus on to the next
        // control, and a second Space would press that one (Close, say).
        // The focus waits with the window and comes back when the work ends.
        m_focusParked = true;
        clearFocus();
    }
    refreshLabel();
    takeBackFocus();
}

void BusyButton::changeEvent(QEvent *event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        takeBackFocus();
    }
}

void BusyButton::takeBackFocus()
{
    if (!m_focusParked || m_busy || !isEnabled()) {
        return;
    }
    m_focusParked = false;
    // Unless the user has put the focus somewhere meanwhile.
    if (isVisible() && !window()->focusWidget()) {
        setFocus(Qt::OtherFocusReason);
    }
}

void BusyButton::setTitle(const QString &title)
{
    m_title = title;
    refreshLabel();
}

void BusyButton::setTitleIcon(const QIcon &icon)
{
    m_icon = icon;
    refreshLabel();
}

QSize BusyButton::sizeHint() const
{
    // Keep the idle width so the row does not jump while busy.
    QPushButton probe(m_icon, shownTitle());
    probe.setFont(font());
    const QSize idle = probe.sizeHint();
    return idle.expandedTo(QPushButton::sizeHint());
}

QString BusyButton::shownTitle() const
{
    // A title is shown as written: "&" marks no mnemonic here.
    return QString(m_title).replace(QLatin1Char('&'), QLatin1String("&&"));
}

void BusyButton::refreshLabel()
{
    setText(m_busy ? QString() : shownTitle());
    setIcon(m_busy ? QIcon() : m_icon);
    setAccessibleName(m_busy ? QStringLiteral("Loading") : m_title);
    m_indicator->setVisible(m_busy);
    if (m_busy) {
        setEnabled(false);
    }
    updateGeometry();
}

} // namespace obrel
