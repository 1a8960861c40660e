/*
 * Keeps the record of what the user changed and the store does not hold yet. A save enters through
 * start, or through hold when it cannot be saved, and leaves through end or drop; a failed one
 * stays until it is replaced or dropped. Beside these records, watch registers callbacks that are
 * asked afresh for text typed in open editors. The lists for a quit join both sources.
 */
#include "UserChanges.h"

#include "Platform/UserFacingError.h"

namespace obrel {

UserChange::UserChange(QString key, QObject *parent) : QObject(parent), key(std::move(key)) {}

QString UserChange::failureSentence() const
{
    return changeFailureSentence(name, reason);
}

UserChanges::UserChanges(QObject *parent) : QObject(parent) {}

// Goes from the newest record backwards, since start leaves a waiting one in place and two records
// can then share a key.
UserChange *UserChanges::find(const QString &key) const
{
    // The latest: another window's sheet may have saved the same thing since.
    for (auto it = m_changes.crbegin(); it != m_changes.crend(); ++it) {
        if ((*it)->key == key) {
            return *it;
        }
    }
    return nullptr;
}

UserChange *UserChanges::start(const QString &key, const QString &name, QVariant content)
{
    // A failed one is replaced; one still waiting goes on to its end.
    for (UserChange *held : QList<UserChange *>(m_changes)) {
        // The loop runs over a copy of the list because drop removes from m_changes.
        if (held->key == key && held->failed()) {
            drop(held);
        }
    }
    auto *change = new UserChange(key, this);
    change->name = name;
    change->content = std::move(content);
    m_changes.append(change);
    return change;
}

UserChange *UserChanges::hold(const QString &key, const QString &name, QVariant content, const QString &reason)
{
    // Goes through start, so an earlier failure with this key is replaced; the record never waits
    // and emits no ended signal here.
    UserChange *change = start(key, name, std::move(content));
    change->fate = UserChange::Fate::failed;
    change->reason = reason;
    return change;
}

void UserChanges::end(UserChange *change, const std::optional<QString> &failure, const QString &name)
{
    // The list is searched by pointer before the change is read, so one that was dropped and
    // deleted meanwhile is not dereferenced. A second end of the same change is ignored too.
    if (!change || !m_changes.contains(change) || !change->waiting()) {
        return;
    }
    change->write.reset();
    if (failure) {
        change->fate = UserChange::Fate::failed;
        change->reason = *failure;
        if (!name.isEmpty()) {
            change->name = name;
        }
    } else {
        m_changes.removeOne(change);
        // It may be the completion under way.
        change->deleteLater();
    }
    // Emitted after the list and the fate are settled, so a slot sees the final state. A stored
    // change is still alive here, as deleteLater waits for the event loop.
    Q_EMIT change->ended();
}

void UserChanges::drop(UserChange *change)
{
    if (m_changes.removeOne(change)) {
        change->deleteLater();
    }
}

QList<UserChange *> UserChanges::failed() const
{
    QList<UserChange *> failed;
    for (UserChange *change : m_changes) {
        if (change->failed()) {
            failed.append(change);
        }
    }
    return failed;
}

void UserChanges::dropFailed()
{
    // failed() builds a list of its own, so drop may shorten m_changes during the loop.
    for (UserChange *change : failed()) {
        drop(change);
    }
}

void UserChanges::watch(QObject *editor, std::function<std::optional<QString>()> typed,
                        std::function<std::optional<QString>()> refused, std::function<void()> settle)
{
    // Watches of deleted editors are cleared only here, which is why the readers below check the
    // pointer themselves.
    m_watched.removeIf([](const Watched &watched) { return watched.editor.isNull(); });
    m_watched.append(Watched{editor, std::move(typed), std::move(refused), std::move(settle)});
}

void UserChanges::settle(const std::function<bool(const QObject *)> &among) const
{
    // Storing may close an editor, and a closed editor's watch goes.
    const QList<Watched> watched = m_watched;
    for (const Watched &each : watched) {
        // The copied QPointer still turns null when an earlier settle call deletes this editor.
        // The callback is optional, and calling an empty std::function would throw.
        if (each.editor && each.settle && among(each.editor)) {
            each.settle();
        }
    }
}

QStringList UserChanges::typedNames(const std::function<bool(const QObject *)> &among, QStringList *sentences) const
{
    QStringList names;
    for (const Watched &watched : m_watched) {
        if (!watched.editor || !among(watched.editor)) {
            continue;
        }
        // Two windows' editors of one thing are one edit.
        if (const std::optional<QString> name = watched.typed(); name && !names.contains(*name)) {
            names.append(*name);
            if (sentences) {
                // Asked only of the first editor that gives this name; without a reason the plain
                // sentence is used.
                const std::optional<QString> reason = watched.refused ? watched.refused() : std::nullopt;
                sentences->append(reason ? refusedSentence(*name, *reason) : typedSentence(*name));
            }
        }
    }
    return names;
}

QStringList UserChanges::unsaved(QStringList *sentences) const
{
    QStringList names;
    for (const UserChange *change : failed()) {
        names.append(change->name);
        if (sentences) {
            sentences->append(change->failureSentence());
        }
    }
    // Appended after the failed ones in both lists, so names and sentences keep the same order.
    names += typedNames([](const QObject *) { return true; }, sentences);
    return names;
}

QStringList UserChanges::typedIn(const std::function<bool(const QObject *)> &closing) const
{
    QStringList sentences;
    typedNames(closing, &sentences);
    return sentences;
}

QString UserChanges::typedSentence(const QString &name)
{
    return QStringLiteral("Your edits to ") + name + QStringLiteral(" are not saved.");
}

QString UserChanges::refusedSentence(const QString &name, const QString &reason)
{
    return QStringLiteral("Your edits to ") + name + QStringLiteral(" were refused: ") + reason;
}

} // namespace obrel
