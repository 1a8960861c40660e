#pragma once

#include "Widgets/ThemedLabel.h"

#include <QList>
#include <QPointer>
#include <QTimer>

#include <chrono>

class QPushButton;

namespace obrel {

// How a sheet looks while a write it started is on its way: the pressed
// button busy (disabled, so a second press starts nothing), the fields it
// saves read-only and dimmed (what the sheet shows is what will be stored)
// and, when the write still waits a few seconds later, this line saying
// why. A write of the program's own takes a moment; only another program
// holding the database's lock keeps one waiting for seconds. A failure
// leaves the fields as typed and this line, red, saying why.
class WriteWaitNotice : public ThemedLabel {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultDelay{3000};
    static const QString message;
    // The property a sheet carries while its write waits: a quit leaves it
    // open rather than cancel the write as its Cancel would.
    static constexpr const char *waitingProperty = "obrelWriteWaiting";
    // On a sheet opened again on its own save that waits: what Cancel does.
    static const QString reopenedMessage;

    explicit WriteWaitNotice(QWidget *parent);

    // The write is under way on `button` (busy when it is a BusyButton, else
    // disabled), with `fields` read-only and `controls` disabled; the line
    // shows when it still waits after the delay.
    void showWaiting(QPushButton *button, const QList<QWidget *> &fields, const QList<QWidget *> &controls);
    // A save that already waits, shown at once with `text`.
    void showWaitingNow(const QString &text);
    // The write was stored, or taken back: as before it began, no line.
    void showIdle();
    // The write failed (or the sheet holds what could not be saved): the
    // sheet is editable again and the line says why, in red.
    void showFailure(const QString &reason);
    // Saving has stopped: `save` stays off, the choices in `fields` and
    // `controls` take no click, and the line says `reason`. `holdsText`:
    // the sheet holds what could not be saved.
    void showStopped(const QString &reason, QPushButton *save, const QList<QWidget *> &fields,
                     const QList<QWidget *> &controls, bool holdsText);
    // Once saving stopped: nothing acts as if it could save (`save`, or the
    // button last shown busy, stays off).
    void refuseEdits(QPushButton *save, const QList<QWidget *> &fields, const QList<QWidget *> &controls);

    // Its lines at the width it is laid out at: never wider than its maximum.
    int heightForWidth(int width) const override;

    bool isWaiting() const { return m_waiting; }
    bool showsFailure() const { return m_failed; }

    // For tests: how long a write waits before the line appears.
    static void setDelay(std::chrono::milliseconds delay);

Q_SIGNALS:
    // It began or stopped waiting, or shows a failure.
    void stateChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void release();
    void lock(const QList<QWidget *> &controls, bool locked);
    void say(const QString &text, NamedColor color);

    QPointer<QPushButton> m_button;
    QPointer<QWidget> m_focusedField;
    QList<QPointer<QWidget>> m_fields;
    QList<QPointer<QWidget>> m_controls;
    bool m_waiting = false;
    bool m_failed = false;
    bool m_stopped = false;
    bool m_buttonWasEnabled = true;
    QTimer m_timer;
};

} // namespace obrel
