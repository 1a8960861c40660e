#include "HandOver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include "Storage/FileWatch.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include <memory>

namespace obrel {

namespace {

const QByteArray windowRequest = QByteArrayLiteral("new-window\n");
// Said at once, before the window: the running copy is there, and opens it
// as soon as its own start (which may wait for the database) lets it.
const QByteArray windowComing = QByteArrayLiteral("window-coming\n");
const QByteArray windowOpened = QByteArrayLiteral("window-opened\n");

// The longest socket path QLocalServer takes: sun_path less its closing
// NUL and one byte more (Qt 6.4 refuses 107 bytes with "Name error").
constexpr qsizetype longestSocketPath = qsizetype(sizeof(sockaddr_un::sun_path)) - 2;

// A folder only this user can enter: a directory (not a link to one) the
// user owns that no one else may read, write or search.
bool isPrivateFolder(const QByteArray &folder)
{
    struct stat info {};
    return ::lstat(folder.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & 0777) == 0700;
}

} // namespace

namespace {

// A folder of the user's own under `temporary`, made private here; one that
// someone else made or opened up is not used.
QString privateTemporaryFolder(const QString &temporary)
{
    const QString folder = QDir::cleanPath(temporary) + QStringLiteral("/obrel-%1").arg(::geteuid());
    const QByteArray encoded = QFile::encodeName(folder);
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    return isPrivateFolder(encoded) ? folder : QString();
}

QString runtimeFolder()
{
    // The session's runtime folder: private to the user and emptied at log-out.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && isPrivateFolder(QFile::encodeName(runtime)) ? QDir::cleanPath(runtime) : QString();
}

} // namespace

QString handOverSocketName(const QString &databasePath, QString *whyNone)
{
    // One library reached through a link or a relative path is one: named
    // by the file the path leads to.
    QFileInfo file(FileWatch::realPath(databasePath));
    if (!file.exists()) {
        // Not made yet: named by the folder it will be made in.
        const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
        if (!folder.isEmpty()) {
            file = QFileInfo(folder + u'/' + file.fileName());
        }
    }
    const QString socket = QStringLiteral("/obrel-")
                           + QString::fromLatin1(QCryptographicHash::hash(file.absoluteFilePath().toUtf8(),
                                                                          QCryptographicHash::Sha256)
                                                     .toHex()
                                                     .left(32))
                           + QStringLiteral(".socket");
    // A folder deep enough to make the name too long gives way to the next:
    // the user's own under the temporary folder, then, when $TMPDIR is that
    // deep too, under /tmp itself. Every start on the library takes the same way.
    QString tooLong;
    const auto fits = [&](const QString &folder) {
        if (folder.isEmpty()) {
            return false;
        }
        if (QFile::encodeName(folder + socket).size() <= longestSocketPath) {
            return true;
        }
        tooLong = folder + socket;
        return false;
    };
    if (const QString runtime = runtimeFolder(); fits(runtime)) {
        return runtime + socket;
    }
    const QString temporary = QDir::cleanPath(QDir::tempPath());
    const QString inTemporary = privateTemporaryFolder(temporary);
    if (fits(inTemporary)) {
        return inTemporary + socket;
    }
    const QString system = QStringLiteral("/tmp");
    if (!inTemporary.isEmpty() && temporary != system) {
        if (const QString inSystem = privateTemporaryFolder(system); fits(inSystem)) {
            return inSystem + socket;
        }
    }
    if (whyNone) {
        *whyNone = tooLong.isEmpty()
                       ? QStringLiteral("no private folder for its socket: $XDG_RUNTIME_DIR is unset or not private, "
                                        "and %1/obrel-%2 is not the user's own private folder")
                             .arg(temporary)
                             .arg(::geteuid())
                       : QStringLiteral("the socket's path %1 would be longer than %2 bytes")
                             .arg(tooLong)
                             .arg(longestSocketPath);
    }
    return {};
}

HandOverListener::HandOverListener(const QString &databasePath, std::function<void()> openWindow, QObject *parent)
    : QObject(parent)
    , m_thread(new QThread(this))
    , m_doorman(new QObject)
    , m_openWindow(std::move(openWindow))
{
    // The socket is served from a thread of its own: a later start hears at
    // once that this copy is there, also while the UI thread still opens
    // the database (which may wait for another program's lock).
    m_thread->setObjectName(QStringLiteral("obrel hand-over"));
    m_doorman->moveToThread(m_thread);
    m_thread->start();
    QString whyNone;
    const QString name = handOverSocketName(databasePath, &whyNone);
    QPointer<HandOverListener> listener(this);
    QObject *doorman = m_doorman;
    QMetaObject::invokeMethod(
        m_doorman,
        [this, name, whyNone, listener, doorman] {
            if (name.isEmpty()) {
                qWarning("obrel cannot listen for other starts: %s", qPrintable(whyNone));
                return;
            }
            m_server = new QLocalServer(doorman);
            m_server->setSocketOptions(QLocalServer::UserAccessOption);
            // A socket left by a process that was killed: the claim says it is gone.
            QLocalServer::removeServer(name);
            if (!m_server->listen(name)) {
                qWarning("obrel cannot listen for other starts at %s: %s", qPrintable(name),
                         qPrintable(m_server->errorString()));
                return;
            }
            m_listening = true;
            QLocalServer *server = m_server;
            connect(server, &QLocalServer::newConnection, server, [server, listener, doorman] {
                while (QLocalSocket *socket = server->nextPendingConnection()) {
                    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                    connect(socket, &QLocalSocket::readyRead, socket, [socket, listener, doorman] {
                        if (!socket->canReadLine()) {
                            return;
                        }
                        if (socket->readLine() != windowRequest || !listener) {
                            socket->disconnectFromServer();
                            return;
                        }
                        socket->write(windowComing);
                        socket->flush();
                        // Opened on the UI thread when it is free; the answer
                        // goes back on this thread.
                        const QPointer<QLocalSocket> asker(socket);
                        QMetaObject::invokeMethod(
                            listener.data(),
                            [listener, asker, doorman] {
                                if (!listener) {
                                    return;
                                }
                                listener->m_openWindow();
                                QMetaObject::invokeMethod(
                                    doorman,
                                    [asker] {
                                        if (asker) {
                                            asker->write(windowOpened);
                                            asker->flush();
                                            asker->disconnectFromServer();
                                        }
                                    },
                                    Qt::QueuedConnection);
                            },
                            Qt::QueuedConnection);
                    });
                }
            });
        },
        Qt::BlockingQueuedConnection);
}

HandOverListener::~HandOverListener()
{
    // Closed on its own thread (which removes the socket's file), then the
    // thread ends before anything it used goes.
    QMetaObject::invokeMethod(
        m_doorman,
        [this] {
            delete m_server;
            m_server = nullptr;
        },
        Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_doorman;
}

bool HandOverListener::isListening() const
{
    return m_listening;
}

void askForWindow(const QString &databasePath, std::chrono::milliseconds wait, std::chrono::milliseconds openingWait,
                  std::function<void(bool opened)> answered)
{
    auto *socket = new QLocalSocket;
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    auto finished = std::make_shared<bool>(false);
    const auto finish = [socket, finished, answered](bool opened) {
        if (*finished) {
            return;
        }
        *finished = true;
        socket->disconnect();
        socket->deleteLater();
        answered(opened);
    };
    // The answers may arrive together, and with the end of the connection.
    const auto readAnswer = [socket, deadline, openingWait, finish](bool ended) {
        while (socket->canReadLine()) {
            const QByteArray line = socket->readLine();
            if (line == windowComing) {
                // The running copy is there: its window may wait for its own start.
                deadline->start(openingWait);
                continue;
            }
            finish(line == windowOpened);
            return;
        }
        if (ended) {
            finish(false);
        }
    };
    QObject::connect(deadline, &QTimer::timeout, socket, [finish] { finish(false); });
    QObject::connect(socket, &QLocalSocket::connected, socket, [socket] { socket->write(windowRequest); });
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [readAnswer] { readAnswer(false); });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, [readAnswer] { readAnswer(true); });
    QObject::connect(socket, &QLocalSocket::errorOccurred, socket, [readAnswer] { readAnswer(true); });
    deadline->start(wait);
    socket->connectToServer(handOverSocketName(databasePath));
}

} // namespace obrel
