#pragma once

#include "Platform/UserFacingError.h"
#include "Storage/DatabaseMigrator.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>

#include <QString>

#include <memory>
#include <optional>
#include <type_traits>

namespace obrel {

// The application's one SQLite database: library, keywords and snapshots,
// ratings, pricing, App Store Connect records, App Store pages and the
// response cache. One connection (write-ahead log, foreign keys on); every
// operation is one short transaction, or a read followed by a write with no
// other operation in between (all calls come from the main thread).
// Database failures are thrown as SQLite::Exception, extended code included.
class DatabaseStore {
public:
    class StoreError : public UserFacingError {
    public:
        enum class Case { applicationSupportUnavailable, appNotFound };
        explicit StoreError(Case which)
            : m_case(which)
        {
        }
        Case which() const { return m_case; }
        QString message() const override;
        bool operator==(const StoreError &other) const { return m_case == other.m_case; }

    private:
        Case m_case;
    };

    // The live store and, when it cannot be opened, a temporary one with the
    // message to show.
    struct Opening {
        std::unique_ptr<DatabaseStore> store;
        std::optional<QString> errorMessage;
    };

    // Opens or creates the database file at `path`, prepares the connection
    // and migrates it.
    explicit DatabaseStore(const QString &path);
    DatabaseStore(const DatabaseStore &) = delete;
    DatabaseStore &operator=(const DatabaseStore &) = delete;

    // "obrel/obrel.sqlite" in the user's application-data folder (created
    // 0700), with the earlier product's database copied in on first start.
    static std::unique_ptr<DatabaseStore> live();
    // A fresh database "obrel-<UUID>.sqlite" in the temporary directory.
    static std::unique_ptr<DatabaseStore> temporary();
    // live(), else temporary() with "The local database could not be opened.
    // This session is using temporary storage: " and the first error. When
    // that fails too, throws std::runtime_error "Unable to initialize obrel
    // storage: " and the error; the program cannot go on.
    static Opening openLiveOrTemporary();

    // Copies the earlier product's database ("Quorvane/Quorvane.sqlite" in
    // `applicationSupport`) to `databaseFile` when that file does not exist
    // yet: one consistent snapshot including what is still in its
    // write-ahead log, written under a temporary name and renamed into place.
    // The earlier product's files are only read.
    static void copyLegacyDatabase(const QString &applicationSupport, const QString &databaseFile);

    static DatabaseMigrator makeMigrator();

    const QString &path() const { return m_path; }
    // The connection, for tests and benchmarks that inspect the file.
    SQLite::Database &connection() { return m_db; }

private:
    template <class Body>
    auto transaction(SQLite::TransactionBehavior behavior, Body &&body) -> std::invoke_result_t<Body>
    {
        SQLite::Transaction transaction(m_db, behavior);
        if constexpr (std::is_void_v<std::invoke_result_t<Body>>) {
            body();
            transaction.commit();
        } else {
            auto result = body();
            transaction.commit();
            return result;
        }
    }
    // One read transaction.
    template <class Body>
    auto read(Body &&body)
    {
        return transaction(SQLite::TransactionBehavior::DEFERRED, std::forward<Body>(body));
    }
    // One write transaction: everything the body did is rolled back when it throws.
    template <class Body>
    auto write(Body &&body)
    {
        return transaction(SQLite::TransactionBehavior::IMMEDIATE, std::forward<Body>(body));
    }

    QString m_path;
    SQLite::Database m_db;
};

} // namespace obrel
