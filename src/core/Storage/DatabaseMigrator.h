#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace SQLite {
class Database;
}

namespace obrel {

// Runs named schema migrations once each, in registration order, recording
// the applied names in a registry table of the same database.
class DatabaseMigrator {
public:
    using Body = std::function<void(SQLite::Database &)>;
    // Tells whether a database that has no registry yet (one copied from the
    // earlier product) already holds what the migration creates.
    using Recognizer = std::function<bool(SQLite::Database &)>;

    static constexpr const char *registryTable = "obrel_migrations";

    void registerMigration(const QString &name, Body body, Recognizer alreadyPresent = {});
    QStringList migrationNames() const;

    // Runs every migration that is not recorded yet, each in its own
    // transaction with foreign-key enforcement suspended, and checks all
    // foreign keys before each commit. The first failure is thrown; the
    // migrations before it stay applied.
    void migrate(SQLite::Database &database) const;
    // The same, stopping after the named migration.
    void migrate(SQLite::Database &database, const QString &upTo) const;

    static QStringList appliedMigrations(SQLite::Database &database);
    // Applied migrations this migrator does not know: a newer version has
    // migrated the database, and its schema is not ours to write.
    QStringList unknownMigrations(SQLite::Database &database) const;

    // Schema probes for recognizers.
    static bool hasTable(SQLite::Database &database, const char *table);
    static bool hasIndex(SQLite::Database &database, const char *index);
    static bool hasColumn(SQLite::Database &database, const char *table, const char *column);

private:
    struct Migration {
        QString name;
        Body body;
        Recognizer alreadyPresent;
    };

    void createRegistry(SQLite::Database &database) const;
    void run(SQLite::Database &database, const Migration &migration) const;

    QList<Migration> m_migrations;
};

} // namespace obrel
