#include "Widgets/WriteWaitNotice.h"

#include "Widgets/BusyButton.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace obrel {

namespace {
std::chrono::milliseconds noticeDelay = WriteWaitNotice::defaultDelay;

void setFieldLocked(QWidget *field, bool locked)
{
    // Text stays selectable and readable; anything else cannot change it.
    if (auto *line = qobject_cast<QLineEdit *>(field)) {
        line->setReadOnly(locked);
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(field)) {
        plain->setReadOnly(locked);
    } else if (auto *rich = qobject_cast<QTextEdit *>(field)) {
        rich->setReadOnly(locked);
    } else {
        field->setEnabled(!locked);
    }
}
} // namespace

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

bool WriteWaitNotice::begin(QPushButton *button, QList<QWidget *> fields)
{
    if (m_waiting) {
        return false;
    }
    m_waiting = true;
    m_failed = false;
    hide();
    setText(message);
    setColor(NamedColor::secondary);
    m_button = button;
    m_buttonWasEnabled = button->isEnabled();
    if (auto *busy = qobject_cast<BusyButton *>(button)) {
        busy->setBusy(true);
    } else {
        button->setEnabled(false);
    }
    m_fields.clear();
    for (QWidget *field : std::as_const(fields)) {
        m_fields.append(field);
        setFieldLocked(field, true);
    }
    window()->setProperty(waitingProperty, true);
    m_timer.start(noticeDelay);
    return true;
}

void WriteWaitNotice::release()
{
    m_waiting = false;
    m_write.reset();
    m_timer.stop();
    window()->setProperty(waitingProperty, false);
    for (const QPointer<QWidget> &field : std::as_const(m_fields)) {
        if (field) {
            setFieldLocked(field, false);
        }
    }
    m_fields.clear();
    if (m_button) {
        if (auto *busy = qobject_cast<BusyButton *>(m_button.data())) {
            busy->setBusy(false);
        }
        m_button->setEnabled(m_buttonWasEnabled);
    }
}

void WriteWaitNotice::end()
{
    if (!m_waiting) {
        return;
    }
    release();
    hide();
}

void WriteWaitNotice::fail(const QString &reason)
{
    if (!m_waiting) {
        return;
    }
    release();
    m_failed = true;
    setText(reason.contains(QStringLiteral("could not be saved"))
                ? reason
                : QStringLiteral("The change could not be saved. ") + reason);
    setColor(NamedColor::red);
    show();
}

void WriteWaitNotice::cancelWrite()
{
    if (!m_waiting) {
        return;
    }
    // A write still queued unwinds inside cancel(), nothing of it stored.
    const std::shared_ptr<TaskHandle> write = m_write;
    if (write) {
        write->cancel();
    }
    if (m_waiting) {
        release();
        hide();
    }
}

void WriteWaitNotice::setDelay(std::chrono::milliseconds delay)
{
    noticeDelay = delay;
}

} // namespace obrel
