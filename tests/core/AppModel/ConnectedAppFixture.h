#pragma once

#include "AppModelFixture.h"

#include "Connect/LiveAppStoreConnectClient.h"
#include "Model/Json.h"

#include "../Connect/ConnectTestSupport.h"
#include "TestValues.h"

#include "Connect/AppStoreConnectError.h"

#include <QMap>

namespace obrel::test {

// One page of a JSON:API list, and one element of it.
inline StubResponse listReply(const Json &elements)
{
    return StubResponse::json(QByteArray::fromStdString(Json{{"data", elements}}.dump()));
}

// A model whose selected app is linked to App Store Connect the way a user
// gets there: a temporary app, the Team API key saved, the bundle ID entered,
// the app linked (which synchronizes its subscriptions) and the rates loaded.
// One loopback stand-in plays App Store Connect, the backend and OpenAI; the
// replies below can be changed per test.
class ConnectedAppTest : public AppModelTest {
protected:
    static constexpr const char *ascAppID = "6447";
    static constexpr const char *bundleID = "com.example.photolab";

    ConnectedAppTest()
    {
        on(QStringLiteral("/api/query"), [this](const RecordedRequest &) { return datasetReply(); });
        on(QStringLiteral("/v1/responses"), [this](const RecordedRequest &request) { return generationReply(request); });
        on(QStringLiteral("/v1/models"), [](const RecordedRequest &) {
            return StubResponse::json(R"({"data":[{"id":"gpt-5.4"},{"id":"gpt-5.4-mini"}]})");
        });
        on(QStringLiteral("/v1/"), [this](const RecordedRequest &request) { return appStoreConnect(request); });
    }

    // Everything up to a plan of three territories for the app purchase.
    void connectApp()
    {
        ASSERT_NO_FATAL_FAILURE(linkApp());
        run(model->recalculatePricingPlanAsync(dec("4.99")));
        ASSERT_TRUE(model->pricingPlan());
        ASSERT_EQ(model->pricingPlan()->prices.size(), 3);
        ASSERT_FALSE(model->errorMessage()) << model->errorMessage()->toStdString();
    }

    // The app linked (which makes it a real app and synchronizes its
    // subscriptions) and the rates loaded; no plan yet.
    void linkApp()
    {
        app = *run(model->addTemporaryAppAsync(ApplePlatform::iPhone, Storefront::unitedStates()));
        ASSERT_TRUE(run(model->saveAppStoreConnectCredentialsAsync(credentials())));
        ASSERT_TRUE(run(model->updateSelectedAppDetailsAsync(QStringLiteral("Photo Lab"), QString::fromLatin1(bundleID))));
        ASSERT_TRUE(run(model->linkSelectedAppAsync()));
        run(model->refreshPurchasingPowerRatesAsync());
        ASSERT_TRUE(model->purchasingPowerDataset());
        ASSERT_TRUE(model->selectedPricingTarget());
    }

    // Publishing requests sent from now on give up after 300 ms rather than
    // the program's minutes: for a case whose subject is a request that is
    // never answered. Set only once every request that must be answered has
    // been sent: on a loaded machine an answer can take longer than that.
    void shortenPublishingTimeout()
    {
        auto &client = dynamic_cast<LiveAppStoreConnectClient &>(model->appStoreConnectClient());
        client.setTimeouts(client.readTimeout(), std::chrono::milliseconds(300));
    }

    static AppStoreConnectCredentialInput credentials(const char *key = "p256.p8")
    {
        return AppStoreConnectCredentialInput{QStringLiteral("Team key"),
                                              QStringLiteral("69a6de70-03db-47e3-e053-5b8c7c11a4d1"),
                                              QStringLiteral("2X9R4HXF34"), QString::fromLatin1(testKey(key)),
                                              QStringLiteral("AuthKey_2X9R4HXF34.p8"), std::nullopt};
    }

    const PricingTarget &subscriptionTarget() const
    {
        for (const auto &target : model->pricingTargets()) {
            if (target.kind == PricingTargetKind::subscription) {
                return target;
            }
        }
        throw std::runtime_error("no subscription target");
    }

    const LocalizedPrice &row(const char *territory) const
    {
        for (const auto &price : model->pricingPlan()->prices) {
            if (price.appleTerritoryID == QLatin1String(territory)) {
                return price;
            }
        }
        throw std::runtime_error("no such territory");
    }

