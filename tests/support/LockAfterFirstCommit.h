#pragma once

#include "Storage/DatabaseStore.h"

#include <SQLiteCpp/Database.h>

#include <QObject>
#include <QTimer>

#include <sqlite3.h>

namespace obrel::test {

// Another program taking the lock for `holdMs` right after the first commit
// of `store`'s connection: between two transactions of a write made of
// several, if it is made of several.
class LockAfterFirstCommit {
public:
    LockAfterFirstCommit(DatabaseStore &store, SQLite::Database &other, int holdMs)
        : m_handle(store.connection().getHandle()), m_other(other), m_holdMs(holdMs)
    {
        sqlite3_wal_hook(m_handle, &LockAfterFirstCommit::committed, this);
    }
    // Lets go of a lock still held.
    ~LockAfterFirstCommit()
    {
        sqlite3_wal_hook(m_handle, nullptr, nullptr);
        if (m_held) {
            m_other.exec("COMMIT");
        }
    }
    LockAfterFirstCommit(const LockAfterFirstCommit &) = delete;
    LockAfterFirstCommit &operator=(const LockAfterFirstCommit &) = delete;
    bool taken() const { return m_taken; }

private:
    // Called once a commit is in the log and the store's lock is let go.
    static int committed(void *self, sqlite3 *, const char *, int)
    {
        auto *hook = static_cast<LockAfterFirstCommit *>(self);
        if (!hook->m_taken) {
            hook->m_taken = true;
            hook->m_other.exec("BEGIN IMMEDIATE");
            hook->m_held = true;
            // The commit is the store's thread's; the hold is timed on the
            // test's own event loop.
            QMetaObject::invokeMethod(
                &hook->m_context,
                [hook] {
                    QTimer::singleShot(hook->m_holdMs, &hook->m_context, [hook] {
                        hook->m_held = false;
                        hook->m_other.exec("COMMIT");
                    });
                },
                Qt::QueuedConnection);
        }
        return SQLITE_OK;
    }

    sqlite3 *m_handle;
    SQLite::Database &m_other;
    int m_holdMs;
    bool m_taken = false;
    bool m_held = false;
    QObject m_context;
};

} // namespace obrel::test
