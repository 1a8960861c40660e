#include "DatabaseClaim.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace obrel {

DatabaseClaim::DatabaseClaim(const QString &databasePath)
    : m_databasePath(databasePath)
{
    const QByteArray lock = QFile::encodeName(lockPath(databasePath));
    m_foundLockFile = ::access(lock.constData(), F_OK) == 0;
    int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        // A lock file that is there already can be locked read-only (in a
        // folder that cannot be written, say).
        fd = ::open(lock.constData(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        m_error = errno;
        return;
    }
    int locked = 0;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) {
        m_fd = fd;
        return;
    }
    if (errno == EWOULDBLOCK) {
        m_heldElsewhere = true;
    } else {
        m_error = errno;
    }
    ::close(fd);
}

DatabaseClaim::~DatabaseClaim()
{
    // Closing the one descriptor of the lock's open file drops the lock.
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

QString DatabaseClaim::lockPath(const QString &databasePath)
{
    return databasePath + QStringLiteral("-lock");
}

} // namespace obrel
