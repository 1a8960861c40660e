#pragma once

#include "Platform/TaskHandle.h"
#include "Widgets/ThemedLabel.h"

#include <QList>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <memory>

class QPushButton;

namespace obrel {

class AppModel;
class BusyButton;

// What a sheet shows while a write it started is on its way: the pressed
// button busy (disabled, so a second press starts nothing), the fields it
// saves read-only (what the sheet shows is what will be stored) and, when
// the write still waits a few seconds later, this line saying why. A write
// of the program's own takes a moment; only another program holding the
// database's lock keeps one waiting for seconds. A write that fails leaves
// the fields as typed and this line saying why, for Save to be pressed again.
class WriteWaitNotice : public ThemedLabel {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultDelay{3000};
    static const QString message;
    // The property a sheet carries while its write waits: a quit leaves it
    // open rather than cancel the write as its Cancel would.
    static constexpr const char *waitingProperty = "obrelWriteWaiting";
    // The property a sheet carries while it shows a save that failed: what
    // the line says. A quit asks before it closes such a sheet.
    static constexpr const char *failedProperty = "obrelWriteFailed";
    // With it, the change by its name ("the notes of “focus timer”"), when known.
    static constexpr const char *failedChangeProperty = "obrelWriteFailedChange";

    explicit WriteWaitNotice(QWidget *parent);

    // The model whose alert would say the failure this line says: a failure
    // shown here is not said again over the sheet.
    void setModel(AppModel *model) { m_model = model; }

    // Shows the write as under way on `button` (busy when it is a
    // BusyButton, else disabled), with `fields` read-only; false, and
    // nothing changes, while one already is.
    bool begin(QPushButton *button, QList<QWidget *> fields = {});
    // The work that carries the write: cancelWrite() cancels it.
    void setWrite(std::shared_ptr<TaskHandle> write);
    // The write was stored: the button is idle again (enabled as it was), the
    // fields editable and the line goes.
    void end();
    // The write failed: as end(), and the line says why in the sheet. A
    // sheet closed meanwhile leaves the failure to the window's alert.
    void fail(const QString &reason);
    // Cancel was pressed: a write still waiting is taken out of the queue
    // (nothing of it is stored). Closing the sheet any other way keeps it.
    void cancelWrite();
    // Connects `cancel` to take the write back, then to reject `sheet`.
    static void cancelsWith(QPushButton *cancel, QWidget *sheet, WriteWaitNotice *notice);
    bool isWaiting() const { return m_waiting; }
    bool showsFailure() const { return m_failed; }

    // For tests: how long a write waits before the line appears.
    static void setDelay(std::chrono::milliseconds delay);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void release();

    AppModel *m_model = nullptr;
    QPointer<QPushButton> m_button;
    QPointer<QWidget> m_focusedField;
    QList<QPointer<QWidget>> m_fields;
    std::shared_ptr<TaskHandle> m_write;
    bool m_waiting = false;
    bool m_failed = false;
    bool m_buttonWasEnabled = true;
    // The user's changes waiting when the write began, and the name of the
    // one it queued (the queue's own name for it).
    qsizetype m_changesBefore = -1;
    QString m_change;
    QTimer m_timer;
};

} // namespace obrel
