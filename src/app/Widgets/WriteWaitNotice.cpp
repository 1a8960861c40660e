#include "Widgets/WriteWaitNotice.h"

#include "AppModel/AppModel.h"
#include "Storage/DatabaseStore.h"
#include "Widgets/BusyButton.h"
#include "Widgets/Theme.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>

namespace obrel {

namespace {
std::chrono::milliseconds noticeDelay = WriteWaitNotice::defaultDelay;

constexpr const char *shownPalette = "obrelPaletteBeforeWrite";
constexpr const char *followsScheme = "obrelDimFollowsScheme";

// A text field that waits reads as one that takes no typing: its text
// dimmed as a disabled field's (still selectable and readable).
void dimText(QWidget *field, bool dimmed)
{
    if (dimmed) {
        if (!field->property(shownPalette).isValid()) {
            field->setProperty(shownPalette, QVariant::fromValue(field->palette()));
        }
        // The scheme may change while the write waits: the dimmed text
        // takes the new scheme's disabled colour.
        if (!field->property(followsScheme).toBool()) {
            field->setProperty(followsScheme, true);
            QObject::connect(&Theme::shared(), &Theme::changed, field, [field] {
                if (field->property(shownPalette).isValid()) {
                    dimText(field, true);
                }
            });
        }
        QPalette palette = field->palette();
        const QColor disabled = QApplication::palette(field).color(QPalette::Disabled, QPalette::Text);
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::Text, disabled);
        }
        field->setPalette(palette);
        return;
    }
    const QVariant before = field->property(shownPalette);
    if (before.isValid()) {
        const QPalette palette = before.value<QPalette>();
        // A field that had no colours of its own takes the scheme's again.
        field->setPalette(palette.resolveMask() == 0 ? QPalette() : palette);
        field->setProperty(shownPalette, QVariant());
    }
}

void setFieldLocked(QWidget *field, bool locked)
{
    // Text stays selectable and readable; anything else cannot change it.
    if (auto *line = qobject_cast<QLineEdit *>(field)) {
        line->setReadOnly(locked);
        dimText(field, locked);
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(field)) {
        plain->setReadOnly(locked);
        dimText(field, locked);
    } else if (auto *rich = qobject_cast<QTextEdit *>(field)) {
        rich->setReadOnly(locked);
        dimText(field, locked);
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
    m_focusedField = nullptr;
    for (QWidget *field : std::as_const(fields)) {
        m_fields.append(field);
        // No focus ring around a field that takes no typing: the keys go to
        // the sheet (Escape still closes it) until the field is the user's again.
        if (field->hasFocus()) {
            m_focusedField = field;
            field->clearFocus();
        }
        setFieldLocked(field, true);
    }
    window()->setProperty(waitingProperty, true);
    window()->setProperty(failedProperty, QVariant());
    window()->setProperty(failedChangeProperty, QVariant());
    m_change.clear();
    m_changesBefore = m_model ? m_model->database().waitingChanges().size() : -1;
    m_timer.start(noticeDelay);
    return true;
}

void WriteWaitNotice::setWrite(std::shared_ptr<TaskHandle> write)
{
    // One that ended before it was handed over has nothing to cancel.
    if (!m_waiting) {
        return;
    }
    m_write = std::move(write);
    // The work queues its change as it starts: one more waiting is this one.
    if (m_model && m_changesBefore >= 0) {
        const QStringList waiting = m_model->database().waitingChanges();
        if (waiting.size() == m_changesBefore + 1) {
            m_change = waiting.last();
        }
    }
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
    // The focus goes back to the field it left, unless the user moved it on.
    if (m_focusedField && window()->isVisible() &&
        (!QApplication::focusWidget() || QApplication::focusWidget() == window())) {
        m_focusedField->setFocus(Qt::OtherFocusReason);
    }
    m_focusedField = nullptr;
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
    if (!window()->isVisible()) {
        // Closed while it waited: the window's alert says it, and names it.
        return;
    }
    window()->setProperty(failedProperty, text());
    window()->setProperty(failedChangeProperty, m_change.isEmpty() ? QVariant() : QVariant(m_change));
    // Said here, where the user looks: not again in an alert over the sheet.
    if (m_model && m_model->errorMessage() == reason) {
        m_model->clearErrorMessage();
    }
}

void WriteWaitNotice::cancelWrite()
{
    window()->setProperty(failedProperty, QVariant());
    window()->setProperty(failedChangeProperty, QVariant());
    m_failed = false;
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

void WriteWaitNotice::cancelsWith(QPushButton *cancel, QWidget *sheet, WriteWaitNotice *notice)
{
    QObject::connect(cancel, &QPushButton::clicked, sheet, [sheet, notice = QPointer<WriteWaitNotice>(notice)] {
        if (notice) {
            notice->cancelWrite();
        }
        if (auto *dialog = qobject_cast<QDialog *>(sheet)) {
            dialog->reject();
        }
    });
}

void WriteWaitNotice::showEvent(QShowEvent *event)
{
    ThemedLabel::showEvent(event);
    // Where the user looks: a sheet that scrolls brings the line into view.
    for (QWidget *parent = parentWidget(); parent; parent = parent->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(parent)) {
            QPointer<WriteWaitNotice> self(this);
            QPointer<QScrollArea> scrolled(area);
            // After the layout has given the line its place.
            QMetaObject::invokeMethod(
                area,
                [self, scrolled] {
                    if (self && scrolled && self->isVisible()) {
                        scrolled->ensureWidgetVisible(self, 0, 8);
                    }
                },
                Qt::QueuedConnection);
            break;
        }
    }
}

void WriteWaitNotice::setDelay(std::chrono::milliseconds delay)
{
    noticeDelay = delay;
}

} // namespace obrel
