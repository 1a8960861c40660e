/*
 * Runs the rate provider against a local HTTP server and a temporary support folder. A refresh
 * fetches a dataset, decodes it, validates it and writes the cache file, and it reports a failure
 * in any of these steps. A load starts the same way but answers from the cache when that fails,
 * unless it was cancelled. The tests queue replies on the server first, then run the task to its
 * end, then compare the result and the bytes on disk. A cache file kept with the test data is the
 * reference for the exact format.
 */
#include "FullDisk.h"
#include "LoopbackServer.h"
#include "Model/Json.h"
#include "RunSync.h"

#include "Pricing/PriceLocalizationError.h"
#include "Pricing/LivePurchasingPowerRateProvider.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "TestValues.h"

using namespace obrel;
using obrel::test::dec;
using obrel::test::FullDisk;
using obrel::test::LoopbackServer;
using obrel::test::runSync;
using obrel::test::StubResponse;

namespace {

// The backend's value; its extra keys must not reach the cache file.
const char *const validValue = R"({
  "schemaVersion": 2, "datasetVersion": "2025.03", "indicator": "PA.NUS.PPPC.RF",
  "sourceURL": "https://data.example.org/indicator/PA.NUS.PPPC.RF?format=json",
  "retrievedAt": "2025-03-01T08:15:30.250Z", "publisher": "ignored",
  "rates": [
    {"iso2Code": "US", "appleTerritoryID": "USA", "countryName": "United States", "currencyCode": "USD",
     "factor": 1.0, "observationYear": 2023, "note": "ignored"},
    {"iso2Code": "CI", "appleTerritoryID": "CIV", "countryName": "Côte d’Ivoire", "currencyCode": "XOF",
     "factor": 0.36, "observationYear": 2022},
    {"iso2Code": "DE", "appleTerritoryID": "DEU", "countryName": "Germany", "currencyCode": "EUR",
     "factor": 0.7312345678901234567},
    {"iso2Code": "VE", "appleTerritoryID": "VEN", "countryName": "Venezuela \"Bolivarian\" Rep.",
     "currencyCode": "USD", "factor": null, "observationYear": null}
  ]})";

// Wraps a value in the envelope the backend sends around a successful result. The value is pasted
// in as it is, so it must already be JSON, or deliberately broken JSON.
QByteArray success(const QByteArray &value)
{
    return R"({"status": "success", "value": )" + value + "}";
}

