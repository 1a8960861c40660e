/*
 * Sorts system error numbers and SQLite result codes into the few storage cases a user can act on,
 * and words each case as a sentence. A failed write's codes go through fromSQLite, which leans on
 * fromErrno where SQLite's code alone is too vague; the case found is then worded by message. An
 * empty result means the failure is none of these, and neither mapping ever yields cannotOpen.
 */
#include "StorageFailure.h"

#include <sqlite3.h>

#include <cerrno>

namespace obrel {

QString StorageFailure::message() const
{
    QString reason;
    switch (m_case) {
    case Case::noSpace:
        reason = QStringLiteral("there is no space left on the disk");
        break;
    case Case::notWritable:
        reason = m_folder.isEmpty() ? QStringLiteral("its folder cannot be written")
                                    : QStringLiteral("the folder %1 cannot be written").arg(m_folder);
        break;
    case Case::inUse:
        reason = QStringLiteral("another program is using the database");
        break;
    case Case::cannotOpen:
        reason = QStringLiteral("the database file %1 could not be opened").arg(m_folder);
        break;
    }
    // Reasons are stored in lower case so that they can follow a lead and a colon; standing alone,
    // "there is no space left on the disk" becomes "There is no space left on the disk."
    if (m_lead.isEmpty()) {
        return reason.left(1).toUpper() + reason.mid(1) + QLatin1Char('.');
    }
    return m_lead + QStringLiteral(": ") + reason + QLatin1Char('.');
}

std::optional<StorageFailure::Case> StorageFailure::fromErrno(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return Case::noSpace;
    case EACCES:
    case EPERM:
    case EROFS:
        return Case::notWritable;
    default:
        return std::nullopt;
    }
}

std::optional<StorageFailure::Case> StorageFailure::fromSQLite(int resultCode, int systemErrno)
{
    // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE is 778, and 778 &
    // 0xff gives 10, SQLITE_IOERR.
    switch (resultCode & 0xff) {
    case SQLITE_FULL:
        return Case::noSpace;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Case::inUse;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
        // A file that cannot be opened for another reason (too many open
        // files, say) is not a folder that cannot be written.
        if ((resultCode & 0xff) == SQLITE_CANTOPEN && systemErrno != 0) {
            return fromErrno(systemErrno);
        }
        return Case::notWritable;
    case SQLITE_IOERR:
        // An I/O error says nothing of its cause, so the error number decides; 0 gives no case.
        return fromErrno(systemErrno);
    default:
        return std::nullopt;
    }
}

bool isDatabaseLocked(const std::exception &error)
{
    const auto *database = dynamic_cast<const SQLite::Exception *>(&error);
    if (!database) {
        return false;
    }
    const int code = (database->getExtendedErrorCode() > 0 ? database->getExtendedErrorCode()
                                                           : database->getErrorCode())
        & 0xff;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

} // namespace obrel
