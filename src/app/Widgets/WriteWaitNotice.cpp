#include "Widgets/WriteWaitNotice.h"

#include "AppModel/AppModel.h"
#include "AppModel/UserChanges.h"
#include "Widgets/BusyButton.h"
#include "Widgets/Theme.h"

#include "Platform/UserFacingError.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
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
// The parts of a sheet that hold what it saves, in a fixed order: text
// fields, choices and checkable buttons in `fields` and inside them.
QList<QWidget *> contentParts(const QList<QWidget *> &fields)
{
    QList<QWidget *> parts;
    const auto holds = [](QWidget *widget) {
        auto *button = qobject_cast<QAbstractButton *>(widget);
        return qobject_cast<QLineEdit *>(widget) || qobject_cast<QPlainTextEdit *>(widget) ||
               qobject_cast<QTextEdit *>(widget) || qobject_cast<QComboBox *>(widget) ||
               (button && button->isCheckable());
    };
    for (QWidget *field : fields) {
        if (holds(field)) {
            parts.append(field);
        }
        for (QWidget *inside : field->findChildren<QWidget *>()) {
            // A combo box's own line edit is the box's.
            if (holds(inside) && !qobject_cast<QComboBox *>(inside->parentWidget())) {
                parts.append(inside);
            }
        }
    }
    return parts;
}

QVariant partValue(QWidget *part)
{
    if (auto *line = qobject_cast<QLineEdit *>(part)) {
        return line->text();
    }
    if (auto *plain = qobject_cast<QPlainTextEdit *>(part)) {
        return plain->toPlainText();
    }
    if (auto *rich = qobject_cast<QTextEdit *>(part)) {
        return rich->toPlainText();
    }
    if (auto *combo = qobject_cast<QComboBox *>(part)) {
        return combo->currentIndex();
    }
    return qobject_cast<QAbstractButton *>(part)->isChecked();
}

void setPartValue(QWidget *part, const QVariant &value)
{
    if (auto *line = qobject_cast<QLineEdit *>(part)) {
        if (line->text() != value.toString()) {
            line->setText(value.toString());
        }
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(part)) {
        if (plain->toPlainText() != value.toString()) {
            plain->setPlainText(value.toString());
        }
    } else if (auto *rich = qobject_cast<QTextEdit *>(part)) {
        if (rich->toPlainText() != value.toString()) {
            rich->setPlainText(value.toString());
        }
    } else if (auto *combo = qobject_cast<QComboBox *>(part)) {
        combo->setCurrentIndex(value.toInt());
    } else if (auto *button = qobject_cast<QAbstractButton *>(part)) {
        // As the user would: the sheet follows its buttons' clicks.
        if (button->isChecked() != value.toBool()) {
            button->click();
        }
    }
}

constexpr const char *enabledBeforeWrite = "obrelEnabledBeforeWrite";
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

void WriteWaitNotice::setModel(AppModel *model)
{
    if (m_model == model) {
        return;
    }
    m_model = model;
    connect(model, &AppModel::savingStoppedChanged, this, &WriteWaitNotice::savingStopped);
    // What the sheet on screen holds typed, for a quit to ask about.
    model->userChanges().watch(this, [this]() -> std::optional<QString> {
        if (!m_draft || !window()->isVisible() || m_waiting || m_viewing || holdsFailure() || !typed()) {
            return std::nullopt;
        }
        return changeName();
    });
    adopt();
}

QString WriteWaitNotice::changeName() const
{
    if (m_draft && m_draft->name) {
        return m_draft->name();
    }
    return QStringLiteral("the change in ") + QChar(0x201C) + window()->windowTitle() + QChar(0x201D);
}

bool WriteWaitNotice::typed() const
{
    if (!m_draft) {
        return false;
    }
    return m_draft->typed ? m_draft->typed() : readContent() != m_opened;
}

bool WriteWaitNotice::holdsFailure() const
{
    return m_held && m_model && m_held->failed() && m_model->userChanges().find(m_held->key) == m_held;
}

void WriteWaitNotice::showFailure(const QString &reason)
{
    m_failed = true;
    setText(reason.contains(QStringLiteral("could not be saved"))
                ? reason
                : QStringLiteral("The change could not be saved. ") + reason);
    setColor(NamedColor::red);
    show();
}

void WriteWaitNotice::setDraft(Draft draft)
{
    if (!draft.read) {
        draft.read = [fields = draft.fields] { return readFields(fields); };
    }
    if (!draft.write) {
        draft.write = [fields = draft.fields](const QVariant &content) { writeFields(fields, content); };
    }
    m_draft = std::move(draft);
    adopt();
}

