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

// The most a reply's body may hold once decoded (16 MiB). The largest real
// replies of the services (a 200-result search, the App Store web search page,
// a page of 200 price points with its territories) stay within 2-3 MB: the
// ceiling leaves them room five times over, while a compressed reply that
// would inflate to hundreds of MB is stopped after 16 KB or so of its input.
inline constexpr qsizetype maximumReplyBodySize = 16 * 1024 * 1024;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    // An idle time-out: the request fails when no data has moved for this
    // long (0: never).
    std::chrono::milliseconds timeout{60'000};
    qsizetype maximumBodySize = maximumReplyBodySize;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;
    QUrl url;  // after redirects

    // First header of that name, compared case-insensitively.
    std::optional<QByteArray> header(QByteArrayView name) const;
};

// A transport failure: no usable HTTP answer arrived. Time-outs are told apart
// from other failures; a cancellation by the caller is CancelledError instead.
// `code()` follows the URL-loading error codes the system reports
// (-1001 timed out, -1004 cannot connect, -999 cancelled by the network layer…);
// a proxy that refuses the tunnel is one the connection could not be made through.
// NotHttp (the answer is not an HTTP response: no status line, a header beyond
// limits, an undecodable encoding) and ReplyTooLarge (the body passed
// HttpRequest::maximumBodySize) are what each client maps to its own errors
// for a reply it cannot read. The text the user may read is description(),
// always one of the fixed sentences: a library's own text stays in detail().
class HttpTransportError : public std::exception {
public:
    enum class Kind {
        TimedOut,
        CannotFindHost,
        CannotConnect,
        ConnectionLost,
        NetworkCancelled,
        SecureConnectionFailed,
        NotHttp,
        ReplyTooLarge,
        TooManyRedirects,
        Other
    };

    HttpTransportError(Kind kind, QString detail);

    Kind kind() const { return m_kind; }
    int code() const;
    QString description() const;
    // The library's own text, for logs only.
    QString detail() const { return m_detail; }
    // True for the answers a client treats as unreadable (NotHttp, ReplyTooLarge).
    bool isUnreadableReply() const { return m_kind == Kind::NotHttp || m_kind == Kind::ReplyTooLarge; }
    // True when no answer came at all: a time-out, a refused or lost
    // connection, an unknown host.
    bool isUnanswered() const
    {
        return m_kind == Kind::TimedOut || m_kind == Kind::CannotFindHost || m_kind == Kind::CannotConnect
               || m_kind == Kind::ConnectionLost;
    }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QString m_detail;
    QByteArray m_what;
};

namespace detail {
class CurlSession;
}

// The one HTTP client of the system, over libcurl's multi interface on a
// thread of the transport's own; sends are made, and resumed, on the thread
// that made the transport (the window's), whose event loop hands each end back.
// An HTTP status never throws; a transport failure throws HttpTransportError;
// cancellation aborts the transfer and throws CancelledError. Each call sends
// the request exactly once (and once per redirect it follows): a connection
// closed before the answer is a failure, never silently sent again, and a
// body shorter than announced is a lost connection, not an answer. A write
// (any method but GET and HEAD) follows only 307 and 308, which keep its
// method and body, and only once: a second redirect fails. Any other redirect
// is its answer, never a read.
// Proxies come from the environment as libcurl reads it (http_proxy,
// https_proxy, all_proxy, no_proxy); certificates are always verified.
class HttpTransport {
public:
    HttpTransport();
    virtual ~HttpTransport();
    HttpTransport(const HttpTransport &) = delete;
    HttpTransport &operator=(const HttpTransport &) = delete;

    virtual QCoro::Task<HttpResponse> send(HttpRequest request, Cancellation cancellation = {});

    // The process-wide transport.
    static HttpTransport &shared();

    // For tests: the requests under way to `server` (its scheme, host and
    // port; every request when empty) time out now, through their idle
    // timer's own timeout as though no data had moved for their whole idle
    // limit, instead of after it. Requests without a time-out are left alone.
    // Returns how many timed out.
    int timeOutIdleTransfersNow(const QUrl &server = {});

private:
    std::unique_ptr<detail::CurlSession> m_session;
};

// The base address of a service: the environment variable when set and not
// empty, else the live default.
QUrl serviceBaseUrl(const char *environmentVariable, const QString &liveDefault);

} // namespace obrel