    // What the review sheet sends for validated rows.
    QList<AppPriceScheduleEntry> entriesFor(const QStringList &territories) const
    {
        QList<AppPriceScheduleEntry> entries;
        for (const QString &territory : territories) {
            const auto &price = row(territory.toLatin1().constData());
            entries.append(AppPriceScheduleEntry{price.id, price.appleTerritoryID, price.countryName, price.currencyCode,
                                                 price.appleCustomerPrice.value_or(dec("1")),
                                                 price.applePricePointID.value_or(QStringLiteral("pp-") + territory)});
        }
        return entries;
    }

    // The stored publish items of a run: territory → (status, resource id, message).
    struct StoredItem {
        QString status;
        std::optional<QString> resourceID;
        std::optional<QString> message;
        bool operator==(const StoredItem &) const = default;
    };
    QMap<QString, StoredItem> storedItems(const QUuid &runID)
    {
        QMap<QString, StoredItem> items;
        SQLite::Statement select(db(), "SELECT territory_id, status, apple_resource_id, error_message "
                                       "FROM price_publish_run_items WHERE run_id = ?");
        select.bind(1, runID.toString(QUuid::WithoutBraces).toStdString());
        while (select.executeStep()) {
            const auto text = [&](int i) -> std::optional<QString> {
                if (select.getColumn(i).isNull()) {
                    return std::nullopt;
                }
                return QString::fromStdString(select.getColumn(i).getString());
            };
            items.insert(*text(0), StoredItem{*text(1), text(2), text(3)});
        }
        return items;
    }
    QString storedRunStatus(const QUuid &runID)
    {
        SQLite::Statement select(db(), "SELECT status FROM target_price_publish_runs WHERE id = ?");
        select.bind(1, runID.toString(QUuid::WithoutBraces).toStdString());
        return select.executeStep() ? QString::fromStdString(select.getColumn(0).getString()) : QString();
    }

    // A query value by its decoded name ("filter[territory]").
    static QString filterValue(const RecordedRequest &request, const char *name)
    {
        for (const auto &[key, value] : QUrlQuery(request.url).queryItems(QUrl::FullyDecoded)) {
            if (key == QLatin1String(name)) {
                return value;
            }
        }
        return {};
    }

    // The App Store Connect stand-in.
    StubResponse appStoreConnect(const RecordedRequest &request);

    // Three points per territory in the currency listed for it.
    StubResponse pricePointsReply(const char *prefix, const QString &territory) const;

    StubResponse datasetReply() const;

    // Three packages whose titles name the locale asked for.
    StubResponse generationReply(const RecordedRequest &request);

    // Runs `meanwhile` once, while the stand-in handles the first request
    // whose path ends with `meanwhilePath`: what the user does during a wait.
    void interject(const RecordedRequest &request)
    {
        if (meanwhile && request.path().endsWith(meanwhilePath)) {
            const auto action = std::exchange(meanwhile, nullptr);
            action();
        }
    }

    TrackedApp app;
    QString meanwhilePath;
    std::function<void()> meanwhile;
    QByteArray datasetVersion = "2025.03";
    QByteArray germanyFactor = "0.75";
    QByteArray japanFactor = "100";
    // Territory → (currency, customer prices).
    QMap<QString, std::pair<QString, QStringList>> pricePoints = {
        {QStringLiteral("USA"), {QStringLiteral("USD"), {QStringLiteral("3.99"), QStringLiteral("4.99"), QStringLiteral("5.99")}}},
        {QStringLiteral("DEU"), {QStringLiteral("eur"), {QStringLiteral("3.99"), QStringLiteral("4.49"), QStringLiteral("4.99")}}},
        {QStringLiteral("JPN"), {QStringLiteral("USD"), {QStringLiteral("4.99")}}},
    };
    StubResponse scheduleReply = StubResponse::json(R"({"data":{"type":"appPriceSchedules","id":"sched-1"}})", 201);
    // Price point id → reply; others are created as "price-<point>".
    QHash<QString, StubResponse> subscriptionPriceReplies;
    // Territory → the subscription's existing prices there.
    QHash<QString, QByteArray> existingSubscriptionPrices;
    // Locale → the live texts of the App Store page.
    QMap<QString, AppStoreMetadata> livePage;
    // The product id of the one live subscription.
    QString subscriptionProductID = QStringLiteral("pro.monthly");
    // The state of the live App Store version (this one is editable).
    QString liveVersionState = QStringLiteral("PREPARE_FOR_SUBMISSION");
    // The one version App Store Connect offers.
    QString liveVersionID = QStringLiteral("version-1");
    QString liveVersionString = QStringLiteral("2.1");
};

inline StubResponse hangingReply()
{
    StubResponse response;
    response.hang = true;
    return response;
}

} // namespace obrel::test
