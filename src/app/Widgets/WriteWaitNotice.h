#pragma once

#include "AppModel/AppModel.h"
#include "AppModel/UserChanges.h"
#include "Platform/TaskHandle.h"
#include "Widgets/ThemedLabel.h"

#include <QList>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QPushButton;

namespace obrel {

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
    // On a sheet opened again on its own save that waits: what Cancel does.
    static const QString reopenedMessage;

    explicit WriteWaitNotice(QWidget *parent);

    // The model whose alert would say the failure this line says: a failure
    // shown here is not said again over the sheet. Once the model stops
    // saving, the sheet's save is refused here and its text kept.
    void setModel(AppModel *model);

    // What the sheet edits and saves, for its save to outlive it.
    struct Draft {
        // The thing edited ("notes:<id>"); a sheet opened again on it shows
        // what its save holds.
        QString key = {};
        QPushButton *save = nullptr;
        // What the save stores: read-only while it waits.
        QList<QWidget *> fields = {};
        // What would act on it: disabled while it waits.
        QList<QWidget *> controls = {};
        // The sheet's text and how to put it back; by default that of the
        // text fields, choices and checkable buttons in `fields`.
        std::function<QVariant()> read = {};
        std::function<void(const QVariant &)> write = {};
        // Whether the sheet closes once a save it shows again is stored.
        bool closesWhenStored = true;
        // What the change is called ("the notes of “focus timer”") before
        // the queue names it; by default "the change in “<title>”".
        std::function<QString()> name = {};
        // Whether the user typed something the sheet has not saved; by
        // default, whether its content differs from what it opened with.
        std::function<bool()> typed = {};
    };
    // Registers the sheet; a save of the same key that waits or failed is
    // shown in it: one whose sheet is on screen in another window, read-only
    // as there, until it ends. What the sheet holds typed and not saved is
    // kept in the model's record of the user's changes for a quit to ask about.
    void setDraft(Draft draft);
    // The default content of a draft: that of the text fields, choices and
    // checkable buttons in `fields` and inside them, in order.
    static QVariant readFields(const QList<QWidget *> &fields);
    static void writeFields(const QList<QWidget *> &fields, const QVariant &content);
    // The completion for the save's write: it reaches `handler` while this
    // sheet is on screen, else the one that shows the save by then (or the
    // draft that holds it until one does).
    template <class T>
    Completion<T> completion(std::function<void(const T &)> handler);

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
    // Saving has stopped: the sheet's save stays disabled.
    bool refusesSaves() const { return m_stopped; }
    // The sheet may close by a button other than Cancel that keeps its save
    // (the linking sheet's Close), once saving has stopped.
    void allowClose() { m_closeAllowed = true; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

public:

    // For tests: how long a write waits before the line appears.
    static void setDelay(std::chrono::milliseconds delay);

Q_SIGNALS:
    // It began or stopped waiting, or shows a failure.
    void stateChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void release();
    void lock(bool locked);
    // The sheet shows the draft held for its key, if any.
    void adopt();
    void savingStopped();
    // Saving has stopped: nothing in the sheet acts as if it could save.
    void refuseEdits();
    // The write's result, on whichever sheet shows it.
    void finished(const std::optional<QString> &failure, const QString &change);
    // Where a write's result goes: true when `self`'s own sheet handles it.
    static bool route(const QPointer<WriteWaitNotice> &self, const QPointer<UserChange> &held,
                      const std::optional<QString> &failure, const QString &change);
    // A save another window's sheet owns, shown here, ended.
    void viewedEnded();
    bool holdsUnsaveable() const;
    // Whether the record holds this sheet's text as not saved.
    bool holdsFailure() const;
    bool typed() const;
    QString changeName() const;
    void showFailure(const QString &reason);
    QVariant readContent() const;
    void writeContent(const QVariant &content);

    AppModel *m_model = nullptr;
    std::optional<Draft> m_draft;
    QPointer<UserChange> m_held;
    // A save another window's sheet owns, shown here read-only.
    bool m_viewing = false;
    QVariant m_opened;
    bool m_adopted = false;
    bool m_adopting = false;
    bool m_stopped = false;
    bool m_closeAllowed = false;
    QPointer<QPushButton> m_button;
    QPointer<QWidget> m_focusedField;
    QList<QPointer<QWidget>> m_fields;
    std::shared_ptr<TaskHandle> m_write;
    bool m_waiting = false;
    bool m_failed = false;
    bool m_buttonWasEnabled = true;
    // The change's name, as the queue gave it when the save failed.
    QString m_change;
    QTimer m_timer;
};

template <class T>
Completion<T> WriteWaitNotice::completion(std::function<void(const T &)> handler)
{
    QPointer<WriteWaitNotice> self(this);
    QPointer<UserChange> held = m_held;
    QObject *context = held ? static_cast<QObject *>(held.data()) : static_cast<QObject *>(this);
    return Completion<T>(context, [self, held, handler](const T &value) {
        if (route(self, held, value.failure, value.change)) {
            handler(value);
        }
    });
}

} // namespace obrel
