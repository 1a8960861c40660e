#pragma once

#include "Cancellation.h"
#include "HttpTransport.h"
#include "UserFacingError.h"

#include "Model/JsonFwd.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

namespace obrel {

// A failure the backend itself reported, or a reply it should not give.
class BackendError : public UserFacingError {
public:
    enum class Case { server, malformedResponse, queryFailed };

    static BackendError server(int status) { return BackendError(Case::server, status, {}); }
    static BackendError malformedResponse() { return BackendError(Case::malformedResponse, 0, {}); }
    static BackendError queryFailed(QString message) { return BackendError(Case::queryFailed, 0, std::move(message)); }

    Case errorCase() const { return m_case; }
    int status() const { return m_status; }
    const QString &detail() const { return m_detail; }
    QString message() const override;

private:
    BackendError(Case c, int status, QString detail) : m_case(c), m_status(status), m_detail(std::move(detail)) {}

    Case m_case;
    int m_status;
    QString m_detail;
};

// Client of the product's hosted backend: runs a named query function with one
// POST of {"path": name, "args": {}} to <deployment>/api/query and returns the
// `value` of a {"status": "success", "value": ...} reply. Numbers in the value
// keep their exact text (json::parseExact), so decimals stay exact.
// Transport failures pass through unchanged.
class BackendClient {
public:
    explicit BackendClient(QUrl deploymentUrl = defaultDeploymentUrl(), HttpTransport &transport = HttpTransport::shared());
    virtual ~BackendClient() = default;

    virtual QCoro::Task<Json> query(QString functionName, Cancellation cancellation = {});

    const QUrl &deploymentUrl() const { return m_deploymentUrl; }

    // OBREL_BACKEND_URL, else the live deployment.
    static QUrl defaultDeploymentUrl();

private:
    QUrl m_deploymentUrl;
    HttpTransport &m_transport;
};

} // namespace obrel
