// Price validation of 85 territories against the App Store Connect stand-in
// with ladders of real length (several hundred tiers per territory, 200 to a
// page): how many requests it sends and how long it takes on loopback, from
// the model's operation down to the stored results.
#include "../BenchApplication.h"
#include "AppModel/AppModel.h"
#include "Model/Json.h"
#include "Platform/SecretStore.h"
#include "Storage/DatabaseStore.h"

#include "LoopbackServer.h"
#include "RunSync.h"
#include "StandInServices.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

using namespace obrel;
using namespace obrel::test;

using obrel::bench::ensureApplication;

namespace {

constexpr int territoryCount = 85;


// A purchasing-power dataset of the United States and 84 more territories.
QByteArray dataset()
{
    QStringList territories = StandInServices::territoryCurrencies().keys();
    // Sorting makes the chosen territories the same on every run, whatever order the map yields
    // its keys in. The United States is then moved to the front so that it falls within the first
    // 85, which the map must be large enough to fill.
    territories.sort();
    territories.removeAll(QStringLiteral("USA"));
    territories.prepend(QStringLiteral("USA"));
    Json rates = Json::array();
    int code = 0;
    for (const QString &territory : territories.first(territoryCount)) {
        QString iso = QStringLiteral("US");
        if (territory != QLatin1String("USA")) {
            do {
                // Made-up two-letter codes count upwards in base 26: 0 gives AA, 27 gives BB. The
                // loop passes over US, which is reserved for the real United States row, so no
                // code occurs twice.
                iso = QString(QChar(u'A' + code / 26)) + QChar(u'A' + code % 26);
                ++code;
            } while (iso == QLatin1String("US"));
        }
        rates.push_back(Json{{"iso2Code", iso.toStdString()},
                             {"appleTerritoryID", territory.toStdString()},
                             {"countryName", ("Territory " + territory).toStdString()},
                             {"currencyCode", StandInServices::territoryCurrencies().value(territory).toStdString()},
                             {"factor", 0.5 + double(code % 10) / 10}});
    }
    return QByteArray::fromStdString(Json{{"status", "success"},
                                          {"value", {{"schemaVersion", 2},
                                                     {"datasetVersion", "2025.03"},
                                                     {"indicator", "i"},
                                                     {"sourceURL", "https://example.org/p"},
                                                     {"retrievedAt", "2025-03-01T08:15:30.250Z"},
                                                     {"rates", rates}}}}
                                         .dump());
}

struct LinkedApp {
    QTemporaryDir dir;
    StandInServices services{QStringLiteral(OBREL_TEST_DATA_DIR)};
    LoopbackServer backend;
    InMemorySecretStore secrets;
    // Declared last so that it is destroyed first: the environment holds a plain pointer to the
    // secrets, and the database lies in the temporary directory, so both must outlive the model.
    std::unique_ptr<AppModel> model;

    LinkedApp()
    {
        const QByteArray rates = dataset();
        // The body is captured by value because the handler outlives this constructor's local.
        // Every request to the backend gets the same reply, whatever its path.
        backend.setHandler([rates](const RecordedRequest &) { return StubResponse::json(rates); });
        AppModel::Environment environment;
        environment.secrets = &secrets;
        environment.appStoreConnectBaseUrl = QUrl(services.appStoreConnect.baseUrl().toString() + u'/');
        environment.backendUrl = backend.baseUrl();
        environment.appleServiceBaseUrl = services.appStore.baseUrl();
        environment.appleWebBaseUrl = services.appStoreWeb.baseUrl();
        environment.openAIBaseUrl = services.openAI.baseUrl();
        environment.supportDirectories = [path = dir.filePath(QStringLiteral("support"))] { return QStringList{path}; };
        model = std::make_unique<AppModel>(
            std::make_unique<DatabaseStore>(dir.filePath(QStringLiteral("bench.sqlite")), SystemClock::shared()), environment);
        QFile key(services.privateKeyPath());
        key.open(QIODevice::ReadOnly);
        // The order matters: the app has to exist before its details can be set and linked, and
        // the rates are fetched before the plan is calculated from them.
        runSync(model->addTemporaryAppAsync(ApplePlatform::iPhone, Storefront::unitedStates()));
        runSync(model->saveAppStoreConnectCredentialsAsync(AppStoreConnectCredentialInput{
            QStringLiteral("Team key"), StandInServices::issuerID(), StandInServices::keyID(),
            QString::fromLatin1(key.readAll()), QStringLiteral("AuthKey_2X9R4HXF34.p8"), std::nullopt}));
        runSync(model->updateSelectedAppDetailsAsync(StandInServices::focusApp().name, StandInServices::focusApp().bundleID));
        runSync(model->linkSelectedAppAsync());
        runSync(model->refreshPurchasingPowerRatesAsync());
        runSync(model->recalculatePricingPlanAsync(*Decimal::parse(u"4.99")));
    }
};

} // namespace

// One validation of the app price in 85 territories, every ladder fetched
// (nothing cached yet). Counters: requests sent, price-point pages among
// them, territories validated, failures.
static void BM_ValidateEightyFiveTerritories(benchmark::State &state)
{
    ensureApplication();
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh app, database and set of servers for each iteration keeps ladders fetched by an
        // earlier one from shortening the next.
        LinkedApp app;
        if (!app.model->pricingPlan() || app.model->pricingPlan()->prices.size() != territoryCount) {
            state.SkipWithError("no plan of 85 territories");
            break;
        }
        // Drops the requests made while linking, so that the counters cover the validation alone.
        app.services.appStoreConnect.clearRequests();
        QElapsedTimer timer;
        timer.start();
        state.ResumeTiming();
        runSync(app.model->validatePricesAsync(std::nullopt));
        state.PauseTiming();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        int pages = 0;
        for (const RecordedRequest &request : app.services.appStoreConnect.requests()) {
            pages += request.path().endsWith(QLatin1String("/appPricePoints")) ? 1 : 0;
        }
        int validated = 0;
        for (const LocalizedPrice &price : app.model->pricingPlan()->prices) {
            validated += price.applePricePointID ? 1 : 0;
        }
        const auto run = app.model->lastPriceValidationRun();
        // Counters are assigned, not summed, so the report shows the last iteration's values.
        state.counters["requests"] = double(app.services.appStoreConnect.requests().size());
        state.counters["price_point_pages"] = pages;
        state.counters["territories_validated"] = validated;
        // A flag for the run as a whole, 1 if it recorded an error message, not a number of failed
        // territories.
        state.counters["failures"] = run && run->errorMessage ? 1 : 0;
        state.counters["seconds"] = seconds;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ValidateEightyFiveTerritories)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
