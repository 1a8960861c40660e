#include "DatabaseClaim.h"

#include "Storage/FileWatch.h"

#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace obrel {

namespace {

// Below SQLite's own lock bytes (from 0x40000000): no SQLite program ever
// waits on it.
constexpr off_t claimByte = 0x40000000 - 512;

// A write lock on the claim byte alone.
struct flock claimByteLock()
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = claimByte;
    lock.l_len = 1;
    return lock;
}

// -1 when locked, else the errno of the failure.
int lockDatabaseByte(int fd)
{
    struct flock lock = claimByteLock();
    int result = 0;
    do {
        result = ::fcntl(fd, F_OFD_SETLK, &lock);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? -1 : errno;
}

// Whether the lock in the way of ours is another claim's: exactly the claim
// byte, as an open-file-description lock. Another program's lock over the
// whole file (a flock emulated by the file system, a tool's fcntl) is not.
bool heldByAnotherClaim(int fd)
{
    struct flock lock = claimByteLock();
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) {
        return true;
    }
    return lock.l_type == F_UNLCK || (lock.l_start == claimByte && lock.l_len == 1 && lock.l_pid == -1);
}

bool sameFile(int fd, const QByteArray &path)
{
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.constData(), &named) == 0 && held.st_dev == named.st_dev
        && held.st_ino == named.st_ino;
}

} // namespace

DatabaseClaim::DatabaseClaim(const QString &databasePath)
    : m_databasePath(databasePath)
{
    const QString realPath = FileWatch::realPath(databasePath);
    const QByteArray lock = QFile::encodeName(lockPath(realPath));
    m_foundLockFile = ::access(lock.constData(), F_OK) == 0;
    // A lock file removed or replaced between its opening and its lock is
    // not the one the next claim finds: taken again at the path.
    for (int attempt = 0; attempt < 5 && m_fd < 0 && !m_heldElsewhere && m_error == 0; ++attempt) {
        int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 && (errno == EACCES || errno == EROFS)) {
            // A lock file that is there already can be locked read-only (in a
            // folder that cannot be written, say); none there: the folder's
            // refusal is the reason.
            const int refused = errno;
            fd = ::open(lock.constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) {
                errno = refused;
            }
        }
        if (fd < 0) {
            m_error = errno;
            return;
        }
        int locked = 0;
        do {
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            if (errno == EWOULDBLOCK) {
                m_heldElsewhere = true;
            } else {
                m_error = errno;
            }
            ::close(fd);
            return;
        }
        if (sameFile(fd, lock)) {
            m_fd = fd;
        } else {
            ::close(fd);
        }
    }
    if (m_fd < 0) {
        if (!m_heldElsewhere && m_error == 0) {
            m_error = EAGAIN;
        }
        return;
    }
    // What the claim before this one wrote of the file it held; it clears
    // it when it closes the file whole. Written into another lock file than
    // this one, it came with a copy of the folder (cp -r, rsync), whose file
    // and log were copied together: it says nothing of them.
    char record[256] = {};
    if (const ssize_t length = ::pread(m_fd, record, sizeof record - 1, 0); length > 0) {
        unsigned long long device = 0;
        unsigned long long inode = 0;
        unsigned long long lockDevice = 0;
        unsigned long long lockInode = 0;
        unsigned int generation = 0;
        unsigned int id = 0;
        unsigned int counter = 0;
        std::optional<HeldFile> held;
        if (std::sscanf(record, "%llu %llu %u %llu %llu %u %u", &device, &inode, &generation, &lockDevice,
                        &lockInode, &id, &counter)
            == 7) {
            held = HeldFile{{device, inode, generation}, Stamp{id, counter}};
        } else if (std::sscanf(record, "%llu %llu %llu %llu", &device, &inode, &lockDevice, &lockInode) == 4) {
            held = HeldFile{{device, inode, 0}, std::nullopt};
        }
        struct stat lockNow {};
        if (held && ::fstat(m_fd, &lockNow) == 0 && quint64(lockNow.st_dev) == lockDevice
            && quint64(lockNow.st_ino) == lockInode) {
            m_crashedHolder = held;
        }
    }
    // The file's own lock, when the file is there: SQLite has not opened it yet.
    if (::access(QFile::encodeName(realPath).constData(), F_OK) == 0) {
        holdDatabaseFile(realPath);
    }
}

DatabaseClaim::~DatabaseClaim()
{
    release();
}

void DatabaseClaim::release()
{
    // Closing the one descriptor of each lock's open file drops the lock.
    if (m_databaseFd >= 0) {
        ::close(m_databaseFd);
        m_databaseFd = -1;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool DatabaseClaim::holdDatabaseFile(const QString &realPath)
{
    if (!isHeld()) {
        return false;
    }
    const QByteArray path = QFile::encodeName(realPath);
    if (m_databaseFd >= 0 && sameFile(m_databaseFd, path)) {
        return true;
    }
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return true;
    }
    const int failure = lockDatabaseByte(fd);
    if ((failure == EAGAIN || failure == EACCES) && !heldByAnotherClaim(fd)) {
        // Not another copy of obrel: the claim stands on the lock file, and
        // opening meets that program's lock as SQLite's own would.
        ::close(fd);
        return true;
    }
    if (failure == EAGAIN || failure == EACCES) {
        ::close(fd);
        release();
        m_heldElsewhere = true;
        return false;
    }
    // The file held before (one since replaced at the path) is no longer SQLite's.
    if (m_databaseFd >= 0) {
        ::close(m_databaseFd);
    }
    m_databaseFd = fd;
    return true;
}

std::optional<DatabaseClaim::Inode> DatabaseClaim::inodeOf(int fd)
{
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        return std::nullopt;
    }
    // The kernel writes an int; where the file system keeps no generation,
    // both sides read 0 and the stamp alone tells.
    int generation = 0;
    if (::ioctl(fd, FS_IOC_GETVERSION, &generation) != 0) {
        generation = 0;
    }
    return Inode{quint64(info.st_dev), quint64(info.st_ino), quint32(generation)};
}

void DatabaseClaim::recordHeldFile(const Stamp &stamp)
{
    struct stat lock {};
    const auto held = inodeOf(m_databaseFd);
    if (m_fd >= 0 && held && ::fstat(m_fd, &lock) == 0) {
        // The lock file's own inode too: a copy of the record elsewhere is
        // told apart. Padded to one length: a shorter record written over a
        // longer one leaves no tail, with no truncation between.
        char record[160] = {};
        const int length = std::snprintf(record, sizeof record, "%llu %llu %u %llu %llu %u %u",
                                         (unsigned long long)held->device, (unsigned long long)held->inode,
                                         held->generation, (unsigned long long)lock.st_dev,
                                         (unsigned long long)lock.st_ino, stamp.first, stamp.second);
        if (length > 0 && length < int(sizeof record) - 1) {
            std::memset(record + length, ' ', sizeof record - 1 - size_t(length));
            record[sizeof record - 2] = '\n';
            [[maybe_unused]] const ssize_t written = ::pwrite(m_fd, record, sizeof record - 1, 0);
        }
    }
}

void DatabaseClaim::forgetHeldFile()
{
    if (m_fd >= 0) {
        [[maybe_unused]] const int truncated = ::ftruncate(m_fd, 0);
    }
}

QString DatabaseClaim::lockPath(const QString &databasePath)
{
    return databasePath + QStringLiteral("-lock");
}

} // namespace obrel
