#include "Widgets/WriteWaitNotice.h"

#include "Widgets/BusyButton.h"

namespace obrel {

namespace {
std::chrono::milliseconds noticeDelay = WriteWaitNotice::defaultDelay;
}

const QString WriteWaitNotice::message = QStringLiteral(
    "Another program is using the database. The change will be saved as soon as it lets go.");

WriteWaitNotice::WriteWaitNotice(QWidget *parent)
    : ThemedLabel(message, Theme::font(11), NamedColor::secondary, parent)
{
    setObjectName(QStringLiteral("writeWaitNotice"));
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    hide();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_waiting) {
            show();
        }
    });
}

bool WriteWaitNotice::begin(BusyButton *button)
{
    if (m_waiting) {
        return false;
    }
    m_waiting = true;
    m_button = button;
    m_buttonWasEnabled = button->isEnabled();
    button->setBusy(true);
    m_timer.start(noticeDelay);
    return true;
}

void WriteWaitNotice::end()
{
    if (!m_waiting) {
        return;
    }
    m_waiting = false;
    m_timer.stop();
    hide();
    if (m_button) {
        m_button->setBusy(false);
        m_button->setEnabled(m_buttonWasEnabled);
    }
}

void WriteWaitNotice::setDelay(std::chrono::milliseconds delay)
{
    noticeDelay = delay;
}

} // namespace obrel
