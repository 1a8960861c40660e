/*
 * Brings a database's schema up to date by running the registered steps that its registry table
 * does not list. Migrating first creates that table if it is missing, then reads the applied names
 * once and walks the registered steps in order. A step's changes, its foreign-key check and its
 * registry row share one transaction, so a failed step leaves no trace and is tried again next
 * time. Registration has to come before migrating, and its order is the order of execution.
 */
#include "DatabaseMigrator.h"

#include "StoredValues.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace obrel {

namespace {

// Foreign-key enforcement can only change outside a transaction; it is
// switched back on whatever happens to the migration.
class ForeignKeysSuspended {
public:
    explicit ForeignKeysSuspended(SQLite::Database &database)
        : m_database(database)
    {
        m_database.exec("PRAGMA foreign_keys = OFF");
    }
    ~ForeignKeysSuspended()
    {
        // tryExec returns an error code where exec would throw; a throw from here while a failed
        // migration unwinds would end the program.
        m_database.tryExec("PRAGMA foreign_keys = ON");
    }
    ForeignKeysSuspended(const ForeignKeysSuspended &) = delete;
    ForeignKeysSuspended &operator=(const ForeignKeysSuspended &) = delete;

private:
    SQLite::Database &m_database;
};

void checkForeignKeys(SQLite::Database &database)
{
    SQLite::Statement check(database, "PRAGMA foreign_key_check");
    if (check.executeStep()) {
        const std::string table = check.getColumn(0).getString();
        const std::string parent = check.getColumn(2).getString();
        throw SQLite::Exception("FOREIGN KEY constraint failed: a row of " + table + " refers to a missing row of "
                                    + parent,
                                SQLITE_CONSTRAINT_FOREIGNKEY);
    }
}

void record(SQLite::Database &database, const QString &name)
{
    SQLite::Statement insert(database,
                             std::string("INSERT INTO ") + DatabaseMigrator::registryTable + " (identifier) VALUES (?)");
    sql::bindAll(insert, name);
    insert.exec();
}

} // namespace

void DatabaseMigrator::registerMigration(const QString &name, Body body, Recognizer alreadyPresent)
{
    // The registry stores nothing but the name, so two migrations sharing one could not be told
    // apart.
    for (const Migration &migration : m_migrations) {
        if (migration.name == name) {
            throw std::logic_error("migration registered twice: " + name.toStdString());
        }
    }
    m_migrations.append(Migration{name, std::move(body), std::move(alreadyPresent)});
}

QStringList DatabaseMigrator::migrationNames() const
{
    QStringList names;
    for (const Migration &migration : m_migrations) {
        names.append(migration.name);
    }
    return names;
}

QStringList DatabaseMigrator::appliedMigrations(SQLite::Database &database)
{
    QStringList names;
    // Without a registry nothing counts as applied; selecting from the missing table would throw.
    if (!hasTable(database, registryTable)) {
        return names;
    }
    SQLite::Statement select(database, std::string("SELECT identifier FROM ") + registryTable);
    while (select.executeStep()) {
        names.append(sql::text(select, "identifier"));
    }
    return names;
}

QStringList DatabaseMigrator::unknownMigrations(SQLite::Database &database) const
{
    const QStringList known = migrationNames();
    QStringList unknown;
    for (const QString &name : appliedMigrations(database)) {
        if (!known.contains(name)) {
            unknown.append(name);
        }
    }
    return unknown;
}

bool DatabaseMigrator::hasTable(SQLite::Database &database, const char *table)
{
    SQLite::Statement select(database, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    select.bind(1, table);
    return select.executeStep();
}

bool DatabaseMigrator::hasIndex(SQLite::Database &database, const char *index)
{
    SQLite::Statement select(database, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?");
    select.bind(1, index);
    return select.executeStep();
}

bool DatabaseMigrator::hasColumn(SQLite::Database &database, const char *table, const char *column)
{
    SQLite::Statement select(database, "SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
    select.bind(1, table);
    select.bind(2, column);
    return select.executeStep();
}

void DatabaseMigrator::createRegistry(SQLite::Database &database) const
{
    SQLite::Transaction transaction(database, SQLite::TransactionBehavior::IMMEDIATE);
    // Asked before the registry is created, which would otherwise count as a table itself. The
    // escaped underscore matches literally, so just SQLite's internal tables are left out.
    const bool holdsTables = database.execAndGet("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' "
                                                 "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\')")
                                 .getInt()
        != 0;
    database.exec(std::string("CREATE TABLE ") + registryTable + " (identifier TEXT NOT NULL PRIMARY KEY)");
    // A database that already holds tables but no registry of ours comes from
    // the earlier product: the leading migrations whose tables it already has
    // count as applied.
    if (holdsTables) {
        // Stops at the first migration not recognized: with A and C present but not B, only A is
        // recorded, and B and C both run later.
        for (const Migration &migration : m_migrations) {
            if (!migration.alreadyPresent || !migration.alreadyPresent(database)) {
                break;
            }
            record(database, migration.name);
        }
    }
    transaction.commit();
}

void DatabaseMigrator::run(SQLite::Database &database, const Migration &migration) const
{
    // Declared before the transaction so that it is destroyed after it: the commit or rollback is
    // over when enforcement comes back on.
    ForeignKeysSuspended suspended(database);
    SQLite::Transaction transaction(database, SQLite::TransactionBehavior::IMMEDIATE);
    migration.body(database);
    checkForeignKeys(database);
    record(database, migration.name);
    transaction.commit();
}

void DatabaseMigrator::migrate(SQLite::Database &database) const
{
    migrate(database, m_migrations.isEmpty() ? QString() : m_migrations.last().name);
}

void DatabaseMigrator::migrate(SQLite::Database &database, const QString &upTo) const
{
    if (!hasTable(database, registryTable)) {
        createRegistry(database);
    }
    const QStringList applied = appliedMigrations(database);
    for (const Migration &migration : m_migrations) {
        if (!applied.contains(migration.name)) {
            run(database, migration);
        }
        // Tested after the run, so the named migration is included, and also when it was already
        // applied. A name that matches none lets all of them run.
        if (migration.name == upTo) {
            break;
        }
    }
}

} // namespace obrel
