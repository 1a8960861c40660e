#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QCryptographicHash>
#include <QFile>
#include <QMap>
#include <QString>

namespace obrel::test {

// SHA-256 of the database file and the files SQLite keeps beside it, by
// suffix; a file that is not there is left out.
inline QMap<QString, QByteArray> storeFingerprint(const QString &path)
{
    QMap<QString, QByteArray> files;
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        QFile file(path + QLatin1String(suffix));
        if (file.open(QIODevice::ReadOnly)) {
            files.insert(QLatin1String(suffix), QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
        }
    }
    return files;
}

// "DEU publishing": a territory with the status of its latest publish item
// as another connection reads it on disk ("none" without one).
inline QString storedPublishStatus(SQLite::Database &reader, const QString &territory)
{
    SQLite::Statement select(reader, "SELECT status FROM price_publish_run_items "
                                     "WHERE territory_id = ? ORDER BY rowid DESC LIMIT 1");
    select.bind(1, territory.toStdString());
    return territory + u' '
        + (select.executeStep() ? QString::fromStdString(select.getColumn(0).getString()) : QStringLiteral("none"));
}

} // namespace obrel::test
