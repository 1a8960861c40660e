#include "Widgets/WriteWaitNotice.h"

#include "Widgets/BusyButton.h"
#include "Widgets/Theme.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextCursor>
#include <QTextEdit>

#include <algorithm>

namespace obrel {

namespace {
std::chrono::milliseconds noticeDelay = WriteWaitNotice::defaultDelay;

constexpr const char *shownPalette = "obrelPaletteBeforeWrite";
constexpr const char *followsScheme = "obrelDimFollowsScheme";
constexpr const char *enabledBeforeWrite = "obrelEnabledBeforeWrite";
constexpr const char *focusBeforeWrite = "obrelFocusPolicyBeforeWrite";

bool isTextField(QWidget *field)
{
    return qobject_cast<QLineEdit *>(field) || qobject_cast<QPlainTextEdit *>(field) ||
           qobject_cast<QTextEdit *>(field);
}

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

// Turns away the focus a locked field is handed other than by a click (the
// sheet showing with the field it focused as it was made, the window coming
// back): the keys go to the sheet, and nothing is selected as if to be typed
// over.
class FocusRefusal : public QObject {
public:
    static FocusRefusal *shared()
    {
        static auto *refusal = new FocusRefusal(qApp);
        return refusal;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn && watched->isWidgetType() && watched->property(focusBeforeWrite).isValid()
            && static_cast<QFocusEvent *>(event)->reason() != Qt::MouseFocusReason) {
            static_cast<QWidget *>(watched)->clearFocus();
            return true;
        }
        return false;
    }

private:
    using QObject::QObject;
};

// A field that takes no typing is no stop of the keyboard's: a sheet opened
// on it (or Tab) would hand it the focus and its text selected, as if typing
// went there. A click still puts the cursor in to select and copy.
void setTakesKeyboardFocus(QWidget *field, bool takes)
{
    if (!takes) {
        if (!field->property(focusBeforeWrite).isValid()) {
            field->setProperty(focusBeforeWrite, int(field->focusPolicy()));
            field->installEventFilter(FocusRefusal::shared());
        }
        field->setFocusPolicy(Qt::ClickFocus);
        // Focused as the sheet was made, before it shows.
        if (field->window()->focusWidget() == field) {
            field->clearFocus();
        }
        return;
    }
    const QVariant before = field->property(focusBeforeWrite);
    if (before.isValid()) {
        field->removeEventFilter(FocusRefusal::shared());
        field->setFocusPolicy(Qt::FocusPolicy(before.toInt()));
        field->setProperty(focusBeforeWrite, QVariant());
    }
}

void setFieldLocked(QWidget *field, bool locked)
{
    // Text stays selectable and readable; anything else cannot change it.
    if (auto *line = qobject_cast<QLineEdit *>(field)) {
        line->setReadOnly(locked);
        if (locked) {
            line->deselect();
        }
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(field)) {
        plain->setReadOnly(locked);
        if (locked) {
            QTextCursor cursor = plain->textCursor();
            cursor.clearSelection();
            plain->setTextCursor(cursor);
        }
    } else if (auto *rich = qobject_cast<QTextEdit *>(field)) {
        rich->setReadOnly(locked);
        if (locked) {
            QTextCursor cursor = rich->textCursor();
            cursor.clearSelection();
            rich->setTextCursor(cursor);
        }
    } else {
        field->setEnabled(!locked);
        return;
    }
    setTakesKeyboardFocus(field, !locked);
    dimText(field, locked);
}
} // namespace

const QString WriteWaitNotice::message = QStringLiteral(
    "Another program is using the database. The change will be saved as soon as it lets go.");

const QString WriteWaitNotice::reopenedMessage =
    WriteWaitNotice::message + QStringLiteral(" Cancel takes it back; closing this sheet keeps it.");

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

void WriteWaitNotice::say(const QString &text, NamedColor color)
{
    setText(text);
    setColor(color);
    show();
}

void WriteWaitNotice::lock(const QList<QWidget *> &controls, bool locked)
{
    for (QWidget *control : controls) {
        if (locked) {
            control->setProperty(enabledBeforeWrite, control->isEnabled());
            control->setEnabled(false);
        } else {
            const QVariant before = control->property(enabledBeforeWrite);
            control->setEnabled(before.isValid() ? before.toBool() : true);
            control->setProperty(enabledBeforeWrite, QVariant());
        }
    }
}

