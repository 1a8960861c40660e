#pragma once

#include "Model/AppleApp.h"
#include "Platform/Clock.h"
#include "Storage/DatabaseStore.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "AppleApps.h"
#include "OtherProcess.h"
#include "StoredRows.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace obrel::test {

// Values of the first column of every row, as text ("NULL" for NULL).
// The two salts in the log's header: they change each time SQLite begins the
// log anew.
inline QByteArray logSalts(const QString &path)
{
    QFile log(path + QStringLiteral("-wal"));
    return log.open(QIODevice::ReadOnly) && log.seek(16) ? log.read(8) : QByteArray();
}

inline QStringList column(SQLite::Database &db, const std::string &query)
{
    SQLite::Statement select(db, query);
    QStringList values;
    while (select.executeStep()) {
        const auto value = select.getColumn(0);
        values.append(value.isNull() ? QStringLiteral("NULL") : QString::fromStdString(value.getString()));
    }
    return values;
}

// Every row as its columns joined by "|", NULL as "NULL".
inline QStringList rows(SQLite::Database &db, const std::string &query)
{
    SQLite::Statement select(db, query);
    QStringList result;
    while (select.executeStep()) {
        QStringList fields;
        for (int i = 0; i < select.getColumnCount(); ++i) {
            const auto value = select.getColumn(i);
            fields.append(value.isNull() ? QStringLiteral("NULL") : QString::fromStdString(value.getString()));
        }
        result.append(fields.join(QLatin1Char('|')));
    }
    return result;
}

inline QString scalar(SQLite::Database &db, const std::string &query)
{
    const QStringList values = column(db, query);
    return values.isEmpty() ? QString() : values.first();
}

inline qint64 count(SQLite::Database &db, const std::string &table)
{
    return db.execAndGet("SELECT COUNT(*) FROM " + table).getInt64();
}

inline QDateTime at(const char *isoText)
{
    auto instant = parseInstant(QString::fromLatin1(isoText));
    if (!instant) {
        throw std::runtime_error(std::string("bad instant in test: ") + isoText);
    }
    return *instant;
}

// What the user reads when a save meets another program's lock.
inline const QString lockedMessage =
    QStringLiteral("The change could not be saved: another program is using the database.");

// Another process with the database at `path` open: it opens the store,
// does `work` on it and keeps it open until it is killed or told to end.
inline std::function<bool()> openStore(const QString &path, const std::function<void(DatabaseStore &)> &work = {})
{
    return [path, work] {
        auto *store = new DatabaseStore(path);
        if (work) {
            work(*store);
        }
        return true;
    };
}


// A store on a new database file in a temporary folder.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<DatabaseStore>(dbPath(), clock);
    }

    // Writes a row with SQL, for rows the store itself would never write.
    void exec(const std::string &statement) { db().exec(statement); }

    QString dbPath() const { return dir.filePath(QStringLiteral("test.sqlite")); }
    SQLite::Database &db() { return store->connection(); }

    QTemporaryDir dir;
    ManualClock clock;
    std::unique_ptr<DatabaseStore> store;
};

} // namespace obrel::test
