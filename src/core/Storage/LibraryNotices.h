#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace obrel {

// What the user is to hear once of the library's file: what a start found
// beside it and did, said by the start that opens the library. A step that
// a process may be ended between doing and saying is written first to
// `<file>-notice`, which the next start says unless it was cleared once said.
class LibraryNotices {
public:
    void add(const QString &notice) { m_notices.append(notice); }
    // A new, empty library is made at `file`: said only by a start that
    // makes it (a failed one made none).
    void newLibrary(const QString &file);
    // What was pended, then what this start found: once, joined.
    std::optional<QString> take(const QString &file);
    // Opening failed: the next start that opens says what this one found.
    void keepForNextStart(const QString &file);

    static QString pendingPath(const QString &file) { return file + QStringLiteral("-notice"); }
    // `partial`: the notice is pended before that write-back copy is renamed
    // where it goes; a start that finds the copy still there drops it
    // (dropPendingFor) and says what it does with the copy instead.
    static void pend(const QString &file, const QString &notice, const QString &partial = {});
    static void clearPending(const QString &file, const QString &notice);
    static void dropPendingFor(const QString &file, const QString &partial);

    // The sentences.
    static QString logSetAside(const QString &file, const QString &kept);
    static QString writeBackPutInPlace(const QString &file);
    static QString writeBackKept(const QString &file, const QString &kept);
    static QString notACopy(const QString &found, const QString &file, const QString &kept);
    static QString replacedKept(const QString &file, const QString &kept);
    static QString replacedLogKept(const QString &file, const QString &log);
    static QString replacedLost(const QString &file);

private:
    QStringList m_notices;
    QString m_newLibrary;
};

} // namespace obrel