QVariant WriteWaitNotice::readFields(const QList<QWidget *> &fields)
{
    QVariantList values;
    for (QWidget *part : contentParts(fields)) {
        values.append(partValue(part));
    }
    return QVariant(values);
}

void WriteWaitNotice::writeFields(const QList<QWidget *> &fields, const QVariant &content)
{
    const QVariantList values = content.toList();
    const QList<QWidget *> parts = contentParts(fields);
    // Another sheet's shape (a list of other length): nothing is put back
    // where it does not belong.
    if (parts.size() != values.size()) {
        return;
    }
    for (qsizetype i = 0; i < parts.size(); ++i) {
        setPartValue(parts[i], values[i]);
    }
}

QVariant WriteWaitNotice::readContent() const
{
    return m_draft ? m_draft->read() : QVariant();
}

void WriteWaitNotice::writeContent(const QVariant &content)
{
    if (m_draft) {
        m_draft->write(content);
    }
}

void WriteWaitNotice::lock(bool locked)
{
    if (!m_draft) {
        return;
    }
    for (QWidget *control : std::as_const(m_draft->controls)) {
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

void WriteWaitNotice::adopt()
{
    if (!m_draft || !m_model || m_adopted) {
        return;
    }
    m_adopted = true;
    m_opened = readContent();
    UserChange *held = m_draft->key.isEmpty() ? nullptr : m_model->userChanges().find(m_draft->key);
    if (!held) {
        return;
    }
    auto *owner = qobject_cast<WriteWaitNotice *>(held->shownBy.data());
    const bool elsewhere = owner && owner != this && owner->window()->isVisible();
    writeContent(held->content);
    m_held = held;
    m_change = held->name;
    if (held->waiting()) {
        // What waits, as it will be stored: read-only, the button busy, the
        // line saying why at once.
        m_adopting = true;
        begin(m_draft->save, m_draft->fields);
        m_adopting = false;
        m_held = held;
        m_change = held->name;
        m_timer.stop();
        if (elsewhere) {
            // Another window's sheet owns it: shown here as there, until it ends.
            m_viewing = true;
            connect(held, &UserChange::ended, this, &WriteWaitNotice::viewedEnded);
        } else {
            held->shownBy = this;
            m_write = held->write;
            setText(reopenedMessage);
        }
        show();
        return;
    }
    held->shownBy = this;
    showFailure(held->reason);
    Q_EMIT stateChanged();
}

void WriteWaitNotice::viewedEnded()
{
    if (!m_viewing || !m_held) {
        return;
    }
    m_viewing = false;
    const std::optional<QString> failure =
        m_held->failed() ? std::optional<QString>(m_held->reason) : std::nullopt;
    const QString change = m_held->name;
    if (!failure) {
        m_held = nullptr;
        m_opened = readContent();
    } else if (auto *owner = qobject_cast<WriteWaitNotice *>(m_held->shownBy.data());
               !owner || !owner->window()->isVisible()) {
        m_held->shownBy = this;
    }
    if (window()->isVisible()) {
        finished(failure, change);
    }
}

void WriteWaitNotice::finished(const std::optional<QString> &failure, const QString &change)
{
    if (failure) {
        m_change = change;
        fail(*failure);
        return;
    }
    end();
    m_held = nullptr;
    m_opened = readContent();
    auto *dialog = qobject_cast<QDialog *>(window());
    if (dialog && dialog->isVisible() && m_draft && m_draft->closesWhenStored) {
        dialog->accept();
    }
}

bool WriteWaitNotice::route(const QPointer<WriteWaitNotice> &self, const QPointer<UserChange> &held,
                            const std::optional<QString> &failure, const QString &change)
{
    QPointer<WriteWaitNotice> shows = held ? qobject_cast<WriteWaitNotice *>(held->shownBy.data()) : nullptr;
    if (held) {
        if (auto *changes = qobject_cast<UserChanges *>(held->parent())) {
            changes->end(held.data(), failure, change);
        }
    }
    // This sheet, on screen: its own handling.
    if (self && self->window()->isVisible() && (!held || shows == self)) {
        if (!change.isEmpty()) {
            self->m_change = change;
        }
        if (!failure) {
            self->m_held = nullptr;
            self->m_opened = self->readContent();
        }
        return true;
    }
    if (held) {
        if (shows && shows != self && shows->window()->isVisible()) {
            shows->finished(failure, change);
            return false;
        }
        // Held for the sheet opened next on it, and named by a quit.
        if (failure) {
            held->shownBy = nullptr;
        }
    }
    // A sheet gone from the screen, not yet deleted.
    return self != nullptr;
}

bool WriteWaitNotice::holdsUnsaveable() const
{
    return m_failed || typed();
}

void WriteWaitNotice::refuseEdits()
{
    lock(true);
    if (!m_draft) {
        return;
    }
    // Choices and buttons that change what the sheet holds take no click
    // any more; its text stays to be selected and copied, its help to be read.
    const auto isChoice = [](QWidget *widget) {
        auto *button = qobject_cast<QAbstractButton *>(widget);
        return qobject_cast<QComboBox *>(widget) || qobject_cast<QPushButton *>(widget) ||
               (button && button->isCheckable());
    };
    for (QWidget *field : std::as_const(m_draft->fields)) {
        const bool text = qobject_cast<QLineEdit *>(field) || qobject_cast<QPlainTextEdit *>(field) ||
                          qobject_cast<QTextEdit *>(field);
        if (text) {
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

void WriteWaitNotice::savingStopped()
{
    if (!m_model || !m_model->savingStopped() || m_stopped) {
        return;
    }
    m_stopped = true;
    // A save under way fails, and says so, as the store refuses it.
    if (m_waiting || !window()->isVisible()) {
        return;
    }
    window()->installEventFilter(this);
    QPushButton *save = m_draft ? m_draft->save : m_button.data();
    if (save) {
        save->setEnabled(false);
    }
    refuseEdits();
    setText(QStringLiteral("The change cannot be saved. ") + *m_model->savingStopped());
    setColor(NamedColor::red);
    show();
    if (holdsUnsaveable()) {
        // The text stays for the user to copy; a quit asks before it goes.
        m_failed = true;
        if (!holdsFailure() && m_draft) {
            // Why, as the store says it: the sentence names the change itself.
            m_held = m_model->userChanges().hold(m_draft->key, m_change.isEmpty() ? changeName() : m_change,
                                                 readContent(), *m_model->savingStopped());
            m_held->shownBy = this;
        }
    }
    Q_EMIT stateChanged();
}

bool WriteWaitNotice::eventFilter(QObject *watched, QEvent *event)
{
    // Once saving has stopped, a sheet holding what could not be saved
    // closes by its Cancel only: closing it otherwise would lose the text
    // unasked.
    if (watched == window() && m_stopped && !m_closeAllowed && holdsFailure()) {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Cancel)) {
            event->accept();
            return true;
        }
    }
    return ThemedLabel::eventFilter(watched, event);
}

bool WriteWaitNotice::begin(QPushButton *button, QList<QWidget *> fields)
{
    if (m_waiting || (m_model && m_model->savingStopped() && m_stopped)) {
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
    // Before the fields, which may hold some of them: each keeps its own state.
    lock(true);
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
    m_change.clear();
    if (m_draft && m_model && !m_draft->key.isEmpty() && !m_adopting) {
        m_held = m_model->userChanges().start(m_draft->key, changeName(), readContent());
        m_held->shownBy = this;
    }
    m_timer.start(noticeDelay);
    Q_EMIT stateChanged();
    return true;
}

void WriteWaitNotice::setWrite(std::shared_ptr<TaskHandle> write)
{
    // One that ended before it was handed over has nothing to cancel.
    if (!m_waiting) {
        return;
    }
    m_write = std::move(write);
    if (m_held) {
        m_held->write = m_write;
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
    lock(false);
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
    Q_EMIT stateChanged();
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
    // The record holds it as failed, whichever way the failure came.
    if (m_held && m_model && m_held->waiting()) {
        m_model->userChanges().end(m_held.data(), reason, m_change);
    }
    m_viewing = false;
    showFailure(reason);
    if (!window()->isVisible()) {
        // Closed while it waited: the window's alert says it, and names it.
        return;
    }
    if (m_stopped) {
        window()->installEventFilter(this);
        refuseEdits();
    }
    // Said here, where the user looks: not again in an alert over the sheet.
    if (m_model && (m_model->errorMessage() == reason ||
                    m_model->errorMessage() == changeFailureSentence(m_change, reason))) {
        m_model->clearErrorMessage();
    }
}

void WriteWaitNotice::cancelWrite()
{
    m_failed = false;
    // Another window's sheet owns what is shown here: it goes on.
    if (m_viewing) {
        m_viewing = false;
        m_held = nullptr;
        if (m_waiting) {
            release();
            hide();
        }
        return;
    }
    // What the sheet held is given up with it.
    if (m_held && m_model) {
        m_model->userChanges().drop(m_held.data());
        m_held = nullptr;
    }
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