// The reference bytes of the cache file for validValue. An ASSERT cannot be used in a function
// that returns a value, so a file that fails to open is reported here and yields no bytes.
QByteArray fixture()
{
    QFile file(QStringLiteral(OBREL_TEST_DATA_DIR "/pricing/purchasing-power-rates.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// A backend value made from the valid one with `rates` replaced.
QByteArray withRates(const char *rates, int schemaVersion = 2)
{
    // The rates are pasted in unchecked. The other fields are acceptable, so a refusal comes from
    // the rates or from the schema version passed in.
    return QByteArray(R"({"schemaVersion": )") + QByteArray::number(schemaVersion)
        + R"(, "datasetVersion": "v", "indicator": "i", "sourceURL": "https://example.org/p",
             "retrievedAt": "2025-03-01T08:15:30.250Z", "rates": )"
        + rates + "}";
}

// Members are constructed in the order of their declaration, and the provider's initializer uses
// the server's address and the folder's path. Both must therefore stay above it.
struct Fixture {
    LoopbackServer server;
    QTemporaryDir support;
    LivePurchasingPowerRateProvider provider{BackendClient(server.baseUrl()),
                                             [dir = support.path()] { return QStringList{dir}; }};

    // Repeats the place the provider chooses below the support folder. If the two drift apart, the
    // tests read and write a file the provider never looks at.
    QString cachePath() const { return support.filePath(QStringLiteral("obrel/purchasing-power-rates.json")); }
    // A missing file and an empty one both give no bytes.
    QByteArray cacheBytes() const
    {
        QFile file(cachePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The parent folder has to exist before the file can be opened for writing. Leaving the
    // function closes the file, so the bytes are on disk before the provider runs. A failed ASSERT
    // leaves only this function, not the test that called it.
    void writeCache(const QByteArray &bytes) const
    {
        QDir().mkpath(support.filePath(QStringLiteral("obrel")));
        QFile file(cachePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};

// Catches every standard exception, not just dataset errors, so failures to write the cache can be
// compared by their text too. The task is taken by value and moved on, since it can be run only
// once.
QString failureOf(QCoro::Task<PurchasingPowerDataset> task)
{
    try {
        runSync(std::move(task));
    } catch (const std::exception &error) {
        return errorDescription(error);
    }
    return QStringLiteral("(no failure)");
}

// The port number is read before the local server is destroyed, so by the time the caller uses it
// that server is gone and a connection finds nobody to answer.
quint16 closedPort()
{
    LoopbackServer closed;
    return closed.port();
}

} // namespace

TEST(PurchasingPowerRateProvider, RefreshReturnsTheExactDatasetAndWritesTheCacheFileByteForByte)
{
    Fixture f;
    f.server.enqueue(StubResponse::json(success(validValue)));

    const PurchasingPowerDataset dataset = runSync(f.provider.refreshDataset());

    EXPECT_EQ(dataset.schemaVersion, 2);
    EXPECT_EQ(dataset.datasetVersion, "2025.03");
    EXPECT_EQ(dataset.sourceURL, "https://data.example.org/indicator/PA.NUS.PPPC.RF?format=json");
    // The dataset returned by a refresh comes from the reply and keeps the milliseconds, which the
    // cache file does not hold.
    EXPECT_EQ(dataset.retrievedAt, QDateTime(QDate(2025, 3, 1), QTime(8, 15, 30, 250), Qt::UTC));
    ASSERT_EQ(dataset.rates.size(), 4);
    // Nineteen digits are more than a double can hold, so a factor that passed through one on its
    // way from the JSON would differ here.
    EXPECT_EQ(dataset.rates[2].factor, dec("0.7312345678901234567"));
    EXPECT_EQ(dataset.rates[2].factor->toString(), "0.7312345678901234567");
    EXPECT_EQ(dataset.rates[1].countryName, QString::fromUtf8("Côte d’Ivoire"));
    // Venezuela's factor and year are explicit nulls in the reply. They must arrive as absent
    // values, not as zero.
    EXPECT_FALSE(dataset.rates[3].factor.has_value());
    EXPECT_FALSE(dataset.rates[3].observationYear.has_value());

    EXPECT_EQ(f.cacheBytes(), fixture());
    ASSERT_EQ(f.server.requests().size(), 1);
    EXPECT_EQ(f.server.requests().first().path(), "/api/query");
}

TEST(PurchasingPowerRateProvider, ValidationRunsItsChecksInOrderAndLeavesTheCacheAlone)
{
    struct Case {
        QByteArray value;
        const char *detail;
    };
    // Rows with two defects show which check comes first. Version 3 with a repeated US reports the
    // version, and a repeated FR with factor -1 reports the duplicate. The code "USA" is too long
    // and also leaves no US rate, yet the code is reported, so codes are checked before the United
    // States is looked for. "us" has a valid length and fails only at that later step. The last
    // two rows show that the date needs its fraction and its T.
    const Case cases[] = {
        {withRates(R"([{"iso2Code": "US", "appleTerritoryID": "USA", "countryName": "A", "currencyCode": "USD", "factor": 1},
                      {"iso2Code": "US", "appleTerritoryID": "USA", "countryName": "A", "currencyCode": "USD", "factor": 1}])", 3),
         "Unsupported schema version."},
        {withRates(R"([{"iso2Code": "US", "appleTerritoryID": "USA", "countryName": "A", "currencyCode": "USD", "factor": 1},
                      {"iso2Code": "FR", "appleTerritoryID": "FRA", "countryName": "B", "currencyCode": "EUR", "factor": -1},
                      {"iso2Code": "FR", "appleTerritoryID": "FRA", "countryName": "B", "currencyCode": "EUR", "factor": 1}])"),
         "Duplicate country codes."},
        {withRates("[]"), "United States is missing."},
        {withRates(R"([{"iso2Code": "US", "appleTerritoryID": "USA", "countryName": "A", "currencyCode": "USD", "factor": 1},
                      {"iso2Code": "FR", "appleTerritoryID": "FRA", "countryName": "B", "currencyCode": "EUR", "factor": 0}])"),
         "Invalid country code or factor."},
        {withRates(R"([{"iso2Code": "USA", "appleTerritoryID": "USA", "countryName": "A", "currencyCode": "USD", "factor": 1}])"),
         "Invalid country code or factor."},
        {withRates(R"([{"iso2Code": "US", "appleTerritoryID": "US", "countryName": "A", "currencyCode": "USD", "factor": 1}])"),
         "Invalid country code or factor."},
        {withRates(R"([{"iso2Code": "us", "appleTerritoryID": "USA", "countryName": "A", "currencyCode": "USD", "factor": 1}])"),
         "United States is missing."},
        {withRates(R"([{"iso2Code": "US", "appleTerritoryID": "USA", "countryName": "A", "currencyCode": "USD"}])"),
         "United States is missing."},
        {QByteArray(validValue).replace("08:15:30.250Z", "08:15:30Z"), "The publication date is invalid."},
        {QByteArray(validValue).replace("2025-03-01T08:15:30.250Z", "2025-03-01 08:15:30.250Z"),
         "The publication date is invalid."},
    };
    // Each case gets its own server and folder, so neither a queued reply nor a cache file carries
    // over to the next.
    for (const Case &c : cases) {
        Fixture f;
        // The text is no dataset, and need not be: it only has to be found unchanged after the
        // refusal.
        f.writeCache("previous");
        f.server.enqueue(StubResponse::json(success(c.value)));
        EXPECT_EQ(failureOf(f.provider.refreshDataset()),
                  QStringLiteral("The purchasing-power dataset is invalid: ") + QString::fromLatin1(c.detail))
            << c.value.toStdString();
        EXPECT_EQ(f.cacheBytes(), "previous");
    }
}

TEST(PurchasingPowerRateProvider, AcceptsGraphemesAsCharactersAndAbsentFactorsOutsideTheUnitedStates)
{
    Fixture f;
    // "É" written as E + combining accent is one character; territory ids may repeat.
    f.server.enqueue(StubResponse::json(success(withRates(
        R"([{"iso2Code": "US", "appleTerritoryID": "USA", "countryName": "A", "currencyCode": "USD", "factor": 0.8},
            {"iso2Code": "E\u0301X", "appleTerritoryID": "USA", "countryName": "B", "currencyCode": "USD"}])"))));
    const auto dataset = runSync(f.provider.refreshDataset());
    // The second rate has no factor and repeats territory USA. Only the United States needs a
    // factor, and only country codes must be unique.
    EXPECT_EQ(dataset.rates.size(), 2);
}

TEST(PurchasingPowerRateProvider, RefusesUndecodableRepliesWithoutTouchingTheCache)
{
    const QByteArray valid(validValue);
    // Wrong types, fractions where whole numbers belong, missing or null fields, and values of the
    // wrong shape altogether. Each is valid JSON, so it is the decoding into a dataset that has to
    // refuse it.
    const QByteArray cases[] = {
        QByteArray(valid).replace(R"("schemaVersion": 2)", R"("schemaVersion": "2")"),
        QByteArray(valid).replace(R"("schemaVersion": 2)", R"("schemaVersion": 2.5)"),
        QByteArray(valid).replace(R"("indicator": "PA.NUS.PPPC.RF",)", ""),
        QByteArray(valid).replace(R"("indicator": "PA.NUS.PPPC.RF")", R"("indicator": null)"),
        QByteArray(valid).replace(R"("sourceURL": "https://data.example.org/indicator/PA.NUS.PPPC.RF?format=json")",
                                  R"("sourceURL": "")"),
        QByteArray(valid).replace(R"("factor": 0.36)", R"("factor": "0.36")"),
        QByteArray(valid).replace(R"("observationYear": 2022)", R"("observationYear": 2022.5)"),
        QByteArray(valid).replace(R"("currencyCode": "XOF",)", ""),
        R"({"rates": 1})",
        "[]",
    };
    for (const QByteArray &value : cases) {
        // QByteArray::replace leaves the bytes alone when its pattern is not found. Without this
        // check, a changed validValue would quietly turn a case into a valid reply.
        ASSERT_NE(value, valid);
        Fixture f;
        f.writeCache("previous");
        f.server.enqueue(StubResponse::json(success(value)));
        // The type of the exception matters: the reply fails while being decoded, before the
        // dataset checks that would throw a PriceLocalizationError.
        EXPECT_THROW(runSync(f.provider.refreshDataset()), JsonDecodeError) << value.toStdString();
        EXPECT_EQ(f.cacheBytes(), "previous");
    }
}

TEST(PurchasingPowerRateProvider, LoadFallsBackToAValidCacheWhenTheBackendCannotDeliver)
{
    Fixture f;
    f.server.enqueue(StubResponse::json(success(validValue)));
    // This load reaches the backend, so its result still has the 250 milliseconds. It also writes
    // the cache that the rest of the test falls back on.
    const auto fetched = runSync(f.provider.loadDataset());
    EXPECT_EQ(fetched.retrievedAt.time().msec(), 250);

    // Backend unreachable: load reads the cache (whole seconds), refresh fails.
    LivePurchasingPowerRateProvider offline(BackendClient(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()))),
                                            [dir = f.support.path()] { return QStringList{dir}; });
    const auto cached = runSync(offline.loadDataset());
    PurchasingPowerDataset expected = fetched;
    // Only the fraction is lost on the way through the file: 08:15:30.250 comes back as 08:15:30.
    expected.retrievedAt = QDateTime(QDate(2025, 3, 1), QTime(8, 15, 30), Qt::UTC);
    EXPECT_EQ(cached, expected);
    // The same unreachable backend and the same usable cache: a refresh never answers from the
    // cache.
    EXPECT_THROW(runSync(offline.refreshDataset()), HttpTransportError);

    // A server failure and an invalid reply fall back the same way.
    f.server.enqueue(StubResponse::json("{}", 502));
    EXPECT_EQ(runSync(f.provider.loadDataset()), expected);
    // This reply arrives and decodes, but an empty list of rates fails validation because the
    // United States is missing.
    f.server.enqueue(StubResponse::json(success(withRates("[]"))));
    EXPECT_EQ(runSync(f.provider.loadDataset()), expected);
    EXPECT_EQ(f.cacheBytes(), fixture());
}

TEST(PurchasingPowerRateProvider, LoadFailsWithoutAUsableCache)
{
    const QString unavailable =
        QStringLiteral("The purchasing-power dataset could not be downloaded and no cached copy is available.");
    const QByteArray valid = fixture();
    // The patterns must match the spacing of the cache file, which has a space on both sides of
    // the colon. If one stopped matching, the cache would stay valid, the load would succeed and
    // the case would fail.
    const QByteArray cases[] = {
        {},  // no file
        "not json",
        QByteArray(valid).replace("\"schemaVersion\" : 2", "\"schemaVersion\" : 1"),
        QByteArray(valid).replace("\"factor\" : 0.36", "\"factor\" : -0.36"),
        // The cache holds whole seconds; a fraction is not its date form.
        QByteArray(valid).replace("08:15:30Z", "08:15:30.250Z"),
    };
    for (const QByteArray &cache : cases) {
        Fixture f;
        // The empty case writes nothing, so the provider finds neither the file nor its folder.
        if (!cache.isEmpty()) {
            f.writeCache(cache);
        }
        f.server.enqueue(StubResponse::json("{}", 500));
        // Whatever is wrong with the cache, the caller sees the same message. The reason why the
        // file was refused is not passed on.
        EXPECT_EQ(failureOf(f.provider.loadDataset()), unavailable) << cache.left(40).toStdString();
    }
}

TEST(PurchasingPowerRateProvider, WithoutASupportFolderRefreshReportsTheMissingCacheAndLoadFails)
{
    LoopbackServer server;
    // The folder lookup returns an empty list, so there is no place for a cache file at all.
    LivePurchasingPowerRateProvider provider(BackendClient(server.baseUrl()), [] { return QStringList(); });
    server.enqueue(StubResponse::json(success(validValue)));
    // The reply is valid, yet the refresh fails: a dataset that cannot be cached is not returned.
    // The load meets the same error, has no cache to turn to, and reports its own message instead.
    EXPECT_EQ(failureOf(provider.refreshDataset()), "The cached purchasing-power dataset is missing.");
    server.enqueue(StubResponse::json(success(validValue)));
    EXPECT_EQ(failureOf(provider.loadDataset()),
              "The purchasing-power dataset could not be downloaded and no cached copy is available.");
}

TEST(PurchasingPowerRateProvider, AnUnwritableCacheFailsTheRefreshAndKeepsThePreviousFile)
{
    Fixture f;
    f.writeCache(fixture());
    // A folder where the file should be: the atomic replace cannot happen.
    QFile::remove(f.cachePath());
    // Creates a directory under the file's own name. Its parent already exists, because writeCache
    // made it above.
    QDir().mkpath(f.cachePath());
    f.server.enqueue(StubResponse::json(success(validValue)));
    EXPECT_THROW(runSync(f.provider.refreshDataset()), CacheWriteError);
    EXPECT_TRUE(QFileInfo(f.cachePath()).isDir());
}

// A full disk refuses the new cache file's bytes, however few reach it: the
// refresh fails with that failure, the previous file stays whole, and a load
// (the start-up path) still gets the previous dataset from it.
TEST(PurchasingPowerRateProvider, AFullDiskFailsTheRefreshAndKeepsThePreviousCache)
{
    // With no room the first byte is refused; with 500 bytes a part of the file gets through
    // before the write fails.
    for (const rlim_t room : {rlim_t(0), rlim_t(500)}) {
        Fixture f;
        f.writeCache(fixture());
        const PurchasingPowerDataset previous = LivePurchasingPowerRateProvider::decodeCacheFile(fixture());
        // A dataset other than the cached one, so a replaced file would show.
        const QByteArray other = QByteArray(validValue).replace("2025.03", "2025.04");
        // One reply for the refresh and one for the load, as each of them asks the backend.
        f.server.enqueue(StubResponse::json(success(other)));
        f.server.enqueue(StubResponse::json(success(other)));
        // Declared outside the block so that both results outlive the full disk and are checked
        // once it has gone.
        QString refreshFailure;
        std::optional<PurchasingPowerDataset> loaded;
        {
            FullDisk disk(room);
            ASSERT_TRUE(disk.isActive());
            refreshFailure = failureOf(f.provider.refreshDataset());
            // The load also receives the new dataset and cannot store it either, so it falls back
            // to the file and returns version 2025.03, not 2025.04.
            loaded = runSync(f.provider.loadDataset());
        }
        const QString prefix = QStringLiteral("The purchasing-power cache file could not be written: ");
        EXPECT_TRUE(refreshFailure.startsWith(prefix)) << refreshFailure.toStdString();
        // The system's reason has to follow the prefix; the prefix alone is not enough.
        EXPECT_GT(refreshFailure.size(), prefix.size());
        EXPECT_EQ(f.cacheBytes(), fixture());
        // Hidden files are listed too, so a partly written temporary file left beside the cache
        // would show up here.
        EXPECT_EQ(QDir(f.support.filePath(QStringLiteral("obrel"))).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("purchasing-power-rates.json")});
        EXPECT_EQ(loaded, previous);
    }
}

TEST(PurchasingPowerRateProvider, CancellationEndsTheLoadWithoutReadingTheCache)
{
    Fixture f;
    // The cache is valid on purpose: a load that treated cancellation like other failures would
    // return this dataset and throw nothing.
    f.writeCache(fixture());
    f.server.enqueue(StubResponse{200, {}, {}, true});
    Cancellation cancellation;
    auto task = f.provider.loadDataset(cancellation);
    // The timer fires once runSync runs the event loop, while the load is still waiting. The
    // lambda holds a copy of the cancellation, so copies must share their state for the task to
    // notice.
    QTimer::singleShot(50, [cancellation] { cancellation.cancel(); });
    EXPECT_THROW(runSync(std::move(task)), CancelledError);
}

TEST(PurchasingPowerRateProvider, CacheFileRoundTripsExceptForTheFraction)
{
    const auto dataset = LivePurchasingPowerRateProvider::decodeCacheFile(fixture());
    // The reference file has no fraction to lose, so decoding and encoding it again must give back
    // the same bytes, including the order of the keys and the spacing.
    EXPECT_EQ(LivePurchasingPowerRateProvider::encodeCacheFile(dataset), fixture());
    EXPECT_EQ(dataset.rates[2].factor->toString(), "0.7312345678901234567");
    EXPECT_EQ(dataset.sourceURL, "https://data.example.org/indicator/PA.NUS.PPPC.RF?format=json");
}

TEST(PurchasingPowerRateProvider, TheCacheFileIsTheSameWhateverTheUserLocale)
{
    const auto dataset = LivePurchasingPowerRateProvider::decodeCacheFile(fixture());
    // Takes the current default, to be restored below. setDefault acts on the whole process, so
    // other tests would otherwise run with Arabic settings.
    const QLocale before;
    // Eastern Arabic digits and another calendar by default must not leak into the file.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::SaudiArabia));
    const QByteArray bytes = LivePurchasingPowerRateProvider::encodeCacheFile(dataset);
    // Restored before the comparison, so the default is back in place whatever the check finds.
    QLocale::setDefault(before);
    EXPECT_EQ(bytes, fixture());
}
