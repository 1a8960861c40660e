#include "Widgets/SheetSave.h"

#include "Widgets/WriteWaitNotice.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>

namespace obrel {

namespace {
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
} // namespace

SheetSave::SheetSave(WriteWaitNotice *notice) : QObject(notice), m_notice(notice) {}

QWidget *SheetSave::sheet() const
{
    return m_notice->window();
}

bool SheetSave::onScreen() const
{
    return sheet()->isVisible();
}

void SheetSave::setModel(AppModel *model)
{
    if (m_model == model) {
        return;
    }
    m_model = model;
    connect(model, &AppModel::savingStoppedChanged, this, &SheetSave::savingStopped);
    // What the sheet on screen holds typed, for a quit to ask about.
    model->userChanges().watch(this, [this]() -> std::optional<QString> {
        if (!m_draft || !onScreen() || m_notice->isWaiting() || m_viewing || holdsFailure() || !typed()) {
            return std::nullopt;
        }
        return changeName();
    });
    adopt();
}

QString SheetSave::changeName() const
{
    if (m_draft && m_draft->name) {
        return m_draft->name();
    }
    return QStringLiteral("the change in ") + QChar(0x201C) + sheet()->windowTitle() + QChar(0x201D);
}

bool SheetSave::typed() const
{
    if (!m_draft) {
        return false;
    }
    return m_draft->typed ? m_draft->typed() : readContent() != m_opened;
}

bool SheetSave::holdsFailure() const
{
    return m_held && m_model && m_held->failed() && m_model->userChanges().find(m_held->key) == m_held;
}

void SheetSave::setDraft(Draft draft)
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

QVariant SheetSave::readFields(const QList<QWidget *> &fields)
{
    QVariantList values;
    for (QWidget *part : contentParts(fields)) {
        values.append(partValue(part));
    }
    return QVariant(values);
}

void SheetSave::writeFields(const QList<QWidget *> &fields, const QVariant &content)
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

QVariant SheetSave::readContent() const
{
    return m_draft ? m_draft->read() : QVariant();
}

void SheetSave::writeContent(const QVariant &content)
{
    if (m_draft) {
        m_draft->write(content);
    }
}

void SheetSave::adopt()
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
    auto *owner = qobject_cast<SheetSave *>(held->shownBy.data());
    const bool elsewhere = owner && owner != this && owner->onScreen();
    writeContent(held->content);
    if (held->waiting()) {
        // What waits, as it will be stored: read-only, the button busy, the
        // line saying why at once.
        m_adopting = true;
        begin(m_draft->save, m_draft->fields);
        m_adopting = false;
        // Another window's sheet may own it: shown here as there, until it ends.
        m_viewing = elsewhere;
        if (!elsewhere) {
            held->shownBy = this;
            m_write = held->write;
        }
        connect(held, &UserChange::ended, this, [this, held] { heldEnded(held); });
        m_notice->showWaitingNow(elsewhere ? WriteWaitNotice::message : WriteWaitNotice::reopenedMessage);
    } else {
        held->shownBy = this;
        m_notice->showFailure(held->reason);
    }
    m_held = held;
    m_change = held->name;
}

void SheetSave::heldEnded(UserChange *held)
{
    if (held != m_held) {
        return;
    }
    const std::optional<QString> failure = held->failed() ? std::optional<QString>(held->reason) : std::nullopt;
    const QString change = held->name;
    if (!m_viewing) {
        // Its own sheet is gone: the result is said here.
        if (held->shownBy == this && onScreen()) {
            finished(failure, change);
        }
        return;
    }
    m_viewing = false;
    if (!failure) {
        m_held = nullptr;
        m_opened = readContent();
    } else if (auto *owner = qobject_cast<SheetSave *>(held->shownBy.data()); !owner || !owner->onScreen()) {
        held->shownBy = this;
    }
    if (onScreen()) {
        finished(failure, change);
    }
}

void SheetSave::finished(const std::optional<QString> &failure, const QString &change)
{
    if (failure) {
        m_change = change;
        fail(*failure);
        return;
    }
    end();
    m_held = nullptr;
    m_opened = readContent();
    auto *dialog = qobject_cast<QDialog *>(sheet());
    if (dialog && dialog->isVisible() && m_draft && m_draft->closesWhenStored) {
        dialog->accept();
    }
}

