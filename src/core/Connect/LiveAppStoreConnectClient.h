#pragma once

#include "Connect/AppPriceScheduleEntry.h"
#include "Connect/AppStoreConnectAccount.h"
#include "Connect/AppStoreConnectDocuments.h"
#include "Connect/AppStoreConnectJWTProvider.h"
#include "Connect/AppStoreConnectOwnedApp.h"
#include "Connect/AppleSubscriptionPrice.h"
#include "Connect/PageTrail.h"
#include "Pricing/ApplePricePoint.h"
#include "Model/SubscriptionGroup.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/HttpTransport.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <utility>

namespace obrel {

// The pricing operations of App Store Connect that the application model uses.
class AppStoreConnectClient {
public:
    virtual ~AppStoreConnectClient() = default;

    virtual QCoro::Task<std::optional<AppStoreConnectOwnedApp>> findOwnedApp(QString bundleID,
                                                                            AppStoreConnectAccount account,
                                                                            Cancellation cancellation = {}) = 0;
    virtual QCoro::Task<QList<SubscriptionGroup>> fetchSubscriptionGroups(QString appID, AppStoreConnectAccount account,
                                                                          Cancellation cancellation = {}) = 0;
    virtual QCoro::Task<QList<ApplePricePoint>> fetchAppPricePoints(QString appID, QString territoryID,
                                                                    AppStoreConnectAccount account,
                                                                    Cancellation cancellation = {}) = 0;
    virtual QCoro::Task<QList<ApplePricePoint>> fetchSubscriptionPricePoints(QString subscriptionID,
                                                                             QString territoryID,
                                                                             AppStoreConnectAccount account,
                                                                             Cancellation cancellation = {}) = 0;
    virtual QCoro::Task<QList<AppleSubscriptionPrice>> fetchSubscriptionPrices(QString subscriptionID,
                                                                               QString territoryID,
                                                                               AppStoreConnectAccount account,
                                                                               Cancellation cancellation = {}) = 0;
    // The id of the created app price schedule (never empty).
    virtual QCoro::Task<QString> createAppPriceSchedule(QString appID, QString baseTerritoryID,
                                                        QList<AppPriceScheduleEntry> entries,
                                                        AppStoreConnectAccount account,
                                                        Cancellation cancellation = {}) = 0;
    // The id of the created subscription price, as App Store Connect returned it.
    virtual QCoro::Task<QString> createSubscriptionPrice(QString subscriptionID, QString pricePointID,
                                                         QString startDate, bool preserveCurrentPrice,
                                                         AppStoreConnectAccount account,
                                                         Cancellation cancellation = {}) = 0;
};

// The App Store Connect pricing client: reads go through sendGet, which signs,
// sends, retries rate limits, server errors and transport failures at most
// three times and decodes strictly; publishing requests are sent exactly once.
class LiveAppStoreConnectClient final : public AppStoreConnectClient {
public:
    static constexpr auto baseUrlVariable = "OBREL_APPSTORECONNECT_BASE_URL";
    static QUrl defaultBaseURL();

    explicit LiveAppStoreConnectClient(AppStoreConnectTokenProviding &tokens,
                                       HttpTransport &transport = HttpTransport::shared(),
                                       QUrl baseURL = defaultBaseURL(), Clock &clock = SystemClock::shared());

    QCoro::Task<std::optional<AppStoreConnectOwnedApp>> findOwnedApp(QString bundleID, AppStoreConnectAccount account,
                                                                    Cancellation cancellation = {}) override;
    QCoro::Task<QList<SubscriptionGroup>> fetchSubscriptionGroups(QString appID, AppStoreConnectAccount account,
                                                                  Cancellation cancellation = {}) override;
    QCoro::Task<QList<SubscriptionProduct>> fetchGroupSubscriptions(QString groupID, QString groupReferenceName,
                                                                    AppStoreConnectAccount account,
                                                                    Cancellation cancellation = {});
    QCoro::Task<QList<ApplePricePoint>> fetchAppPricePoints(QString appID, QString territoryID,
                                                            AppStoreConnectAccount account,
                                                            Cancellation cancellation = {}) override;
    QCoro::Task<QList<ApplePricePoint>> fetchSubscriptionPricePoints(QString subscriptionID, QString territoryID,
                                                                     AppStoreConnectAccount account,
                                                                     Cancellation cancellation = {}) override;
    QCoro::Task<QList<AppleSubscriptionPrice>> fetchSubscriptionPrices(QString subscriptionID, QString territoryID,
                                                                       AppStoreConnectAccount account,
                                                                       Cancellation cancellation = {}) override;
    QCoro::Task<QList<ApplePricePoint>> fetchPricePointPages(QUrl firstPage, AppStoreConnectAccount account,
                                                             Cancellation cancellation = {});
    QCoro::Task<QString> createAppPriceSchedule(QString appID, QString baseTerritoryID,
                                                QList<AppPriceScheduleEntry> entries, AppStoreConnectAccount account,
                                                Cancellation cancellation = {}) override;
    QCoro::Task<QString> createSubscriptionPrice(QString subscriptionID, QString pricePointID, QString startDate,
                                                 bool preserveCurrentPrice, AppStoreConnectAccount account,
                                                 Cancellation cancellation = {}) override;

    // One GET with a fresh token and the retry table; the body of the 2xx answer.
    QCoro::Task<QByteArray> sendGet(QUrl url, AppStoreConnectAccount account, Cancellation cancellation = {});
    // The one POST of a publishing request; the created resource's data.id.
    QCoro::Task<QString> sendPost(QString path, QByteArray body, AppStoreConnectAccount account,
                                  Cancellation cancellation = {});

    // Compact JSON with sorted keys; throw invalidPriceSchedule on bad input.
    static QByteArray appPriceScheduleBody(const QString &appID, const QString &baseTerritoryID,
                                           const QList<AppPriceScheduleEntry> &entries);
    static QByteArray subscriptionPriceBody(const QString &subscriptionID, const QString &pricePointID,
                                            const QString &startDate, bool preserveCurrentPrice);
    static std::optional<QString> errorDetail(const QList<ascdocs::AppStoreConnectErrorResponse::Item> &errors);
    // Retry-After as seconds: the whole text one floating-point number.
    static std::optional<double> retryAfterSeconds(const HttpResponse &response);

    // The base address with `path` appended and the query items in order.
    QUrl requestURL(const QString &path, const QList<std::pair<QString, QString>> &query = {}) const;
    QUrl baseURL() const { return m_baseURL; }

    // Per-request time-outs (30 s for reads, 180 s for publishing); tests shorten them.
    void setTimeouts(std::chrono::milliseconds read, std::chrono::milliseconds publish)
    {
        m_readTimeout = read;
        m_publishTimeout = publish;
    }
    std::chrono::milliseconds readTimeout() const { return m_readTimeout; }
    std::chrono::milliseconds publishTimeout() const { return m_publishTimeout; }

private:
    template <class Document>
    QCoro::Task<Document> getDocument(QUrl url, AppStoreConnectAccount account, Cancellation cancellation);
    // The next page's address: none when there is no next text or it forms no
    // URL; malformedResponse when it points anywhere but our service.
    std::optional<QUrl> nextPage(const std::optional<ascdocs::Links> &links, PageTrail &trail) const;

    AppStoreConnectTokenProviding &m_tokens;
    HttpTransport &m_transport;
    QUrl m_baseURL;
    Clock &m_clock;
    std::chrono::milliseconds m_readTimeout{30'000};
    std::chrono::milliseconds m_publishTimeout{180'000};
};

} // namespace obrel
