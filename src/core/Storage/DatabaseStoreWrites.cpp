#include "DatabaseStore.h"

#include "StoredValues.h"

#include <SQLiteCpp/Statement.h>

#include <QFileInfo>
#include <QScopeGuard>

#include <sqlite3.h>

namespace obrel {

void DatabaseStore::throwRefusal(const SQLite::Exception &error, bool writing)
{
    checkCopiedOver(error);
    const int code = error.getExtendedErrorCode() > 0 ? error.getExtendedErrorCode() : error.getErrorCode();
    if ((code & 0xff) == SQLITE_CONSTRAINT && writing) {
        // Read after the refused write was undone, in the transaction (if
        // any) that goes on.
        const auto stored = [this](const char *query, const QUuid &id) {
            try {
                SQLite::Statement select(*m_writer, query);
                sql::bindAll(select, id);
                return select.executeStep();
            } catch (const SQLite::Exception &) {
                // Unknown counts as stored: the failure is said.
                return true;
            }
        };
        const bool gone = (s_subject.app && !stored("SELECT 1 FROM apps WHERE id = ?", *s_subject.app))
                          || (s_subject.keyword && !stored("SELECT 1 FROM keywords WHERE id = ?", *s_subject.keyword))
                          || (s_subject.folder && !stored("SELECT 1 FROM folders WHERE id = ?", *s_subject.folder));
        if (gone) {
            throw GoneError(error, 0, QFileInfo(m_path).absolutePath(), QStringLiteral("The change could not be saved"));
        }
    }
    throwFailure(error, writing, m_thread.isCurrent() && m_writer ? m_writer->getHandle() : nullptr);
}

void DatabaseStore::endedTransactionThrows()
{
    // SQLite ends the whole transaction on some failures (a full disk, an
    // I/O error); a step after that would be written on its own.
    if (sqlite3_get_autocommit(m_writer->getHandle())) {
        throw SQLite::Exception("The write's transaction has ended.", SQLITE_ABORT);
    }
}

void DatabaseStore::beginStep()
{
    endedTransactionThrows();
    m_writer->exec("SAVEPOINT step");
}

void DatabaseStore::beginAgain()
{
    try {
        if (!sqlite3_get_autocommit(m_writer->getHandle())) {
            m_writer->exec("ROLLBACK");
        }
        m_writer->exec("BEGIN IMMEDIATE");
        m_unguarded = true;
    } catch (const SQLite::Exception &) {
        // Without a transaction every later step of the write throws.
    }
}

void DatabaseStore::endStep()
{
    m_writer->exec("RELEASE step");
}

void DatabaseStore::undoStep(bool writing)
{
    if (!writing || sqlite3_get_autocommit(m_writer->getHandle())) {
        return;
    }
    try {
        m_writer->exec("ROLLBACK TO step");
        m_writer->exec("RELEASE step");
    } catch (const SQLite::Exception &) {
        // The step never began; the transaction is as it was.
    }
}

} // namespace obrel
