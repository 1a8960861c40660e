#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QUrl>

namespace obrel::test {

// A forwarding HTTP proxy on 127.0.0.1: plain requests in absolute form are
// passed on to their origin, CONNECT opens a tunnel. It records the request
// line of each (for example "GET http://127.0.0.1:5000/a HTTP/1.1" or
// "CONNECT 127.0.0.1:5001 HTTP/1.1").
class LoopbackProxy : public QTcpServer {
public:
    LoopbackProxy();

    // "http://127.0.0.1:<port>"
    QByteArray address() const;
    const QList<QByteArray> &requestLines() const { return m_requestLines; }
    // Answers every CONNECT with 407 (credentials wanted, none accepted),
    // keeping the connection open as a proxy does.
    void refuseTunnels() { m_refusesTunnels = true; }

private:
    void accept();
    QList<QByteArray> m_requestLines;
    bool m_refusesTunnels = false;
};

// A TLS server on 127.0.0.1 with a self-signed certificate that no trust
// store knows: a client that verifies must refuse it.
class UntrustedTlsServer : public QTcpServer {
public:
    UntrustedTlsServer();
    int handshakesStarted() const { return m_handshakes; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
    int m_handshakes = 0;
};

} // namespace obrel::test
