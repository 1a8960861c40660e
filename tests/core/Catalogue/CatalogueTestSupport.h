#pragma once

#include "Platform/Clock.h"
#include "ServiceReplies.h"
#include "Storage/DatabaseStore.h"

#include <SQLiteCpp/Statement.h>

#include <QTemporaryDir>

#include <QFile>
#include <QHash>

#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>

namespace obrel::test {

// A fixture file under tests/data/catalogue.
inline QByteArray catalogueFixture(const char *name)
{
    QFile file(QStringLiteral(OBREL_TEST_DATA_DIR "/catalogue/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(std::string("missing fixture ") + name);
    }
    return file.readAll();
}

} // namespace obrel::test

namespace obrel::test {

// The response cache as the application keeps it: a database store on a new
// file in a temporary folder, read back with SQL.
class StoreCache {
public:
    explicit StoreCache(const Clock &clock)
    {
        if (!m_dir.isValid()) {
            throw std::runtime_error("no temporary folder");
        }
        m_store = std::make_unique<DatabaseStore>(m_dir.filePath(QStringLiteral("catalogue.sqlite")), clock);
    }

    DatabaseStore &store() { return *m_store; }
    qint64 size() { return m_store->connection().execAndGet("SELECT COUNT(*) FROM apple_cache").getInt64(); }
    bool contains(const QString &key)
    {
        SQLite::Statement select(m_store->connection(), "SELECT 1 FROM apple_cache WHERE key = ?");
        select.bind(1, key.toStdString());
        return select.executeStep();
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<DatabaseStore> m_store;
};

} // namespace obrel::test
