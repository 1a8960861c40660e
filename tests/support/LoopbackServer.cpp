#include "LoopbackServer.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTimer>

namespace obrel::test {

std::optional<QByteArray> RecordedRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

namespace {

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    default: return "OTHER";
    }
}

} // namespace

LoopbackServer::LoopbackServer()
{
    m_port = listen(QHostAddress::LocalHost, 0);
}

QUrl LoopbackServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

// An answer goes out in more than one write (head, body); with Nagle's
// algorithm on, the second waits for the client's delayed acknowledgement of
// the first, some 40 ms per request on loopback.
void LoopbackServer::sendWithoutDelay(QTcpSocket *socket)
{
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

bool LoopbackServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    sendWithoutDelay(socket);
    RecordedRequest recorded;
    recorded.method = methodName(request.method());
    recorded.url = request.url();
    for (const auto &[name, value] : request.headers()) {
        recorded.headers.append({name, value});
    }
    recorded.body = request.body();
    m_requests.append(recorded);

    StubResponse response;
    if (!m_queue.empty()) {
        response = std::move(m_queue.front());
        m_queue.pop_front();
    } else if (m_handler) {
        // A handler that throws answers 500 for this request; the server
        // goes on serving the next ones.
        try {
            response = m_handler(recorded);
        } catch (const std::exception &error) {
            qWarning("loopback handler failed for %s: %s", qPrintable(recorded.url.path()), error.what());
            response = StubResponse::json(R"({"error": "handler failed"})", 500);
        } catch (...) {
            qWarning("loopback handler failed for %s", qPrintable(recorded.url.path()));
            response = StubResponse::json(R"({"error": "handler failed"})", 500);
        }
    } else {
        response.status = 404;
        response.body = "not found";
    }
    if (response.hang) {
        m_hanging.append(socket);
        m_held.append(socket);
        if (m_timingOut != nullptr) {
            // From the event loop, as the transport's timer would.
            QTimer::singleShot(0, this, [transport = m_timingOut, server = baseUrl()] {
                transport->timeOutIdleTransfersNow(server);
            });
        }
        return true;
    }
    if (response.misbehaviour != Misbehaviour::none) {
        misbehave(response, socket);
        return true;
    }
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(QHttpServerResponder::StatusCode(response.status));
    for (const auto &[name, value] : response.headers) {
        responder.writeHeader(name, value);
    }
    responder.writeHeader("Content-Length", QByteArray::number(response.body.size()));
    responder.writeBody(response.body);
    return true;
}

void LoopbackServer::misbehave(const StubResponse &response, QTcpSocket *socket)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
    for (const auto &[name, value] : response.headers) {
        head += name + ": " + value + "\r\n";
    }
    const QByteArray half = response.body.left(response.body.size() / 2);
    const QByteArray announced = head + "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
    switch (response.misbehaviour) {
    case Misbehaviour::none:
    case Misbehaviour::closeWithoutAnswer: break;
    case Misbehaviour::raw: socket->write(response.body); break;
    case Misbehaviour::stall:
        socket->write(announced + half);
        m_hanging.append(socket);
        return;
    case Misbehaviour::trickle: {
        socket->write(announced);
        auto *timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, body = response.body, sent = qsizetype(0)]() mutable {
            socket->write(body.mid(sent, 1));
            if (++sent >= body.size()) {
                timer->stop();
            }
        });
        timer->start(response.pace);
        m_hanging.append(socket);
        return;
    }
    case Misbehaviour::cutBody: socket->write(announced + half); break;
    case Misbehaviour::cutChunkedBody:
        socket->write(head + "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(half.size(), 16) + "\r\n"
                      + half + "\r\n");
        break;
    }
    socket->disconnectFromHost();
}

bool LoopbackServer::answerHeld(const StubResponse &response)
{
    while (!m_held.isEmpty()) {
        const QPointer<QTcpSocket> socket = m_held.takeFirst();
        if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
            continue;
        }
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
        for (const auto &[name, value] : response.headers) {
            reply += name + ": " + value + "\r\n";
        }
        reply += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n" + response.body;
        socket->write(reply);
        return true;
    }
    return false;
}

void LoopbackServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    sendWithoutDelay(socket);
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

} // namespace obrel::test
