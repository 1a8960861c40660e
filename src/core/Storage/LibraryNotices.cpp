/*
 * Gathers sentences about the library's file and hands them over joined as one text. They come
 * from two places: memory, and the file at pendingPath, which outlives the process. pend writes
 * straight to that file, clearPending and dropPendingFor take lines out again, and
 * keepForNextStart moves what is in memory there. take empties both, so what it returned is not
 * said again. The file holds one notice per line, and lineOf and readPending must keep to the same
 * format.
 */
#include "LibraryNotices.h"

#include "Storage/FileReplacement.h"
#include "Storage/FileSystemPaths.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <utility>

namespace obrel {

// Held apart from m_notices so that keepForNextStart can drop it while it writes out the others; a
// second call replaces the first sentence.
void LibraryNotices::newLibrary(const QString &file)
{
    m_newLibrary = QStringLiteral("The database file %1 was no longer there. A new, empty library was made in its "
                                  "place.")
                       .arg(file);
}

namespace {

// A pending notice's line: its text, or a tab, the write-back copy it waits
// for (percent-encoded: no tab, no line break) and a tab before its text.
struct PendingLine {
    // Empty when the notice waits for no copy; lineOf chooses the line's form by this.
    QString partial;
    QString text;
};

QList<PendingLine> readPending(const QString &path)
{
    QList<PendingLine> lines;
    QFile pending(path);
    // A file that can't be opened, as when nothing was pended, reads as no notices.
    if (!pending.open(QIODevice::ReadOnly)) {
        return lines;
    }
    for (const QByteArray &line : pending.readAll().split('\n')) {
        // Splitting after the last line break leaves an empty piece, which is no notice.
        if (line.isEmpty()) {
            continue;
        }
        // The search starts at 1 to pass over the leading tab. In "\t%2Fdb.partial-1\tKept." the
        // second tab is at 16, so the copy is the 15 bytes from 1, decoded to "/db.partial-1", and
        // the text starts at 17. A line with no second tab is taken whole as text.
        const qsizetype textAt = line.startsWith('\t') ? line.indexOf('\t', 1) : -1;
        if (textAt > 0) {
            lines.append({QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(1, textAt - 1))),
                          QString::fromUtf8(line.mid(textAt + 1))});
        } else {
            lines.append({QString(), QString::fromUtf8(line)});
        }
    }
    return lines;
}

QByteArray lineOf(const PendingLine &line)
{
    if (line.partial.isEmpty()) {
        return line.text.toUtf8() + '\n';
    }
    return '\t' + line.partial.toUtf8().toPercentEncoding() + '\t' + line.text.toUtf8() + '\n';
}

void appendPending(const QString &path, const QByteArray &lines)
{
    QFile pending(path);
    if (pending.open(QIODevice::WriteOnly | QIODevice::Append)) {
        pending.write(lines);
    }
}

void rewritePending(const QString &path, const QList<PendingLine> &lines)
{
    // With no notice left the file goes too, rather than staying behind empty.
    if (lines.isEmpty()) {
        removeFileIfPresent(path);
        return;
    }
    QByteArray bytes;
    for (const PendingLine &line : lines) {
        bytes += lineOf(line);
    }
    replaceFileContents(path, bytes);
}

} // namespace

// The order is that of the finding: lines pended earlier, then this start's notices, then the new
// library. The file must be read before it is removed.
std::optional<QString> LibraryNotices::take(const QString &file)
{
    QStringList all;
    // A write-back copy still there was said as it was found (dropPendingFor).
    for (const PendingLine &line : readPending(pendingPath(file))) {
        all.append(line.text);
    }
    removeFileIfPresent(pendingPath(file));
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
    QByteArray lines;
    for (const QString &notice : std::as_const(m_notices)) {
        lines += lineOf({QString(), notice});
    }
    // Appended, so lines already pended stay ahead of these. The new-library sentence is cleared
    // without being written.
    appendPending(pendingPath(file), lines);
    m_notices.clear();
    m_newLibrary.clear();
}

void LibraryNotices::pend(const QString &file, const QString &notice, const QString &partial)
{
    appendPending(pendingPath(file), lineOf({partial, notice}));
}

void LibraryNotices::clearPending(const QString &file, const QString &notice)
{
    QList<PendingLine> lines = readPending(pendingPath(file));
    // The text must equal the pended one exactly. Only the first match goes: of two equal lines,
    // one stays for the next start.
    const auto said = std::find_if(lines.begin(), lines.end(), [&notice](const PendingLine &line) {
        return line.text == notice;
    });
    if (said == lines.end()) {
        return;
    }
    lines.erase(said);
    rewritePending(pendingPath(file), lines);
}

void LibraryNotices::dropPendingFor(const QString &file, const QString &partial)
{
    QList<PendingLine> lines = readPending(pendingPath(file));
    // Removes each line waiting for this copy, comparing the decoded path as a plain string, so it
    // must be spelled as pend was given it. An empty `partial` would match the lines that wait for
    // no copy.
    if (lines.removeIf([&partial](const PendingLine &line) { return line.partial == partial; }) > 0) {
        rewritePending(pendingPath(file), lines);
    }
}

QString LibraryNotices::logSetAside(const QString &file, const QString &kept)
{
    // Both names go in with one call to arg, here and below: chained calls would replace a "%2"
    // that is part of the first name.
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

QString LibraryNotices::notACopy(const QString &found, const QString &file, const QString &kept)
{
    return QStringLiteral("The file %1 beside the database file %2 is not a copy of the library. It was kept as %3.")
        .arg(found, file, kept);
}

QString LibraryNotices::replacedKept(const QString &file, const QString &kept)
{
    return QStringLiteral("The database file %1 was replaced or removed by another program while obrel was using "
                          "it. The changes of that session were kept as %2.")
        .arg(file, kept);
}

QString LibraryNotices::replacedLogKept(const QString &file, const QString &log)
{
    // arg applies only to the second literal, so a "%1" in the file name already put in by
    // replacedLost stays untouched.
    return replacedLost(file)
        + QStringLiteral(" Those saved since were kept as %1: a write-ahead log of the pages they changed, not a "
                         "library that can be opened.")
              .arg(log);
}

QString LibraryNotices::replacedLost(const QString &file)
{
    return QStringLiteral("The database file %1 was replaced or removed by another program while obrel was using "
                          "it. The changes of that session already in the file are lost with it.")
        .arg(file);
}

} // namespace obrel
