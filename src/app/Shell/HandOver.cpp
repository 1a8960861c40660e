#include "HandOver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

namespace obrel {

namespace {

const QByteArray windowRequest = QByteArrayLiteral("new-window\n");
const QByteArray windowOpened = QByteArrayLiteral("window-opened\n");

} // namespace

QString handOverSocketName(const QString &databasePath)
{
    // One database reached through a link or a relative path is still one.
    const QFileInfo file(databasePath);
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    const QString path = folder.isEmpty() ? file.absoluteFilePath() : folder + u'/' + file.fileName();
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) {
        runtime = QDir::tempPath();
    }
    // A short name: a socket's path is limited to about a hundred bytes.
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return runtime + QStringLiteral("/obrel-") + QString::fromLatin1(digest) + QStringLiteral(".socket");
}

HandOverListener::HandOverListener(const QString &databasePath, std::function<void()> openWindow, QObject *parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
    , m_openWindow(std::move(openWindow))
{
    const QString name = handOverSocketName(databasePath);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a process that was killed: the claim says it is gone.
    QLocalServer::removeServer(name);
    if (!m_server->listen(name)) {
        qWarning("obrel cannot listen for other starts at %s: %s", qPrintable(name),
                 qPrintable(m_server->errorString()));
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine()) {
                    return;
                }
                if (socket->readLine() == windowRequest) {
                    m_openWindow();
                    socket->write(windowOpened);
                    socket->flush();
                }
                socket->disconnectFromServer();
            });
        }
    });
}

bool HandOverListener::isListening() const
{
    return m_server->isListening();
}

void askForWindow(const QString &databasePath, std::chrono::milliseconds wait,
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
    // The answer may arrive together with the end of the connection.
    const auto readAnswer = [socket, finish](bool ended) {
        if (socket->canReadLine()) {
            finish(socket->readLine() == windowOpened);
        } else if (ended) {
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
