#pragma once

#include "AppModel/AppModel.h"
#include "AppModel/UserChanges.h"
#include "Platform/TaskHandle.h"

#include <QList>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;

namespace obrel {

class WriteWaitNotice;

// A sheet's save of a change of the user's, kept in the model's record of
// them: a sheet opened on a change that waits or failed shows it (read-only
// while another window's sheet owns it), the save's result reaches the sheet
// that shows it by then, and what the sheet holds typed and not saved is
// there for a quit to ask about. `notice` shows it all.
class SheetSave : public QObject {
    Q_OBJECT
public:
    explicit SheetSave(WriteWaitNotice *notice);

    // The model whose alert would say the failure the sheet says: a failure
    // shown in the sheet is not said again over it. Once the model stops
    // saving, the sheet's save is refused and its text kept.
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
    void setDraft(Draft draft);
    // The default content of a draft: that of the text fields, choices and
    // checkable buttons in `fields` and inside them, in order.
    static QVariant readFields(const QList<QWidget *> &fields);
    static void writeFields(const QList<QWidget *> &fields, const QVariant &content);
    // The completion for the save's write: it reaches `handler` while this
    // sheet is on screen and shows the save; else the sheet that shows it by
    // then ends it (the record holds a failure until one does).
    template <class T>
    Completion<T> completion(std::function<void(const T &)> handler);

    // The write starts on `button` with `fields` read-only; false, and
    // nothing changes, while one already waits or saving has stopped.
    bool begin(QPushButton *button, QList<QWidget *> fields = {});
    // The work that carries the write: cancelWrite() cancels it.
    void setWrite(std::shared_ptr<TaskHandle> write);
    // The write was stored.
    void end();
    // The write failed: the sheet says why. A sheet closed meanwhile leaves
    // the failure to the window's alert.
    void fail(const QString &reason);
    // Cancel was pressed: a write still waiting is taken out of the queue
    // (nothing of it is stored). Closing the sheet any other way keeps it.
    void cancelWrite();
    // Connects `cancel` to take the write back, then to reject `sheet`.
    static void cancelsWith(QPushButton *cancel, QWidget *sheet, SheetSave *save);
    // Saving has stopped: the sheet's save stays disabled.
    bool refusesSaves() const { return m_stopped; }
    // The sheet may close by a button other than Cancel that keeps its save
    // (the linking sheet's Close), once saving has stopped.
    void allowClose() { m_closeAllowed = true; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *sheet() const;
    bool onScreen() const;
    void adopt();
    void savingStopped();
    void refuseEdits();
    // The write's result, on a sheet that shows it and did not start it.
    void finished(const std::optional<QString> &failure, const QString &change);
    // A save this sheet shows and did not start ended.
    void heldEnded(UserChange *held);
    // Whether `self`'s own handler takes the result of `held`'s save.
    static bool takes(const QPointer<SheetSave> &self, const QPointer<UserChange> &held,
                      const std::optional<QString> &failure, const QString &change);
    // Whether the record holds this sheet's text as not saved.
    bool holdsFailure() const;
    bool typed() const;
    QString changeName() const;
    QVariant readContent() const;
    void writeContent(const QVariant &content);

    WriteWaitNotice *m_notice;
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
    std::shared_ptr<TaskHandle> m_write;
    // The change's name, as the queue gave it when the save failed.
    QString m_change;
};

template <class T>
Completion<T> SheetSave::completion(std::function<void(const T &)> handler)
{
    QPointer<SheetSave> self(this);
    QPointer<UserChange> held = m_held;
    QObject *context = held ? static_cast<QObject *>(held.data()) : static_cast<QObject *>(this);
    return Completion<T>(context, [self, held, handler](const T &value) {
        if (takes(self, held, value.failure, value.change)) {
            handler(value);
        }
    });
}

} // namespace obrel
