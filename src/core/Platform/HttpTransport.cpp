#include "HttpTransport.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

namespace obrel {

std::optional<QByteArray> HttpResponse::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

HttpTransportError::HttpTransportError(Kind kind, QString detail)
    : m_kind(kind), m_detail(std::move(detail)), m_what(description().toUtf8())
{
}

int HttpTransportError::code() const
{
    switch (m_kind) {
    case Kind::TimedOut: return -1001;
    case Kind::CannotFindHost: return -1003;
    case Kind::CannotConnect: return -1004;
    case Kind::ConnectionLost: return -1005;
    case Kind::NetworkCancelled: return -999;
    case Kind::SecureConnectionFailed: return -1200;
    case Kind::Other: return -1;
    }
    return -1;
}

QString HttpTransportError::description() const
{
    switch (m_kind) {
    case Kind::TimedOut: return QStringLiteral("The request timed out.");
    case Kind::CannotFindHost: return QStringLiteral("A server with the specified hostname could not be found.");
    case Kind::CannotConnect: return QStringLiteral("Could not connect to the server.");
    case Kind::ConnectionLost: return QStringLiteral("The network connection was lost.");
    case Kind::NetworkCancelled: return QStringLiteral("cancelled");
    case Kind::SecureConnectionFailed:
        return QStringLiteral("An SSL error has occurred and a secure connection to the server cannot be made.");
    case Kind::Other: break;
    }
    return m_detail.isEmpty() ? QStringLiteral("An unknown error occurred.") : m_detail;
}

namespace {

HttpTransportError::Kind kindOf(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::HostNotFoundError: return HttpTransportError::Kind::CannotFindHost;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError: return HttpTransportError::Kind::CannotConnect;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError: return HttpTransportError::Kind::ConnectionLost;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError: return HttpTransportError::Kind::TimedOut;
    case QNetworkReply::OperationCanceledError: return HttpTransportError::Kind::NetworkCancelled;
    case QNetworkReply::SslHandshakeFailedError: return HttpTransportError::Kind::SecureConnectionFailed;
    default: return HttpTransportError::Kind::Other;
    }
}

} // namespace

HttpTransport::HttpTransport()
{
    m_manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

HttpTransport &HttpTransport::shared()
{
    static HttpTransport transport;
    return transport;
}

QCoro::Task<HttpResponse> HttpTransport::send(HttpRequest request, Cancellation cancellation)
{
    cancellation.throwIfCancelled();
    QNetworkRequest networkRequest(request.url);
    bool carriesCredentials = false;
    for (const auto &[name, value] : request.headers) {
        networkRequest.setRawHeader(name, value);
        carriesCredentials = carriesCredentials || name.compare("Authorization", Qt::CaseInsensitive) == 0;
    }
    // Qt copies every header into a redirected request: credentials must not
    // follow a redirect to another host; its 3xx comes back as the answer.
    if (carriesCredentials) {
        networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    }
    // Qt's own transfer time-out reports like abort(); ours tells them apart.
    networkRequest.setTransferTimeout(0);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);

    QNetworkReply *reply = nullptr;
    if (request.body.isEmpty() && (request.method == "GET" || request.method == "DELETE")) {
        reply = m_manager.sendCustomRequest(networkRequest, request.method);
    } else {
        reply = m_manager.sendCustomRequest(networkRequest, request.method, request.body);
    }

    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        reply->abort();
    });
    if (request.timeout.count() > 0) {
        timer.start(request.timeout);
    }
    const auto cancelConnection = cancellation.onCancel(reply, [reply] { reply->abort(); });

    if (!reply->isFinished()) {
        co_await reply;
    }
    timer.stop();
    QObject::disconnect(cancelConnection);
    reply->deleteLater();

    if (cancellation.isCancelled()) {
        throw CancelledError();
    }
    if (timedOut) {
        throw HttpTransportError(HttpTransportError::Kind::TimedOut, {});
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() <= 0) {
        throw HttpTransportError(kindOf(reply->error()), reply->errorString());
    }
    HttpResponse response;
    response.status = status.toInt();
    response.headers = reply->rawHeaderPairs();
    response.body = reply->readAll();
    response.url = reply->url();
    co_return response;
}

QUrl serviceBaseUrl(const char *environmentVariable, const QString &liveDefault)
{
    const QByteArray value = qgetenv(environmentVariable);
    if (!value.trimmed().isEmpty()) {
        return QUrl(QString::fromUtf8(value.trimmed()));
    }
    return QUrl(liveDefault);
}

} // namespace obrel
