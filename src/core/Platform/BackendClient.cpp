/*
 * Runs a named query against the hosted backend and turns the reply into a value or a
 * BackendError. query() sends one request through the injected transport, then checks the reply
 * from the outside in: HTTP status, JSON syntax, object shape, the status field, and last the
 * value or error text. BackendError::message() words the failure for the user.
 */
#include "BackendClient.h"

#include "Model/JsonText.h"

namespace obrel {

QString BackendError::message() const
{
    switch (m_case) {
    case Case::server: return QStringLiteral("The backend returned HTTP %1.").arg(m_status);
    case Case::malformedResponse: return QStringLiteral("The backend returned an unreadable response.");
    case Case::queryFailed: return QStringLiteral("The backend reported an error: ") + m_detail;
    }
    return {};
}

BackendClient::BackendClient(QUrl deploymentUrl, HttpTransport &transport)
    : m_deploymentUrl(std::move(deploymentUrl)), m_transport(transport)
{
}

QUrl BackendClient::defaultDeploymentUrl()
{
    return serviceBaseUrl("OBREL_BACKEND_URL", QStringLiteral("https://backend.obrel.app"));
}

QCoro::Task<Json> BackendClient::query(QString functionName, Cancellation cancellation)
{
    QString base = m_deploymentUrl.toString();
    // Trailing slashes go first: a base ending in "/x//" becomes "/x", and the request goes to
    // "/x/api/query" without a doubled slash.
    while (base.endsWith(u'/')) {
        base.chop(1);
    }
    Json body = Json::object();
    body["path"] = functionName.toStdString();
    body["args"] = Json::object();

    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(base + QStringLiteral("/api/query"));
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    request.body = json::write(body);
    request.timeout = std::chrono::seconds(30);

    const HttpResponse response = co_await m_transport.send(std::move(request), cancellation);
    // A status outside 200 to 299 ends here with the body unread, so the error carries the number
    // alone.
    if (response.status < 200 || response.status > 299) {
        throw BackendError::server(response.status);
    }
    Json reply;
    try {
        reply = json::parseExact(response.body);
    } catch (const JsonDecodeError &) {
        throw BackendError::malformedResponse();
    }
    if (!reply.is_object()) {
        throw BackendError::malformedResponse();
    }
    const auto status = reply.find("status");
    if (status == reply.end() || !status->is_string()) {
        throw BackendError::malformedResponse();
    }
    if (*status == "success") {
        const auto value = reply.find("value");
        if (value == reply.end()) {
            throw BackendError::malformedResponse();
        }
        co_return *value;
    }
    if (*status == "error") {
        // A missing or non-text errorMessage still counts as a failed query, with an empty detail.
        const auto message = reply.find("errorMessage");
        throw BackendError::queryFailed(message != reply.end() && message->is_string()
                                            ? textFromUtf8(message->get_ref<const std::string &>())
                                            : QString());
    }
    // A status text other than "success" and "error" lands here.
    throw BackendError::malformedResponse();
}

} // namespace obrel
