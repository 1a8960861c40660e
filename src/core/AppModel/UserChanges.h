#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace obrel {

class TaskHandle;

// A change the user asked to save, from the moment its save starts until it
// is stored: what it stores, what it is called and what became of it. The
// sheet that made it may be gone; a sheet opened again on it (in any window),
// a quit and the next start read this one record.
class UserChange : public QObject {
    Q_OBJECT
public:
    enum class Fate { waiting, failed };

    // The thing changed ("notes:<id>"): a sheet opened on it shows this.
    const QString key;
    // "the notes of “focus timer”" (the queue's own name once it queued).
    QString name;
    // What the sheet showed and saves.
    QVariant content;
    Fate fate = Fate::waiting;
    // Why it failed, as the store or the sheet said it.
    QString reason;
    // The work that carries the save, while it waits: Cancel cancels it.
    std::shared_ptr<TaskHandle> write;
    // The sheet that owns it on screen now, if any.
    QPointer<QObject> shownBy;

    bool waiting() const { return fate == Fate::waiting; }
    bool failed() const { return fate == Fate::failed; }
    // "The notes of “focus timer” could not be saved: …": how its failure
    // is said everywhere.
    QString failureSentence() const;

Q_SIGNALS:
    // It waits no more: it failed (then it stays here) or was stored.
    void ended();

private:
    friend class UserChanges;
    UserChange(QString key, QObject *parent);
};

// Every change of the user's that is not stored yet: saves that wait or
// failed, and edits typed into an editor on screen and not yet saved. One per
// model, beside it.
class UserChanges : public QObject {
    Q_OBJECT
public:
    explicit UserChanges(QObject *parent = nullptr);

    // The latest change of `key`, if any.
    UserChange *find(const QString &key) const;
    // A new save of `key`, in place of a failed one held for it.
    UserChange *start(const QString &key, const QString &name, QVariant content);
    // Text a sheet holds and cannot save (saving has stopped): kept as failed.
    UserChange *hold(const QString &key, const QString &name, QVariant content, const QString &reason);
    // Its save ended: stored (it goes) or failed with `reason`. `name` is the
    // queue's name for it, when it gave one.
    void end(UserChange *change, const std::optional<QString> &failure, const QString &name = {});
    // Given up (Cancel, or a quit that chose to lose it).
    void drop(UserChange *change);
    QList<UserChange *> failed() const;
    void dropFailed();

    // An editor on screen answers what it holds typed and not saved: the
    // name of it, or nothing. Forgotten with the editor. `refused`, when
    // given, answers why what it holds cannot be saved as it stands;
    // `settle` stores what it holds where its own leaving would (a price
    // that is taken), so only what cannot be stored is left to ask about.
    void watch(QObject *editor, std::function<std::optional<QString>()> typed,
               std::function<std::optional<QString>()> refused = {}, std::function<void()> settle = {});
    // Each editor for which `among` holds stores what it can (see watch).
    void settle(const std::function<bool(const QObject *editor)> &among) const;
    // What a quit now would lose: each failed change, then each edit typed
    // and not saved, by name; `sentences` gets how each is said.
    QStringList unsaved(QStringList *sentences = nullptr) const;
    // What closing the editors for which `closing` holds would lose: each
    // edit typed into them and not saved, said as typedSentence says it.
    QStringList typedIn(const std::function<bool(const QObject *editor)> &closing) const;
    // "Your edits to the notes of “focus timer” are not saved."
    static QString typedSentence(const QString &name);
    // "Your edits to the price in France of “focus timer” were refused: Enter a valid EUR price."
    static QString refusedSentence(const QString &name, const QString &reason);

private:
    // Each edit typed and not saved in an editor for which `among` holds, by
    // name; `sentences` gets how each is said.
    QStringList typedNames(const std::function<bool(const QObject *)> &among, QStringList *sentences = nullptr) const;

    QList<UserChange *> m_changes;
    struct Watched {
        QPointer<QObject> editor;
        std::function<std::optional<QString>()> typed;
        std::function<std::optional<QString>()> refused;
        std::function<void()> settle;
    };
    QList<Watched> m_watched;
};

} // namespace obrel