void WriteWaitNotice::showWaiting(QPushButton *button, const QList<QWidget *> &fields,
                                  const QList<QWidget *> &controls)
{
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
    m_controls.clear();
    m_focusedField = nullptr;
    // Before the fields, which may hold some of them: each keeps its own state.
    lock(controls, true);
    for (QWidget *control : controls) {
        m_controls.append(control);
    }
    for (QWidget *field : fields) {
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
    m_timer.start(noticeDelay);
    Q_EMIT stateChanged();
}

void WriteWaitNotice::showWaitingNow(const QString &text)
{
    m_timer.stop();
    setText(text);
    show();
}

void WriteWaitNotice::release()
{
    m_waiting = false;
    m_timer.stop();
    window()->setProperty(waitingProperty, false);
    for (const QPointer<QWidget> &field : std::as_const(m_fields)) {
        if (field) {
            setFieldLocked(field, false);
        }
    }
    m_fields.clear();
    QList<QWidget *> controls;
    for (const QPointer<QWidget> &control : std::as_const(m_controls)) {
        if (control) {
            controls.append(control);
        }
    }
    lock(controls, false);
    m_controls.clear();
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
        // Nothing more is saved once saving has stopped.
        m_button->setEnabled(m_buttonWasEnabled && !m_stopped);
    }
}

void WriteWaitNotice::showIdle()
{
    m_failed = false;
    if (m_waiting) {
        release();
        hide();
        Q_EMIT stateChanged();
    }
}

void WriteWaitNotice::showFailure(const QString &reason)
{
    if (m_waiting) {
        release();
    }
    m_failed = true;
    say(reason.contains(QStringLiteral("could not be saved")) ? reason
                                                              : QStringLiteral("The change could not be saved. ") + reason,
        NamedColor::red);
    Q_EMIT stateChanged();
}

void WriteWaitNotice::refuseEdits(QPushButton *save, const QList<QWidget *> &fields, const QList<QWidget *> &controls)
{
    m_stopped = true;
    if (QPushButton *button = save ? save : m_button.data()) {
        button->setEnabled(false);
    }
    lock(controls, true);
    // Choices and buttons that change what the sheet holds take no click
    // any more; its text stays to be selected and copied, its help to be read.
    const auto isChoice = [](QWidget *widget) {
        auto *button = qobject_cast<QAbstractButton *>(widget);
        return qobject_cast<QComboBox *>(widget) || qobject_cast<QPushButton *>(widget) ||
               (button && button->isCheckable());
    };
    for (QWidget *field : fields) {
        if (isTextField(field)) {
            continue;
        }
        if (isChoice(field) || qobject_cast<QAbstractButton *>(field) || qobject_cast<QAbstractItemView *>(field)) {
            field->setEnabled(false);
            continue;
        }
        for (QWidget *inside : field->findChildren<QWidget *>()) {
            if (isChoice(inside)) {
                inside->setEnabled(false);
            }
        }
    }
}

void WriteWaitNotice::showStopped(const QString &reason, QPushButton *save, const QList<QWidget *> &fields,
                                  const QList<QWidget *> &controls, bool holdsText)
{
    refuseEdits(save, fields, controls);
    say(reason, NamedColor::red);
    // The text stays for the user to copy.
    if (holdsText) {
        m_failed = true;
    }
    Q_EMIT stateChanged();
}

// A sheet that keeps the line narrower than its column (the linking sheet's)
// is asked for its height at the column's width; at that width the text
// may take a line fewer, and the column, that much too short, squeezes the
// rows beside it.
int WriteWaitNotice::heightForWidth(int width) const
{
    return ThemedLabel::heightForWidth(std::min(width, maximumWidth()));
}

void WriteWaitNotice::showEvent(QShowEvent *event)
{
    ThemedLabel::showEvent(event);
    // A form put in its window after it took up a save (the Settings
    // window's): the window carries what it shows, for a quit to see.
    if (m_waiting) {
        window()->setProperty(waitingProperty, true);
    }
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
