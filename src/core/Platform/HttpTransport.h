#pragma once

#include "Cancellation.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace obrel {

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    std::chrono::milliseconds timeout{60'000};
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;
    QUrl url;  // after redirects

    // First header of that name, compared case-insensitively.
    std::optional<QByteArray> header(QByteArrayView name) const;
};

// A transport failure: no HTTP status arrived. Time-outs are told apart from
// other failures; a cancellation by the caller is CancelledError instead.
// `code()` follows the URL-loading error codes the system reports
// (-1001 timed out, -1004 cannot connect, -999 cancelled by the network layer…).
class HttpTransportError : public std::exception {
public:
    enum class Kind { TimedOut, CannotFindHost, CannotConnect, ConnectionLost, NetworkCancelled, SecureConnectionFailed, Other };

    HttpTransportError(Kind kind, QString detail);

    Kind kind() const { return m_kind; }
    int code() const;
    QString description() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QString m_detail;
    QByteArray m_what;
};

namespace detail {
class CurlSession;
}

// The one HTTP client of the system, over libcurl driven by the Qt event loop.
// An HTTP status never throws; a transport failure throws HttpTransportError;
// cancellation aborts the transfer and throws CancelledError. Each call sends
// the request exactly once (and once per redirect it follows): a connection
// closed before the answer is a failure, never silently sent again, and a
// body shorter than announced is a lost connection, not an answer.
class HttpTransport {
public:
    HttpTransport();
    virtual ~HttpTransport();
    HttpTransport(const HttpTransport &) = delete;
    HttpTransport &operator=(const HttpTransport &) = delete;

    virtual QCoro::Task<HttpResponse> send(HttpRequest request, Cancellation cancellation = {});

    // The process-wide transport.
    static HttpTransport &shared();

private:
    std::unique_ptr<detail::CurlSession> m_session;
};

// The base address of a service: the environment variable when set and not
// empty, else the live default.
QUrl serviceBaseUrl(const char *environmentVariable, const QString &liveDefault);

} // namespace obrel