bool SheetSave::takes(const QPointer<SheetSave> &self, const QPointer<UserChange> &held,
                      const std::optional<QString> &failure, const QString &change)
{
    QPointer<SheetSave> shows = held ? qobject_cast<SheetSave *>(held->shownBy.data()) : nullptr;
    // The record says it to the sheet that shows it, if another.
    if (held) {
        if (auto *changes = qobject_cast<UserChanges *>(held->parent())) {
            changes->end(held.data(), failure, change);
        }
    }
    // This sheet, on screen: its own handling.
    if (self && self->onScreen() && (!held || shows == self)) {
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
        if (shows && shows != self && shows->onScreen()) {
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

void SheetSave::refuseEdits()
{
    sheet()->installEventFilter(this);
    m_notice->refuseEdits(m_draft ? m_draft->save : nullptr, m_draft ? m_draft->fields : QList<QWidget *>(),
                          m_draft ? m_draft->controls : QList<QWidget *>());
}

void SheetSave::savingStopped()
{
    if (!m_model || !m_model->savingStopped() || m_stopped) {
        return;
    }
    m_stopped = true;
    // A save under way fails, and says so, as the store refuses it.
    if (m_notice->isWaiting() || !onScreen()) {
        return;
    }
    const bool holdsText = m_notice->showsFailure() || typed();
    if (holdsText && !holdsFailure() && m_draft) {
        // The text stays for the user to copy; a quit asks before it goes.
        // Why, as the store says it: the sentence names the change itself.
        m_held = m_model->userChanges().hold(m_draft->key, m_change.isEmpty() ? changeName() : m_change,
                                             readContent(), *m_model->savingStopped());
        m_held->shownBy = this;
    }
    sheet()->installEventFilter(this);
    m_notice->showStopped(QStringLiteral("The change cannot be saved. ") + *m_model->savingStopped(),
                          m_draft ? m_draft->save : nullptr, m_draft ? m_draft->fields : QList<QWidget *>(),
                          m_draft ? m_draft->controls : QList<QWidget *>(), holdsText);
}

bool SheetSave::eventFilter(QObject *watched, QEvent *event)
{
    // Once saving has stopped, a sheet holding what could not be saved
    // closes by its Cancel only: closing it otherwise would lose the text
    // unasked.
    if (watched == sheet() && m_stopped && !m_closeAllowed && holdsFailure()) {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Cancel)) {
            event->accept();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool SheetSave::begin(QPushButton *button, QList<QWidget *> fields)
{
    if (m_notice->isWaiting() || (m_model && m_model->savingStopped() && m_stopped)) {
        return false;
    }
    m_change.clear();
    if (m_draft && m_model && !m_draft->key.isEmpty() && !m_adopting) {
        m_held = m_model->userChanges().start(m_draft->key, changeName(), readContent());
        m_held->shownBy = this;
    }
    m_notice->showWaiting(button, fields, m_draft ? m_draft->controls : QList<QWidget *>());
    return true;
}

void SheetSave::setWrite(std::shared_ptr<TaskHandle> write)
{
    // One that ended before it was handed over has nothing to cancel.
    if (!m_notice->isWaiting()) {
        return;
    }
    m_write = std::move(write);
    if (m_held) {
        m_held->write = m_write;
    }
}

void SheetSave::end()
{
    if (!m_notice->isWaiting()) {
        return;
    }
    m_write.reset();
    m_notice->showIdle();
}

void SheetSave::fail(const QString &reason)
{
    if (!m_notice->isWaiting()) {
        return;
    }
    m_write.reset();
    m_viewing = false;
    m_notice->showFailure(reason);
    // The record holds it as failed, whichever way the failure came.
    if (m_held && m_model && m_held->waiting()) {
        m_model->userChanges().end(m_held.data(), reason, m_change);
    }
    if (!onScreen()) {
        // Closed while it waited: the window's alert says it, and names it.
        return;
    }
    if (m_stopped) {
        refuseEdits();
    }
    // Said here, where the user looks: not again in an alert over the sheet.
    if (m_model) {
        m_model->clearChangeFailure(m_change, reason);
    }
}

void SheetSave::cancelWrite()
{
    // Another window's sheet owns what is shown here: it goes on.
    if (m_viewing) {
        m_viewing = false;
        m_held = nullptr;
        m_notice->showIdle();
        return;
    }
    // What the sheet held is given up with it.
    if (m_held && m_model) {
        m_model->userChanges().drop(m_held.data());
        m_held = nullptr;
    }
    // A write still queued unwinds inside cancel(), nothing of it stored.
    const std::shared_ptr<TaskHandle> write = m_write;
    if (write && m_notice->isWaiting()) {
        write->cancel();
    }
    m_write.reset();
    m_notice->showIdle();
}

void SheetSave::cancelsWith(QPushButton *cancel, QWidget *sheet, SheetSave *save)
{
    QObject::connect(cancel, &QPushButton::clicked, sheet, [sheet, save = QPointer<SheetSave>(save)] {
        if (save) {
            save->cancelWrite();
        }
        if (auto *dialog = qobject_cast<QDialog *>(sheet)) {
            dialog->reject();
        }
    });
}

} // namespace obrel
