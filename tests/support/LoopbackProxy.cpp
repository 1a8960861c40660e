#include "LoopbackProxy.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

namespace obrel::test {

namespace {

// A P-256 key and its self-signed certificate for 127.0.0.1 (valid to 2126).
const char untrustedCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBkDCCATagAwIBAgIUf3WRE+arHhom7U1gC5NAwHWbU1gwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxMjIyNDc0N1oYDzIxMjYxMTE4
MjI0NzQ3WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAATyC7JXu0E3Mw3zxEf6RRA6Ip/2YB79S+Vt/DP9Xr8HoBiDsANLIKVE
a4zkTkwdFbwhCGpj4THOZvVHUdEW6/rvo2QwYjAdBgNVHQ4EFgQUFEWArvIcPzWV
ex1mfI6xFHT9HFUwHwYDVR0jBBgwFoAUFEWArvIcPzWVex1mfI6xFHT9HFUwDwYD
VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0gAMEUC
IGqrguvb3/0CoQmacUMG7dJMB32Y5I+wEG+vAI1CTIfIAiEAuWt2caWBNBWwuCUF
FIoo1O2Dy160RpUtjqBjOkWqeSU=
-----END CERTIFICATE-----
)";
const char untrustedKey[] = R"(-----BEGIN EC PRIVATE KEY-----
MHcCAQEEIDrZ8erjfPTODJuQYjRfiUp9RLILHjRmX33CCbRHFeXboAoGCCqGSM49
AwEHoUQDQgAE8guyV7tBNzMN88RH+kUQOiKf9mAe/Uvlbfwz/V6/B6AYg7ADSyCl
RGuM5E5MHRW8IQhqY+Exzmb1R1HRFuv67w==
-----END EC PRIVATE KEY-----
)";

// Bytes one way until either side closes.
void pipe(QTcpSocket *from, QTcpSocket *to)
{
    QObject::connect(from, &QTcpSocket::readyRead, to, [from, to] { to->write(from->readAll()); });
    QObject::connect(from, &QTcpSocket::disconnected, to, [to] { to->disconnectFromHost(); });
}

} // namespace

LoopbackProxy::LoopbackProxy()
{
    listen(QHostAddress::LocalHost, 0);
    connect(this, &QTcpServer::newConnection, this, &LoopbackProxy::accept);
}

QByteArray LoopbackProxy::address() const
{
    return "http://127.0.0.1:" + QByteArray::number(serverPort());
}

void LoopbackProxy::accept()
{
    while (QTcpSocket *client = nextPendingConnection()) {
        // Passed-on bytes go out at once, never held for an acknowledgement.
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto buffer = std::make_shared<QByteArray>();
        auto started = std::make_shared<bool>(false);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QTcpSocket::readyRead, this, [this, client, buffer, started] {
            if (*started) {
                return;
            }
            buffer->append(client->readAll());
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0) {
                return;
            }
            *started = true;
            const qsizetype lineEnd = buffer->indexOf("\r\n");
            const QByteArray line = buffer->left(lineEnd);
            m_requestLines.append(line);
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() != 3) {
                client->disconnectFromHost();
                return;
            }
            const bool tunnel = parts[0] == "CONNECT";
            if (tunnel && m_refusesTunnels) {
                client->write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                              "Proxy-Authenticate: Basic realm=\"loopback\"\r\n"
                              "Content-Length: 0\r\n\r\n");
                return;
            }
            QUrl target = tunnel ? QUrl(QStringLiteral("tunnel://") + QString::fromLatin1(parts[1]))
                                 : QUrl(QString::fromLatin1(parts[1]));
            QByteArray forward;
            if (!tunnel) {
                // The origin gets the request in its usual form.
                QByteArray path = target.path(QUrl::FullyEncoded).toLatin1();
                if (path.isEmpty()) {
                    path = "/";
                }
                if (target.hasQuery()) {
                    path += '?' + target.query(QUrl::FullyEncoded).toLatin1();
                }
                forward = parts[0] + ' ' + path + ' ' + parts[2] + buffer->mid(lineEnd);
            }
            auto *upstream = new QTcpSocket(client);
            connect(upstream, &QTcpSocket::connected, upstream,
                    [upstream] { upstream->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
            pipe(upstream, client);
            connect(upstream, &QTcpSocket::connected, client, [client, upstream, tunnel, forward] {
                if (tunnel) {
                    client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                } else {
                    upstream->write(forward);
                }
                pipe(client, upstream);
                if (client->bytesAvailable() > 0) {
                    upstream->write(client->readAll());
                }
            });
            connect(upstream, &QTcpSocket::errorOccurred, client, [client] { client->disconnectFromHost(); });
            upstream->connectToHost(target.host(), quint16(target.port(80)));
        });
    }
}

UntrustedTlsServer::UntrustedTlsServer()
    : m_certificate(QByteArray(untrustedCertificate)),
      m_key(QByteArray(untrustedKey), QSsl::Ec)
{
    listen(QHostAddress::LocalHost, 0);
}

void UntrustedTlsServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    socket->setLocalCertificate(m_certificate);
    socket->setPrivateKey(m_key);
    ++m_handshakes;
    socket->startServerEncryption();
}

} // namespace obrel::test
