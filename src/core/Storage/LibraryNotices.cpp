#include "LibraryNotices.h"

#include "Storage/FileReplacement.h"
#include "Storage/FileSystemPaths.h"

#include <QFile>

#include <utility>

namespace obrel {

void LibraryNotices::newLibrary(const QString &file)
{
    m_newLibrary = QStringLiteral("The database file %1 was no longer there. A new, empty library was made in its "
                                  "place.")
                       .arg(file);
}

std::optional<QString> LibraryNotices::take(const QString &file)
{
    QStringList all;
    QFile pending(pendingPath(file));
    if (pending.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : pending.readAll().split('\n')) {
            if (!line.isEmpty()) {
                all.append(QString::fromUtf8(line));
            }
        }
        pending.close();
        removeFileIfPresent(pendingPath(file));
    }
    all.append(m_notices);
    m_notices.clear();
    if (!m_newLibrary.isEmpty()) {
        all.append(std::exchange(m_newLibrary, QString()));
    }
    if (all.isEmpty()) {
        return std::nullopt;
    }
    return all.join(QLatin1Char(' '));
}

void LibraryNotices::keepForNextStart(const QString &file)
{
    if (m_notices.isEmpty()) {
        return;
    }
    QFile pending(pendingPath(file));
    if (pending.open(QIODevice::WriteOnly | QIODevice::Append)) {
        for (const QString &notice : std::as_const(m_notices)) {
            pending.write(notice.toUtf8() + '\n');
        }
    }
    m_notices.clear();
    m_newLibrary.clear();
}

void LibraryNotices::pend(const QString &file, const QString &notice)
{
    QFile pending(pendingPath(file));
    if (pending.open(QIODevice::WriteOnly | QIODevice::Append)) {
        pending.write(notice.toUtf8() + '\n');
    }
}

void LibraryNotices::clearPending(const QString &file, const QString &notice)
{
    QFile pending(pendingPath(file));
    if (!pending.open(QIODevice::ReadOnly)) {
        return;
    }
    QList<QByteArray> lines = pending.readAll().split('\n');
    pending.close();
    lines.removeAll(QByteArray());
    if (!lines.removeOne(notice.toUtf8())) {
        return;
    }
    if (lines.isEmpty()) {
        removeFileIfPresent(pendingPath(file));
    } else {
        replaceFileContents(pendingPath(file), lines.join('\n') + '\n');
    }
}

QString LibraryNotices::logSetAside(const QString &file, const QString &kept)
{
    return QStringLiteral("The write-ahead log beside the database file %1 belonged to another copy of the file and "
                          "was not applied to it. It was kept as %2.")
        .arg(file, kept);
}

QString LibraryNotices::writeBackPutInPlace(const QString &file)
{
    return QStringLiteral("The database file %1 was not there, and obrel had been ended while it wrote the library "
                          "back to it. The library it had written was put in its place.")
        .arg(file);
}

QString LibraryNotices::writeBackKept(const QString &file, const QString &kept)
{
    return QStringLiteral("obrel had been ended while it kept a copy of the library beside the database file %1. "
                          "The copy was kept as %2.")
        .arg(file, kept);
}

} // namespace obrel
