#pragma once

#include "Platform/HttpTransport.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>

namespace obrel::test {

struct RecordedRequest {
    QByteArray method;
    QUrl url;  // as the server received it
    HttpHeaders headers;
    QByteArray body;

    QString path() const { return url.path(); }
    // The query exactly as sent on the wire (percent-encoding kept).
    QByteArray rawQuery() const { return url.query(QUrl::FullyEncoded).toLatin1(); }
    std::optional<QByteArray> header(QByteArrayView name) const;
};

// Ways to answer badly on purpose.
enum class Misbehaviour {
    none,
    // Close the connection after reading the request, without a byte of answer.
    closeWithoutAnswer,
    // Announce the whole body's Content-Length, send half of it, close.
    cutBody,
    // Send half the body as chunks, close before the last (empty) chunk.
    cutChunkedBody,
    // Send the body's bytes as they are, as the whole answer, then close.
    raw,
    // Send the head (with Content-Length), then the body one byte per `pace`.
    trickle,
    // Send the head and half the body, then nothing more (kept open).
    stall,
};

struct StubResponse {
    int status = 200;
    HttpHeaders headers;
    QByteArray body;
    // Never answer (the connection stays open): for time-out tests.
    bool hang = false;
    Misbehaviour misbehaviour = Misbehaviour::none;
    std::chrono::milliseconds pace{0};

    static StubResponse json(QByteArray body, int status = 200)
    {
        return StubResponse{status, {{"Content-Type", "application/json"}}, std::move(body), false};
    }
    static StubResponse misbehaving(Misbehaviour misbehaviour, QByteArray body = {})
    {
        StubResponse response = json(std::move(body));
        response.misbehaviour = misbehaviour;
        return response;
    }
    // An answer that is not HTTP at all.
    static StubResponse notHttp()
    {
        StubResponse response;
        response.body = "hello, this is not HTTP\r\n";
        response.misbehaviour = Misbehaviour::raw;
        return response;
    }
    // 200 with a small deflate-encoded body that inflates to twice the
    // transport's ceiling.
    static StubResponse inflatingPastTheCeiling()
    {
        static const QByteArray compressed = qCompress(QByteArray(2 * maximumReplyBodySize, '\0'), 9).mid(4);
        return StubResponse{200, {{"Content-Type", "application/json"}, {"Content-Encoding", "deflate"}}, compressed,
                            false};
    }
    static StubResponse trickling(QByteArray body, std::chrono::milliseconds pace)
    {
        StubResponse response = misbehaving(Misbehaviour::trickle, std::move(body));
        response.pace = pace;
        return response;
    }
};

// A web service stand-in on 127.0.0.1 with a free port. It records every
// request; it answers from the queue of scripted replies first, then from the
// handler, else 404.
class LoopbackServer : public QAbstractHttpServer {
public:
    using Handler = std::function<StubResponse(const RecordedRequest &)>;

    LoopbackServer();

    // "http://127.0.0.1:<port>" (no trailing slash).
    QUrl baseUrl() const;
    quint16 port() const { return m_port; }

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    void enqueue(StubResponse response) { m_queue.push_back(std::move(response)); }
    const QList<RecordedRequest> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    // Sends `response` as the late answer to the oldest request still held
    // by a `hang` reply; false when none is held.
    bool answerHeld(const StubResponse &response);
    // From now on each request held by a `hang` reply times out in
    // `transport` as soon as it is held, through the transport's own idle
    // time-out, instead of once its idle limit has passed; null: held
    // requests wait for that limit again.
    void timeOutHeldRequestsIn(HttpTransport *transport) { m_timingOut = transport; }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void misbehave(const StubResponse &response, QTcpSocket *socket);
    static void sendWithoutDelay(QTcpSocket *socket);

private:
    quint16 m_port = 0;
    Handler m_handler;
    std::deque<StubResponse> m_queue;
    QList<RecordedRequest> m_requests;
    QList<QPointer<QTcpSocket>> m_hanging;
    QList<QPointer<QTcpSocket>> m_held;
    HttpTransport *m_timingOut = nullptr;
};

} // namespace obrel::test
